/*
 * Turns the LCD's one-bit display buffer into a frame of 32-bit colours, optionally shadowing the
 * pixel under each lit one, then enlarges that frame by an integer scale into RGBA bytes.
 * stb_image_write encodes them as PNG and passes the bytes in chunks to append_to_vector, which
 * collects them in the caller's vector.
 */
#include "machine/lcd_picture.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// Each row takes 4 bytes, and bit x%8 of byte x/8 counts from the least significant bit: pixel
// (10, 2) is bit 2 of byte 9.
bool lit(const uint8_t* display, int x, int y) { return (display[4 * y + x / 8] >> (x % 8)) & 1; }

void append_to_vector(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

}  // namespace

void render_lcd(const uint8_t* display, uint32_t pixel_color, uint32_t bg_color, bool show_shadows,
                uint32_t shadow_color, uint32_t* frame) {
    for (int y = 0; y < LCD_PICTURE_HEIGHT; y++)
        for (int x = 0; x < LCD_PICTURE_WIDTH; x++)
            frame[y * LCD_PICTURE_WIDTH + x] = lit(display, x, y) ? pixel_color : bg_color;
    if (!show_shadows) return;
    // The real LCD leaves a faint trail one row below a lit pixel; the bottom
    // row has nothing under it.
    for (int y = 0; y < LCD_PICTURE_HEIGHT - 1; y++)
        for (int x = 0; x < LCD_PICTURE_WIDTH; x++)
            if (lit(display, x, y) && !lit(display, x, y + 1))
                frame[(y + 1) * LCD_PICTURE_WIDTH + x] = shadow_color;
}

bool lcd_picture_png(const uint32_t* frame, int scale, std::vector<uint8_t>& png) {
    png.clear();
    if (scale < 1 || scale > LCD_PICTURE_MAX_SCALE) return false;
    const size_t width = size_t(LCD_PICTURE_WIDTH) * size_t(scale);
    const size_t height = size_t(LCD_PICTURE_HEIGHT) * size_t(scale);
    std::vector<uint8_t> rgba(width * height * 4);
    for (size_t y = 0; y < height; y++) {
        for (size_t x = 0; x < width; x++) {
            // Integer division picks the source pixel: at scale 3, output pixel (7, 4) reads frame
            // pixel (2, 1).
            const uint32_t c = frame[(y / scale) * LCD_PICTURE_WIDTH + x / scale];
            uint8_t* p = &rgba[(y * width + x) * 4];
            // The colour's top byte becomes red and its low byte alpha, so frame colours are read
            // as 0xRRGGBBAA.
            p[0] = uint8_t(c >> 24);
            p[1] = uint8_t(c >> 16);
            p[2] = uint8_t(c >> 8);
            p[3] = uint8_t(c);
        }
    }
    if (!stbi_write_png_to_func(append_to_vector, &png, int(width), int(height), 4, rgba.data(),
                                int(width * 4))) {
        // A failed encode leaves png empty, just as a rejected scale does.
        png.clear();
        return false;
    }
    return true;
}
