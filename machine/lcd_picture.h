// The LCD as a picture: the one-bit display image painted in two colours
// with the optional one-row shadow the real panel leaves under lit pixels,
// scaled up and encoded as PNG. One home for every tool that draws the LCD
// (the window, the headless runner's PNG), so their pictures cannot drift
// apart.
//
// Colour words are 0xRRGGBBAA with alpha 0xFF.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int LCD_PICTURE_WIDTH = 32;
constexpr int LCD_PICTURE_HEIGHT = 32;
constexpr int LCD_PICTURE_MAX_SCALE = 64;

// A colour scheme: lit pixels, the screen, and the shadow under lit pixels
// (26 % of the way from the screen colour to the pixel colour).
struct LcdColors {
    uint32_t pixel;
    uint32_t background;
    uint32_t shadow;
};
// The three schemes every tool offers; Classic imitates the real panel and
// is the default.
constexpr LcdColors LCD_COLORS_CLASSIC = {0x111A15FFu, 0xBCC7B9FFu, 0x909A8EFFu};
constexpr LcdColors LCD_COLORS_LIGHT = {0x000000FFu, 0xFFFFFFFFu, 0xBDBDBDFFu};
constexpr LcdColors LCD_COLORS_DARK = {0xFFFFFFFFu, 0x000000FFu, 0x424242FFu};

// Paints `frame` (32 × 32 colour words, row 0 at the top) from the 128-byte
// display image: bit x mod 8 of byte 4y + x/8 lights pixel (x, y).
void render_lcd(const uint8_t* display, uint32_t pixel_color, uint32_t bg_color, bool show_shadows,
                uint32_t shadow_color, uint32_t* frame);

// The frame as PNG bytes, each LCD pixel a `scale` × `scale` square
// (1..LCD_PICTURE_MAX_SCALE). False (and `png` empty) when the scale is out of
// range or the encoder fails.
bool lcd_picture_png(const uint32_t* frame, int scale, std::vector<uint8_t>& png);
