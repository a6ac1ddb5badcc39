/*
 * Turns the state of every open SDL game controller into the same per-binding bit sets the
 * keyboard produces. Pad inputs are bits of a 32-bit set: button bits come straight from SDL's
 * button numbers, and axis bits come from thresholds with hysteresis, where each slot's previous
 * set decides which threshold applies. gamepads_start opens the layer and the pads already
 * present, gamepads_handle_event and gamepads_update keep the slots in line with what is plugged
 * in, and gamepads_update ORs all slots, maps them onto bindings and derives new presses from
 * bindings_held. Settings text is parsed into and formatted from these sets, and a file-driven
 * hook can plug in virtual pads for tests.
 */
#include "frontend/gamepad.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/frontend.h"
#include "frontend/settings.h"
#include "machine/console.h"

// read_pad and pad_capture_event cast SDL button numbers straight to input bits, so the enum's
// button range must match SDL's count exactly.
static_assert(PAD_BUTTON_COUNT == SDL_CONTROLLER_BUTTON_MAX, "pad inputs follow SDL's buttons");
// pad_bit shifts 1u by the input index, so every index must stay below 32.
static_assert(PAD_INPUT_COUNT <= 32, "pad inputs are bits of a 32-bit set");
// pad_bindings_held gives each binding one bit of a uint16_t.
static_assert(BINDING_COUNT <= 16, "held bindings are bits of a 16-bit set");

// Indexed by PadInput, so the order must follow the enum: find_input returns the array index as
// the input, and join writes names in this order.
const PadInputInfo PAD_INPUTS[PAD_INPUT_COUNT] = {
    {"a", "A"},
    {"b", "B"},
    {"x", "X"},
    {"y", "Y"},
    {"back", "Back"},
    {"guide", "Guide"},
    {"start", "Start"},
    {"leftstick", "LS Click"},
    {"rightstick", "RS Click"},
    {"leftshoulder", "LB"},
    {"rightshoulder", "RB"},
    {"dpup", "D-Up"},
    {"dpdown", "D-Down"},
    {"dpleft", "D-Left"},
    {"dpright", "D-Right"},
    {"misc1", "Misc"},
    {"paddle1", "P1"},
    {"paddle2", "P2"},
    {"paddle3", "P3"},
    {"paddle4", "P4"},
    {"touchpad", "Touchpad"},
    {"lefttrigger", "LT"},
    {"righttrigger", "RT"},
    {"-lefty", "LS Up"},
    {"+lefty", "LS Down"},
    {"-leftx", "LS Left"},
    {"+leftx", "LS Right"},
};

namespace {

// The inputs that come from axes rather than buttons; read_pad passes only these bits of the
// previous state, so the hysteresis sees nothing but axes.
constexpr uint32_t PAD_AXIS_BITS = pad_bit(PAD_INPUT_LEFT_TRIGGER) |
                                   pad_bit(PAD_INPUT_RIGHT_TRIGGER) | pad_bit(PAD_INPUT_STICK_UP) |
                                   pad_bit(PAD_INPUT_STICK_DOWN) | pad_bit(PAD_INPUT_STICK_LEFT) |
                                   pad_bit(PAD_INPUT_STICK_RIGHT);

// Exact, case-sensitive match: the length check stops "dpupx" (length 5) from matching "dpup", and
// strncmp compares only `length` characters because `name` is not terminated there. Returns -1
// when nothing matches.
int find_input(const char* name, size_t length) {
    for (int i = 0; i < PAD_INPUT_COUNT; i++) {
        if (strlen(PAD_INPUTS[i].name) == length && strncmp(PAD_INPUTS[i].name, name, length) == 0)
            return i;
    }
    return -1;
}

// Names or labels of a set joined by `separator`, "(unbound)" for none; a
// name that does not fit is left out whole.
void join(uint32_t inputs, bool labels, const char* separator, char* out, size_t size) {
    // An empty buffer cannot even hold the terminator.
    if (size == 0) return;
    out[0] = '\0';
    // An empty set writes the unbound marker, which pad_inputs_parse turns back into 0.
    if (inputs == 0) {
        settings_copy_text(out, size, SETTINGS_UNBOUND);
        return;
    }
    size_t used = 0;
    for (int i = 0; i < PAD_INPUT_COUNT; i++) {
        if (!(inputs & pad_bit(i))) continue;
        const char* text = labels ? PAD_INPUTS[i].label : PAD_INPUTS[i].name;
        // The separator goes only before the second and later names, because `used` stays 0 until
        // the first write; A and B with "," give "a" and then ",b", so "a,b".
        int n = snprintf(out + used, size - used, "%s%s", used ? separator : "", text);
        // snprintf returns the length it wanted, so n >= the room left means the piece was cut.
        // The terminator is put back at `used`, which drops the partial name and every later one.
        if (n < 0 || static_cast<size_t>(n) >= size - used) {
            out[used] = '\0';
            return;
        }
        used += static_cast<size_t>(n);
    }
}

// One axis past its press point, or still past its release point when it
// was held.
bool axis_held(int value, bool before) {
    // With the header's 16384 and 12288, a value of 14000 counts as held only if it was held
    // before; 17000 always counts and 10000 never does.
    return value >= (before ? PAD_AXIS_RELEASE : PAD_AXIS_PRESS);
}

}  // namespace

// Splits on commas, trims blanks on both sides of each piece and ORs each known name's bit. `any`
// tells "nothing recognised" (which gives fallback) apart from the explicit unbound text (which
// gives 0). Example: " a , dpup,zz" gives A|DPUP, while "zz" alone or a null text gives fallback.
uint32_t pad_inputs_parse(const char* text, uint32_t fallback) {
    if (!text) return fallback;
    if (strcmp(text, SETTINGS_UNBOUND) == 0) return 0;
    uint32_t inputs = 0;
    bool any = false;
    const char* p = text;
    while (*p) {
        while (*p == ' ' || *p == '\t') p++;
        const char* end = p;
        while (*end && *end != ',') end++;
        const char* last = end;
        while (last > p && (last[-1] == ' ' || last[-1] == '\t')) last--;
        // An empty piece between two commas has length 0 and matches no name.
        int input = find_input(p, static_cast<size_t>(last - p));
        if (input >= 0) {
            inputs |= pad_bit(input);
            any = true;
        }
        // Steps past the comma, or stays on the terminator so the loop ends.
        p = *end ? end + 1 : end;
    }
    return any ? inputs : fallback;
}

void pad_inputs_format(uint32_t inputs, char* out, size_t size) {
    join(inputs, false, ",", out, size);
}

void pad_inputs_label(uint32_t inputs, char* out, size_t size) {
    join(inputs, true, ", ", out, size);
}

// Each binding's default text is parsed to serve as the fallback for its setting. `taken` gathers
// the inputs already handed out, so an input named by two bindings stays with the earlier one
// only: "a,b" then "b,x" leaves the second binding with only x.
void pad_build_bindings(KeyBinding* bindings, const Settings& settings) {
    uint32_t taken = 0;
    for (int i = 0; i < BINDING_COUNT; i++) {
        // A fallback of 0 here means a default that names nothing leaves the binding unbound.
        uint32_t fallback = pad_inputs_parse(SETTINGS_PAD_KEYS[i].default_text, 0);
        uint32_t inputs = pad_inputs_parse(settings.pad_bindings[i], fallback);
        bindings[i].pad = inputs & ~taken;
        taken |= bindings[i].pad;
    }
}

// An out-of-range index changes nothing. Clearing the inputs from every binding, `index` included,
// before setting them keeps each input on at most one binding, as pad_build_bindings does.
void pad_assign(KeyBinding* bindings, int index, uint32_t inputs) {
    if (index < 0 || index >= BINDING_COUNT) return;
    for (int i = 0; i < BINDING_COUNT; i++) bindings[i].pad &= ~inputs;
    bindings[index].pad = inputs;
}

// Each binding's set is written back in name form; when the buffer is too small, join keeps only
// the names that fit whole.
void pad_store_bindings(Settings& settings, const KeyBinding* bindings) {
    for (int i = 0; i < BINDING_COUNT; i++)
        pad_inputs_format(bindings[i].pad, settings.pad_bindings[i],
                          sizeof settings.pad_bindings[i]);
}

// Each direction is its own (value, input) pair, and up and left use the negated axis, so one >=
// test covers both signs. For example, left_y = -20000 gives 20000 for STICK_UP, past 16384, and
// -20000 for STICK_DOWN, which is not held. Negating -32768 gives 32768, which still fits in an
// int.
uint32_t pad_axis_inputs(int left_x, int left_y, int left_trigger, int right_trigger,
                         uint32_t before) {
    auto held = [before](int input) { return (before & pad_bit(input)) != 0; };
    uint32_t inputs = 0;
    const struct {
        int value;
        int input;
    } axes[] = {
        {left_trigger, PAD_INPUT_LEFT_TRIGGER}, {right_trigger, PAD_INPUT_RIGHT_TRIGGER},
        {-left_y, PAD_INPUT_STICK_UP},          {left_y, PAD_INPUT_STICK_DOWN},
        {-left_x, PAD_INPUT_STICK_LEFT},        {left_x, PAD_INPUT_STICK_RIGHT},
    };
    for (const auto& a : axes) {
        if (axis_held(a.value, held(a.input))) inputs |= pad_bit(a.input);
    }
    return inputs;
}

// Bit i is set when binding i shares at least one input with `inputs`.
uint16_t pad_bindings_held(const KeyBinding* bindings, uint32_t inputs) {
    uint16_t held = 0;
    for (int i = 0; i < BINDING_COUNT; i++) {
        if (bindings[i].pad & inputs) held |= static_cast<uint16_t>(1u << i);
    }
    return held;
}

// ------------------------------------------------------------ the pads

namespace {

// Resetting to a zeroed PadSlot marks it free (null controller) and clears its held set.
void close_slot(PadSlot& slot) {
    if (slot.controller) SDL_GameControllerClose(slot.controller);
    slot = PadSlot{};
}

// Only occupied slots count, so the id of a closed slot never matches.
bool is_open(const Gamepads& pads, SDL_JoystickID id) {
    for (const PadSlot& slot : pads.slots) {
        if (slot.controller && slot.instance_id == id) return true;
    }
    return false;
}

// Closes the pads that are gone and opens every game controller not yet
// open, as far as there are free slots.
void reconcile(Gamepads& pads) {
    // Detached pads are closed first so that their slots are free for the devices found below.
    for (PadSlot& slot : pads.slots) {
        if (slot.controller && !SDL_GameControllerGetAttached(slot.controller)) close_slot(slot);
    }
    int count = SDL_NumJoysticks();
    // Kept so that gamepads_update can notice a change in the device count even when the plug
    // event went elsewhere.
    pads.joystick_count = count;
    for (int i = 0; i < count; i++) {
        if (!SDL_IsGameController(i)) continue;
        SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        // A negative id means SDL gave none. A pad that is already open is skipped, so it never
        // takes two slots.
        if (id < 0 || is_open(pads, id)) continue;
        PadSlot* free_slot = nullptr;
        for (PadSlot& slot : pads.slots) {
            if (!slot.controller) {
                free_slot = &slot;
                break;
            }
        }
        // With no free slot, the remaining controllers stay closed until a slot frees and
        // reconcile runs again.
        if (!free_slot) return;
        SDL_GameController* controller = SDL_GameControllerOpen(i);
        // A failed open leaves the slot free for the next device.
        if (!controller) continue;
        free_slot->controller = controller;
        free_slot->instance_id = id;
        // A new pad starts with nothing held, so its axes must pass the press point first.
        free_slot->held = 0;
    }
}

// Buttons map to bits by SDL's index. The axis bits get the slot's previous axis state so the
// release point applies to axes that were held.
uint32_t read_pad(SDL_GameController* controller, uint32_t before) {
    uint32_t inputs = 0;
    for (int b = 0; b < PAD_BUTTON_COUNT; b++) {
        if (SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(b)))
            inputs |= pad_bit(b);
    }
    inputs |=
        pad_axis_inputs(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX),
                        SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY),
                        SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT),
                        SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT),
                        before & PAD_AXIS_BITS);
    return inputs;
}

void test_hook_start(const char* path);

}  // namespace

// The struct is reset first so that slots are null and `available` is false even when the start
// fails; the other calls check `available`.
void gamepads_start(Gamepads& pads) {
    pads = Gamepads{};
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        console_print("tolvik: no gamepad support here (%s) - carrying on without gamepads\n",
                      SDL_GetError());
        return;
    }
    pads.available = true;
    // Opens the pads that are plugged in already rather than waiting for events.
    reconcile(pads);
    const char* hook = getenv("BREVEL_TEST_VIRTUAL_PAD");
    // The hook starts only when the variable is set and not empty.
    if (hook && hook[0]) test_hook_start(hook);
}

// Every slot is closed before the subsystem is quit, and the subsystem is quit only if the start
// succeeded. The reset leaves the struct as gamepads_start would begin it.
void gamepads_stop(Gamepads& pads) {
    for (PadSlot& slot : pads.slots) close_slot(slot);
    if (pads.available) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    pads = Gamepads{};
}

void gamepads_handle_event(Gamepads& pads, const SDL_Event& event) {
    if (!pads.available) return;
    if (event.type == SDL_CONTROLLERDEVICEADDED || event.type == SDL_CONTROLLERDEVICEREMOVED)
        reconcile(pads);
}

// *pressed is zeroed first so callers see no presses when pads are unavailable.
uint16_t gamepads_update(Gamepads& pads, const KeyBinding* bindings, uint16_t* pressed) {
    if (pressed) *pressed = 0;
    if (!pads.available) return 0;
    bool gone = false;
    for (const PadSlot& slot : pads.slots) {
        if (slot.controller && !SDL_GameControllerGetAttached(slot.controller)) gone = true;
    }
    // A dialog's own event loop may have taken the plug-in or plug-out
    // event: the device count tells.
    if (gone || SDL_NumJoysticks() != pads.joystick_count) reconcile(pads);
    // Rebuilt on every call from the open slots, so the inputs of a closed pad drop out at once.
    pads.held = 0;
    for (PadSlot& slot : pads.slots) {
        if (!slot.controller) continue;
        // Each slot's own previous set is passed, so the hysteresis follows each pad separately.
        slot.held = read_pad(slot.controller, slot.held);
        pads.held |= slot.held;
    }
    uint16_t held = pad_bindings_held(bindings, pads.held);
    // Held now and not at the last update: a last state of 0b01 and a current state of 0b11 give
    // 0b10. bindings_held is updated even without `pressed`, so a hold noted here never fires
    // later.
    if (pressed) *pressed = static_cast<uint16_t>(held & ~pads.bindings_held);
    pads.bindings_held = held;
    return held;
}

// `pads` may be null, in which case plug events are ignored.
int pad_capture_event(Gamepads* pads, const SDL_Event& event, uint32_t* inputs) {
    switch (event.type) {
    case SDL_QUIT: return -1;
    case SDL_KEYDOWN:
        if (event.key.keysym.scancode == SDL_SCANCODE_ESCAPE) return -1;
        if (event.key.keysym.scancode == SDL_SCANCODE_DELETE ||
            event.key.keysym.scancode == SDL_SCANCODE_BACKSPACE) {
            *inputs = 0;
            return 1;
        }
        return 0;
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
        if (pads) gamepads_handle_event(*pads, event);
        return 0;
    case SDL_CONTROLLERBUTTONDOWN:
        // Button numbers beyond the known count give no input.
        if (event.cbutton.button >= PAD_BUTTON_COUNT) return 0;
        *inputs = pad_bit(event.cbutton.button);
        return 1;
    case SDL_CONTROLLERAXISMOTION: {
        // No hysteresis here: each motion is tested against the press point alone. LEFTX at -20000
        // gives STICK_LEFT, and 0 keeps waiting. The right stick's axes fall to the default case.
        int v = event.caxis.value;
        int input = -1;
        switch (event.caxis.axis) {
        case SDL_CONTROLLER_AXIS_LEFTX:
            input = v <= -PAD_AXIS_PRESS  ? PAD_INPUT_STICK_LEFT
                    : v >= PAD_AXIS_PRESS ? PAD_INPUT_STICK_RIGHT
                                          : -1;
            break;
        case SDL_CONTROLLER_AXIS_LEFTY:
            input = v <= -PAD_AXIS_PRESS  ? PAD_INPUT_STICK_UP
                    : v >= PAD_AXIS_PRESS ? PAD_INPUT_STICK_DOWN
                                          : -1;
            break;
        case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
            input = v >= PAD_AXIS_PRESS ? PAD_INPUT_LEFT_TRIGGER : -1;
            break;
        case SDL_CONTROLLER_AXIS_TRIGGERRIGHT:
            input = v >= PAD_AXIS_PRESS ? PAD_INPUT_RIGHT_TRIGGER : -1;
            break;
        default: break;
        }
        if (input < 0) return 0;
        *inputs = pad_bit(input);
        return 1;
    }
    default: return 0;
    }
}

// ------------------------------------------------------------ test hook

namespace {

// Virtual pad numbers 1..4 map to pad[0..3].
constexpr int TEST_PADS = 4;

// The state of the file-driven hook: the path to open, its descriptor, the partial line carried
// between polls, and the joystick handle behind each pad number.
struct TestHook {
    bool on;
    char path[1024];
    int fd;  // -1 until the file exists
    char line[256];
    size_t line_used;
    SDL_Joystick* pad[TEST_PADS];
    int device_index[TEST_PADS];
};
// Zero-initialised, so `on` is false and every pad is null until test_hook_start.
TestHook test_hook = {};

void test_hook_start(const char* path) {
    test_hook.on = true;
    test_hook.fd = -1;
    settings_copy_text(test_hook.path, sizeof test_hook.path, path);
}

// Numbers out of range give null, which the callers treat as no pad.
SDL_Joystick* test_pad(int n) { return n >= 1 && n <= TEST_PADS ? test_hook.pad[n - 1] : nullptr; }

bool test_hook_run(const char* line) {
    char verb[16] = "", name[32] = "";
    int n = 0, value = 0;
    // The field widths leave room for the terminators of `verb` and `name`. `fields` counts the
    // conversions, so "attach 2" gives 2.
    int fields = sscanf(line, "%15s %d %31s %d", verb, &n, name, &value);
    // Every verb needs a pad number in range.
    if (fields < 2 || n < 1 || n > TEST_PADS) return false;
    if (strcmp(verb, "attach") == 0) {
        // Attaching a number that is already in use fails rather than replacing the pad.
        if (test_pad(n)) return false;
        SDL_Joystick* joystick = gamepad_attach_virtual("Brevel test pad");
        if (!joystick) return false;
        test_hook.pad[n - 1] = joystick;
        return true;
    }
    SDL_Joystick* joystick = test_pad(n);
    if (!joystick) return false;
    if (strcmp(verb, "detach") == 0) {
        // The instance id is read before the handle is closed. Detaching needs the device index,
        // which is found by matching that id among the devices listed now.
        SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
        SDL_JoystickClose(joystick);
        test_hook.pad[n - 1] = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); i++) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id) return SDL_JoystickDetachVirtual(i) == 0;
        }
        return false;
    }
    if (fields < 3) return false;
    if (strcmp(verb, "press") == 0 || strcmp(verb, "release") == 0) {
        SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(name);
        if (button == SDL_CONTROLLER_BUTTON_INVALID) return false;
        // The 'p' of "press" sets the button, and "release" clears it.
        return SDL_JoystickSetVirtualButton(joystick, button, verb[0] == 'p') == 0;
    }
    // An axis line needs its value as the fourth field.
    if (strcmp(verb, "axis") == 0 && fields == 4) {
        SDL_GameControllerAxis axis = SDL_GameControllerGetAxisFromString(name);
        if (axis == SDL_CONTROLLER_AXIS_INVALID) return false;
        return SDL_JoystickSetVirtualAxis(joystick, axis, static_cast<Sint16>(value)) == 0;
    }
    return false;
}

}  // namespace

// The file is opened non-blocking, so a poll never waits, and opening is retried on each poll
// until the file exists. All available bytes are read; each completed line runs, and a partial
// line stays in `line` for the next poll. Characters beyond the line buffer are dropped.
void gamepad_test_hook_poll() {
    if (!test_hook.on) return;
    if (test_hook.fd < 0) {
        test_hook.fd = open(test_hook.path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (test_hook.fd < 0) return;
    }
    char buffer[512];
    ssize_t got;
    while ((got = read(test_hook.fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < got; i++) {
            char c = buffer[i];
            if (c != '\n') {
                if (test_hook.line_used + 1 < sizeof test_hook.line)
                    test_hook.line[test_hook.line_used++] = c;
                continue;
            }
            // The line is terminated and the counter reset before running, so the next line starts
            // fresh.
            test_hook.line[test_hook.line_used] = '\0';
            test_hook.line_used = 0;
            bool done = test_hook_run(test_hook.line);
            // Every line is echoed, with " (failed)" when it did not take effect.
            fprintf(stderr, "tolvik: test pad: %s%s\n", test_hook.line, done ? "" : " (failed)");
        }
    }
}

SDL_Joystick* gamepad_attach_virtual(const char* name) {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    // A virtual joystick of the game controller type gets SDL's own mapping
    // (buttons and axes in SDL's order), so it needs none added.
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    // One axis and one button for each of SDL's controller slots, so the numbers test_hook_run
    // gets from the name lookups are valid indices.
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = name;
    int index = SDL_JoystickAttachVirtualEx(&desc);
    // Attaching gives a device index, which is then opened as a joystick so the virtual setters
    // can drive it. A failure at either step gives null.
    return index < 0 ? nullptr : SDL_JoystickOpen(index);
}
