// Gamepads through SDL's game controller layer: every pad that is plugged in
// is opened (several at once, their inputs OR-ed together), and what they
// hold becomes the same bindings the keyboard drives, so the buttons, the
// hotkeys, movies and rewind cannot tell a pad from a key. Pads come and go
// while the program runs; one that is unplugged simply lets go of what it
// held.
//
// Each binding (frontend.h) carries a set of pad inputs beside its key: the
// controller's buttons as SDL names them, the two triggers, and the four
// directions of the left stick.
#pragma once
#include <cstddef>
#include <cstdint>

struct KeyBinding;
struct Settings;
struct _SDL_GameController;
struct _SDL_Joystick;
union SDL_Event;

// Pad inputs, as bits of a 32-bit set. 0-20 are SDL's controller buttons in
// SDL's own order.
enum PadInput {
    PAD_INPUT_A = 0,
    PAD_INPUT_B,
    PAD_INPUT_X,
    PAD_INPUT_Y,
    PAD_INPUT_BACK,
    PAD_INPUT_GUIDE,
    PAD_INPUT_START,
    PAD_INPUT_LEFT_STICK,
    PAD_INPUT_RIGHT_STICK,
    PAD_INPUT_LEFT_SHOULDER,
    PAD_INPUT_RIGHT_SHOULDER,
    PAD_INPUT_DPAD_UP,
    PAD_INPUT_DPAD_DOWN,
    PAD_INPUT_DPAD_LEFT,
    PAD_INPUT_DPAD_RIGHT,
    PAD_INPUT_MISC1,
    PAD_INPUT_PADDLE1,
    PAD_INPUT_PADDLE2,
    PAD_INPUT_PADDLE3,
    PAD_INPUT_PADDLE4,
    PAD_INPUT_TOUCHPAD,
    PAD_INPUT_LEFT_TRIGGER,
    PAD_INPUT_RIGHT_TRIGGER,
    PAD_INPUT_STICK_UP,
    PAD_INPUT_STICK_DOWN,
    PAD_INPUT_STICK_LEFT,
    PAD_INPUT_STICK_RIGHT,
    PAD_INPUT_COUNT,
};
constexpr int PAD_BUTTON_COUNT = PAD_INPUT_LEFT_TRIGGER;  // SDL_CONTROLLER_BUTTON_MAX in SDL 2.26

constexpr uint32_t pad_bit(int input) { return 1u << input; }

// An axis counts as pressed beyond half its travel and lets go only below
// three eighths, so a stick resting near the edge does not flicker; inside
// that the stick is dead.
constexpr int PAD_AXIS_PRESS = 16384;
constexpr int PAD_AXIS_RELEASE = 12288;

struct PadInputInfo {
    const char* name;   // in settings.cfg: SDL's name ("a", "dpup", "lefttrigger", "-lefty")
    const char* label;  // in Remap Controls ("A", "D-Up", "LT", "LS Up")
};
extern const PadInputInfo PAD_INPUTS[PAD_INPUT_COUNT];

// The inputs a settings text names: names joined by ",", blanks around them
// allowed; "(unbound)" is none. Unknown names are skipped; a text that names
// no known input (or is empty) gives `fallback`.
uint32_t pad_inputs_parse(const char* text, uint32_t fallback);
// The settings text of a set: names in input order joined by ",", or
// "(unbound)" for none.
void pad_inputs_format(uint32_t inputs, char* out, size_t size);
// The text Remap Controls shows: labels joined by ", ", or "(unbound)".
void pad_inputs_label(uint32_t inputs, char* out, size_t size);

// Fills each binding's pad inputs from the settings (the default for an
// empty or unreadable text). An input already held by a binding earlier in
// the table is taken from the later one, as with keys.
void pad_build_bindings(KeyBinding* bindings, const Settings& settings);
// Binding `index` gets exactly `inputs`; every other binding loses them.
void pad_assign(KeyBinding* bindings, int index, uint32_t inputs);
// The fourteen pad settings from the bindings.
void pad_store_bindings(Settings& settings, const KeyBinding* bindings);

// The axis inputs from the left stick and the triggers (SDL's ranges:
// -32768..32767, triggers 0..32767), given what was held before for the
// hysteresis. Only the axis bits of `before` matter.
uint32_t pad_axis_inputs(int left_x, int left_y, int left_trigger, int right_trigger,
                         uint32_t before);
// Bit i set: some input of binding i is held.
uint16_t pad_bindings_held(const KeyBinding* bindings, uint32_t inputs);

// ------------------------------------------------------------ the pads

constexpr int PAD_SLOTS = 8;

struct PadSlot {
    _SDL_GameController* controller;  // null: free
    int32_t instance_id;              // SDL's joystick instance id
    uint32_t held;                    // inputs held on this pad
};

struct Gamepads {
    bool available;  // SDL's game controller layer started
    PadSlot slots[PAD_SLOTS];
    int joystick_count;      // devices SDL listed at the last look
    uint32_t held;           // every pad's inputs OR-ed
    uint16_t bindings_held;  // bindings held at the last update (for the presses)
};

// Starts SDL's game controller layer on its own, after the window: a system
// without joystick support runs on without pads (a message says so) and
// start-up goes on. Also starts the test hook when BREVEL_TEST_VIRTUAL_PAD
// is set (see below).
void gamepads_start(Gamepads& pads);
void gamepads_stop(Gamepads& pads);
// A pad plugged in or out: the list of open pads follows.
void gamepads_handle_event(Gamepads& pads, const SDL_Event& event);
// Once per frame-loop iteration, after the events: pads that are gone are
// closed (also when a dialog took their event), new ones opened, and every
// pad read. Returns the bindings held (bit i: binding i); *pressed gets the
// ones held now and not at the last update, which fire their commands.
// Without `pressed` the held inputs are only taken note of: what is held now
// will not count as pressed at the next update.
uint16_t gamepads_update(Gamepads& pads, const KeyBinding* bindings, uint16_t* pressed);
// What one event means while Remap Controls waits for a pad input: 1 and
// *inputs set for a button pressed or an axis pushed past its press point
// (a right-stick axis is no input), 0 to keep waiting, -1 to cancel (Esc or
// a quit request). Delete or Backspace gives 1 with no inputs: the action
// keeps no pad input. Pads plugged in meanwhile are opened.
int pad_capture_event(Gamepads* pads, const SDL_Event& event, uint32_t* inputs);

// ------------------------------------------------------------ test hook
// With BREVEL_TEST_VIRTUAL_PAD=<file>, the program plugs SDL virtual pads in
// and out and presses their buttons as lines appended to <file> say, so the
// end-to-end tests can drive a real pad path without hardware (pads are
// per process in SDL). Lines: "attach N", "detach N", "press N NAME",
// "release N NAME", "axis N NAME VALUE", N = 1..4, NAME a pad input name
// ("a", "start") or an axis ("leftx", "lefttrigger"). Each line done is
// acknowledged on standard error as "tolvik: test pad: <line>". Not for
// users: nothing else changes when the variable is unset.
void gamepad_test_hook_poll();
// Attaches an SDL virtual joystick of the game controller type (SDL gives it
// its own mapping) and opens it; null on failure (SDL_GetError says why).
_SDL_Joystick* gamepad_attach_virtual(const char* name);
