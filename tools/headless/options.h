// The headless runner's command line: the options record, the usage text
// that documents every option and exit code, and the checks of options that
// only go together.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "machine/lcd_picture.h"

// Exit codes, documented in the usage text.
constexpr int EXIT_OK = 0;
constexpr int EXIT_USAGE = 1;      // bad command line
constexpr int EXIT_INPUT = 2;      // BIOS, image, input, movie or state missing or invalid
constexpr int EXIT_OUTPUT = 3;     // an output, movie or state file or the card write-back failed
constexpr int EXIT_CPU_FAULT = 4;  // the emulated CPU stopped on an unknown opcode

constexpr uint32_t MAX_FRAMES = 100000000;    // about 36 emulated days
constexpr uint32_t MAX_WAV_FRAMES = 8000000;  // 4 GB of 16-bit samples

// The program's default LCD colours (its settings file's Classic preset).
constexpr uint32_t DEFAULT_PIXEL_COLOR = LCD_COLORS_CLASSIC.pixel;
constexpr uint32_t DEFAULT_BG_COLOR = LCD_COLORS_CLASSIC.background;
constexpr uint32_t DEFAULT_SHADOW_COLOR = LCD_COLORS_CLASSIC.shadow;

struct Options {
    std::string bios_path;
    std::string card_path;
    uint32_t frames = 32;
    bool frames_given = false;     // --frames named: otherwise a played movie runs to its end
    std::string input_script;      // from --input, or the text of --input-file
    std::string input_file_path;   // --input-file: the script from a file
    std::string input_bytes_path;  // --input-bytes: one raw byte per frame
    std::string png_path;
    uint32_t scale = 8;
    uint32_t pixel_color = DEFAULT_PIXEL_COLOR;
    uint32_t bg_color = DEFAULT_BG_COLOR;
    uint32_t shadow_color = DEFAULT_SHADOW_COLOR;
    bool shadows = false;
    std::string wav_path;
    std::string report_path;
    bool hold_save = false;
    bool write_back = false;
    bool idle_skip = true;
    bool reference = false;
    bool has_hardware_id = false;
    uint32_t hardware_id = 0;
    bool digest = false;
    bool lcd_text = false;
    std::string play_movie_path;
    std::string record_movie_path;
    bool record_from_current = false;
    bool accept_other_bios = false;
    bool movie_info = false;
    std::string load_state_path;
    std::string save_state_path;
    bool help = false;
    bool gdb = false;        // --gdb: serve a GDB client, which the machine waits for
    uint32_t gdb_port = 0;   // 0: any free port (the one taken is printed)
    std::string gdb_listen;  // --gdb-listen: empty for the loopback address
    int positional = 0;
};

// A decimal number from `min` to `max`, digits only. False leaves `out` as it was.
bool parse_u32(const char* text, uint32_t min, uint32_t max, uint32_t& out);

void print_usage(FILE* out, const char* argv0);

// Returns false with `error` set on a bad command line. Both "--opt VALUE" and
// "--opt=VALUE" are accepted; "--" ends the options.
bool parse_command_line(int argc, char** argv, Options& o, std::string& error);

// Options that only make sense together, or not at all together.
bool check_combinations(const Options& o, std::string& error);
