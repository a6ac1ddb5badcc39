// The headless runner's command line. The options live in one table
// (OPTIONS below): a new option is one entry with its name, value
// placeholder, help text and a small apply function.
#include "tools/headless/options.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "machine/hex.h"
#include "machine/lcd_picture.h"

// ------------------------------------------------------------ value parsers

bool parse_u32(const char* text, uint32_t min, uint32_t max, uint32_t& out) {
    // A leading digit is required, so nullptr, "", "+5", "-1" and " 7" all fail before parsing.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    const char* end = text + std::strlen(text);
    unsigned long long v = 0;
    // A value too big for unsigned long long sets ec, so "99999999999999999999" is refused rather
    // than wrapped.
    const std::from_chars_result r = std::from_chars(text, end, v, 10);
    // The whole text must be consumed and lie in [min, max] inclusive: "12x" stops at 'x' and
    // fails, while "007" gives 7. out is written only on success, so a field passed as out keeps
    // its old value on failure.
    if (r.ec != std::errc() || r.ptr != end || v < min || v > max) return false;
    out = uint32_t(v);
    return true;
}

namespace {

// "RRGGBB" -> 0xRRGGBBFF
bool parse_color(const char* text, uint32_t& out) {
    uint32_t rgb;
    if (!hex_parse(text, 6, rgb)) return false;
    // The RGB moves into the top three bytes and the low byte becomes 0xFF: "111A15" gives
    // 0x111A15FF.
    out = rgb << 8 | 0xFF;
    return true;
}

// ------------------------------------------------------------ option table

using ApplyFn = bool (*)(Options&, const char* value, std::string& error);

// The name is compared exactly with the argument, taken up to any '='. A non-null value makes the
// option take a value, either after '=' or from the next argument; a nullptr value makes it a
// switch whose apply gets "".
struct OptionEntry {
    const char* name;
    const char* value;  // placeholder shown in the help, or nullptr for a switch
    const char* help;
    // Returns false after filling error; on success it may set more than one field of Options.
    ApplyFn apply;
};

// Shared by the options that take a path. An empty value, as from "--png=" or an empty next
// argument, is refused, and what names the option in the message.
bool set_string(std::string& field, const char* value, const char* what, std::string& error) {
    if (*value == '\0') {
        error = std::string(what) + " needs a file name";
        return false;
    }
    field = value;
    return true;
}

// Each path option passes its own name so that the message shows the option the user typed.
bool opt_bios(Options& o, const char* v, std::string& e) {
    return set_string(o.bios_path, v, "--bios", e);
}
bool opt_card(Options& o, const char* v, std::string& e) {
    return set_string(o.card_path, v, "--card", e);
}
bool opt_frames(Options& o, const char* v, std::string& e) {
    // The assignment inside the return sets frames_given and yields true, which records that the
    // count came from the command line and was not left at its default.
    if (parse_u32(v, 0, MAX_FRAMES, o.frames)) return o.frames_given = true;
    e = "--frames takes a whole number from 0 to " + std::to_string(MAX_FRAMES) + ", not \"" + v +
        "\"";
    return false;
}
// This option does not go through set_string, so an empty --input is accepted. input_source_read
// skips the script check when the script is empty.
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
    // The range is 1 to LCD_PICTURE_MAX_SCALE inclusive, so 0 is refused.
    if (parse_u32(v, 1, LCD_PICTURE_MAX_SCALE, o.scale)) return true;
    e = std::string("--scale takes a whole number from 1 to 64, not \"") + v + "\"";
    return false;
}
// Shared by the three colour options; name is used only in the message.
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
// The switches assign true and return it in one expression. Their value argument is "", since the
// table gives them no placeholder.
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
    // Unlike the other switches, this one clears a flag, so it must return true explicitly.
    o.idle_skip = false;
    return true;
}
bool opt_reference(Options& o, const char*, std::string&) { return o.reference = true; }
bool opt_hardware_id(Options& o, const char* v, std::string& e) {
    // Takes exactly 8 hex digits as hex_parse reads them. has_hardware_id marks that the value
    // came from the command line.
    if (hex_parse(v, 8, o.hardware_id)) return o.has_hardware_id = true;
    e = std::string("--hardware-id takes exactly 8 hex digits (e.g. 410000D3), not \"") + v + "\"";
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
bool opt_gdb(Options& o, const char* v, std::string& e) {
    // Port 0 is accepted. Setting gdb here is what check_combinations tests when --gdb-listen is
    // given.
    if (parse_u32(v, 0, 65535, o.gdb_port)) return o.gdb = true;
    e = std::string("--gdb takes a TCP port from 0 to 65535, not \"") + v + "\"";
    return false;
}
bool opt_gdb_listen(Options& o, const char* v, std::string& e) {
    // The address is only checked for being non-empty here.
    if (*v == '\0') {
        e = "--gdb-listen needs an address";
        return false;
    }
    o.gdb_listen = v;
    return true;
}

// The order of this table is the order of the option list in the help. --card and --app share
// opt_card, so whichever comes later in argv sets card_path.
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
    {"--shadow-color", "RRGGBB", "colour of the sprite shadow; default 909A8E", opt_shadow_color},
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
    {"--reference", nullptr,
     "advance every device after every instruction and sleep tick by tick (slow; the same results)",
     opt_reference},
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
    {"--gdb", "PORT",
     "serve the GDB remote protocol on PORT (0: any free port, printed); the machine waits "
     "for the debugger before its first instruction",
     opt_gdb},
    {"--gdb-listen", "ADDRESS",
     "the address the GDB server listens on; default 127.0.0.1, the loopback address only",
     opt_gdb_listen},
    {"--help", nullptr, "show this text", opt_help},
};

// A linear, case-sensitive exact match with no prefix matching, so "--fram" is unknown.
const OptionEntry* find_option(const char* name) {
    for (const OptionEntry& option : OPTIONS) {
        if (std::strcmp(option.name, name) == 0) return &option;
    }
    return nullptr;
}

}  // namespace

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
    // Each name and its placeholder are left-aligned in a 28-column field, so "--frames N" is
    // padded to 28 characters before its help text.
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

bool parse_command_line(int argc, char** argv, Options& o, std::string& error) {
    bool options_done = false;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        // "--" is special only until the first one. After it, every argument, even "-x" or a
        // second "--", is positional.
        if (!options_done && std::strcmp(arg, "--") == 0) {
            options_done = true;
            continue;
        }
        // A lone "-" has arg[1] equal to '\0', so it is taken as a positional argument.
        if (!options_done && arg[0] == '-' && arg[1] != '\0') {
            std::string name = arg;
            const char* value = nullptr;
            std::string inline_value;
            // The split is at the first '=', so later '=' signs stay in the value. inline_value
            // owns that text, so value stays valid until apply runs below.
            const size_t eq = name.find('=');
            if (eq != std::string::npos) {
                inline_value = name.substr(eq + 1);
                name.resize(eq);
                value = inline_value.c_str();
            }
            // "-h" is the only short form; any other "-x" is reported as unknown.
            if (name == "-h") name = "--help";
            const OptionEntry* option = find_option(name.c_str());
            if (!option) {
                error = "unknown option " + name;
                return false;
            }
            // Without '=', an option that takes a value consumes the next argument whatever it
            // looks like, so "--png --help" sets png_path to "--help".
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
            // Options apply in argv order, so a repeated option's last value wins.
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
        default: error = std::string("unexpected argument ") + arg; break;
        }
        // error must be empty on entry, because any text in it is treated as a failure here.
        if (!error.empty()) return false;
    }
    return true;
}

// Only the first conflict in the order below is reported. The result is error.empty(), so error
// must be empty on entry.
bool check_combinations(const Options& o, std::string& error) {
    const bool play = !o.play_movie_path.empty();
    const bool record = !o.record_movie_path.empty();
    // Each branch is tried only when the ones above it found nothing, so, for example, play and
    // record together hide a stray --accept-other-bios.
    if (play && record) {
        error = "--play-movie and --record-movie can't be used together";
    } else if (o.record_from_current && !record) {
        error = "--record-from-current-state needs --record-movie";
    } else if (record && !o.record_from_current && !o.load_state_path.empty()) {
        error =
            "--load-state with --record-movie needs --record-from-current-state (a "
            "recording from power-on resets the machine)";
    } else if (o.accept_other_bios && !play) {
        error = "--accept-other-bios needs --play-movie";
    } else if (o.movie_info && !play && !record) {
        error = "--movie-info needs --play-movie or --record-movie";
    } else if (!o.gdb_listen.empty() && !o.gdb) {
        error = "--gdb-listen needs --gdb";
    }
    return error.empty();
}
