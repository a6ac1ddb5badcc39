// The main window: an SDL window with an accelerated renderer, the 32 × 32
// RGBA8888 streaming texture that carries the LCD, and the Dear ImGui menu
// bar drawn along its top. Below the bar the picture is the largest square of
// whole pixels per LCD pixel that fits, centred on the screen's colour.
#pragma once
#include <cstdint>

struct FrontEnd;
union SDL_Event;

// Creates the window ("Brevel", centred, resizable, sharp on high-density
// displays): its picture area is 256·n × 256·n below the menu bar, n the
// window scale remembered in the settings, else the largest of 1..8 that
// suits the display (1 when it cannot be measured). Then the renderer, texture, ImGui context and menu bar, and sets
// the window icon. Prints SDL's error and returns false on failure (whatever
// was made is destroyed again).
// With `fullscreen` it opens fullscreen on the desktop's mode instead.
bool window_create(FrontEnd& fe, bool fullscreen = false);
void window_destroy(FrontEnd& fe);

// Whether SDL's video driver `driver` can show the window. When SDL reaches
// no display (DISPLAY unset, an X server that refused the connection) it
// falls back to a driver that draws nowhere, and the program would run on
// unseen and unclosable. Such a driver counts only when asked for by name
// (`requested`, the SDL_VIDEODRIVER hint, which tests use).
bool window_driver_shows(const char* driver, const char* requested);

// Hands an event of the main window to its menu bar. True when the event
// belongs to the menus (or is a key pressed with Ctrl, Alt or the system key)
// and must not reach the hotkeys; a chosen item is left in
// fe.ui.pending_command.
bool window_process_event(FrontEnd& fe, const SDL_Event& event);
// True while the keyboard belongs to the menus or to the desktop: a menu is
// open, or Ctrl, Alt or the system key is held. The emulated buttons and the
// held hotkeys see no keys then.
bool window_keys_held_back(const FrontEnd& fe);
// The key names shown beside the menu items whose action has a key, by menu
// entry (null where none), following the current bindings.
void window_menu_shortcuts(const FrontEnd& fe, const char* out[]);

// Uploads the 32 × 32 frame (128 bytes a row), draws the picture, the menu
// bar with any open menu, and presents. With no frame the picture uploaded
// last is drawn again, with the menus and notices as they are now.
void window_present(FrontEnd& fe, const uint32_t* frame);

// Resizes the window, keeping its position, so that the picture area below
// the menu bar is 256·n × 256·n pixels (n = 1..8). A fullscreen window
// becomes a window again first.
void set_window_scale(FrontEnd& fe, int n);

// Fullscreen on the window's display (the desktop's mode, no mode change),
// with the menu bar kept along the top, or back to the window it was.
void window_set_fullscreen(FrontEnd& fe, bool on);
bool window_is_fullscreen(const FrontEnd& fe);

// The picture's rectangle in window pixels: the largest square of whole
// pixels per LCD pixel that fits below the menu bar, centred; the rest of
// that area shows the screen's background colour.
void window_picture_rect(const FrontEnd& fe, int* x, int* y, int* w, int* h);
// Pixels per LCD pixel of the picture as drawn (in the renderer's pixels,
// which on a high-density display are more than the window's); 8 without a
// window.
int window_picture_scale(const FrontEnd& fe);

// The program's own keys that are not bindings: F11 (fullscreen), F6 and
// Print Screen (screenshot). The menu command a key-down of `scancode` runs,
// or 0. Alt+Enter, also fullscreen, is taken by window_process_event since
// keys with Alt belong to the menus.
int window_program_key_command(int scancode);
