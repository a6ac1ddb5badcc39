// The front end's dialogs: Edit Hardware ID, Remap Controls with its key
// capture, the IR Link address dialog, About and Advanced Colors.
//
// Each dialog is a routine working on a DialogState: the texts, checks and
// visibility of the template's controls, the caller's request record and the
// host services it may call. The window layer (dialog_window.h) draws that
// state and hands clicks and edits to the routine; tests drive the same
// routines without a window. The entry functions below are what the menu
// commands call; they reach the windows through HostServices::modal_dialog.
#pragma once
#include <cstddef>
#include <cstdint>

#include "resources/dialogs.h"

struct FrontEnd;
struct HostServices;
struct KeyBinding;
struct Settings;

// ------------------------------------------------------------ requests

struct HardwareIdRequest {
    char text[9];    // in: the current ID as "%08X"
    uint32_t value;  // out, on OK
};

struct AddressRequest {
    const char* caption;
    const char* prompt;
    char text[256];  // in: the initial text; out, on OK: the text typed
};

struct RemapRequest {
    KeyBinding* bindings;  // the front end's 14 bindings
};

struct AboutRequest {
    char project_target[1100];  // opened by the project-page link
    char licence_target[1100];  // opened by the licence link
};

struct AdvancedColorsRequest {
    char pixel[7];  // in: the three colours as "RRGGBB"
    char screen[7];
    char shadow[7];
    bool show_shadows;     // in; out on OK
    uint32_t pixel_color;  // out, on OK: colour words 0xRRGGBBFF
    uint32_t screen_color;
    uint32_t shadow_color;
};

// ------------------------------------------------------------ dialog state

constexpr int DIALOG_MAX_ITEMS = 80;
constexpr int DIALOG_TEXT_CAPACITY = 256;

enum class DialogEvent {
    Init,     // once, before the window is shown
    Clicked,  // a button or check box (the check already toggled), Enter, Esc
    Changed,  // an edit's text changed
    Link,     // a link control was activated (clicked, or Enter on it)
};

struct DialogState;
typedef void (*DialogProc)(DialogState& dlg, DialogEvent event, int control_id);

struct DialogItem {
    int id;
    char text[DIALOG_TEXT_CAPACITY];
    int limit;  // edits: most characters accepted
    bool checked;
    bool visible;
};

struct DialogState {
    const DialogTemplate* tmpl;
    DialogProc proc;
    void* request;             // the caller's record, kept from Init on
    const HostServices* host;  // message boxes, colour chooser, links; may be null
    char caption[DIALOG_TEXT_CAPACITY];
    DialogItem items[DIALOG_MAX_ITEMS];  // one per template control, same order
    int client_width;                    // pixels
    int client_height;  // pixels; a routine may change it (Advanced Colors collapses)
    int result;         // 0 while open
    int user[4];        // the routine's own small state
};

// Fills the state from the template and runs the routine's Init. False for an
// unknown template.
bool dialog_open(DialogState& dlg, int template_id, const HostServices* host, void* request);
// The routine of a template; null for templates without one (206).
DialogProc dialog_proc_for(int template_id);

DialogItem* dialog_item(DialogState& dlg, int id);
const DialogItem* dialog_item(const DialogState& dlg, int id);
// "" for an unknown id.
const char* dialog_text(const DialogState& dlg, int id);
void dialog_set_text(DialogState& dlg, int id, const char* text);
void dialog_limit_text(DialogState& dlg, int id, int limit);
bool dialog_checked(const DialogState& dlg, int id);
void dialog_set_check(DialogState& dlg, int id, bool checked);
void dialog_show(DialogState& dlg, int id, bool visible);
bool dialog_visible(const DialogState& dlg, int id);
// Ends the dialog with `result` once the routine returns.
void dialog_end(DialogState& dlg, int result);
// The error box of the dialogs: caption "Brevel", error icon.
void dialog_error(DialogState& dlg, const char* text);

// What the user does. A click on a check box toggles it first; typing into
// an edit applies its upper-case style and length limit. Hidden controls
// take no input.
void dialog_click(DialogState& dlg, int id);
void dialog_type(DialogState& dlg, int id, const char* text);
void dialog_activate_link(DialogState& dlg, int id);
// Enter: the default button. Esc and the close box: Cancel.
void dialog_press_enter(DialogState& dlg);
void dialog_press_escape(DialogState& dlg);

// ------------------------------------------------------------ helpers

// Exactly eight hex digits (either case) and nothing more; big-endian.
bool parse_hex8(const char* text, uint32_t* value);

// "Press the key you want to use for %s.\n\nPress Esc to cancel."
void key_capture_prompt(const char* label, char* out, size_t out_size);
// The same for a gamepad input, which Delete clears.
void pad_capture_prompt(const char* label, char* out, size_t out_size);

// Binding `index` takes `scancode`; every other binding holding it loses it.
void remap_assign(KeyBinding* bindings, int index, int scancode);
// All fourteen key settings from the bindings: the key's name, "(unbound)"
// for none.
void remap_store_bindings(Settings& settings, const KeyBinding* bindings);
// The name Remap Controls shows for a scancode: its SDL name, "(unbound)" for 0.
const char* remap_key_name(int scancode);

// One filled rectangle of the Advanced Colors preview, in pixels relative to
// the control's top left. Colours are 0xRRGGBBFF.
struct PreviewRect {
    int x, y, width, height;
    uint32_t color;
};
// The preview drawn from the dialog's edits and check box: the screen colour
// over the whole control, then the sprite cells. Returns the rectangles used.
int advanced_colors_preview(const DialogState& dlg, int width, int height, PreviewRect* out,
                            int capacity);

// The custom colour table of the colour chooser, 0x00BBGGRR, kept for the run.
uint32_t* color_chooser_custom_table();

// Where the About links lead: the README and LICENSE installed with the
// program, as file:// addresses. `program_dir` is the program's directory.
void about_request_init(AboutRequest& request, const char* program_dir);

// ------------------------------------------------------------ entry points

// A key-capture step of Remap Controls: the scancode pressed for binding
// `index`, or 0 when the capture was cancelled.
typedef int (*KeyCaptureFn)(void* ctx, FrontEnd& fe, int index);
// The gamepad's: the pad inputs (frontend/gamepad.h) for binding `index`,
// 0 for none, or -1 when the capture was cancelled.
typedef int64_t (*PadCaptureFn)(void* ctx, FrontEnd& fe, int index);

// True when the user confirmed; the request then holds the result.
bool run_hardware_id_dialog(const HostServices& host, HardwareIdRequest& request);
bool run_address_dialog(const HostServices& host, AddressRequest& request);
void run_about_dialog(const HostServices& host, const char* program_dir);
bool run_advanced_colors_dialog(const HostServices& host, AdvancedColorsRequest& request);
// The whole Remap Controls loop over fe.bindings, capturing keys with the
// key-capture box over the main window.
void run_remap_controls(FrontEnd& fe);
// The same loop with other captures (tests); without a pad capture the
// gamepad column's buttons only reopen the dialog.
void remap_controls_loop(FrontEnd& fe, KeyCaptureFn capture, void* ctx,
                         PadCaptureFn pad_capture = nullptr);
// The Advanced Colors command: runs the dialog with the front end's colours
// and, on OK, stores the show-shadows flag and applies the colours
// (apply_colors saves the settings). True on OK.
bool run_advanced_colors(FrontEnd& fe);
