// The 32 x 32 one-bit LCD: 128 bytes of video RAM written by software, a
// control register that blanks or rotates the picture, and the derived display
// image the front end shows. Each row is four bytes, a little-endian 32-bit
// word whose bit x is column x (0 = left); row 0 is the top.
#pragma once
#include <cstdint>

constexpr uint32_t LCD_VRAM_SIZE = 128;
constexpr uint32_t LCD_ROWS = 32;

// Register offsets (from 0x0D000000); reads give the word shifted right by
// 8 x (offset mod 4), writes merge the byte there.
constexpr uint32_t LCD_REG_CTRL =
    0x0;                               // LCD_CTRL (R/W): bit 6 display on, bit 7 rotate 180 degrees
constexpr uint32_t LCD_REG_AUX = 0x4;  // LCD_AUX (R/W): stored only
constexpr uint32_t LCD_CTRL_BLOCK_SIZE = 0x8;
constexpr uint32_t LCD_CTRL_ON = 0x40;
constexpr uint32_t LCD_CTRL_ROTATE = 0x80;

struct Lcd {
    uint8_t video_ram[LCD_VRAM_SIZE];      // exactly as software wrote it
    uint8_t display_image[LCD_VRAM_SIZE];  // derived from video_ram and LCD_CTRL
    uint32_t LCD_CTRL;
    uint32_t LCD_AUX;
    bool display_written;  // set by every video RAM or LCD_CTRL write
};

// Creation values: video RAM 0, LCD_CTRL 0x40, LCD_AUX 0, blank image,
// display_written false. A machine reset calls this and then sets
// display_written itself.
void lcd_reset(Lcd& lcd);

// Control registers, offset 0-7 within 0x0D000000.
uint8_t lcd_read(const Lcd& lcd, uint32_t offset);
void lcd_write(Lcd& lcd, uint32_t offset, uint8_t value);

// Video RAM, offset 0-0x7F within 0x0D000100. Reads return the raw byte.
uint8_t lcd_vram_read(const Lcd& lcd, uint32_t offset);
void lcd_vram_write(Lcd& lcd, uint32_t offset, uint8_t value);
// An aligned word at `offset`: the same as its four bytes, lowest first.
void lcd_vram_write_word(Lcd& lcd, uint32_t offset, uint32_t value);
