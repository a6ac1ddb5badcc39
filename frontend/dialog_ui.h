// One small top-level window with its own renderer and Dear ImGui context:
// what every dialog, the colour chooser and the key-capture box are drawn in.
// Each window keeps its own ImGui context, so a dialog can open over the main
// window's menu bar, and the colour chooser over a dialog, without either
// disturbing the other; the context that was current is restored on close.
#pragma once
#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;
struct ImGuiContext;
union SDL_Event;

struct DialogUi {
    SDL_Window* window;
    SDL_Renderer* renderer;
    ImGuiContext* imgui;
    ImGuiContext* previous;  // restored by dialog_ui_destroy
    uint32_t window_id;
    bool platform_ready;  // the SDL2 platform backend is set up
    bool renderer_ready;  // the renderer backend (frontend/imgui_renderer.h) is set up
    bool text_input_was_active;
    // The mouse as this window's own events tell it, which is all its ImGui
    // context sees: SDL's button state is the whole program's, so a press
    // made in another window (or lost with one that closed) would reach a
    // new window as a button already down, and the release as a click.
    bool mouse_down[3];     // left, right, middle: pressed in this window, not yet released
    bool mouse_pressed[3];  // pressed since the last frame (a press and release in one frame count)
    float mouse_x, mouse_y;
    bool mouse_inside;
    // ImGui reads the keys as a state per frame and takes typing in at the
    // next frame: a key pressed and released between two frames was never
    // down (a quick Ctrl+A or Backspace on a busy machine did nothing), and
    // Enter right after typing pressed OK on the text without it. A release,
    // Enter or Esc that follows keys or typing taken since the last frame
    // waits for the next one.
    bool keys_since_frame;
    bool key_held;
    alignas(8) unsigned char held_key[56];  // an SDL_Event
};

// The pixel size of the dialog font (the 8-point dialog font of the templates).
constexpr float DIALOG_FONT_PX = 12.0f;

// Creates the window hidden at (x, y) with a client area of w × h, marks it
// modal for `modal_for` (when given) and makes its ImGui context current.
// False (with everything undone) when SDL cannot make the window.
bool dialog_ui_create(DialogUi& ui, const char* title, int x, int y, int w, int h,
                      uint32_t sdl_window_flags, SDL_Window* modal_for);
void dialog_ui_destroy(DialogUi& ui);

// Makes this window's ImGui context the current one.
void dialog_ui_activate(DialogUi& ui);
// The event belongs to this window (mouse, keyboard, text, window events).
bool dialog_ui_owns_event(const DialogUi& ui, const SDL_Event& event);
void dialog_ui_process_event(DialogUi& ui, const SDL_Event& event);
void dialog_ui_new_frame(DialogUi& ui);
// Renders the frame built since dialog_ui_new_frame and presents it.
void dialog_ui_present(DialogUi& ui);

// What the user asked of a modal window while its events were taken.
enum class DialogSignal {
    None,    // nothing but drawing and typing
    Enter,   // the default button
    Escape,  // Cancel
    Close,   // the close box: Cancel
    Quit,    // the program is asked to end: Cancel, then hand the request on
};
// Takes the waiting events (waiting up to `wait_ms` for the first one),
// hands this window's events to its ImGui context and stops at the first
// signal. Events of other windows are dropped: the main window takes no
// input while a modal window is open.
DialogSignal dialog_ui_pump(DialogUi& ui, int wait_ms);
// Puts a quit request back in the queue for the window underneath.
void dialog_ui_repost_quit();
// After another modal window (a message box, the colour chooser) has run
// over this one: drops the keys, typing and clicks that were queued for this
// window meanwhile and forgets any press, so nothing typed or clicked while
// the other window was up acts here once it is gone.
void dialog_ui_discard_input(DialogUi& ui);

// Centres a w × h client area over `owner`'s window (or the first display).
void dialog_ui_center_over(SDL_Window* owner, int w, int h, int* x, int* y);
