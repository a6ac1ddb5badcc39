/*
 * Turns colour words into the LCD's palette. It derives the shadow from the screen and pixel
 * colours, picks a high-contrast pixel colour of the screen's hue by walking HSL lightness against
 * the WCAG contrast ratio, and converts colours to and from the six-digit hex text of the settings
 * record. Colour words are split into bytes by `channel` and rebuilt by `make_color` with alpha
 * 0xFF. `apply_colors` writes back: the front end's live colours, their settings text and the
 * settings file, in one call.
 */
#include "frontend/screen.h"

#include <cmath>
#include <cstdio>

#include "frontend/frontend.h"
#include "frontend/settings.h"
#include "machine/hex.h"

// color_preset_index does not read a preset's shadow field; it recomputes shadow_mix(background,
// pixel) instead.
const ColorPreset COLOR_PRESETS[COLOR_PRESET_COUNT] = {
    {1110, "&Classic (LCD-style)", LCD_COLORS_CLASSIC.pixel, LCD_COLORS_CLASSIC.background,
     LCD_COLORS_CLASSIC.shadow},
    {1108, "&Light (black on white)", LCD_COLORS_LIGHT.pixel, LCD_COLORS_LIGHT.background,
     LCD_COLORS_LIGHT.shadow},
    {1109, "&Dark (white on black)", LCD_COLORS_DARK.pixel, LCD_COLORS_DARK.background,
     LCD_COLORS_DARK.shadow},
};

namespace {

int channel(uint32_t color, int shift) { return static_cast<int>((color >> shift) & 0xFF); }

// Callers add 0.5 before the call, so the truncation rounds: 143.54 + 0.5 becomes 144.
int clamp_byte(double value) {
    // Truncation, then the clamp (a NaN cannot occur for finite inputs).
    if (!(value > 0.0)) return 0;
    if (value >= 255.0) return 255;
    return static_cast<int>(value);
}

uint32_t make_color(int r, int g, int b) {
    return (static_cast<uint32_t>(r) << 24) | (static_cast<uint32_t>(g) << 16) |
           (static_cast<uint32_t>(b) << 8) | 0xFFu;
}

}  // namespace

uint32_t shadow_mix(uint32_t screen, uint32_t pixel) {
    int out[3];
    for (int i = 0; i < 3; i++) {
        int shift = 24 - 8 * i;
        double s = channel(screen, shift);
        double p = channel(pixel, shift);
        // With the default colours, screen 0xBCC7B9 and pixel 0x111A15: red gives (17 − 188) ×
        // 0.26 + 188 = 143.54, which rounds to 144. Green gives 154.02, so 154, and blue 142.36,
        // so 142. The shadow is 0x909A8EFF, the fallback shadow and the settings default.
        out[i] = clamp_byte(((p - s) * 0.26 + s) / 255.0 * 255.0 + 0.5);
    }
    return make_color(out[0], out[1], out[2]);
}

namespace {

double linear_channel(int value) {
    double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

double relative_luminance(uint32_t color) {
    return 0.2126 * linear_channel(channel(color, 24)) +
           0.7152 * linear_channel(channel(color, 16)) + 0.0722 * linear_channel(channel(color, 8));
}

namespace {

// Both luminances already carry the +0.05 of the contrast formula.
double contrast(double a, double b) { return a > b ? a / b : b / a; }

// One channel of the HSL-to-RGB conversion. t is the hue shifted by ±1/3 and wrapped once into [0,
// 1]; the result ramps between p and q.
double hue_channel(double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6.0) return p + (q - p) * 6 * t;
    if (t < 1.0 / 2.0) return q;
    if (t < 2.0 / 3.0) return p + (q - p) * (2.0 / 3.0 - t) * 6;
    return p;
}

}  // namespace

uint32_t hsl_to_color(double hue, double saturation, double lightness) {
    double r, g, b;
    if (saturation <= 0) {
        r = g = b = lightness;
    } else {
        double q = lightness < 0.5 ? lightness * (1 + saturation)
                                   : lightness + saturation - lightness * saturation;
        double p = 2 * lightness - q;
        r = hue_channel(p, q, hue + 1.0 / 3.0);
        g = hue_channel(p, q, hue);
        b = hue_channel(p, q, hue - 1.0 / 3.0);
    }
    return make_color(clamp_byte(r * 255 + 0.5), clamp_byte(g * 255 + 0.5),
                      clamp_byte(b * 255 + 0.5));
}

// A light screen (more contrast with black than with white) gets a dark pixel colour, and a dark
// screen a light one. Hue and adjusted saturation are kept. Lightness is walked away from the
// screen's in steps of 0.005, up to 200 steps, until the contrast ratio reaches 8.5. If the walk
// leaves [0, 1] first, t keeps 0 or 1. final_l then holds light results at 0.3 or below and dark
// results at 0.78 or above.
void match_colors(uint32_t screen, uint32_t* pixel, uint32_t* shadow) {
    double ls = relative_luminance(screen) + 0.05;
    double with_black = contrast(ls, relative_luminance(0x000000FFu) + 0.05);
    double with_white = contrast(ls, relative_luminance(0xFFFFFFFFu) + 0.05);
    bool light = with_black >= with_white;

    double r = channel(screen, 24) / 255.0;
    double g = channel(screen, 16) / 255.0;
    double b = channel(screen, 8) / 255.0;
    double mx = std::fmax(r, std::fmax(g, b));
    double mn = std::fmin(r, std::fmin(g, b));
    double d = mx - mn;
    double l = (mx + mn) * 0.5;
    double h = 0, sat = 0;
    // For a grey screen d is 0, so hue and saturation stay 0 and the pixel colour comes out grey
    // too.
    if (d > 0) {
        sat = d / (1 - std::fabs(2 * l - 1));
        if (mx == r) {
            h = (g - b) / d;
            if (h < 0) h += 6;
        } else if (mx == g) {
            h = (b - r) / d + 2;
        } else {
            h = (r - g) / d + 4;
        }
        h /= 6;
    }

    // A light screen's pixel gets 1.5 times the screen's saturation, capped at 0.45. A dark
    // screen's gets 0.6 times, capped at 0.3.
    double pixel_sat = light ? std::fmin(0.45, sat * 1.5) : std::fmin(0.3, sat * 0.6);
    double step = light ? -0.005 : 0.005;
    double t = light ? 0.0 : 1.0;
    for (int i = 0; i <= 200; i++) {
        double v = l + i * step;
        if (v < 0 || v > 1) break;
        double lc = relative_luminance(hsl_to_color(h, pixel_sat, v)) + 0.05;
        if (contrast(lc, ls) >= 8.5) {
            t = v;
            break;
        }
    }
    double final_l = light ? std::fmin(0.3, t) : std::fmax(0.78, t);
    *pixel = hsl_to_color(h, pixel_sat, final_l);
    *shadow = shadow_mix(screen, *pixel);
}

// "BCC7B9" gives 0xBCC7B9FF: the 24-bit value moves up a byte and 0xFF fills the alpha byte.
bool parse_color_hex(const char* text, uint32_t* color) {
    uint32_t value = 0;
    if (!hex_parse(text, 6, value)) return false;
    *color = (value << 8) | 0xFFu;
    return true;
}

void format_color_hex(uint32_t color, char out[7]) {
    snprintf(out, 7, "%02X%02X%02X", channel(color, 24), channel(color, 16), channel(color, 8));
}

uint32_t color_from_setting(const char* text, uint32_t fallback) {
    uint32_t color;
    return parse_color_hex(text, &color) ? color : fallback;
}

// The shadow is compared as derived from the candidate's background and pixel. Colours that match
// a preset but carry another shadow therefore count as custom.
int color_preset_index(uint32_t pixel, uint32_t background, uint32_t shadow) {
    for (int i = 0; i < COLOR_PRESET_COUNT; i++) {
        const ColorPreset& p = COLOR_PRESETS[i];
        if (p.pixel == pixel && p.background == background &&
            shadow_mix(background, pixel) == shadow)
            return i;
    }
    return -1;
}

void colors_to_settings(Settings& settings, uint32_t pixel, uint32_t background, uint32_t shadow) {
    format_color_hex(pixel, settings.pixel_color);
    format_color_hex(background, settings.bg_color);
    format_color_hex(shadow, settings.shadow_color);
}

// When the save fails, settings_save prints its notice, and the colours stay set in the front end
// and its record.
void apply_colors(FrontEnd& fe, uint32_t pixel, uint32_t background, uint32_t shadow) {
    fe.pixel_color = pixel;
    fe.bg_color = background;
    fe.shadow_color = shadow;
    colors_to_settings(fe.settings, pixel, background, shadow);
    settings_save(fe.settings, fe.settings_path);
}

// Scale 2 with a 20-pixel menu bar gives 512 wide and 512 + 20 = 532 high.
void window_size_for_scale(int scale, int menu_bar_height, int* width, int* height) {
    *width = SCREEN_SCALE_PIXELS * scale;
    *height = SCREEN_SCALE_PIXELS * scale + menu_bar_height;
}
