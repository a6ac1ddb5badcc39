// Gamepads: the pad input names of settings.cfg, the bindings they make, the
// stick's dead zone and hysteresis, and real SDL pads (SDL's virtual
// joysticks) plugged in and out, several at once, through the same input
// byte and commands as the keyboard.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "frontend/frontend.h"
#include "frontend/gamepad.h"
#include "frontend/settings.h"
#include "temp_dir.h"

namespace {

// Each constant is the single bit that pad_bit gives one pad input, so sets of inputs combine with
// | and every table below reads as a mask.
constexpr uint32_t A = pad_bit(PAD_INPUT_A);
constexpr uint32_t B = pad_bit(PAD_INPUT_B);
constexpr uint32_t X = pad_bit(PAD_INPUT_X);
constexpr uint32_t START = pad_bit(PAD_INPUT_START);
constexpr uint32_t DPAD_UP = pad_bit(PAD_INPUT_DPAD_UP);
constexpr uint32_t STICK_UP = pad_bit(PAD_INPUT_STICK_UP);
constexpr uint32_t STICK_DOWN = pad_bit(PAD_INPUT_STICK_DOWN);
constexpr uint32_t STICK_LEFT = pad_bit(PAD_INPUT_STICK_LEFT);
constexpr uint32_t STICK_RIGHT = pad_bit(PAD_INPUT_STICK_RIGHT);
constexpr uint32_t LT = pad_bit(PAD_INPUT_LEFT_TRIGGER);
constexpr uint32_t RT = pad_bit(PAD_INPUT_RIGHT_TRIGGER);
constexpr uint32_t FALLBACK = 0x80000000u;  // no pad input: tells the fallback apart

// This is the bit of the uint16_t mask that pad_bindings_held and gamepads_update return, one bit
// per binding index. For example, index 3 gives 1 << 3 = 0x0008. The cast keeps only 16 bits, so
// an index of 16 or more would give 0.
constexpr uint16_t held_bit(int binding) { return static_cast<uint16_t>(1u << binding); }

// Loading from a path that cannot exist yields the Settings that settings_load falls back on. The
// boolean it returns is not needed here.
Settings defaults() {
    Settings s;
    settings_load(s, "/nonexistent/settings.cfg");
    return s;
}

// Every test that wants the default bindings builds them in two steps on one array: key bindings
// first, with no name lookup, then the pad inputs on top.
void default_bindings(KeyBinding* b) {
    Settings s = defaults();
    build_bindings(b, s, nullptr);
    pad_build_bindings(b, s);
}

// ------------------------------------------------------------ names

TEST(PadNames, SettingsTextsParse) {
    // Each case pairs a settings text with the mask pad_inputs_parse must return when FALLBACK is
    // the default. An expected FALLBACK means no known name was found. An expected 0 comes only
    // from the explicit unbound text.
    const struct {
        const char* text;
        uint32_t inputs;
    } cases[] = {
        {"a", A},
        {"a,b", A | B},
        {" a , x ", A | X},  // blanks around names
        {"dpup,-lefty", DPAD_UP | STICK_UP},
        {"+lefty,-leftx,+leftx", STICK_DOWN | STICK_LEFT | STICK_RIGHT},
        {"lefttrigger,righttrigger", LT | RT},
        {"a,wheel,b", A | B},  // an unknown name is skipped
        {"a,,b,", A | B},      // empty names too
        {"(unbound)", 0},
        {"", FALLBACK},       // nothing: the default
        {"wheel", FALLBACK},  // nothing known: the default
        {"A", FALLBACK},      // names are SDL's, lower case
        {"lefty", FALLBACK},  // a whole axis is no input
    };
    for (const auto& c : cases) EXPECT_EQ(pad_inputs_parse(c.text, FALLBACK), c.inputs) << c.text;
    // A null text gets the same answer as an empty one: the fallback comes back unchanged.
    EXPECT_EQ(pad_inputs_parse(nullptr, FALLBACK), FALLBACK);
}

TEST(PadNames, EveryInputFormatsAndReadsBack) {
    // 512 bytes has room for every name joined by commas, so the all-inputs round trip below must
    // not lose a name.
    char text[512];
    uint32_t all = 0;
    for (int i = 0; i < PAD_INPUT_COUNT; i++) {
        pad_inputs_format(pad_bit(i), text, sizeof text);
        // The text for a single input is exactly its entry in PAD_INPUTS, so that table drives
        // both formatting and parsing.
        EXPECT_STREQ(text, PAD_INPUTS[i].name);
        EXPECT_EQ(pad_inputs_parse(text, FALLBACK), pad_bit(i)) << text;
        all |= pad_bit(i);
    }
    pad_inputs_format(all, text, sizeof text);
    EXPECT_EQ(pad_inputs_parse(text, FALLBACK), all) << text;
    // An empty mask formats as the unbound text, which parse reads back as 0 and not as the
    // fallback.
    pad_inputs_format(0, text, sizeof text);
    EXPECT_STREQ(text, "(unbound)");
    // Names come out in a fixed order, whatever order the mask was built in, so a canonical text
    // can be compared as a string.
    pad_inputs_format(B | A, text, sizeof text);
    EXPECT_STREQ(text, "a,b");
}

// Labels are the readable form shown in the dialog. Names are the form written to settings.
TEST(PadNames, LabelsForTheDialogAndTextThatDoesNotFit) {
    char text[64];
    // Labels join names with a comma and a space, where the settings text uses a bare comma.
    pad_inputs_label(DPAD_UP | STICK_UP, text, sizeof text);
    EXPECT_STREQ(text, "D-Up, LS Up");
    pad_inputs_label(0, text, sizeof text);
    EXPECT_STREQ(text, "(unbound)");
    // A name that does not fit is left out whole, never cut.
    char small[8];
    pad_inputs_format(pad_bit(PAD_INPUT_A) | pad_bit(PAD_INPUT_LEFT_SHOULDER), small, sizeof small);
    EXPECT_STREQ(small, "a");
    // The longest set fits a settings member: none is ever lost on saving.
    char member[sizeof Settings{}.pad_bindings[0]];
    for (int i = 0; i < BINDING_COUNT; i++) {
        // Each default is parsed with 0 as the fallback and formatted back. It must come out
        // identical, which shows the defaults are already in format's order and spelling.
        uint32_t fallback = pad_inputs_parse(SETTINGS_PAD_KEYS[i].default_text, 0);
        pad_inputs_format(fallback, member, sizeof member);
        EXPECT_STREQ(member, SETTINGS_PAD_KEYS[i].default_text) << "the default is canonical";
    }
}

// ------------------------------------------------------------ bindings and settings

TEST(PadBindings, DefaultsDriveTheButtonsAndThreeHotkeys) {
    KeyBinding b[BINDING_COUNT];
    default_bindings(b);
    // Each case pairs held pad inputs with the bindings they must hold together. Several inputs
    // can drive one binding, as the D-pad and the stick both drive Up. The case holding X, Y, Back
    // and both triggers expects 0, so by default those inputs drive no binding.
    const struct {
        uint32_t inputs;
        uint16_t bindings;
    } cases[] = {
        {DPAD_UP, held_bit(BIND_UP)},
        {STICK_UP, held_bit(BIND_UP)},
        {STICK_DOWN | pad_bit(PAD_INPUT_DPAD_DOWN), held_bit(BIND_DOWN)},
        {STICK_LEFT, held_bit(BIND_LEFT)},
        {pad_bit(PAD_INPUT_DPAD_RIGHT), held_bit(BIND_RIGHT)},
        {A, held_bit(BIND_FIRE)},
        {B, held_bit(BIND_FIRE)},
        {START, held_bit(BIND_PAUSE)},
        {pad_bit(PAD_INPUT_LEFT_SHOULDER), held_bit(BIND_REWIND)},
        {pad_bit(PAD_INPUT_RIGHT_SHOULDER), held_bit(BIND_FAST_FORWARD)},
        {X | pad_bit(PAD_INPUT_Y) | pad_bit(PAD_INPUT_BACK) | LT | RT, 0},
        {STICK_UP | A | START, held_bit(BIND_UP) | held_bit(BIND_FIRE) | held_bit(BIND_PAUSE)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pad_bindings_held(b, c.inputs), c.bindings) << std::hex << c.inputs;
}

// When two actions name the same input, the action earlier in the binding table keeps it. A later
// action loses only that input and keeps the rest of its text.
TEST(PadBindings, AnInputBoundTwiceStaysWithTheEarlierAction) {
    Settings s = defaults();
    strcpy(s.pad_bindings[BIND_PAUSE], "a,start");  // A belongs to Fire/Action
    strcpy(s.pad_bindings[BIND_RESET], "x");
    strcpy(s.pad_bindings[BIND_MOVIE_READ_ONLY], "x");  // taken by Reset
    strcpy(s.pad_bindings[BIND_FIRE], "(unbound)");
    strcpy(s.pad_bindings[BIND_UP], "nothing known");  // the default
    KeyBinding b[BINDING_COUNT];
    build_bindings(b, s, nullptr);
    pad_build_bindings(b, s);
    // Fire is explicitly unbound, so it holds nothing and leaves A free for Pause to take.
    EXPECT_EQ(b[BIND_FIRE].pad, 0u);
    EXPECT_EQ(b[BIND_PAUSE].pad, A | START);  // A is free: Fire/Action is unbound
    EXPECT_EQ(b[BIND_RESET].pad, X);
    EXPECT_EQ(b[BIND_MOVIE_READ_ONLY].pad, 0u);
    // A text with no known name falls back on Up's default: D-pad up together with stick up.
    EXPECT_EQ(b[BIND_UP].pad, DPAD_UP | STICK_UP);

    // A rebuild recomputes every pad field from the settings. Once Fire claims A again, Pause,
    // which comes later, keeps only Start.
    strcpy(s.pad_bindings[BIND_FIRE], "a");
    pad_build_bindings(b, s);
    EXPECT_EQ(b[BIND_FIRE].pad, A);
    EXPECT_EQ(b[BIND_PAUSE].pad, START);
}

// pad_build_bindings lets the earlier action win. pad_assign instead gives the inputs to the named
// action and strips those same inputs from every other action.
TEST(PadBindings, AssignTakesTheInputsFromEveryOtherAction) {
    KeyBinding b[BINDING_COUNT];
    default_bindings(b);
    pad_assign(b, BIND_QUICK_SAVE, A | START);
    EXPECT_EQ(b[BIND_QUICK_SAVE].pad, A | START);
    // Fire kept B and lost only A. Pause had only Start by default, so it ends with nothing.
    EXPECT_EQ(b[BIND_FIRE].pad, B);
    EXPECT_EQ(b[BIND_PAUSE].pad, 0u);
    pad_assign(b, BIND_FIRE, 0);  // Delete in the capture: none
    EXPECT_EQ(b[BIND_FIRE].pad, 0u);
    // Up's mask is taken first to show that neither out-of-range call changes anything, not even
    // the D-pad up that the -1 call names.
    uint32_t before = b[BIND_UP].pad;
    pad_assign(b, BINDING_COUNT, A);  // out of range: ignored
    pad_assign(b, -1, DPAD_UP);
    EXPECT_EQ(b[BIND_UP].pad, before);
    EXPECT_EQ(b[BIND_QUICK_SAVE].pad, A | START);
}

class PadSettings : public ::testing::Test {
protected:
    std::string write(const std::string& text) {
        // The temporary ofstream is flushed and closed at the end of this statement, so the file
        // is complete before its path is returned.
        std::ofstream(path) << text;
        return path;
    }
    std::string read() {
        std::ifstream f(path);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Members initialize in declaration order, so tmp must come before path, which is built from
    // it.
    TempDir tmp{"brevel_pad_settings"};
    std::string path = tmp.file("settings.cfg");
};

TEST_F(PadSettings, OlderFilesLoadWithTheDefaultPad) {
    write("key_fire=X\nrewind=0\n");
    Settings s;
    ASSERT_TRUE(settings_load(s, path.c_str()));
    for (int i = 0; i < BINDING_COUNT; i++)
        EXPECT_STREQ(s.pad_bindings[i], SETTINGS_PAD_KEYS[i].default_text) << i;
    // Saved again, the file gains no pad line: defaults are not written.
    ASSERT_TRUE(settings_save(s, path.c_str()));
    // Only pad texts that differ from their defaults are written, so a file loaded with all
    // defaults gains no pad_ line when saved.
    EXPECT_EQ(read().find("pad_"), std::string::npos) << read();
}

TEST_F(PadSettings, ChangesAreWrittenAndReadBack) {
    // The lines cover four cases: a known name beside an unknown one, the unbound text, an empty
    // value and one plain name.
    write("pad_fire=x,wheel\npad_pause=(unbound)\npad_up=\npad_reset=back\n");
    Settings s;
    ASSERT_TRUE(settings_load(s, path.c_str()));
    KeyBinding b[BINDING_COUNT];
    build_bindings(b, s, nullptr);
    pad_build_bindings(b, s);
    EXPECT_EQ(b[BIND_FIRE].pad, X);  // the unknown name is ignored
    EXPECT_EQ(b[BIND_PAUSE].pad, 0u);
    EXPECT_EQ(b[BIND_UP].pad, DPAD_UP | STICK_UP);  // empty: the default
    EXPECT_EQ(b[BIND_RESET].pad, pad_bit(PAD_INPUT_BACK));

    pad_assign(b, BIND_QUICK_LOAD, LT);
    // pad_store_bindings copies each action's mask back into s as text. settings_save writes only
    // what s holds.
    pad_store_bindings(s, b);
    ASSERT_TRUE(settings_save(s, path.c_str()));
    std::string file = read();
    // Each search includes the newlines on both sides, so it matches a whole line.
    // pad_fire=x,wheel would not match: only known names are stored.
    EXPECT_NE(file.find("\npad_fire=x\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\npad_pause=(unbound)\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\npad_quick_load=lefttrigger\n"), std::string::npos) << file;
    // Up was loaded from an empty value and so holds its default, which is not written.
    EXPECT_EQ(file.find("pad_up="), std::string::npos) << "a default is not written";

    Settings back;
    ASSERT_TRUE(settings_load(back, path.c_str()));
    KeyBinding again[BINDING_COUNT];
    build_bindings(again, back, nullptr);
    pad_build_bindings(again, back);
    // Loading the saved file must rebuild the same mask for every action, so all that saving
    // leaves out is defaults.
    for (int i = 0; i < BINDING_COUNT; i++) EXPECT_EQ(again[i].pad, b[i].pad) << i;
}

// ------------------------------------------------------------ axes

TEST(PadAxes, DeadZoneAndHysteresis) {
    // Each case gives the left stick's x and y, both triggers, the axis inputs held before and the
    // axis inputs expected now. A negative y is up and a positive y is down. An input turns on at
    // PAD_AXIS_PRESS and, once held, stays on down to PAD_AXIS_RELEASE. For example, x =
    // PAD_AXIS_RELEASE keeps a held right but would not start one. This gap stops a stick resting
    // near the press point from flickering.
    const struct {
        int x, y, lt, rt;
        uint32_t before, inputs;
    } cases[] = {
        {0, 0, 0, 0, 0, 0},
        {12000, -12000, 12000, 12000, 0, 0},  // inside the dead zone
        {PAD_AXIS_PRESS, 0, 0, 0, 0, STICK_RIGHT},
        {PAD_AXIS_PRESS - 1, 0, 0, 0, 0, 0},
        {-PAD_AXIS_PRESS, 0, 0, 0, 0, STICK_LEFT},
        {0, -32768, 0, 0, 0, STICK_UP},
        {0, 32767, 0, 0, 0, STICK_DOWN},
        {23170, -23170, 0, 0, 0, STICK_RIGHT | STICK_UP},  // a diagonal holds both
        // Held: let go only below the release point.
        {PAD_AXIS_RELEASE, 0, 0, 0, STICK_RIGHT, STICK_RIGHT},
        {PAD_AXIS_RELEASE - 1, 0, 0, 0, STICK_RIGHT, 0},
        {0, -PAD_AXIS_RELEASE, 0, 0, STICK_UP, STICK_UP},
        // Held one way says nothing about the other.
        {-PAD_AXIS_RELEASE, 0, 0, 0, STICK_RIGHT, 0},
        {0, 0, PAD_AXIS_PRESS, PAD_AXIS_PRESS - 1, 0, LT},
        {0, 0, PAD_AXIS_RELEASE, PAD_AXIS_RELEASE, LT | RT, LT | RT},
        {0, 0, PAD_AXIS_RELEASE - 1, 32767, LT, RT},
        // Button bits of `before` are not axes.
        {0, 0, 0, 0, A | START, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pad_axis_inputs(c.x, c.y, c.lt, c.rt, c.before), c.inputs)
            << c.x << "," << c.y << " " << c.lt << "," << c.rt << " before " << std::hex
            << c.before;
    }
}

// ------------------------------------------------------------ input byte

TEST(PadInputByte, APadBindingCountsAsItsKeyDown) {
    KeyBinding b[BINDING_COUNT];
    default_bindings(b);
    // One counter per binding carries state across calls. It must persist between frames and start
    // at zero, since it is what stretches a tap into the next frame.
    uint8_t press[BINDING_COUNT] = {};
    uint8_t keys[512] = {};
    // The last argument is the held-binding mask from the pads, the same kind of mask
    // gamepads_update returns. Here Fire is held for the first call only.
    uint16_t fire = held_bit(BIND_FIRE);
    // A tap seen in one frame reaches the next one too, as a key's does.
    EXPECT_EQ(build_input_byte(b, keys, 512, press, false, fire), INPUT_FIRE);
    EXPECT_EQ(build_input_byte(b, keys, 512, press, false, 0), INPUT_FIRE);
    EXPECT_EQ(build_input_byte(b, keys, 512, press, false, 0), 0);
    // Pad and keyboard together.
    keys[82] = 1;  // Up
    // The key and the pad add up: Up comes from the keyboard and Right from the pad.
    EXPECT_EQ(build_input_byte(b, keys, 512, press, false, held_bit(BIND_RIGHT)),
              INPUT_UP | INPUT_RIGHT);
    // Command bindings carry no bits.
    keys[82] = 0;
    // Pause and Rewind are held from the pad, yet the byte is 0.
    EXPECT_EQ(
        build_input_byte(b, keys, 512, press, true, held_bit(BIND_PAUSE) | held_bit(BIND_REWIND)),
        0);
}

// ------------------------------------------------------------ real pads

// SDL's virtual pads of the game controller type, as the program sees them.
class RealPads : public ::testing::Test {
protected:
    // SDL_Init(0) starts no subsystem by itself. The test requires gamepads_start to leave
    // pads.available set and shows SDL's error if it does not.
    void SetUp() override {
        ASSERT_EQ(SDL_Init(0), 0) << SDL_GetError();
        gamepads_start(pads);
        ASSERT_TRUE(pads.available) << SDL_GetError();
        default_bindings(bindings);
    }
    // Each virtual device is detached while SDL is still running, before gamepads_stop and
    // SDL_Quit. Slots that were never attached are skipped by detach.
    void TearDown() override {
        for (int n = 0; n < 2; n++) detach(n);
        gamepads_stop(pads);
        SDL_Quit();
    }
    // The opened joystick handle is kept per test slot so that button and detach can drive that
    // device later.
    void attach(int n) {
        joystick[n] = gamepad_attach_virtual("test pad");
        ASSERT_NE(joystick[n], nullptr) << SDL_GetError();
    }
    void detach(int n) {
        if (!joystick[n]) return;
        // The instance ID is read while the handle is still open. SDL_JoystickDetachVirtual takes
        // a device index, so detach finds it by matching that ID among the current devices.
        SDL_JoystickID id = SDL_JoystickInstanceID(joystick[n]);
        SDL_JoystickClose(joystick[n]);
        joystick[n] = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); i++)
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    }
    void button(int n, SDL_GameControllerButton b, bool down) {
        // The new state reaches the program only on the next frame, when its events are pumped.
        SDL_JoystickSetVirtualButton(joystick[n], b, down ? 1 : 0);
    }
    // The frame loop's order: the events (SDL applies the pads' new state
    // while taking them), then the update.
    uint16_t frame(bool hand_events = true) {
        // With hand_events false, the events are drained but never handed on, as in a dialog's
        // loop. Plugging and unplugging must then be noticed by gamepads_update alone. The return
        // value is the bindings held; pressed receives the bindings newly pressed this frame.
        SDL_Event e;
        SDL_PumpEvents();
        while (SDL_PollEvent(&e)) {
            if (hand_events) gamepads_handle_event(pads, e);
        }
        return gamepads_update(pads, bindings, &pressed);
    }
    int open_pads() const {
        int n = 0;
        // Counts the slots that hold an opened controller. An unused slot has a null controller.
        for (const PadSlot& s : pads.slots) n += s.controller != nullptr;
        return n;
    }

    Gamepads pads{};
    KeyBinding bindings[BINDING_COUNT];
    // One handle per test pad index; null means that pad is not attached.
    SDL_Joystick* joystick[2] = {};
    uint16_t pressed = 0;
};

TEST_F(RealPads, PluggedInWhileRunningAndHeldButtonsReleasedWhenUnplugged) {
    // No pad is attached yet, so nothing is held.
    EXPECT_EQ(frame(), 0);
    attach(0);
    // This frame handles the plug-in event, which opens the pad.
    frame();
    EXPECT_EQ(open_pads(), 1);
    button(0, SDL_CONTROLLER_BUTTON_A, true);
    button(0, SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    // Through the default bindings, A drives Fire and the D-pad up drives Up.
    EXPECT_EQ(frame(), held_bit(BIND_FIRE) | held_bit(BIND_UP));
    detach(0);  // with both still held
    // Unplugging with both buttons down must clear them; otherwise Fire and Up would stay held
    // with no pad left to release them.
    EXPECT_EQ(frame(), 0);
    EXPECT_EQ(open_pads(), 0);
    // The stored held state is empty too, not only this frame's return value.
    EXPECT_EQ(pads.held, 0u);
}

TEST_F(RealPads, TwoPadsAreOredAndOneLeavingKeepsTheOther) {
    attach(0);
    attach(1);
    frame();
    EXPECT_EQ(open_pads(), 2);
    button(0, SDL_CONTROLLER_BUTTON_A, true);
    SDL_JoystickSetVirtualAxis(joystick[1], SDL_CONTROLLER_AXIS_LEFTX, -32768);
    // Pad 0's A and pad 1's stick pushed fully left are ORed into one held mask.
    EXPECT_EQ(frame(), held_bit(BIND_FIRE) | held_bit(BIND_LEFT));
    // Both pads hold Fire; one lets go: Fire stays held, and is not pressed anew.
    button(1, SDL_CONTROLLER_BUTTON_B, true);
    // B on pad 1 also drives Fire, so now both pads hold Fire.
    frame();
    button(0, SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_EQ(frame(), held_bit(BIND_FIRE) | held_bit(BIND_LEFT));
    // The combined Fire bit never dropped, so releasing A on one pad makes no new press.
    EXPECT_EQ(pressed, 0);
    detach(0);
    // With pad 0 gone, pad 1 still holds Fire through B, and still holds Left.
    EXPECT_EQ(frame(), held_bit(BIND_FIRE) | held_bit(BIND_LEFT));
    EXPECT_EQ(open_pads(), 1);
}

TEST_F(RealPads, ACommandFiresOncePerPress) {
    attach(0);
    frame();
    button(0, SDL_CONTROLLER_BUTTON_START, true);
    frame();
    // Start drives Pause by default. pressed reports Pause only on the frame it goes from released
    // to held.
    EXPECT_EQ(pressed, held_bit(BIND_PAUSE));
    frame();
    EXPECT_EQ(pressed, 0) << "held is no new press";
    button(0, SDL_CONTROLLER_BUTTON_START, false);
    frame();
    EXPECT_EQ(pressed, 0);
    button(0, SDL_CONTROLLER_BUTTON_START, true);
    frame();
    // A release followed by a new push counts as a second press.
    EXPECT_EQ(pressed, held_bit(BIND_PAUSE));
}

TEST_F(RealPads, AnInputHeldThroughADialogIsNoNewPress) {
    attach(0);
    frame();
    button(0, SDL_CONTROLLER_BUTTON_START, true);
    // Pumping without polling leaves Start's event in the queue until the next frame.
    SDL_PumpEvents();                          // a dialog's own loop takes the events meanwhile
    // With a null pressed, the update still records Start as held. The next frame therefore sees
    // no change and reports no press.
    gamepads_update(pads, bindings, nullptr);  // after the command that opened it
    EXPECT_EQ(frame(), held_bit(BIND_PAUSE));
    EXPECT_EQ(pressed, 0);
}

TEST_F(RealPads, PadsComeAndGoEvenWhenADialogTookTheirEvents) {
    attach(0);
    // No event was handed on, yet the pad opens, so gamepads_update must find new devices by
    // itself.
    frame(false);  // a modal dialog's loop dropped the plug-in event
    EXPECT_EQ(open_pads(), 1);
    button(0, SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(frame(false), held_bit(BIND_FIRE));
    detach(0);
    EXPECT_EQ(frame(false), 0);
    EXPECT_EQ(open_pads(), 0);
}

// ------------------------------------------------------------ capture

TEST(PadCapture, EventsThatEndTheWait) {
    // Builds a zeroed event of one type; the lambdas below fill in only the fields their kind of
    // event uses.
    auto event = [](uint32_t type) {
        SDL_Event e;
        SDL_zero(e);
        e.type = type;
        return e;
    };
    auto key = [&](SDL_Scancode sc) {
        SDL_Event e = event(SDL_KEYDOWN);
        e.key.keysym.scancode = sc;
        return e;
    };
    auto button = [&](int b) {
        SDL_Event e = event(SDL_CONTROLLERBUTTONDOWN);
        e.cbutton.button = static_cast<uint8_t>(b);
        return e;
    };
    auto axis = [&](int a, int v) {
        SDL_Event e = event(SDL_CONTROLLERAXISMOTION);
        e.caxis.axis = static_cast<uint8_t>(a);
        e.caxis.value = static_cast<int16_t>(v);
        return e;
    };
    // A result of 1 ends the wait with inputs: 0 inputs for Delete or Backspace, which clear the
    // binding. A result of -1 is for Escape or quit. A result of 0 keeps waiting, as for a button
    // number past the last one, a stick not pushed far enough, the right stick, other keys and
    // button releases.
    const struct {
        SDL_Event e;
        int result;
        uint32_t inputs;
    } cases[] = {
        {button(SDL_CONTROLLER_BUTTON_X), 1, X},
        {button(SDL_CONTROLLER_BUTTON_START), 1, START},
        {button(SDL_CONTROLLER_BUTTON_MAX), 0, 0},
        {axis(SDL_CONTROLLER_AXIS_LEFTY, -20000), 1, STICK_UP},
        {axis(SDL_CONTROLLER_AXIS_LEFTX, 20000), 1, STICK_RIGHT},
        {axis(SDL_CONTROLLER_AXIS_LEFTX, 9000), 0, 0},  // drifting, not pushed
        {axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000), 1, RT},
        {axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767), 0, 0},  // the right stick is no input
        {key(SDL_SCANCODE_ESCAPE), -1, 0},
        {key(SDL_SCANCODE_DELETE), 1, 0},
        {key(SDL_SCANCODE_BACKSPACE), 1, 0},
        {key(SDL_SCANCODE_A), 0, 0},  // keys are for the other column
        {event(SDL_QUIT), -1, 0},
        {event(SDL_CONTROLLERBUTTONUP), 0, 0},
    };
    for (const auto& c : cases) {
        // inputs starts at a value that no case expects, so a result of 1 that wrote nothing would
        // fail. For results of 0 or -1, inputs is not checked.
        uint32_t inputs = 0xDEAD;
        int result = pad_capture_event(nullptr, c.e, &inputs);
        EXPECT_EQ(result, c.result) << "event " << std::hex << c.e.type;
        if (result > 0) {
            EXPECT_EQ(inputs, c.inputs) << "event " << std::hex << c.e.type;
        }
    }
}

}  // namespace
