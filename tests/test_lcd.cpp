// LCD controller: control registers, video RAM and the derived display image.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/lcd.h"
#include "register_access.h"

namespace {

// Reads one pixel of a 32 by 32 one-bit image stored as four bytes per row with the lowest bit
// leftmost; for example, pixel (16, 3) is bit 16 % 8 = 0 of byte 4 * 3 + 16 / 8 = 14.
bool pixel(const uint8_t* image, uint32_t x, uint32_t y) {
    return (image[4 * y + x / 8] >> (x % 8)) & 1;
}

struct LcdTest : ::testing::Test {
    Lcd lcd;
    void SetUp() override { lcd_reset(lcd); }

    void store32(uint32_t offset, uint32_t v) {
        store_register32([&](uint32_t o, uint8_t b) { lcd_write(lcd, o, b); }, offset, v);
    }
    uint32_t load32(uint32_t offset) {
        return load_register32([&](uint32_t o) { return lcd_read(lcd, o); }, offset);
    }
    // Fills every video RAM byte with bits 16-23 of a linear congruential sequence, so each seed
    // gives a fixed, busy picture. It writes through lcd_vram_write, so the display image is
    // derived as it would be for any other write.
    void fill_vram(uint32_t seed) {
        for (uint32_t i = 0; i < LCD_VRAM_SIZE; i++) {
            seed = seed * 1103515245u + 12345u;
            lcd_vram_write(lcd, i, uint8_t(seed >> 16));
        }
    }
    // True when every byte of the derived image is zero, which is how a switched-off or freshly
    // reset display looks.
    bool image_blank() {
        for (uint8_t b : lcd.display_image)
            if (b) return false;
        return true;
    }
};

TEST_F(LcdTest, ResetValues) {
    fill_vram(1);
    // Stores values other than the reset ones, so the reset below has something to undo.
    store32(LCD_REG_CTRL, 0x80);
    store32(LCD_REG_AUX, 0x1234);
    lcd_reset(lcd);
    EXPECT_EQ(load32(LCD_REG_CTRL), 0x40u);
    EXPECT_EQ(load32(LCD_REG_AUX), 0u);
    for (uint32_t i = 0; i < LCD_VRAM_SIZE; i++) EXPECT_EQ(lcd_vram_read(lcd, i), 0);
    EXPECT_TRUE(image_blank());
    EXPECT_FALSE(lcd.display_written);
}

TEST_F(LcdTest, UnrotatedImageEqualsVideoRam) {
    fill_vram(7);
    EXPECT_EQ(0, std::memcmp(lcd.display_image, lcd.video_ram, LCD_VRAM_SIZE));
    // Row layout: bit k of byte j is column 8j + k.
    lcd_vram_write(lcd, 4 * 3 + 2, 0x01);
    EXPECT_TRUE(pixel(lcd.display_image, 16, 3));
}

TEST_F(LcdTest, DisplayOffBlanksImageButVideoRamReadsBack) {
    fill_vram(3);
    store32(LCD_REG_CTRL, 0);
    EXPECT_TRUE(image_blank());
    lcd_vram_write(lcd, 10, 0xFF);
    EXPECT_TRUE(image_blank());
    EXPECT_EQ(lcd_vram_read(lcd, 10), 0xFF);

    store32(LCD_REG_CTRL, LCD_CTRL_ON);  // shows the current video RAM at once
    EXPECT_EQ(0, std::memcmp(lcd.display_image, lcd.video_ram, LCD_VRAM_SIZE));
}

TEST_F(LcdTest, RotationMapsEveryPixel) {
    fill_vram(11);
    store32(LCD_REG_CTRL, LCD_CTRL_ON | LCD_CTRL_ROTATE);
    // Rotation turns the picture half a turn: display pixel (x, y) comes from video RAM pixel (31
    // - x, 31 - y).
    for (uint32_t y = 0; y < 32; y++)
        for (uint32_t x = 0; x < 32; x++)
            ASSERT_EQ(pixel(lcd.display_image, x, y), pixel(lcd.video_ram, 31 - x, 31 - y))
                << x << "," << y;
    // Rotation off again gives the plain picture back.
    store32(LCD_REG_CTRL, LCD_CTRL_ON);
    EXPECT_EQ(0, std::memcmp(lcd.display_image, lcd.video_ram, LCD_VRAM_SIZE));
}

TEST_F(LcdTest, RotatedTopLeftIsBottomRight) {
    store32(LCD_REG_CTRL, LCD_CTRL_ON | LCD_CTRL_ROTATE);
    lcd_vram_write(lcd, 0, 0x01);
    // Video RAM pixel (0, 0) lands at (31, 31), which is byte 4 * 31 + 31 / 8 = 127, bit 31 % 8 =
    // 7, hence 0x80.
    EXPECT_EQ(lcd.display_image[127], 0x80);
    for (uint32_t i = 0; i < 127; i++) EXPECT_EQ(lcd.display_image[i], 0) << i;
}

TEST_F(LcdTest, RotatedRowWriteChangesOnlyTheMirroredRow) {
    store32(LCD_REG_CTRL, LCD_CTRL_ON | LCD_CTRL_ROTATE);
    uint8_t before[LCD_VRAM_SIZE];
    std::memcpy(before, lcd.display_image, sizeof before);
    lcd_vram_write(lcd, 4 * 5 + 1, 0x0F);  // row 5, columns 8-11
    for (uint32_t row = 0; row < 32; row++) {
        bool changed = std::memcmp(before + 4 * row, lcd.display_image + 4 * row, 4) != 0;
        // Row 5 mirrors to row 31 - 5 = 26, and only that row may differ. Columns 8-11 map to 31 -
        // 11 = 20 through 31 - 8 = 23, which are bits 4-7 of byte 2, hence 0xF0.
        EXPECT_EQ(changed, row == 26) << row;
    }
    // Columns 8-11 become 20-23.
    EXPECT_EQ(lcd.display_image[4 * 26 + 2], 0xF0);
}

TEST_F(LcdTest, ControlBytesMerge) {
    lcd_write(lcd, LCD_REG_CTRL + 1, 0xAB);  // upper bytes are stored, picture unaffected
    // Byte 1 is written on its own and byte 0 keeps its reset value 0x40, giving 0xAB40.
    EXPECT_EQ(lcd.LCD_CTRL, 0xAB40u);
    lcd_write(lcd, LCD_REG_CTRL + 3, 0xCD);
    EXPECT_EQ(load32(LCD_REG_CTRL), 0xCD00AB40u);
    lcd_write(lcd, LCD_REG_AUX + 2, 0x12);
    EXPECT_EQ(load32(LCD_REG_AUX), 0x00120000u);
    EXPECT_EQ(lcd_read(lcd, LCD_REG_AUX + 2), 0x12);
}

TEST_F(LcdTest, AuxWritesChangeNeitherImageNorFlag) {
    fill_vram(5);
    // Cleared by hand after fill_vram set it, so only the AUX store below could set it again.
    lcd.display_written = false;
    uint8_t vram[LCD_VRAM_SIZE], image[LCD_VRAM_SIZE];
    std::memcpy(vram, lcd.video_ram, sizeof vram);
    std::memcpy(image, lcd.display_image, sizeof image);
    store32(LCD_REG_AUX, 0xFFFFFFFF);
    EXPECT_EQ(0, std::memcmp(vram, lcd.video_ram, sizeof vram));
    EXPECT_EQ(0, std::memcmp(image, lcd.display_image, sizeof image));
    EXPECT_FALSE(lcd.display_written);
}

TEST_F(LcdTest, WrittenFlagFollowsVideoRamAndControlWrites) {
    EXPECT_FALSE(lcd.display_written);
    lcd_vram_write(lcd, 0, 0);  // even an unchanged byte counts
    EXPECT_TRUE(lcd.display_written);
    lcd.display_written = false;
    // A control write counts even when it only puts zero into byte 2.
    lcd_write(lcd, LCD_REG_CTRL + 2, 0);
    EXPECT_TRUE(lcd.display_written);
    lcd.display_written = false;
    (void)lcd_vram_read(lcd, 0);
    (void)lcd_read(lcd, 0);
    // Reads of video RAM or of a register never set the flag.
    EXPECT_FALSE(lcd.display_written);
}

}  // namespace
