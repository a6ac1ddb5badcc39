// How the picture sits in the window, how big the window starts, and
// screenshots of the LCD.
//
// The LCD is 32 × 32 pixels: it is drawn at the largest whole number of
// window pixels per LCD pixel that fits the area below the menu bar, square
// and centred, the rest in the screen's background colour. Whole numbers keep
// every LCD pixel the same size; a stretched picture would have rows of two
// heights.
#pragma once
#include <cstddef>
#include <cstdint>

#include "machine/platform.h"

struct FrontEnd;

// Window sizes in the Options menu: 1x (256 × 256 picture) to 8x.
constexpr int WINDOW_SCALE_MIN = 1;
constexpr int WINDOW_SCALE_MAX = 8;

// Where the picture goes in an area of w × h pixels: its top-left corner
// relative to the area, its side and the pixels per LCD pixel (at least 1,
// also when the area is smaller than the LCD).
struct PictureFit {
    int x, y;
    int size;
    int scale;
};
PictureFit picture_fit(int area_w, int area_h);

// The window scale a first start uses on a display whose usable area (without
// panels) is usable_w × usable_h: the largest of 1..8 whose window (picture
// and menu bar) takes at most two thirds of the usable height and fits its
// width. 1 when the display could not be measured (a size of 0 or less).
int initial_window_scale(int usable_w, int usable_h, int menu_bar_height);

// The menu font's size factor for a display of `dpi` dots per inch as the
// desktop reports it (96 is 1): in quarter steps, 1 to 4; 1 when unknown.
float ui_scale_for_dpi(float dpi);

// A screenshot's file name: "<card file stem>_YYYYMMDD_HHMMSS.png", and
// "..._<n>.png" for n ≥ 2; "brevel_..." without a card. False when it does not
// fit into `size`.
bool screenshot_name(char* out, size_t size, const char* card_path, const LocalDateTime& t, int n);

// Writes the LCD as it is now, in the configured colours, as a PNG at the
// window's current pixels per LCD pixel into the screenshots folder (made when
// missing), under a fresh name: an existing file is never replaced. Says where
// on the console (and so over the screen). The path written goes to `out_path`
// when given. False on failure, with a notice saying why.
bool save_screenshot(FrontEnd& fe, char* out_path = nullptr, size_t out_size = 0);
