/*
 * Mirrors the 128-byte video RAM into a display image, rebuilding one row after each video-RAM
 * write and all 32 rows after each LCD_CTRL write. Each redraw reads LCD_CTRL, so the image is
 * blank while the on bit is clear and flipped while rotate is set. Every such write also sets
 * display_written.
 */
#include "devices/lcd.h"

#include <cstring>

#include "machine/bytes.h"

namespace {

uint32_t load_row(const uint8_t* image, uint32_t row) { return load_le32(image + 4 * row); }

void store_row(uint8_t* image, uint32_t row, uint32_t bits) { store_le32(image + 4 * row, bits); }

uint32_t reverse_bits(uint32_t x) {
    // Swaps ever larger bit groups (1, 2, 4, 8, then 16 bits), so bit x moves to bit 31 - x:
    // 0x00000001 becomes 0x80000000.
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
    return (x >> 16) | (x << 16);
}

// Display row for video-RAM row r. Rotated, the panel shows the row upside
// down and mirrored: display pixel (x, y) is video pixel (31 - x, 31 - y).
void redraw_row(Lcd& lcd, uint32_t r) {
    if ((lcd.LCD_CTRL & LCD_CTRL_ON) == 0) {
        store_row(lcd.display_image, r, 0);
    } else if (lcd.LCD_CTRL & LCD_CTRL_ROTATE) {
        // Rotated, video row 0 lands in display row 31.
        store_row(lcd.display_image, LCD_ROWS - 1 - r, reverse_bits(load_row(lcd.video_ram, r)));
    } else {
        store_row(lcd.display_image, r, load_row(lcd.video_ram, r));
    }
}

void redraw_all(Lcd& lcd) {
    for (uint32_t r = 0; r < LCD_ROWS; r++) redraw_row(lcd, r);
}

}  // namespace

void lcd_reset(Lcd& lcd) {
    std::memset(lcd.video_ram, 0, sizeof lcd.video_ram);
    lcd.LCD_CTRL = LCD_CTRL_ON;
    lcd.LCD_AUX = 0;
    redraw_all(lcd);
    // Cleared after the redraw, so a fresh Lcd reports no write.
    lcd.display_written = false;
}

uint8_t lcd_read(const Lcd& lcd, uint32_t offset) {
    offset &= 7;
    // Offsets 0-3 read LCD_CTRL and 4-7 read LCD_AUX; offset 6 gives bits 16-23 of LCD_AUX.
    uint32_t word = offset < LCD_REG_AUX ? lcd.LCD_CTRL : lcd.LCD_AUX;
    return uint8_t(word >> (8 * (offset & 3)));
}

void lcd_write(Lcd& lcd, uint32_t offset, uint8_t value) {
    offset &= 7;
    uint32_t shift = 8 * (offset & 3);
    uint32_t keep = ~(0xFFu << shift);
    if (offset < LCD_REG_AUX) {
        lcd.LCD_CTRL = (lcd.LCD_CTRL & keep) | (uint32_t(value) << shift);
        redraw_all(lcd);
        lcd.display_written = true;
    } else {
        lcd.LCD_AUX = (lcd.LCD_AUX & keep) | (uint32_t(value) << shift);
    }
}

uint8_t lcd_vram_read(const Lcd& lcd, uint32_t offset) {
    return lcd.video_ram[offset & (LCD_VRAM_SIZE - 1)];
}

void lcd_vram_write_word(Lcd& lcd, uint32_t offset, uint32_t value) {
    // The mask wraps the offset and clears its low two bits: offset 0x85 becomes 5, then 4, which
    // is row 1.
    offset &= (LCD_VRAM_SIZE - 1) & ~3u;
    for (uint32_t i = 0; i < 4; ++i) lcd.video_ram[offset + i] = uint8_t(value >> (8 * i));
    redraw_row(lcd, offset / 4);  // the four bytes share one row
    lcd.display_written = true;
}

void lcd_vram_write(Lcd& lcd, uint32_t offset, uint8_t value) {
    offset &= LCD_VRAM_SIZE - 1;
    lcd.video_ram[offset] = value;
    redraw_row(lcd, offset / 4);
    lcd.display_written = true;
}
