/*
 * Holds the helpers every command shares, plus the pure pieces of input and start-up. The first
 * four functions do nothing without a host, write-back or machine, and otherwise forward to those
 * services. build_bindings turns the key settings into the binding table. build_input_byte reads
 * that table each frame together with the keyboard state and a press_state array that the caller
 * keeps between frames. parse_command_line fills a CommandLine that console_wanted and the
 * start-up code read, and absolute_path anchors a path to the working directory.
 */
#include "frontend/frontend.h"

#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "media/card_writeback.h"

MessageButton frontend_message(FrontEnd& fe, const char* text, MessageStyle style,
                               const char* caption) {
    if (!fe.host) return MessageButton::Cancel;
    return host_message(*fe.host, text, style, caption);
}

void frontend_beep(FrontEnd& fe) {
    if (fe.host) host_beep(*fe.host);
}

void frontend_check_card(FrontEnd& fe) {
    if (fe.write_back && fe.machine) check_card(*fe.write_back, *fe.machine);
}

void frontend_resync_card(FrontEnd& fe) {
    if (fe.write_back && fe.machine) resync_card(*fe.write_back, *fe.machine);
}

bool frontend_drop_link(FrontEnd& fe) {
    // Only an active link is disconnected, so the result tells whether there was anything to drop.
    if (!ir_link_is_active(fe.ir_link)) return false;
    ir_link_disconnect(fe.ir_link);
    return true;
}

void build_bindings(KeyBinding bindings[BINDING_COUNT], const Settings& settings,
                    ScancodeLookup lookup) {
    for (int i = 0; i < BINDING_COUNT; i++) {
        const SettingsKeyInfo& info = SETTINGS_KEYS[i];
        const char* text = settings_key(settings, i);
        int scancode = info.default_scancode;
        // The unbound marker is checked first, so it is never looked up as a key name; a lookup
        // answer of 0 or less keeps the default.
        if (strcmp(text, SETTINGS_UNBOUND) == 0) {
            scancode = 0;
        } else if (text[0] != '\0') {
            int found = lookup ? lookup(text) : 0;
            if (found > 0) scancode = found;
        }
        // The gamepad field starts empty here.
        bindings[i] = KeyBinding{scancode, info.button, info.label, 0};
    }
    // A key bound twice stays with the action earlier in the table.
    for (int k = 1; k < BINDING_COUNT; k++) {
        if (bindings[k].scancode == 0) continue;
        for (int j = 0; j < k; j++) {
            if (bindings[j].scancode == bindings[k].scancode) {
                bindings[k].scancode = 0;
                break;
            }
        }
    }
}

bool binding_down(const KeyBinding& binding, const uint8_t* key_state, int key_count) {
    // Scancode 0 and any scancode at or past key_count never index key_state.
    return binding.scancode > 0 && binding.scancode < key_count && key_state[binding.scancode];
}

uint8_t build_input_byte(const KeyBinding bindings[BINDING_COUNT], const uint8_t* key_state,
                         int key_count, uint8_t press_state[BINDING_COUNT], bool paused,
                         uint16_t pad_held) {
    uint8_t input = 0;
    for (int i = 0; i < BINDING_COUNT; i++) {
        // Bit i of pad_held belongs to binding i, so pad bits follow the table order.
        bool down = binding_down(bindings[i], key_state, key_count) || ((pad_held >> i) & 1);
        if (paused) {
            // A key down while paused is marked 2, not 1, so releasing it does not carry the press
            // into the next advanced frame.
            press_state[i] = down ? 2 : 0;
            if (down) input |= bindings[i].button;
        } else if (down || press_state[i] == 1) {
            // A tap shorter than one frame still reaches the next frame too.
            press_state[i] = press_state[i] + 1 > 2 ? 2 : press_state[i] + 1;
            input |= bindings[i].button;
        } else {
            press_state[i] = 0;
        }
    }
    return input;
}

int frame_pace_speed(bool emulated_or_rewound, int speed_percent) {
    return emulated_or_rewound ? speed_percent : 100;
}

void parse_command_line(int argc, char** argv, CommandLine& out) {
    // Reset first, so nothing from an earlier parse survives.
    out = CommandLine{};
    bool options_ended = false;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        // A lone "-" also begins with '-', so it ends up as an unknown option, not a path.
        if (!options_ended && a[0] == '-') {
            if (strcmp(a, "--console") == 0) {
                out.console = true;
            } else if (strcmp(a, "--no-console") == 0) {
                out.no_console = true;
            } else if (strcmp(a, "--fullscreen") == 0) {
                out.fullscreen = true;
            } else if (strcmp(a, "--gdb") == 0) {
                out.gdb = true;
                out.gdb_port = GDB_DEFAULT_PORT;
            } else if (strncmp(a, "--gdb=", 6) == 0) {
                // A port of 1 to 5 digits, 0-65535; anything else is refused.
                const char* p = a + 6;
                uint32_t port = 0;
                size_t digits = strspn(p, "0123456789");
                bool ok = digits >= 1 && digits <= 5 && p[digits] == '\0';
                // Five digits at most keep the value under 100000, so the 32-bit sum cannot
                // overflow before the 65535 check.
                for (size_t d = 0; ok && d < digits; d++) port = port * 10 + uint32_t(p[d] - '0');
                if (ok && port <= 65535) {
                    out.gdb = true;
                    out.gdb_port = uint16_t(port);
                } else if (!out.unknown_option) {
                    out.unknown_option = a;
                }
            } else if (strcmp(a, "--gdb-listen") == 0 && i + 1 < argc && argv[i + 1][0]) {
                out.gdb_listen = argv[++i];
            } else if (strncmp(a, "--gdb-listen=", 13) == 0 && a[13]) {
                out.gdb_listen = a + 13;
            } else if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
                out.help = true;
            } else if (strcmp(a, "--version") == 0) {
                out.version = true;
            } else if (strcmp(a, "--") == 0) {
                // "--" itself is consumed; each later argument is positional even when it begins
                // with '-'.
                options_ended = true;
            } else if (!out.unknown_option) {
                out.unknown_option = a;
            }
            continue;
        }
        // Only two are stored, but every one is counted, so the caller can see that extra paths
        // were given.
        if (out.positional_count < 2) out.positional[out.positional_count] = a;
        out.positional_count++;
    }
}

bool console_wanted(const CommandLine& command_line, bool show_console) {
    return command_line.console || (show_console && !command_line.no_console);
}

void print_usage(FILE* out, const char* argv0) {
    fprintf(out,
            "usage: %s [--console|--no-console] <bios.bin> <app.pss | app.mcs | memory-card.mcd>\n",
            argv0);
    fprintf(out,
            "  a %d-byte file is loaded as a raw memory card image (with its own directory) -\n"
            "  navigate and launch apps from the real BIOS menu with the keyboard, same as real\n"
            "  hardware. Anything else is loaded as a single Title Sector app (MCX0/MCX1), tried\n"
            "  either bare (.pss) or wrapped in a single-save directory frame (.mcs).\n",
            131072);
}

void print_help(FILE* out, const char* argv0) {
    print_usage(out, argv0);
    fprintf(out,
            "\n"
            "With no paths the BIOS named in settings.cfg (else bios.bin) and memcard.mcd\n"
            "beside the program are used; File > Load BIOS... and File > Open App/Card...\n"
            "load others while it runs.\n"
            "\n"
            "options:\n"
            "  --console      show messages on the console (standard error)\n"
            "  --no-console   do not, even when settings.cfg asks for it\n"
            "  --fullscreen   start in fullscreen (F11 or Alt+Enter switches)\n"
            "  --gdb[=PORT]   serve GDB's remote protocol on PORT (default 2345) of the\n"
            "                 loopback address; a client stops the machine when it connects\n"
            "  --gdb-listen ADDRESS  with --gdb, listen on ADDRESS instead of 127.0.0.1\n"
            "  -h, --help     print this help and exit\n"
            "  --version      print the version and exit\n"
            "  --             end of options: the arguments after it are paths\n");
}

void print_version(FILE* out) { fprintf(out, "Brevel %s\n", BREVEL_VERSION); }

bool absolute_path(const char* path, char* out, size_t size) {
    if (size == 0) return false;
    out[0] = '\0';
    if (!path || !path[0]) return false;
    int n;
    if (path[0] == '/') {
        n = snprintf(out, size, "%s", path);
    } else {
        // Leading "./" parts, and any slashes right after them, are dropped, so "./a.bin" becomes
        // the working directory plus "/a.bin". Other "." and ".." parts stay.
        while (path[0] == '.' && path[1] == '/') {
            path += 2;
            while (path[0] == '/') path++;
        }
        char cwd[4096];
        // A working directory longer than the buffer makes getcwd fail, and so does this function.
        if (!getcwd(cwd, sizeof cwd)) return false;
        // No separator is added after the root folder, so "/" and "x" give "/x".
        n = snprintf(out, size, "%s%s%s", cwd, strcmp(cwd, "/") == 0 ? "" : "/", path);
    }
    // A negative n (an encoding error) is refused like a result that was cut short.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = '\0';  // a cut path names another file
        return false;
    }
    return true;
}
