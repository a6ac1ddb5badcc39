// The window side of the dialogs: each modal dialog is its own top-level
// window, marked modal for the main window, laid out from its template and
// drawn with its own Dear ImGui context. The caller waits in the dialog's own
// event loop until the routine ends it.
#pragma once
#include <cstdint>

#include "frontend/dialog_ui.h"
#include "machine/host_services.h"

struct SDL_Window;
struct DialogState;

// A message box over a window: what the dialogs' error boxes go through.
typedef MessageButton (*DialogMessageFn)(SDL_Window* owner, const char* text, const char* caption,
                                         MessageStyle style);

// A modal dialog's window while it is open: its ImGui window, and the
// services the dialog's routine calls, with message boxes and the colour
// chooser owned by this window.
struct DialogWindow {
    DialogUi ui;
    HostServices services;
    const HostServices* outer;  // the caller's services (links, beep)
    DialogMessageFn message;    // shows the boxes; dialog_message_box unless replaced (tests)
    SDL_Window* owner;
    int shown_height;
    char shown_caption[256];
    uint32_t opened_ms;
    int frames;
    bool quit;
    int focused_id;  // the button or link the keyboard moved to; 0 none
    bool focused_link;
};

// Opens the window of a dialog whose routine's Init has run, and hands the
// routine the window's services. False (with nothing left open) when SDL
// cannot make the window.
bool dialog_window_open(DialogWindow& w, SDL_Window* owner, DialogState& dlg);
// Takes the waiting events (waiting up to `wait_ms` for one), draws a frame
// and acts on what was clicked, typed or pressed. False once the dialog has
// ended (dlg.result is set).
bool dialog_window_step(DialogWindow& w, DialogState& dlg, int wait_ms);
// Closes the window and gives the routine back the caller's services.
void dialog_window_close(DialogWindow& w, DialogState& dlg);

// The modal-dialog service: runs template 202, 203, 205, 207 or 208 with the
// caller's request record over `owner` and returns what the dialog ended
// with (1 OK, 2 Cancel, or a routine's own code such as Remap Controls'
// 100 + i). Esc and the close box mean Cancel, Enter the default button.
// `host` supplies open_link (About); message boxes and the colour chooser are
// owned by the dialog window itself. Returns 2 when the window cannot be made.
int dialog_run_modal(SDL_Window* owner, const HostServices* host, int template_id, void* request);

// Runs an already opened dialog state in a window (the routine's Init has
// run). Used by dialog_run_modal and by the screenshot tool.
int dialog_run_state(SDL_Window* owner, DialogState& dlg);

// The colour-chooser service for HostServices::choose_color, owned by
// `owner` (color_chooser_run of frontend/color_chooser.h).
bool dialog_choose_color(SDL_Window* owner, uint32_t initial_bgr, uint32_t custom[16],
                         uint32_t* chosen);

// A message box owned by `owner` (SDL_ShowMessageBox), for dialogs and for
// the front end's HostServices alike. Returns the MessageButton pressed.
MessageButton dialog_message_box(SDL_Window* owner, const char* text, const char* caption,
                                 MessageStyle style);

// For screenshots and window tests: every modal window opened from now on
// ends by itself with `result` once it has been shown for `ms` milliseconds
// and drawn at least twice (0 turns this off). Nothing else is touched.
void dialog_set_auto_close(int ms, int result);
// True (with the result to end with) when a window opened at `opened_ms` that
// has drawn `frames` frames is due to end by itself.
bool dialog_auto_close_due(uint32_t opened_ms, int frames, int* result);
