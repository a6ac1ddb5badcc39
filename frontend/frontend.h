// The host shell's state: one FrontEnd record for the whole run, shared by
// the frame loop and the menu commands. Declared without SDL types (SDL
// objects are held through forward-declared pointers) so pure code and tests
// can include it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "debug/debugger.h"
#include "debug/gdb_server.h"
#include "frontend/audio.h"
#include "frontend/debugger_window.h"
#include "frontend/notices.h"
#include "frontend/paths.h"
#include "frontend/recent.h"
#include "frontend/settings.h"
#include "irlink/ir_link.h"
#include "machine/host_services.h"
#include "resources/menu.h"
#include "snapshot/rewind.h"

struct Machine;
struct HostServices;
struct Movie;
struct CardWriteBack;
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct ImGuiContext;
struct Gamepads;

constexpr int BINDING_COUNT = SETTINGS_KEY_COUNT;

// Binding table order (the order decides who keeps a key bound twice).
enum BindingIndex {
    BIND_UP = 0,
    BIND_DOWN,
    BIND_LEFT,
    BIND_RIGHT,
    BIND_FIRE,
    BIND_DEBUG_LOG,
    BIND_RESET,
    BIND_QUICK_SAVE,
    BIND_QUICK_LOAD,
    BIND_PAUSE,
    BIND_FRAME_ADVANCE,
    BIND_FAST_FORWARD,
    BIND_REWIND,
    BIND_MOVIE_READ_ONLY,
};

// Input byte: the five buttons, and a request to reset before the frame.
constexpr uint8_t INPUT_UP = 0x01;
constexpr uint8_t INPUT_RIGHT = 0x02;
constexpr uint8_t INPUT_DOWN = 0x04;
constexpr uint8_t INPUT_LEFT = 0x08;
constexpr uint8_t INPUT_FIRE = 0x10;
constexpr uint8_t INPUT_BUTTONS = 0x1F;
constexpr uint8_t INPUT_RESET = 0x80;

struct KeyBinding {
    int scancode;       // SDL scancode; 0 = unbound
    uint8_t button;     // input-byte bit the key sets; 0 for command keys
    const char* label;  // "Up", "Fire/Action", "Create Debug Log", ...
    uint32_t pad;       // gamepad inputs (frontend/gamepad.h PadInput bits); 0 = none
};

constexpr int SPEED_COUNT = 6;
constexpr int SPEED_NORMAL = 2;
// Percent; 0 runs unthrottled.
constexpr int SPEED_TABLE[SPEED_COUNT] = {25, 50, 100, 200, 400, 0};

struct RunControl {
    bool paused;
    int advance_frames;  // frames still to run while paused
    int speed_index;     // into SPEED_TABLE
    bool fast_forward;   // the fast-forward key is held this iteration
    bool rewinding;      // this iteration restored a rewind entry
    bool reset_pending;  // the next input byte carries a reset
    uint8_t buttons;     // button bits of the last emulated frame
    char last_title[192];
};

// What SDL gives the window: renderer, the 32 × 32 texture, the ImGui
// context of the menu bar and the sound device.
struct WindowResources {
    SDL_Renderer* renderer;
    SDL_Texture* texture;
    ImGuiContext* imgui;
    uint32_t audio_device;  // 0 when the program runs silent
    int menu_bar_height;    // pixels above the picture
    MenuBar menu;           // marks and greyed items of the menu bar
    int pending_command;    // chosen in the menu, run between frames; 0 none
    // What `menu` shows: the template with the recent files in it.
    RecentMenu menu_entries;
};

struct FrontEnd {
    Machine* machine;
    uint8_t* bios_image;
    size_t bios_image_size;
    char bios_path[1024];
    uint8_t* card_image;
    size_t card_image_size;
    char card_path[1024];
    SDL_Window* window;
    bool running;
    bool fault_reported;
    uint32_t pixel_color;
    uint32_t bg_color;
    bool show_shadows;
    uint32_t shadow_color;
    KeyBinding bindings[BINDING_COUNT];
    Settings settings;
    char settings_path[1024];
    char program_dir[900];
    // Where settings, slots, reports and the default images live: beside
    // the program (portable, as a zeroed record says) or in the user's XDG
    // directories.
    Paths paths;
    IrLink ir_link;
    CardWriteBack* write_back;  // media/ card write-back state; null until wired in
    Movie* movie;               // snapshot/ movie; null until wired in
    RewindHistory rewind;
    RunControl run_control;
    // The debug controller shared by the GDB server and the debugger window;
    // while it holds the machine stopped no frame runs and the title says so.
    Debugger debugger;
    GdbServer* gdb;  // --gdb: the GDB remote stub; null without it

    // Linux host.
    HostServices* host;
    WindowResources ui;
    SpeakerFilter speaker;
    AudioRateControl audio_rate;  // resampling that keeps the sound queue filled
    uint8_t press_state[BINDING_COUNT];
    Notices notices;  // console messages shown over the screen
    DebuggerWindow debugger_window;  // Device > Debugger..., closed until chosen
    Gamepads* gamepads;  // the pads plugged in; null without a window
};

// --------------------------------------------------- shared by the commands
// What every user command does the same way: tell the user (nothing without
// host services), and keep the card write-back and the IR link in step with
// jumps of the machine's state.

// A message box titled `caption`; Cancel without host services.
MessageButton frontend_message(FrontEnd& fe, const char* text, MessageStyle style,
                               const char* caption = "Brevel");
void frontend_beep(FrontEnd& fe);
// The card write-back compares flash with its baseline and writes the file
// when they differ; resync takes the flash as the baseline without writing.
void frontend_check_card(FrontEnd& fe);
void frontend_resync_card(FrontEnd& fe);
// Every jump of the machine's state drops the link, since the peer's clock
// would no longer match ours. True when a link was active.
bool frontend_drop_link(FrontEnd& fe);

// ------------------------------------------------------------ pure helpers

// Scancode of a key name; 0 when the name is unknown. The program passes
// SDL_GetScancodeFromName, tests a table.
typedef int (*ScancodeLookup)(const char* name);

// Builds the 14 bindings from the key settings: "(unbound)" gives 0, an empty
// text the default, any other text its scancode (the default when unknown).
// A key bound to an earlier action in the table is taken from the later one.
void build_bindings(KeyBinding bindings[BINDING_COUNT], const Settings& settings,
                    ScancodeLookup lookup);

// The frame's input byte from the keyboard state (SDL_GetKeyboardState: one
// byte per scancode, `key_count` of them). `press_state` stretches a key seen
// down in one emulated frame into the next one as well; while paused (frame
// advance) only keys that are down count. A binding held on a gamepad (bit i
// of `pad_held` for binding i) counts as its key down.
uint8_t build_input_byte(const KeyBinding bindings[BINDING_COUNT], const uint8_t* key_state,
                         int key_count, uint8_t press_state[BINDING_COUNT], bool paused,
                         uint16_t pad_held = 0);
// A binding's key is down (an unbound binding never is).
bool binding_down(const KeyBinding& binding, const uint8_t* key_state, int key_count);

// The speed an iteration is paced at (frontend/pacing.h): the chosen speed
// (0 unthrottled) for one that emulated or rewound a frame; 100, about a
// frame's wait, for an idle one (paused with nothing to advance), so a
// paused program does not spin.
int frame_pace_speed(bool emulated_or_rewound, int speed_percent);

// The command line: "--console", "--no-console" and "--fullscreen" may stand anywhere; "-h"
// or "--help" and "--version" ask for the help or the version instead of a
// run; "--" ends the options, so a path may begin with '-'. Every other
// argument that begins with '-' is an unknown option; the rest are positional
// (BIOS path, then app or card path; any further ones are ignored).
struct CommandLine {
    bool console;                // "--console" was given
    bool no_console;             // "--no-console" was given
    bool help;                   // "-h" or "--help"
    bool version;                // "--version"
    bool fullscreen;             // "--fullscreen": start in fullscreen
    bool gdb;                    // "--gdb" or "--gdb=PORT": serve a GDB client
    uint16_t gdb_port;           // GDB_DEFAULT_PORT unless "--gdb=PORT" says
    const char* gdb_listen;      // "--gdb-listen ADDRESS", or null for the loopback address
    const char* unknown_option;  // the first unknown option, or null
    const char* positional[2];   // the first two positional arguments
    int positional_count;        // every positional argument, counted
};
void parse_command_line(int argc, char** argv, CommandLine& out);
// The console is wanted with "--console", or with the setting `show_console`
// unless "--no-console" was given; "--console" wins over "--no-console".
bool console_wanted(const CommandLine& command_line, bool show_console);
// The two usage lines (exactly one positional argument was given).
void print_usage(FILE* out, const char* argv0);
// The usage lines and the options, for "--help".
void print_help(FILE* out, const char* argv0);
// "Brevel <version>".
void print_version(FILE* out);
// `path` made absolute against the working directory (not resolved: links
// stay as they are, so the path keeps naming what the user named). False
// when the result does not fit or the working directory is unknown.
bool absolute_path(const char* path, char* out, size_t size);
