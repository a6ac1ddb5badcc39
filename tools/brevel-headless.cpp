// brevel-headless: runs the emulated PocketStation without a window, for
// automated tests, benchmarks and for checking an app or card unattended.
//
// It loads a BIOS and an optional app or card with the program's own loaders
// and console messages, runs a number of frames of 33,000 ticks with a button
// byte per frame, and can write the LCD as a PNG, the DAC output as a WAV,
// the diagnostic report, run the exit's hold-save pass with the card
// write-back, and print a digest of the final state with speed figures.
//
// It also plays and records input movies (".bvm") and loads and saves state
// files ("BVQS", the program's save-state container), so a recorded run can
// be checked unattended: a movie recorded from power-on and played back ends
// in the same state.
//
// The options live in one table (OPTIONS below): a new option is one entry
// with its name, value placeholder, help text and a small apply function.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "machine/hex.h"
#include "machine/lcd_picture.h"
#include "machine/machine.h"
#include "machine/platform.h"
#include "machine/report.h"
#include "media/card_writeback.h"
#include "media/hold_save.h"
#include "media/image_loader.h"
#include "snapshot/crc32.h"
#include "snapshot/movie.h"
#include "snapshot/savestate.h"


namespace {

// Exit codes, documented in the usage text.
constexpr int EXIT_OK = 0;
constexpr int EXIT_USAGE = 1;         // bad command line
constexpr int EXIT_INPUT = 2;         // BIOS, image, input, movie or state missing or invalid
constexpr int EXIT_OUTPUT = 3;        // an output, movie or state file or the card write-back failed
constexpr int EXIT_CPU_FAULT = 4;     // the emulated CPU stopped on an unknown opcode

constexpr uint8_t INPUT_RESET = 0x80;
constexpr uint8_t INPUT_BUTTONS = 0x1F;
constexpr uint32_t MAX_FRAMES = 100000000;  // about 36 emulated days
constexpr uint32_t SAMPLE_RATE = 8000;
constexpr uint32_t SAMPLES_PER_FRAME = 250;
constexpr uint32_t MAX_WAV_FRAMES = 8000000;  // 4 GB of 16-bit samples
constexpr uint32_t LCD_SIZE = LCD_PICTURE_WIDTH;  // the LCD is square

// The program's default LCD colours (its settings file's Classic preset).
constexpr uint32_t DEFAULT_PIXEL_COLOR = 0x111A15FF;
constexpr uint32_t DEFAULT_BG_COLOR = 0xBCC7B9FF;
constexpr uint32_t DEFAULT_SHADOW_COLOR = 0x909A8EFF;

struct Options {
    std::string bios_path;
    std::string card_path;
    uint32_t frames = 32;
    bool frames_given = false;       // --frames named: otherwise a played movie runs to its end
    std::string input_script;        // from --input, or the text of --input-file
    std::string input_file_path;     // --input-file: the script from a file
    std::string input_bytes_path;    // --input-bytes: one raw byte per frame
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
    int positional = 0;
};

// ------------------------------------------------------------ value parsers

bool parse_u32(const char* text, uint32_t min, uint32_t max, uint32_t& out) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    out = uint32_t(v);
    return true;
}

// "RRGGBB" -> 0xRRGGBBFF
bool parse_color(const char* text, uint32_t& out) {
    uint32_t rgb;
    if (!hex_parse(text, 6, rgb)) return false;
    out = rgb << 8 | 0xFF;
    return true;
}

// ------------------------------------------------------------ option table

using ApplyFn = bool (*)(Options&, const char* value, std::string& error);

struct OptionEntry {
    const char* name;
    const char* value;  // placeholder shown in the help, or nullptr for a switch
    const char* help;
    ApplyFn apply;
};

bool set_string(std::string& field, const char* value, const char* what, std::string& error) {
    if (*value == '\0') {
        error = std::string(what) + " needs a file name";
        return false;
    }
    field = value;
    return true;
}

bool opt_bios(Options& o, const char* v, std::string& e) {
    return set_string(o.bios_path, v, "--bios", e);
}
bool opt_card(Options& o, const char* v, std::string& e) {
    return set_string(o.card_path, v, "--card", e);
}
bool opt_frames(Options& o, const char* v, std::string& e) {
    if (parse_u32(v, 0, MAX_FRAMES, o.frames)) return o.frames_given = true;
    e = "--frames takes a whole number from 0 to " + std::to_string(MAX_FRAMES) + ", not \"" +
        v + "\"";
    return false;
}
bool opt_input(Options& o, const char* v, std::string&) {
    o.input_script = v;
    return true;
}
bool opt_input_file(Options& o, const char* v, std::string& e) {
    return set_string(o.input_file_path, v, "--input-file", e);
}
bool opt_input_bytes(Options& o, const char* v, std::string& e) {
    return set_string(o.input_bytes_path, v, "--input-bytes", e);
}
bool opt_png(Options& o, const char* v, std::string& e) {
    return set_string(o.png_path, v, "--png", e);
}
bool opt_scale(Options& o, const char* v, std::string& e) {
    if (parse_u32(v, 1, LCD_PICTURE_MAX_SCALE, o.scale)) return true;
    e = std::string("--scale takes a whole number from 1 to 64, not \"") + v + "\"";
    return false;
}
bool color_option(const char* name, const char* v, uint32_t& out, std::string& e) {
    if (parse_color(v, out)) return true;
    e = std::string(name) + " takes six hex digits RRGGBB (e.g. 111A15), not \"" + v + "\"";
    return false;
}
bool opt_pixel_color(Options& o, const char* v, std::string& e) {
    return color_option("--pixel-color", v, o.pixel_color, e);
}
bool opt_bg_color(Options& o, const char* v, std::string& e) {
    return color_option("--bg-color", v, o.bg_color, e);
}
bool opt_shadow_color(Options& o, const char* v, std::string& e) {
    return color_option("--shadow-color", v, o.shadow_color, e);
}
bool opt_shadows(Options& o, const char*, std::string&) { return o.shadows = true; }
bool opt_wav(Options& o, const char* v, std::string& e) {
    return set_string(o.wav_path, v, "--wav", e);
}
bool opt_report(Options& o, const char* v, std::string& e) {
    return set_string(o.report_path, v, "--report", e);
}
bool opt_hold_save(Options& o, const char*, std::string&) { return o.hold_save = true; }
bool opt_write_back(Options& o, const char*, std::string&) { return o.write_back = true; }
bool opt_no_idle_skip(Options& o, const char*, std::string&) {
    o.idle_skip = false;
    return true;
}
bool opt_hardware_id(Options& o, const char* v, std::string& e) {
    if (hex_parse(v, 8, o.hardware_id)) return o.has_hardware_id = true;
    e = std::string("--hardware-id takes exactly 8 hex digits (e.g. 410000D3), not \"") + v +
        "\"";
    return false;
}
bool opt_digest(Options& o, const char*, std::string&) { return o.digest = true; }
bool opt_lcd_text(Options& o, const char*, std::string&) { return o.lcd_text = true; }
bool opt_play_movie(Options& o, const char* v, std::string& e) {
    return set_string(o.play_movie_path, v, "--play-movie", e);
}
bool opt_record_movie(Options& o, const char* v, std::string& e) {
    return set_string(o.record_movie_path, v, "--record-movie", e);
}
bool opt_record_from_current(Options& o, const char*, std::string&) {
    return o.record_from_current = true;
}
bool opt_accept_other_bios(Options& o, const char*, std::string&) {
    return o.accept_other_bios = true;
}
bool opt_movie_info(Options& o, const char*, std::string&) { return o.movie_info = true; }
bool opt_load_state(Options& o, const char* v, std::string& e) {
    return set_string(o.load_state_path, v, "--load-state", e);
}
bool opt_save_state(Options& o, const char* v, std::string& e) {
    return set_string(o.save_state_path, v, "--save-state", e);
}
bool opt_help(Options& o, const char*, std::string&) { return o.help = true; }

const OptionEntry OPTIONS[] = {
    {"--bios", "FILE", "BIOS dump of exactly 16384 bytes (or the first positional argument)",
     opt_bios},
    {"--card", "FILE",
     "app or memory-card image: .mcd/.mcr/.bin card, .gme, .mcs or .pss (or the second "
     "positional argument)",
     opt_card},
    {"--app", "FILE", "the same as --card", opt_card},
    {"--frames", "N",
     "frames of 33,000 ticks (1/32 s) to run; default 32, or with --play-movie the frames "
     "left in the movie",
     opt_frames},
    {"--input", "SCRIPT", "per-frame buttons, see INPUT SCRIPTS", opt_input},
    {"--input-file", "FILE", "read the input script from a file (instead of --input)",
     opt_input_file},
    {"--input-bytes", "FILE",
     "raw input bytes, one per frame (as the program builds them); frames past the end get 0",
     opt_input_bytes},
    {"--png", "FILE", "write the final LCD picture as a PNG", opt_png},
    {"--scale", "N", "PNG pixels per LCD pixel, 1-64; default 8 (256 x 256, the window's size)",
     opt_scale},
    {"--pixel-color", "RRGGBB", "colour of lit pixels; default 111A15", opt_pixel_color},
    {"--bg-color", "RRGGBB", "colour of the screen; default BCC7B9", opt_bg_color},
    {"--shadows", nullptr, "draw the sprite shadow under lit pixels", opt_shadows},
    {"--shadow-color", "RRGGBB", "colour of the sprite shadow; default 909A8E",
     opt_shadow_color},
    {"--wav", "FILE", "write the DAC output as a WAV file (8000 Hz, mono, 16-bit)", opt_wav},
    {"--report", "FILE", "write the diagnostic report of the final state", opt_report},
    {"--write-back", nullptr,
     "write flash changes back into the card or app file after every frame, as the program "
     "does (with FILE.bak made once and a unique FILE.tmp.XXXXXX renamed over FILE)",
     opt_write_back},
    {"--hold-save", nullptr,
     "after the frames, run the exit's hold-save pass (300 frames with Fire/Action held) and "
     "write the card back",
     opt_hold_save},
    {"--no-idle-skip", nullptr, "execute idle loops instruction by instruction", opt_no_idle_skip},
    {"--hardware-id", "XXXXXXXX", "the machine's hardware ID as 8 hex digits; default 410000D3",
     opt_hardware_id},
    {"--digest", nullptr, "print a digest of the final state and speed figures on stdout",
     opt_digest},
    {"--lcd-text", nullptr, "print the final LCD as 32 lines of '#' and '.' on stdout",
     opt_lcd_text},
    {"--play-movie", "FILE",
     "play a movie read-only from its start state: to its end, or for --frames N frames "
     "(past its end the --input buttons drive the machine)",
     opt_play_movie},
    {"--accept-other-bios", nullptr,
     "play a movie recorded with a different BIOS dump instead of refusing it",
     opt_accept_other_bios},
    {"--record-movie", "FILE",
     "record the frames' input bytes (--input, --input-file, --input-bytes) as a movie, "
     "from power-on: the machine is reset first",
     opt_record_movie},
    {"--record-from-current-state", nullptr,
     "record from the current state (after --load-state, say) instead of from power-on",
     opt_record_from_current},
    {"--movie-info", nullptr,
     "print the movie's frame, length and rerecord count after the frames on stdout "
     "(--digest prints them too)",
     opt_movie_info},
    {"--load-state", "FILE",
     "load a state file before the frames; with --play-movie it must come from that movie, "
     "which then goes on from the state's frame",
     opt_load_state},
    {"--save-state", "FILE",
     "save the state after the frames, with the movie's progress while a movie is open",
     opt_save_state},
    {"--help", nullptr, "show this text", opt_help},
};

void print_usage(FILE* out, const char* argv0) {
    std::fprintf(out,
                 "usage: %s [options] [<bios.bin> [<app.pss | app.mcs | card.mcd | card.gme>]]\n"
                 "\n"
                 "Runs the emulated PocketStation without a window. Console messages of the\n"
                 "emulator (\"tolvik: ...\", \"hold-save: ...\") go to stderr, the digest and the\n"
                 "LCD text to stdout.\n"
                 "\n"
                 "options:\n",
                 argv0);
    for (const OptionEntry& option : OPTIONS) {
        std::string left = option.name;
        if (option.value) left += std::string(" ") + option.value;
        std::fprintf(out, "  %-28s %s\n", left.c_str(), option.help);
    }
    std::fprintf(out,
                 "\n"
                 "INPUT SCRIPTS\n"
                 "  Entries FRAMES:BUTTONS separated by commas, semicolons, blanks or new lines;\n"
                 "  '#' starts a comment. Frames count from 0. FRAMES is N, N-M (inclusive) or\n"
                 "  N- (to the end). BUTTONS is 'none', names joined by '+' (up, right, down,\n"
                 "  left, fire, reset) or a byte 0xHH of the input byte (Up 0x01, Right 0x02,\n"
                 "  Down 0x04, Left 0x08, Fire/Action 0x10, reset 0x80). Frames that no entry\n"
                 "  names have no button held; a later entry replaces an earlier one.\n"
                 "  Example: --input \"10-20:fire, 40:up+left, 60:reset\"\n"
                 "\n"
                 "MOVIES AND STATES\n"
                 "  A movie holds a start state and one input byte per frame. --record-movie\n"
                 "  resets the machine (unless --record-from-current-state), writes the movie\n"
                 "  at once and again after the frames. --play-movie refuses a movie recorded\n"
                 "  with another app or card (size and fingerprint) or, unless\n"
                 "  --accept-other-bios, another BIOS dump (CRC-32), then loads its start state\n"
                 "  and replays its bytes, resets included; the movie file is not changed.\n"
                 "  State files are the program's save states (\"BVQS\"): they hold the\n"
                 "  machine, belong to the app or card that was loaded, and carry the movie's\n"
                 "  progress when saved during a movie. While a movie is open the card file is\n"
                 "  not written back.\n"
                 "\n"
                 "ORDER\n"
                 "  --play-movie opens its movie, --load-state loads its state, --record-movie\n"
                 "  begins recording, the frames run. The PNG, WAV, report and --save-state\n"
                 "  show the state after the frames; the movie is then written and closed,\n"
                 "  --hold-save runs as the program's exit does, and the LCD text, the digest\n"
                 "  and the movie figures are printed last.\n"
                 "\n"
                 "EXIT CODES\n"
                 "  0  success\n"
                 "  1  bad command line (usage), including a movie with more frames left than\n"
                 "     one run takes (give --frames)\n"
                 "  2  the BIOS, the app or card image, the input, the movie or the state file\n"
                 "     is missing, invalid or refused (a movie of another app, card or BIOS, a\n"
                 "     state of another app, card or movie); nothing was run\n"
                 "  3  an output file (PNG, WAV, report, state, movie) or the card write-back\n"
                 "     could not be written (the movie when recording begins: nothing was run)\n"
                 "  4  the emulated CPU stopped on an unrecognized opcode (outputs are still\n"
                 "     written)\n");
}

const OptionEntry* find_option(const char* name) {
    for (const OptionEntry& option : OPTIONS) {
        if (std::strcmp(option.name, name) == 0) return &option;
    }
    return nullptr;
}

// Returns false with `error` set on a bad command line. Both "--opt VALUE" and
// "--opt=VALUE" are accepted; "--" ends the options.
bool parse_command_line(int argc, char** argv, Options& o, std::string& error) {
    bool options_done = false;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (!options_done && std::strcmp(arg, "--") == 0) {
            options_done = true;
            continue;
        }
        if (!options_done && arg[0] == '-' && arg[1] != '\0') {
            std::string name = arg;
            const char* value = nullptr;
            std::string inline_value;
            const size_t eq = name.find('=');
            if (eq != std::string::npos) {
                inline_value = name.substr(eq + 1);
                name.resize(eq);
                value = inline_value.c_str();
            }
            if (name == "-h") name = "--help";
            const OptionEntry* option = find_option(name.c_str());
            if (!option) {
                error = "unknown option " + name;
                return false;
            }
            if (option->value && !value) {
                if (i + 1 >= argc) {
                    error = name + " needs a value (" + option->value + ")";
                    return false;
                }
                value = argv[++i];
            } else if (!option->value && value) {
                error = name + " takes no value";
                return false;
            }
            if (!option->apply(o, value ? value : "", error)) return false;
            continue;
        }
        // Positional: BIOS, then app or card, like the program's command line.
        switch (o.positional++) {
        case 0:
            if (o.bios_path.empty()) o.bios_path = arg;
            else if (o.card_path.empty()) o.card_path = arg;
            else error = std::string("unexpected argument ") + arg;
            break;
        case 1:
            if (o.card_path.empty()) o.card_path = arg;
            else error = std::string("unexpected argument ") + arg;
            break;
        default:
            error = std::string("unexpected argument ") + arg;
            break;
        }
        if (!error.empty()) return false;
    }
    return true;
}

// Options that only make sense together, or not at all together.
bool check_combinations(const Options& o, std::string& error) {
    const bool play = !o.play_movie_path.empty();
    const bool record = !o.record_movie_path.empty();
    if (play && record) {
        error = "--play-movie and --record-movie can't be used together";
    } else if (o.record_from_current && !record) {
        error = "--record-from-current-state needs --record-movie";
    } else if (record && !o.record_from_current && !o.load_state_path.empty()) {
        error = "--load-state with --record-movie needs --record-from-current-state (a "
                "recording from power-on resets the machine)";
    } else if (o.accept_other_bios && !play) {
        error = "--accept-other-bios needs --play-movie";
    } else if (o.movie_info && !play && !record) {
        error = "--movie-info needs --play-movie or --record-movie";
    }
    return error.empty();
}

// ------------------------------------------------------------ input script

bool parse_button_word(const std::string& word, uint8_t& out) {
    if (word == "none") {
        out = 0;
        return true;
    }
    if (word.size() == 4 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        uint32_t v;
        if (!hex_parse(word.c_str() + 2, 2, v)) return false;
        out = uint8_t(v);
        return (out & 0x60) == 0;  // bits 5 and 6 are not buttons
    }
    struct Name {
        const char* name;
        uint8_t bit;
    };
    static const Name names[] = {{"up", 0x01},   {"right", 0x02}, {"down", 0x04},
                                 {"left", 0x08}, {"fire", 0x10},  {"reset", INPUT_RESET}};
    out = 0;
    size_t start = 0;
    while (start <= word.size()) {
        size_t plus = word.find('+', start);
        if (plus == std::string::npos) plus = word.size();
        const std::string part = word.substr(start, plus - start);
        bool found = false;
        for (const Name& n : names) {
            if (part == n.name) {
                out |= n.bit;
                found = true;
            }
        }
        if (!found) return false;
        start = plus + 1;
    }
    return true;
}

// Fills one input byte per frame. False with `error` naming the bad entry.
bool parse_input_script(const std::string& script, std::vector<uint8_t>& inputs,
                        std::string& error) {
    const uint64_t frames = inputs.size();
    size_t pos = 0, line = 1;
    while (pos < script.size()) {
        const char c = script[pos];
        if (c == '\n') {
            line++;
            pos++;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == ',' || c == ';') {
            pos++;
            continue;
        }
        if (c == '#') {
            while (pos < script.size() && script[pos] != '\n') pos++;
            continue;
        }
        size_t end = pos;
        while (end < script.size() && std::strchr(" \t\r\n,;#", script[end]) == nullptr) end++;
        const std::string entry = script.substr(pos, end - pos);
        pos = end;

        const std::string where = "line " + std::to_string(line) + ": \"" + entry + "\"";
        const size_t colon = entry.find(':');
        if (colon == std::string::npos) {
            error = where + " is not FRAMES:BUTTONS";
            return false;
        }
        const std::string range = entry.substr(0, colon);
        uint8_t value;
        if (!parse_button_word(entry.substr(colon + 1), value)) {
            error = where + " names no buttons I know (up, right, down, left, fire, reset, "
                            "none or 0xHH without bits 0x60)";
            return false;
        }
        uint32_t first, last;
        const size_t dash = range.find('-');
        bool ok;
        if (dash == std::string::npos) {
            ok = parse_u32(range.c_str(), 0, UINT32_MAX, first);
            last = first;
        } else if (dash + 1 == range.size()) {
            ok = parse_u32(range.substr(0, dash).c_str(), 0, UINT32_MAX, first);
            last = UINT32_MAX;
        } else {
            ok = parse_u32(range.substr(0, dash).c_str(), 0, UINT32_MAX, first) &&
                 parse_u32(range.substr(dash + 1).c_str(), 0, UINT32_MAX, last) && first <= last;
        }
        if (!ok) {
            error = where + " has no valid frame range (N, N-M or N-)";
            return false;
        }
        for (uint64_t f = first; f <= last && f < frames; f++) inputs[f] = value;
    }
    return true;
}

// ------------------------------------------------------------ outputs

bool write_output(const std::string& path, const std::vector<uint8_t>& bytes, const char* what) {
    const int err = platform_write_file_atomic(path, bytes.data(), bytes.size());
    if (err == 0) return true;
    std::fprintf(stderr, "brevel-headless: couldn't write the %s to %s: %s\n", what, path.c_str(),
                 platform_errno_text(err).c_str());
    return false;
}

bool write_png(const std::string& path, const Machine& m, const Options& o) {
    uint32_t lcd[LCD_PICTURE_WIDTH * LCD_PICTURE_HEIGHT];
    render_lcd(machine_display_image(m), o.pixel_color, o.bg_color, o.shadows, o.shadow_color, lcd);
    std::vector<uint8_t> png;
    if (!lcd_picture_png(lcd, int(o.scale), png)) {
        std::fprintf(stderr, "brevel-headless: couldn't encode the PNG for %s\n", path.c_str());
        return false;
    }
    return write_output(path, png, "PNG");
}

void put_le16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put_le32(std::vector<uint8_t>& out, uint32_t v) {
    put_le16(out, v & 0xFFFF);
    put_le16(out, v >> 16);
}

bool write_wav(const std::string& path, const std::vector<int16_t>& samples) {
    const uint64_t data_bytes = uint64_t(samples.size()) * 2;
    if (data_bytes > 0xFFFFFFFFull - 36) {
        std::fprintf(stderr, "brevel-headless: too much sound for one WAV file (%s)\n",
                     path.c_str());
        return false;
    }
    std::vector<uint8_t> wav;
    wav.reserve(44 + data_bytes);
    wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
    put_le32(wav, uint32_t(36 + data_bytes));
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le32(wav, 16);              // format chunk size
    put_le16(wav, 1);               // PCM
    put_le16(wav, 1);               // mono
    put_le32(wav, SAMPLE_RATE);
    put_le32(wav, SAMPLE_RATE * 2);  // bytes per second
    put_le16(wav, 2);               // bytes per frame
    put_le16(wav, 16);              // bits per sample
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    put_le32(wav, uint32_t(data_bytes));
    for (int16_t s : samples) put_le16(wav, uint16_t(s));
    return write_output(path, wav, "WAV file");
}

bool write_report_file(const std::string& path, Machine& m, const Options& o,
                       unsigned long frames) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (!out) {
        std::fprintf(stderr, "tolvik: failed to write diagnostic report to %s\n", path.c_str());
        return false;
    }
    report_write_header(out, "headless run", o.bios_path.c_str(), o.card_path.c_str(), frames);
    machine_write_report(m, out);
    std::fclose(out);
    std::vector<uint8_t> bytes(text, text + size);
    std::free(text);
    if (platform_write_file_atomic(path, bytes.data(), bytes.size()) != 0) {
        std::fprintf(stderr, "tolvik: failed to write diagnostic report to %s\n", path.c_str());
        return false;
    }
    std::fprintf(stderr, "tolvik: wrote diagnostic report to %s\n", path.c_str());
    return true;
}

void print_lcd_text(const Machine& m) {
    const uint8_t* d = machine_display_image(m);
    for (uint32_t y = 0; y < LCD_SIZE; y++) {
        char row[LCD_SIZE + 1];
        for (uint32_t x = 0; x < LCD_SIZE; x++) {
            row[x] = (d[4 * y + x / 8] >> (x % 8)) & 1 ? '#' : '.';
        }
        row[LCD_SIZE] = '\0';
        std::printf("%s\n", row);
    }
}

// The movie as the run left it, printed after the movie was closed.
struct MovieFigures {
    std::string path;
    MovieState state = MovieState::Idle;
    bool read_only = false;
    uint32_t frame = 0;
    uint32_t length = 0;
    uint32_t rerecords = 0;
};

const char* movie_state_name(MovieState state) {
    switch (state) {
    case MovieState::Idle: return "closed";
    case MovieState::Recording: return "recording";
    case MovieState::Playing: return "playing";
    case MovieState::Finished: return "finished";
    }
    return "unknown";
}

void print_movie_figures(const MovieFigures& mv) {
    std::printf("movie: %s (%s, %s)\n", mv.path.c_str(), movie_state_name(mv.state),
                mv.read_only ? "read-only" : "read-write");
    std::printf("movie frame: %u\n", mv.frame);
    std::printf("movie length: %u\n", mv.length);
    std::printf("movie rerecords: %u\n", mv.rerecords);
}

struct RunFigures {
    uint32_t frames_run = 0;
    uint64_t ticks = 0;
    uint64_t instructions = 0;
    uint64_t wall_us = 0;
    uint64_t samples = 0;
    uint32_t audio_hash = 0x811C9DC5u;
    uint32_t card_writes = 0;
};

void print_digest(const Machine& m, const Options& o, ImageFormat format,
                  const RunFigures& r, const HoldSaveResult* hold, const MovieFigures* movie) {
    const double emulated_s = double(r.ticks) / TICKS_PER_SECOND;
    const double wall_s = double(r.wall_us) / 1e6;
    std::printf("bios: %s (recognized: %s)\n", o.bios_path.c_str(),
                machine_bios_recognized(m) ? "yes" : "no");
    std::printf("image: %s (%s)\n", o.card_path.empty() ? "none" : o.card_path.c_str(),
                image_format_name(format));
    std::printf("frames: %u\n", r.frames_run);
    std::printf("ticks: %" PRIu64 "\n", r.ticks);
    std::printf("instructions: %" PRIu64 "\n", m.cpu.instruction_count);
    std::printf("cpu faulted: %s\n", machine_cpu_faulted(m) ? "yes" : "no");
    std::printf("pc: 0x%08X\n", m.cpu.r[15]);
    std::printf("cpsr: 0x%08X\n", m.cpu.cpsr);
    std::printf("clk mode: 0x%08X\n", m.clock.CLK_MODE);
    std::printf("buttons: 0x%02X\n", m.buttons);
    std::printf("app running: %s\n", machine_app_running(m) ? "yes" : "no");
    std::printf("idle skip: %s\n", m.idle_skip ? "on" : "off");
    std::printf("lcd hash: 0x%08X\n", fnv1a32(machine_display_image(m), DISPLAY_IMAGE_SIZE));
    std::printf("ram hash: 0x%08X\n", fnv1a32(m.bus.ram, RAM_SIZE));
    std::printf("flash hash: 0x%08X\n", fnv1a32(machine_flash(m), FLASH_SIZE));
    std::printf("audio samples: %" PRIu64 "\n", r.samples);
    std::printf("audio hash: 0x%08X\n", r.audio_hash);
    std::printf("card writes: %u\n", r.card_writes);
    if (movie) print_movie_figures(*movie);
    if (hold) {
        std::printf("hold-save: %u byte(s) across %u frame(s)\n", hold->changed_bytes,
                    hold->changed_frames);
    }
    std::printf("emulated seconds: %.6f\n", emulated_s);
    std::printf("wall seconds: %.6f\n", wall_s);
    std::printf("real time multiple: %.2f\n", wall_s > 0 ? emulated_s / wall_s : 0.0);
    std::printf("emulated instructions per second: %.0f\n",
                wall_s > 0 ? double(r.instructions) / wall_s : 0.0);
}

struct MachineDeleter {
    void operator()(Machine* m) const { machine_destroy(m); }
};

// The tool's own lines on stderr; the program's message texts appear in them
// word for word.
void say(const std::string& text) { std::fprintf(stderr, "brevel-headless: %s\n", text.c_str()); }

int nothing_run(int code) {
    std::fprintf(stderr, "brevel-headless: nothing was run (exit code %d)\n", code);
    return code;
}

// Closes the movie on every way out of run(); an open movie's file is
// written before that where the run means it to be.
struct MovieCloser {
    Movie& movie;
    ~MovieCloser() { movie_close(movie); }
};

int run(const Options& o) {
    // The input script is checked before anything is loaded; its bytes are
    // filled in once the number of frames is known (a played movie decides it).
    std::string script = o.input_script;
    std::string script_origin = "--input";
    if (!o.input_file_path.empty()) {
        std::vector<uint8_t> bytes;
        std::string why;
        const FileReadStatus status = platform_read_file(o.input_file_path, bytes, 16u << 20, &why);
        if (status != FileReadStatus::Ok) {
            std::fprintf(stderr, "brevel-headless: couldn't read the input script %s: %s\n",
                         o.input_file_path.c_str(), why.c_str());
            return EXIT_INPUT;
        }
        script.assign(bytes.begin(), bytes.end());
        script_origin = o.input_file_path;
    }
    if (!script.empty()) {
        std::string error;
        std::vector<uint8_t> none;
        if (!parse_input_script(script, none, error)) {
            std::fprintf(stderr, "brevel-headless: input script %s, %s\n", script_origin.c_str(),
                         error.c_str());
            return EXIT_INPUT;
        }
    }
    std::vector<uint8_t> raw_inputs;
    if (!o.input_bytes_path.empty()) {
        std::string why;
        if (platform_read_file(o.input_bytes_path, raw_inputs, uint64_t(MAX_FRAMES), &why) !=
            FileReadStatus::Ok) {
            std::fprintf(stderr, "brevel-headless: couldn't read the input bytes %s: %s\n",
                         o.input_bytes_path.c_str(), why.c_str());
            return EXIT_INPUT;
        }
    }

    // Read both files first, then load them into the machine: the program's
    // start-up order, so the messages come in the same order too.
    std::vector<uint8_t> bios_image, card_image;
    const bool bios_read = startup_read_bios(o.bios_path, bios_image);
    const bool card_read = o.card_path.empty() || startup_read_card(o.card_path, card_image);

    std::unique_ptr<Machine, MachineDeleter> machine(machine_create());
    if (!machine) {
        std::fprintf(stderr, "brevel-headless: out of memory\n");
        return EXIT_INPUT;
    }
    Machine& m = *machine;
    if (o.has_hardware_id) machine_set_hardware_id(m, o.hardware_id);
    m.idle_skip = o.idle_skip;

    bool inputs_ok = bios_read && card_read;
    if (bios_read && !startup_load_bios(m, o.bios_path, bios_image)) inputs_ok = false;
    if (!o.card_path.empty() && card_read &&
        !startup_load_card(m, o.card_path, card_image)) {
        inputs_ok = false;
    }
    if (!inputs_ok) return nothing_run(EXIT_INPUT);
    machine_reset(m);
    auto write_back = std::make_unique<CardWriteBack>();
    const ImageFormat format = card_image.empty()
                                   ? ImageFormat::None
                                   : detect_image_format(card_image.data(), card_image.size());
    const uint8_t* card = card_image.empty() ? nullptr : card_image.data();
    const uint64_t card_size = card_image.size();
    remember_card(*write_back, m, o.card_path, card, card_size);

    RunFigures fig;
    bool write_failed = false;
    auto check = [&]() {
        if (check_card(*write_back, m)) fig.card_writes++;
        if (write_back->dirty) write_failed = true;
    };

    Movie movie;
    MovieCloser movie_closer{movie};
    auto movie_open = [&movie]() { return movie.state != MovieState::Idle; };

    // Playing: the movie must come from this app or card and (unless told
    // otherwise) this BIOS dump, then its start state replaces the machine.
    if (!o.play_movie_path.empty()) {
        const std::string where = "--play-movie " + o.play_movie_path + ": ";
        std::string message;
        if (!movie_read_file(movie, o.play_movie_path, message)) {
            say(where + message);
            return nothing_run(EXIT_INPUT);
        }
        if (!movie_matches_card(movie, card, card_size)) {
            say(where + "This movie was recorded with a different app or card. Open that app "
                        "or card first.");
            return nothing_run(EXIT_INPUT);
        }
        if (!movie_matches_bios(movie, bios_image.data(), bios_image.size())) {
            say(where + "This movie was recorded with a different BIOS dump, and it will "
                        "probably desync.");
            if (!o.accept_other_bios) {
                say("not played (--accept-other-bios plays it anyway)");
                return nothing_run(EXIT_INPUT);
            }
        }
        if (o.write_back) check();
        if (movie_load_start_state(movie, m) != 0) {
            say(where + "Couldn't load the start state of this movie. A different version of "
                        "Brevel with a different save-state format probably recorded it.");
            return nothing_run(EXIT_INPUT);
        }
        // The start state's flash is the baseline; the movie's changes never
        // reach the card file.
        resync_card(*write_back, m);
    }

    // A state load checks the file against the app or card and, with a movie
    // open, against the movie, which then moves to the state's frame.
    if (!o.load_state_path.empty()) {
        std::string reason;
        const StateFileResult result = savestate_load_file(
            o.load_state_path, m, card, card_size, movie_open() ? &movie : nullptr, &reason);
        if (result == StateFileResult::OutOfMemory) {
            say("Out of memory. The movie stopped.");
            return nothing_run(EXIT_INPUT);
        }
        if (result != StateFileResult::Ok) {
            say(savestate_load_message(result, o.load_state_path.c_str(), reason));
            return nothing_run(EXIT_INPUT);
        }
        // Loading a state never writes the card file by itself.
        resync_card(*write_back, m);
    }

    if (!o.record_movie_path.empty()) {
        // The card file gets the flash as it is now; from here on the movie
        // owns the flash's changes.
        if (o.write_back) check();
        if (!o.record_from_current) {
            machine_reset(m);
            resync_card(*write_back, m);
        }
        if (!movie_begin_recording(movie, m, o.record_movie_path, movie_new_id(),
                                   o.record_from_current ? 0u : 1u,
                                   crc32_bytes(bios_image.data(), bios_image.size()),
                                   uint32_t(card_size), image_fingerprint(card, card_size),
                                   MOVIE_PROGRAM_VERSION)) {
            say("Out of memory.");
            return nothing_run(EXIT_INPUT);
        }
        // The file exists from the first frame on.
        if (!movie_write_file(movie)) {
            say("Couldn't write the movie file " + o.record_movie_path + ".");
            return nothing_run(EXIT_OUTPUT);
        }
    }

    uint64_t frames = o.frames;
    if (!o.play_movie_path.empty() && !o.frames_given) {
        frames = movie.frame < movie.length ? movie.length - movie.frame : 0;
        if (frames > MAX_FRAMES) {
            std::fprintf(stderr,
                         "brevel-headless: the movie has %" PRIu64 " frames left, more than "
                         "one run takes (%u); give --frames\n",
                         frames, MAX_FRAMES);
            return nothing_run(EXIT_USAGE);
        }
    }
    if (!o.wav_path.empty() && frames > MAX_WAV_FRAMES) {
        std::fprintf(stderr, "brevel-headless: --wav holds at most %u frames, the movie has %" PRIu64
                             " left; give --frames\n",
                     MAX_WAV_FRAMES, frames);
        return nothing_run(EXIT_USAGE);
    }
    std::vector<uint8_t> inputs(frames, 0);
    if (!script.empty()) {
        std::string error;
        parse_input_script(script, inputs, error);  // checked above
    }
    for (size_t f = 0; f < raw_inputs.size() && f < inputs.size(); f++) inputs[f] = raw_inputs[f];

    std::vector<int16_t> audio;
    if (!o.wav_path.empty()) audio.reserve(size_t(frames) * SAMPLES_PER_FRAME + 1024);
    int16_t chunk[1024];
    bool fault_reported = false;

    const uint64_t start_us = platform_monotonic_us();
    const uint64_t start_instructions = m.cpu.instruction_count;
    for (uint64_t f = 0; f < frames; f++) {
        // The movie records the byte, or replaces it with its own while it
        // plays; a reset is part of the byte either way.
        const uint8_t byte = movie_pass_input(movie, inputs[f]);
        if (byte & INPUT_RESET) {
            if (o.write_back && !movie_open()) check();
            machine_reset(m);
            resync_card(*write_back, m);
            fault_reported = false;
        }
        machine_set_buttons(m, byte & INPUT_BUTTONS);
        if (!machine_cpu_faulted(m)) {
            fig.ticks += machine_run(m, TICKS_PER_FRAME);
        } else if (!fault_reported) {
            fault_reported = true;
            report_cpu_fault_message(m, o.bios_path.c_str());
        }
        for (;;) {
            const size_t n = take_samples(m, chunk, 1024);
            if (n == 0) break;
            for (size_t i = 0; i < n; i++) {
                fig.audio_hash = fnv1a32(reinterpret_cast<const uint8_t*>(&chunk[i]), 2,
                                         fig.audio_hash);
            }
            fig.samples += n;
            if (!o.wav_path.empty()) audio.insert(audio.end(), chunk, chunk + n);
        }
        // The card file is never written while a movie is open.
        if (o.write_back && !movie_open()) check();
        fig.frames_run++;
    }
    fig.wall_us = platform_monotonic_us() - start_us;
    fig.instructions = m.cpu.instruction_count - start_instructions;
    // A fault in the last frame is reported too.
    if (machine_cpu_faulted(m) && !fault_reported) {
        report_cpu_fault_message(m, o.bios_path.c_str());
    }
    const bool faulted = machine_cpu_faulted(m);

    bool outputs_ok = true;
    if (!o.png_path.empty()) outputs_ok &= write_png(o.png_path, m, o);
    if (!o.wav_path.empty()) outputs_ok &= write_wav(o.wav_path, audio);
    if (!o.report_path.empty()) {
        outputs_ok &= write_report_file(o.report_path, m, o, fig.frames_run);
    }
    if (!o.save_state_path.empty()) {
        const StateFileResult result = savestate_write_file(
            o.save_state_path, m, card, card_size, movie_open() ? &movie : nullptr);
        if (result != StateFileResult::Ok) {
            std::fprintf(stderr, "brevel-headless: couldn't write the save state to %s%s\n",
                         o.save_state_path.c_str(),
                         result == StateFileResult::OutOfMemory ? " (out of memory)" : "");
            outputs_ok = false;
        }
    }

    // The exit's order: the movie is written and closed before the hold-save
    // pass, and its flash becomes the card's baseline without being written.
    MovieFigures movie_figures;
    const bool movie_used = movie_open();
    if (movie_used) {
        movie_figures = MovieFigures{movie.path,  movie.state,  movie.read_only,
                                     movie.frame, movie.length, movie.rerecords};
        if (movie.unsaved && !movie_write_file(movie)) {
            say("Couldn't write the movie file " + movie.path + ".");
            outputs_ok = false;
        }
        movie_close(movie);
        resync_card(*write_back, m);
    }

    HoldSaveResult hold{0, 0};
    if (o.hold_save) {
        // The exit's steps: the pass, then the write-back check.
        hold = hold_save_pass(m);
        check();
    }
    if (o.lcd_text) print_lcd_text(m);
    if (o.digest) {
        print_digest(m, o, format, fig, o.hold_save ? &hold : nullptr,
                     movie_used ? &movie_figures : nullptr);
    } else if (o.movie_info && movie_used) {
        print_movie_figures(movie_figures);
    }
    std::fflush(stdout);

    if (!outputs_ok || write_failed) return EXIT_OUTPUT;
    if (faulted) return EXIT_CPU_FAULT;
    return EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::string error;
    if (!parse_command_line(argc, argv, o, error)) {
        std::fprintf(stderr, "brevel-headless: %s\n(try %s --help)\n", error.c_str(), argv[0]);
        return EXIT_USAGE;
    }
    if (o.help) {
        print_usage(stdout, argv[0]);
        return EXIT_OK;
    }
    if (!check_combinations(o, error)) {
        std::fprintf(stderr, "brevel-headless: %s\n(try %s --help)\n", error.c_str(), argv[0]);
        return EXIT_USAGE;
    }
    // A WAV file holds at most 4 GiB of samples.
    if (!o.wav_path.empty() && o.frames > MAX_WAV_FRAMES) {
        std::fprintf(stderr, "brevel-headless: --wav holds at most %u frames\n(try %s --help)\n",
                     MAX_WAV_FRAMES, argv[0]);
        return EXIT_USAGE;
    }
    if (o.bios_path.empty()) {
        std::fprintf(stderr, "brevel-headless: no BIOS given (--bios FILE or the first argument)\n"
                             "(try %s --help)\n",
                     argv[0]);
        return EXIT_USAGE;
    }
    return run(o);
}
