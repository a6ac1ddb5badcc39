// Presentation of the LCD: the colour presets and the automatic matching of
// pixel and shadow colours to a screen colour.
//
// Colour words are 0xRRGGBBAA with alpha 0xFF: the layout of the 32 × 32
// RGBA8888 window texture, so a colour word goes into the frame unchanged.
// Everything here is plain arithmetic (no SDL) and exact: the build forbids
// contracted or fast floating point, so colours come out the same everywhere.
#pragma once
#include <cstddef>
#include <cstdint>

#include "machine/lcd_picture.h"

struct FrontEnd;
struct Settings;

// The picture itself (render_lcd) is drawn by machine/lcd_picture.h.
constexpr int SCREEN_WIDTH = LCD_PICTURE_WIDTH;
constexpr int SCREEN_HEIGHT = LCD_PICTURE_HEIGHT;
constexpr size_t SCREEN_PITCH = SCREEN_WIDTH * 4;  // bytes per frame-buffer row
constexpr int SCREEN_SCALE_PIXELS = 256;           // picture area per window scale step

// Colours used when a colour setting is not exactly six hex digits.
constexpr uint32_t COLOR_FALLBACK_PIXEL = 0x000000FFu;
constexpr uint32_t COLOR_FALLBACK_BG = 0xFFFFFFFFu;
constexpr uint32_t COLOR_FALLBACK_SHADOW = 0x909A8EFFu;

struct ColorPreset {
    int command;       // menu command
    const char* text;  // menu text
    uint32_t pixel;
    uint32_t background;
    uint32_t shadow;  // shadow_mix(background, pixel)
};
constexpr int COLOR_PRESET_COUNT = 3;
// Classic, Light, Dark: the order in which the menu looks for a match.
extern const ColorPreset COLOR_PRESETS[COLOR_PRESET_COUNT];

// The shadow lies 26 % of the way from the screen colour to the pixel colour.
uint32_t shadow_mix(uint32_t screen, uint32_t pixel);
// WCAG relative luminance of a colour word, in [0, 1].
double relative_luminance(uint32_t color);
// A pixel colour of high contrast and the same hue as `screen`, and the
// shadow derived from both.
void match_colors(uint32_t screen, uint32_t* pixel, uint32_t* shadow);
// HSL (each in [0, 1]) to a colour word.
uint32_t hsl_to_color(double hue, double saturation, double lightness);

// Exactly six hex digits of either case ("1A2B3C") → 0x1A2B3CFF.
bool parse_color_hex(const char* text, uint32_t* color);
// "RRGGBB" in upper case into `out` (7 bytes).
void format_color_hex(uint32_t color, char out[7]);
// A colour setting, or `fallback` when it is not exactly six hex digits.
uint32_t color_from_setting(const char* text, uint32_t fallback);

// Index into COLOR_PRESETS of the first preset whose pixel and background
// equal these and whose derived shadow equals `shadow`; -1 for custom colours.
int color_preset_index(uint32_t pixel, uint32_t background, uint32_t shadow);

// Writes the three colours into the settings record as "RRGGBB".
void colors_to_settings(Settings& settings, uint32_t pixel, uint32_t background, uint32_t shadow);
// Stores the colours in the front end and in its settings, and saves the
// settings file.
void apply_colors(FrontEnd& fe, uint32_t pixel, uint32_t background, uint32_t shadow);

// Size of the window's client area at scale n (1 or 2): the square picture
// area of 256·n pixels plus the menu bar drawn above it.
void window_size_for_scale(int scale, int menu_bar_height, int* width, int* height);
