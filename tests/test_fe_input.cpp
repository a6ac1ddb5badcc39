// Key bindings from the settings, the per-frame input byte and the pacing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/frontend.h"

namespace {

// Resolves four names to fixed scancodes and every other name to 0. The tests expect exactly these
// numbers wherever those names are set.
int fake_lookup(const char* name) {
    if (strcmp(name, "Keypad 8") == 0) return 96;
    if (strcmp(name, "Up") == 0) return 82;
    if (strcmp(name, "Z") == 0) return 29;
    if (strcmp(name, "X") == 0) return 27;
    return 0;
}

Settings defaults() {
    Settings s;
    settings_load(s, "/nonexistent/settings.cfg");
    return s;
}

TEST(Bindings, DefaultsMatchTheTable) {
    KeyBinding b[BINDING_COUNT];
    build_bindings(b, defaults(), fake_lookup);
    // Expected scancode and input bits for each binding, in table order. Only the first five
    // bindings carry bits; every later one has 0.
    const int scancodes[] = {82, 81, 80, 79, 29, 69, 65, 62, 66, 19, 9, 43, 42, 20};
    const uint8_t buttons[] = {0x01, 0x04, 0x08, 0x02, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < BINDING_COUNT; i++) {
        EXPECT_EQ(b[i].scancode, scancodes[i]) << i;
        EXPECT_EQ(b[i].button, buttons[i]) << i;
    }
    EXPECT_STREQ(b[BIND_FIRE].label, "Fire/Action");
    EXPECT_STREQ(b[BIND_MOVIE_READ_ONLY].label, "Movie Read-Only");
}

TEST(Bindings, UnboundEmptyUnknownAndDuplicateKeys) {
    Settings s = defaults();
    strcpy(s.key_fire, "(unbound)");
    strcpy(s.key_up, "Keypad 8");
    s.key_down[0] = '\0';               // empty: default
    strcpy(s.key_left, "No Such Key");  // unknown: default
    strcpy(s.key_pause, "Keypad 8");    // taken by Up earlier in the table
    strcpy(s.key_reset, "X");
    strcpy(s.key_movie_read_only, "X");  // taken by Reset
    KeyBinding b[BINDING_COUNT];
    build_bindings(b, s, fake_lookup);
    // Scancode 0 is the unbound state.
    EXPECT_EQ(b[BIND_FIRE].scancode, 0);
    // Keypad 8 resolves to 96 for Up. Pause names it too but comes later in the table, so it gets
    // 0.
    EXPECT_EQ(b[BIND_UP].scancode, 96);
    EXPECT_EQ(b[BIND_DOWN].scancode, 81);
    EXPECT_EQ(b[BIND_LEFT].scancode, 80);
    EXPECT_EQ(b[BIND_PAUSE].scancode, 0);
    EXPECT_EQ(b[BIND_RESET].scancode, 27);
    EXPECT_EQ(b[BIND_MOVIE_READ_ONLY].scancode, 0);
    // Two unbound actions are no conflict.
    strcpy(s.key_rewind, "(unbound)");
    // A second scancode 0 is no duplicate: both actions simply stay unbound.
    build_bindings(b, s, fake_lookup);
    EXPECT_EQ(b[BIND_REWIND].scancode, 0);
    EXPECT_EQ(b[BIND_FIRE].scancode, 0);
}

// Key state indexed by scancode, 1 when down. Its 512 entries match the size passed to
// build_input_byte.
struct Keyboard {
    uint8_t state[512] = {};
    void set(int scancode, bool down) { state[scancode] = down; }
};

TEST(InputByte, ShortTapReachesTwoFrames) {
    KeyBinding b[BINDING_COUNT];
    build_bindings(b, defaults(), fake_lookup);
    // The press counters persist across calls and must start at zero.
    uint8_t press[BINDING_COUNT] = {};
    Keyboard k;
    k.set(82, true);  // Up for one frame
    EXPECT_EQ(build_input_byte(b, k.state, 512, press, false), INPUT_UP);
    k.set(82, false);
    // Released after one frame, Up is still reported once more.
    EXPECT_EQ(build_input_byte(b, k.state, 512, press, false), INPUT_UP);
    EXPECT_EQ(build_input_byte(b, k.state, 512, press, false), 0);

    // Held for three frames: reported for exactly those three.
    k.set(29, true);
    // A held key gets no extra trailing frame after its release.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(build_input_byte(b, k.state, 512, press, false), INPUT_FIRE);
    k.set(29, false);
    EXPECT_EQ(build_input_byte(b, k.state, 512, press, false), 0);
}

TEST(InputByte, FrameAdvanceSeesOnlyKeysThatAreDown) {
    KeyBinding b[BINDING_COUNT];
    build_bindings(b, defaults(), fake_lookup);
    uint8_t press[BINDING_COUNT] = {};
    Keyboard k;
    k.set(79, true);
    k.set(80, true);
    // With the fifth argument true, the byte is only what is down now, so releasing both keys
    // gives 0 at once.
    EXPECT_EQ(build_input_byte(b, k.state, 512, press, true), INPUT_RIGHT | INPUT_LEFT);
    k.set(79, false);
    k.set(80, false);
    EXPECT_EQ(build_input_byte(b, k.state, 512, press, true), 0);
    // A paused press leaves the counter at 2, so it does not stretch later.
    k.set(81, true);
    build_input_byte(b, k.state, 512, press, true);
    k.set(81, false);
    // The press seen in advance mode leaves nothing to stretch, so the next normal frame reads 0.
    EXPECT_EQ(build_input_byte(b, k.state, 512, press, false), 0);
}

TEST(InputByte, CommandKeysAndUnboundKeysCarryNoBits) {
    Settings s = defaults();
    strcpy(s.key_fire, "(unbound)");
    KeyBinding b[BINDING_COUNT];
    build_bindings(b, s, fake_lookup);
    uint8_t press[BINDING_COUNT] = {};
    Keyboard k;
    // Every default command key is set down, and scancode 0 too. Fire is unbound with scancode 0,
    // so that key being down must not count as Fire.
    for (int sc : {69, 65, 62, 66, 19, 9, 43, 42, 20, 0}) k.set(sc, true);
    EXPECT_EQ(build_input_byte(b, k.state, 512, press, false), 0);
    // Scancodes beyond the keyboard state are never down.
    b[BIND_UP].scancode = 600;
    EXPECT_FALSE(binding_down(b[BIND_UP], k.state, 512));
}

TEST(Pacing, SpeedPerIteration) {
    // An idle iteration (paused, nothing to advance) waits about a frame
    // whatever the speed, unthrottled included; the others run at the speed.
    const int speeds[] = {25, 50, 100, 200, 400, 0};
    // With false for the first argument (an idle iteration), the result is 100 at every speed;
    // with true it is the speed itself.
    for (int speed : speeds) {
        EXPECT_EQ(frame_pace_speed(false, speed), 100) << speed;
        EXPECT_EQ(frame_pace_speed(true, speed), speed) << speed;
    }
}

TEST(CommandLine, SwitchesAnywhereAndTheFirstTwoPositionals) {
    // --console forces the console on and --no-console forces it off; otherwise the setting
    // decides. When both are given, on wins. A third path is counted, but only the first two are
    // kept.
    const struct {
        std::vector<const char*> args;
        bool console, no_console;
        int count;
        const char* bios;
        const char* card;
        bool wanted_without_setting, wanted_with_setting;
    } cases[] = {
        {{}, false, false, 0, nullptr, nullptr, false, true},
        {{"bios.bin"}, false, false, 1, "bios.bin", nullptr, false, true},
        {{"--console", "b", "c"}, true, false, 2, "b", "c", true, true},
        {{"b", "--no-console", "c"}, false, true, 2, "b", "c", false, false},
        {{"b", "c", "--console"}, true, false, 2, "b", "c", true, true},
        // Both given: "--console" wins, whichever comes first.
        {{"--no-console", "--console"}, true, true, 0, nullptr, nullptr, true, true},
        {{"--console", "--no-console"}, true, true, 0, nullptr, nullptr, true, true},
        {{"b", "c", "d"}, false, false, 3, "b", "c", false, true},
        // "--" ends the options: a path may then begin with '-'.
        {{"--", "-b", "--console"}, false, false, 2, "-b", "--console", false, true},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("brevel"));
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        CommandLine cl;
        parse_command_line(static_cast<int>(argv.size()), argv.data(), cl);
        SCOPED_TRACE(testing::PrintToString(c.args.size()) + " args, first " +
                     (c.args.empty() ? "" : c.args[0]));
        EXPECT_EQ(cl.console, c.console);
        EXPECT_EQ(cl.no_console, c.no_console);
        EXPECT_EQ(cl.positional_count, c.count);
        // EXPECT_STREQ treats two null pointers as equal, so a missing path compares equal to
        // nullptr.
        EXPECT_STREQ(cl.positional[0], c.bios);
        EXPECT_STREQ(cl.positional[1], c.card);
        EXPECT_EQ(console_wanted(cl, false), c.wanted_without_setting);
        EXPECT_EQ(console_wanted(cl, true), c.wanted_with_setting);
    }
}

TEST(CommandLine, HelpVersionAndUnknownOptions) {
    // Only the first unknown option is kept. A bare "-" and single-dash long names are unknown.
    // After "--", even --help is a path.
    const struct {
        std::vector<const char*> args;
        bool help, version;
        const char* unknown;
        int count;
    } cases[] = {
        {{"-h"}, true, false, nullptr, 0},
        {{"b", "--help", "c"}, true, false, nullptr, 2},
        {{"--version"}, false, true, nullptr, 0},
        // The first unknown option is the one reported.
        {{"--full-screen", "-x", "b", "c"}, false, false, "--full-screen", 2},
        // --fullscreen is an option of its own.
        {{"--fullscreen", "-x", "b", "c"}, false, false, "-x", 2},
        {{"-console", "--console=1"}, false, false, "-console", 0},
        {{"-"}, false, false, "-", 0},
        {{"--", "--help"}, false, false, nullptr, 1},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("brevel"));
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        CommandLine cl;
        parse_command_line(static_cast<int>(argv.size()), argv.data(), cl);
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(cl.help, c.help);
        EXPECT_EQ(cl.version, c.version);
        EXPECT_STREQ(cl.unknown_option, c.unknown);
        EXPECT_EQ(cl.positional_count, c.count);
    }
}

TEST(CommandLine, PathsAreMadeAbsoluteAgainstTheWorkingDirectory) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string here(cwd);
    char out[1024];
    const struct {
        const char* in;
        std::string want;
    } cases[] = {
        {"/abs/bios.bin", "/abs/bios.bin"},
        {"bios.bin", here + "/bios.bin"},
        {"./dir/card.mcd", here + "/dir/card.mcd"},
        {"../up.bin", here + "/../up.bin"},  // not resolved: links stay links
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(absolute_path(c.in, out, sizeof out)) << c.in;
        EXPECT_EQ(std::string(out), c.want);
    }
    // An empty path is refused.
    EXPECT_FALSE(absolute_path("", out, sizeof out));
    // A result that does not fit is refused, not cut into another file's name.
    std::string long_name(1100, 'a');
    EXPECT_FALSE(absolute_path(long_name.c_str(), out, sizeof out));
    EXPECT_STREQ(out, "");
}

TEST(CommandLine, UsageText) {
    char* text = nullptr;
    size_t size = 0;
    // The text is complete only after fclose, and the caller frees the buffer. The program path
    // given here is echoed in the usage line.
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    print_usage(out, "/opt/brevel/brevel");
    fclose(out);
    EXPECT_EQ(
        std::string(text, size),
        "usage: /opt/brevel/brevel [--console|--no-console] <bios.bin> <app.pss | app.mcs | "
        "memory-card.mcd>\n"
        "  a 131072-byte file is loaded as a raw memory card image (with its own directory) -\n"
        "  navigate and launch apps from the real BIOS menu with the keyboard, same as real\n"
        "  hardware. Anything else is loaded as a single Title Sector app (MCX0/MCX1), tried\n"
        "  either bare (.pss) or wrapped in a single-save directory frame (.mcs).\n");
    free(text);
}

}  // namespace
