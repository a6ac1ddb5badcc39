// The key-capture box of Remap Controls: a small borderless window centred
// over the main window, shown without taking the keyboard focus, so the key
// the user presses reaches the capture loop through the main window.
#pragma once
#include <cstdint>

struct SDL_Window;
struct Gamepads;
union SDL_Event;

// Shows the box with `prompt` over `main_window` and waits, without a time
// limit, for a key. Returns its scancode, or 0 when the user pressed Esc or
// asked to quit (the quit request is consumed). The frame loop does not run
// meanwhile: `repaint` (when given) draws the main window once the box is up
// and whenever the window system says it was uncovered, as where the Remap
// Controls dialog stood until it closed for the capture.
int key_capture_run(SDL_Window* main_window, const char* prompt,
                    void (*repaint)(void* ctx) = nullptr, void* repaint_ctx = nullptr);

// The same box for a gamepad input: the input pressed (one PadInput bit,
// frontend/gamepad.h: a button, a trigger or the left stick pushed), 0 when
// the user pressed Delete or Backspace for none, -1 for Esc or a quit
// request. Pads plugged in meanwhile are opened (`pads` may be null).
int64_t pad_capture_run(SDL_Window* main_window, Gamepads* pads, const char* prompt,
                        void (*repaint)(void* ctx) = nullptr, void* repaint_ctx = nullptr);

// What one event means to the capture loop: a key (its scancode in
// *scancode), a cancel, or nothing (the event is dropped).
enum class KeyCaptureStep { Ignore, Key, Cancel };
KeyCaptureStep key_capture_event(const SDL_Event& event, int* scancode);

// Top-left corner of a box of box_w × box_h centred over the window rectangle
// (x, y, w, h); the halves truncate toward zero.
void key_capture_box_position(int x, int y, int w, int h, int box_w, int box_h, int* box_x,
                              int* box_y);
