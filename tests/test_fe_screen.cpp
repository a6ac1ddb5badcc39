// LCD presentation and colour arithmetic. Expected colour words for
// match_colors were worked out independently in double precision.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "frontend/frontend.h"
#include "frontend/screen.h"
#include "temp_dir.h"

namespace {

// Checks how render_lcd turns the 128-byte bit-packed display into a 32×32 frame of RGBA words,
// with optional one-pixel shadows, and the colour helpers the palette is built from. Those helpers
// are the shadow blend, sRGB relative luminance, HSL conversion, automatic pixel and shadow
// matching for a screen colour, six-digit hex parsing and formatting, preset lookup, and
// apply_colors, which stores colours in the front end and saves them through the settings file.
// The three constants are distinct, so every frame word can be classified by exact comparison.
constexpr uint32_t PIX = 0x111111FFu, BG = 0xEEEEEEFFu, SHADOW = 0x777777FFu;

// Harness around render_lcd: display holds 4 bytes per row for 32 rows, frame receives 32×32 RGBA
// words in row-major order, and count tallies the words of one colour so a test can prove nothing
// else was drawn.
struct Lcd {
    uint8_t display[128] = {};
    // Left uninitialised, so the colour counts in each test only add up to 1024 if render_lcd
    // writes every word.
    uint32_t frame[32 * 32];
    // The pixel goes to byte 4*y + x/8, bit x%8: (18, 7) lands in byte 30 at bit 2, value 0x04.
    void set(int x, int y) { display[4 * y + x / 8] |= static_cast<uint8_t>(1u << (x % 8)); }
    uint32_t at(int x, int y) const { return frame[y * 32 + x]; }
    void render(bool shadows) { render_lcd(display, PIX, BG, shadows, SHADOW, frame); }
    int count(uint32_t color) const {
        int n = 0;
        for (uint32_t c : frame) n += c == color;
        return n;
    }
};

// Bit 0 of each byte is the leftmost of its eight pixels, so 0x80 in byte 1 is x = 8 + 7 = 15.
TEST(RenderLcd, BitOrderIsLeastSignificantBitLeftmost) {
    Lcd lcd;
    lcd.display[0] = 0x01;           // (0, 0)
    lcd.display[1] = 0x80;           // (15, 0)
    lcd.display[4 * 31 + 3] = 0x80;  // (31, 31)
    lcd.display[4 * 7 + 2] = 0x04;   // (18, 7)
    lcd.render(false);
    EXPECT_EQ(lcd.at(0, 0), PIX);
    EXPECT_EQ(lcd.at(15, 0), PIX);
    EXPECT_EQ(lcd.at(31, 31), PIX);
    EXPECT_EQ(lcd.at(18, 7), PIX);
    // Exactly the four set bits light up and all the rest is background.
    EXPECT_EQ(lcd.count(PIX), 4);
    EXPECT_EQ(lcd.count(BG), 32 * 32 - 4);
}

// A shadow appears only on the pixel directly below a lit one, and only if that pixel is unlit and
// inside the 32-row screen.
TEST(RenderLcd, ShadowFallsOnTheUnlitPixelBelow) {
    Lcd lcd;
    lcd.set(5, 31);  // bottom row: nothing below it
    lcd.set(9, 30);  // shades (9, 31)
    lcd.set(20, 10);
    lcd.set(20, 11);  // lit below (20, 10): no shadow there, shadow under (20, 11)
    lcd.render(true);
    EXPECT_EQ(lcd.at(9, 31), SHADOW);
    EXPECT_EQ(lcd.at(20, 11), PIX);
    EXPECT_EQ(lcd.at(20, 12), SHADOW);
    // There are two shadows, under (9, 30) and under (20, 11). (5, 31) has no row below it, and
    // (20, 10) sits on a lit pixel.
    EXPECT_EQ(lcd.count(SHADOW), 2);
    EXPECT_EQ(lcd.count(PIX), 4);
}

// Every pixel of the line except the lowest has a lit pixel below it, so only (7, 21) is shaded.
TEST(RenderLcd, VerticalLineCastsOneShadowUnderItsLowestPixel) {
    Lcd lcd;
    for (int y = 3; y <= 20; y++) lcd.set(7, y);
    lcd.render(true);
    EXPECT_EQ(lcd.count(SHADOW), 1);
    EXPECT_EQ(lcd.at(7, 21), SHADOW);
}

TEST(RenderLcd, NoShadowWhenShadowsAreOff) {
    Lcd lcd;
    // 0x5A sets bits 1, 3, 4 and 6 in every third byte. That leaves many lit pixels above unlit
    // ones, which would be shaded if shadows were on.
    for (int i = 0; i < 128; i += 3) lcd.display[i] = 0x5A;
    lcd.render(false);
    EXPECT_EQ(lcd.count(SHADOW), 0);
    EXPECT_EQ(lcd.count(PIX) + lcd.count(BG), 32 * 32);
}

// The expectations for a white screen over black (0xBD, 189) and a black screen over white (0x42,
// 66) sum to 255 per channel. So each output channel blends the screen and pixel channels with
// fixed weights that favour the screen, and equal inputs come back unchanged.
TEST(Colors, ShadowMix) {
    EXPECT_EQ(shadow_mix(0xFFFFFFFFu, 0x000000FFu), 0xBDBDBDFFu);
    EXPECT_EQ(shadow_mix(0x000000FFu, 0xFFFFFFFFu), 0x424242FFu);
    EXPECT_EQ(shadow_mix(0xBCC7B9FFu, 0x111A15FFu), 0x909A8EFFu);
    EXPECT_EQ(shadow_mix(0x123456FFu, 0x123456FFu), 0x123456FFu);
    // The screen's alpha byte plays no part; the result is always opaque.
    EXPECT_EQ(shadow_mix(0xFFFFFF00u, 0x00000000u), 0xBDBDBDFFu);
    // Each preset's stored shadow must be exactly what shadow_mix derives from that preset's
    // background and pixel.
    for (const ColorPreset& p : COLOR_PRESETS)
        EXPECT_EQ(shadow_mix(p.background, p.pixel), p.shadow);
}

// Luminance applies the sRGB transfer curve and the 0.2126/0.7152/0.0722 channel weights, so pure
// red, green and blue return those weights.
TEST(Colors, RelativeLuminance) {
    EXPECT_DOUBLE_EQ(relative_luminance(0x000000FFu), 0.0);
    EXPECT_NEAR(relative_luminance(0xFFFFFFFFu), 1.0, 1e-12);
    EXPECT_NEAR(relative_luminance(0x808080FFu), 0.21586050011389923, 1e-15);
    EXPECT_NEAR(relative_luminance(0xFF0000FFu), 0.2126, 1e-12);
    EXPECT_NEAR(relative_luminance(0x00FF00FFu), 0.7152, 1e-12);
    EXPECT_NEAR(relative_luminance(0x0000FFFFu), 0.0722, 1e-12);
    // Either side of the sRGB knee at 0.04045 (10/255 is below it, 11/255 above).
    EXPECT_DOUBLE_EQ(relative_luminance(0x0A0000FFu), 0.0006452983670248285);
    // 11/255 ≈ 0.0431 takes the power curve. 10/255 ≈ 0.0392 takes the linear branch: 0.0392 /
    // 12.92 × 0.2126 ≈ 0.000645.
    EXPECT_DOUBLE_EQ(relative_luminance(0x0B0000FFu), 0.0007114735034049616);
    EXPECT_DOUBLE_EQ(relative_luminance(0xBCC7B9FFu), 0.5504099646830496);
}

// Hue is a fraction of a full turn, so 1/3 is green and 2/3 is blue. Saturation and lightness run
// from 0 to 1.
TEST(Colors, HslToColor) {
    EXPECT_EQ(hsl_to_color(0, 1, 0.5), 0xFF0000FFu);
    EXPECT_EQ(hsl_to_color(1.0 / 3.0, 1, 0.5), 0x00FF00FFu);
    EXPECT_EQ(hsl_to_color(2.0 / 3.0, 1, 0.5), 0x0000FFFFu);
    // Zero saturation gives grey whatever the hue. Lightness 0.5 scales to 127.5 and comes out as
    // 0x80, so halves round up.
    EXPECT_EQ(hsl_to_color(0.25, 0, 0.5), 0x808080FFu);
    EXPECT_EQ(hsl_to_color(0, 0, 0), 0x000000FFu);
    // Full lightness is white whatever the hue and saturation.
    EXPECT_EQ(hsl_to_color(0.5, 0.3, 1.0), 0xFFFFFFFFu);
    // Every segment of the hue ramp, with lightness on both sides of 0.5.
    EXPECT_EQ(hsl_to_color(0.6, 0.5, 0.4), 0x335C99FFu);
    EXPECT_EQ(hsl_to_color(0.1, 0.45, 0.25), 0x5C4523FFu);
    EXPECT_EQ(hsl_to_color(0.95, 0.3, 0.8), 0xDBBDC6FFu);
    EXPECT_EQ(hsl_to_color(0.75, 0.2, 0.6), 0x9985ADFFu);
    EXPECT_EQ(hsl_to_color(0.0, 0.45, 0.3), 0x6F2A2AFFu);
    EXPECT_EQ(hsl_to_color(0.5, 1.0, 0.5), 0x00FFFFFFu);
}

struct MatchCase {
    uint32_t screen, pixel, shadow;
};

// Each case checks both outputs, and also that the shadow equals shadow_mix of the screen and the
// chosen pixel.
TEST(Colors, MatchColors) {
    const MatchCase cases[] = {
        {0xBCC7B9FFu, 0x20291DFFu, 0x939E90FFu},  // the classic screen (light)
        {0x000000FFu, 0xC7C7C7FFu, 0x343434FFu},  // dark
        {0xFFFFFFFFu, 0x4C4C4CFFu, 0xD0D0D0FFu},
        {0xF0E68CFFu, 0x413D19FFu, 0xC3BA6EFFu},
        {0x202040FFu, 0xBEBED4FFu, 0x494966FFu},
        // No lightness reaches a contrast of 8.5: fallback to black on a light
        // screen, to white on a dark one.
        {0x777777FFu, 0x000000FFu, 0x585858FFu},
        {0x3366CCFFu, 0xFFFFFFFFu, 0x688ED9FFu},
        {0xFF0000FFu, 0x000000FFu, 0xBD0000FFu},
        {0xFF00FFFFu, 0x000000FFu, 0xBD00BDFFu},
        {0x2E8B57FFu, 0x000000FFu, 0x226740FFu},
        {0x00FF00FFu, 0x183F18FFu, 0x06CD06FFu},  // green is the largest channel
        {0x8B4513FFu, 0xFFFFFFFFu, 0xA97550FFu},  // red largest, blue below green
        {0x123456FFu, 0xC8D5E1FFu, 0x415E7AFFu},
        {0xFEDCBAFFu, 0x4F361EFFu, 0xD1B191FFu},
        {0xC0C0C0FFu, 0x242424FFu, 0x979797FFu},
        {0x010203FFu, 0xB6C7D8FFu, 0x30353AFFu},
        {0x767676FFu, 0x000000FFu, 0x575757FFu},
    };
    for (const MatchCase& c : cases) {
        // Zeroed so that an output match_colors failed to write would show as a mismatch.
        uint32_t pixel = 0, shadow = 0;
        match_colors(c.screen, &pixel, &shadow);
        EXPECT_EQ(pixel, c.pixel) << std::hex << c.screen;
        EXPECT_EQ(shadow, c.shadow) << std::hex << c.screen;
        EXPECT_EQ(shadow, shadow_mix(c.screen, pixel));
    }
}

// lightness is the HSL L of a colour, (max + min) / 2 scaled to 0..1. The bounds allow one 1/255
// step of rounding.
TEST(Colors, MatchedPixelIsDarkOnALightScreenAndLightOnADarkOne) {
    uint32_t pixel, shadow;
    auto lightness = [](uint32_t c) {
        int r = c >> 24, g = (c >> 16) & 0xFF, b = (c >> 8) & 0xFF;
        int mx = std::max({r, g, b}), mn = std::min({r, g, b});
        return (mx + mn) / 2.0 / 255.0;
    };
    match_colors(0xBCC7B9FFu, &pixel, &shadow);
    EXPECT_LE(lightness(pixel), 0.3 + 1.0 / 255);
    match_colors(0x000000FFu, &pixel, &shadow);
    EXPECT_GE(lightness(pixel), 0.78 - 1.0 / 255);
}

struct ParseCase {
    const char* text;
    bool ok;
    uint32_t value;
};

// Only exactly six hex digits, in either case, are accepted, with no prefix, sign or blanks. The
// value fills the top three bytes and gets an opaque alpha byte.
TEST(Colors, ParseColorHex) {
    const ParseCase cases[] = {
        {"1A2B3C", true, 0x1A2B3CFFu}, {"1a2b3c", true, 0x1A2B3CFFu},
        {"000000", true, 0x000000FFu}, {"FFFFFF", true, 0xFFFFFFFFu},
        {"1A2B3", false, 0},           {"1A2B3G", false, 0},
        {"1A2B3C4", false, 0},         {"", false, 0},
        {" 1A2B3", false, 0},          {"1A2B3 ", false, 0},
        {"0x1A2B", false, 0},          {"-1A2B3", false, 0},
    };
    for (const ParseCase& c : cases) {
        // A sentinel that no successful case produces, so any write by a failed parse would be
        // caught.
        uint32_t v = 0xDEADBEEFu;
        EXPECT_EQ(parse_color_hex(c.text, &v), c.ok) << '"' << c.text << '"';
        if (c.ok) EXPECT_EQ(v, c.value) << c.text;
        else EXPECT_EQ(v, 0xDEADBEEFu) << "failure must leave the output alone";
    }
    uint32_t v;
    // A null string is rejected.
    EXPECT_FALSE(parse_color_hex(nullptr, &v));
    // An invalid setting string yields the given fallback instead of a colour.
    EXPECT_EQ(color_from_setting("abc", COLOR_FALLBACK_BG), COLOR_FALLBACK_BG);
    EXPECT_EQ(color_from_setting("00ff00", COLOR_FALLBACK_BG), 0x00FF00FFu);
}

TEST(Colors, FormatIsSixUpperCaseDigits) {
    // Six digits plus the terminator.
    char out[7];
    format_color_hex(0x0a1b2cFFu, out);
    EXPECT_STREQ(out, "0A1B2C");
    // The alpha byte is dropped, even when it is zero.
    format_color_hex(0xFFFFFF00u, out);
    EXPECT_STREQ(out, "FFFFFF");
}

// Arguments are pixel, background, shadow. A preset matches only when all three agree, so a
// one-step change in the shadow's blue or the pixel's blue gives -1.
TEST(Colors, PresetMatching) {
    EXPECT_EQ(color_preset_index(0x111A15FFu, 0xBCC7B9FFu, 0x909A8EFFu), 0);
    EXPECT_EQ(color_preset_index(0x000000FFu, 0xFFFFFFFFu, 0xBDBDBDFFu), 1);
    EXPECT_EQ(color_preset_index(0xFFFFFFFFu, 0x000000FFu, 0x424242FFu), 2);
    // Same pixel and screen, another shadow: custom colours.
    EXPECT_EQ(color_preset_index(0x000000FFu, 0xFFFFFFFFu, 0xBDBDBEFFu), -1);
    EXPECT_EQ(color_preset_index(0x000001FFu, 0xFFFFFFFFu, 0xBDBDBDFFu), -1);
    EXPECT_EQ(COLOR_PRESETS[0].command, 1110);
    EXPECT_EQ(COLOR_PRESETS[1].command, 1108);
    EXPECT_EQ(COLOR_PRESETS[2].command, 1109);
}

TEST(Colors, ApplyColorsStoresAndSavesThem) {
    TempDir tmp{"brevel_colors"};
    ASSERT_FALSE(tmp.path.empty());
    auto fe = std::make_unique<FrontEnd>();
    // Loading from a path that does not exist fills in the defaults. Only then is the save path
    // pointed into the temp folder, so apply_colors writes there.
    settings_load(fe->settings, "/nonexistent/settings.cfg");
    snprintf(fe->settings_path, sizeof fe->settings_path, "%s/settings.cfg", tmp.path.c_str());
    const ColorPreset& light = COLOR_PRESETS[1];
    // apply_colors updates the live colours, the six-digit strings in settings and the file on
    // disk; the reload below confirms the file.
    apply_colors(*fe, light.pixel, light.background, light.shadow);
    EXPECT_EQ(fe->pixel_color, light.pixel);
    EXPECT_EQ(fe->bg_color, light.background);
    EXPECT_EQ(fe->shadow_color, light.shadow);
    EXPECT_STREQ(fe->settings.pixel_color, "000000");
    EXPECT_STREQ(fe->settings.bg_color, "FFFFFF");
    EXPECT_STREQ(fe->settings.shadow_color, "BDBDBD");
    Settings back;
    ASSERT_TRUE(settings_load(back, fe->settings_path));
    EXPECT_STREQ(back.bg_color, "FFFFFF");
    EXPECT_STREQ(back.shadow_color, "BDBDBD");
}

// Width is 256 times the scale. Height adds the second argument once, unscaled, as 512 + 19 shows
// for scale 2.
TEST(Colors, WindowSizeForScale) {
    int w, h;
    window_size_for_scale(1, 19, &w, &h);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 256 + 19);
    window_size_for_scale(2, 19, &w, &h);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 512 + 19);
}

}  // namespace
