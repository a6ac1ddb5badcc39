/*
 * Fits the 32 × 32 LCD picture into an area and into a first window, picks a menu-font factor from
 * the desktop's DPI, and writes PNG screenshots. picture_fit, initial_window_scale and
 * ui_scale_for_dpi are pure arithmetic on sizes. save_screenshot renders the machine's current
 * display image in the FrontEnd's colours and encodes it at the window's scale, capped at
 * LCD_PICTURE_MAX_SCALE. It then asks screenshot_name for names with a rising counter until
 * platform_create_new_file makes a file that did not exist. Each failure is reported on the
 * console and answered with false.
 */
#include "frontend/display.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "frontend/frontend.h"
#include "frontend/paths.h"
#include "frontend/screen.h"
#include "frontend/window.h"
#include "machine/console.h"
#include "machine/lcd_picture.h"
#include "machine/machine.h"

// The shorter side decides, so the picture stays square, and integer division rounds down to a
// whole scale. For a 700 × 500 area and a width of 32: side 500, scale 15, size 480, corner (110,
// 10). An area narrower than one LCD width still gets scale 1, and its corner offsets then come
// out negative.
PictureFit picture_fit(int area_w, int area_h) {
    int side = area_w < area_h ? area_w : area_h;
    int scale = side / LCD_PICTURE_WIDTH;
    if (scale < 1) scale = 1;
    int size = scale * LCD_PICTURE_WIDTH;
    // Centred; an odd leftover puts the extra pixel below and to the right.
    return PictureFit{(area_w - size) / 2, (area_h - size) / 2, size, scale};
}

// Every scale from the smallest up is tried, and the last one that fits is kept. When none fits,
// WINDOW_SCALE_MIN stays.
int initial_window_scale(int usable_w, int usable_h, int menu_bar_height) {
    if (usable_w <= 0 || usable_h <= 0) return WINDOW_SCALE_MIN;
    int best = WINDOW_SCALE_MIN;
    for (int n = WINDOW_SCALE_MIN; n <= WINDOW_SCALE_MAX; n++) {
        int w, h;
        window_size_for_scale(n, menu_bar_height, &w, &h);
        // 64-bit: h · 3 ≤ usable_h · 2 is "at most two thirds".
        if (w <= usable_w && int64_t(h) * 3 <= int64_t(usable_h) * 2) best = n;
    }
    return best;
}

float ui_scale_for_dpi(float dpi) {
    // The negated comparison also catches NaN, which fails every comparison.
    if (!(dpi > 0.0f) || !std::isfinite(dpi)) return 1.0f;
    // Down to the quarter below (a 110 dpi monitor keeps the usual size),
    // with room for a DPI reported a little under its step (143 for 144).
    float quarters = std::floor(dpi / 96.0f * 4.0f + 0.05f);
    // For 144 dpi, 144 / 96 × 4 = 6, so the scale is 1.5. For 143 dpi, 5.958 + 0.05 = 6.008, which
    // still floors to 6.
    float scale = quarters / 4.0f;
    if (scale < 1.0f) scale = 1.0f;
    if (scale > 4.0f) scale = 4.0f;
    return scale;
}

bool screenshot_name(char* out, size_t size, const char* card_path, const LocalDateTime& t, int n) {
    if (size == 0) return false;
    // Emptied first, so a false return from the length check leaves an empty string.
    out[0] = '\0';
    // The card's file name without its folder and without its last extension.
    const char* base = card_path ? card_path : "";
    const char* slash = strrchr(base, '/');
    if (slash) base = slash + 1;
    size_t stem = strlen(base);
    const char* dot = strrchr(base, '.');
    // A dot in first place, as in ".card", stays part of the stem. An empty stem (no card, or a
    // path ending in '/') takes the default name instead.
    if (dot && dot != base) stem = static_cast<size_t>(dot - base);
    std::string name = stem ? std::string(base, stem) : std::string("brevel");
    char stamp[64];
    snprintf(stamp, sizeof stamp, "_%04d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour,
             t.minute, t.second);
    name += stamp;
    if (n >= 2) name += "_" + std::to_string(n);
    name += ".png";
    // The terminating zero needs room too, hence >=. Nothing is copied unless the whole name fits.
    if (name.size() >= size) return false;
    memcpy(out, name.c_str(), name.size() + 1);
    return true;
}

bool save_screenshot(FrontEnd& fe, char* out_path, size_t out_size) {
    // Emptied up front, so no failure leaves an old path for the caller.
    if (out_path && out_size) out_path[0] = '\0';
    if (!fe.machine) return false;
    // One 32-bit colour per LCD pixel, on the stack.
    uint32_t frame[LCD_PICTURE_WIDTH * LCD_PICTURE_HEIGHT];
    render_lcd(machine_display_image(*fe.machine), fe.pixel_color, fe.bg_color, fe.show_shadows,
               fe.shadow_color, frame);
    int scale = window_picture_scale(fe);
    if (scale > LCD_PICTURE_MAX_SCALE) scale = LCD_PICTURE_MAX_SCALE;
    std::vector<uint8_t> png;
    if (!lcd_picture_png(frame, scale, png)) {
        console_print("tolvik: couldn't encode the screenshot\n");
        return false;
    }

    const char* dir = fe.paths.screenshots_dir;
    if (!paths_ensure_dir(dir)) return false;  // the notice says which folder and why
    LocalDateTime now = platform_local_time();
    // A fresh name: a screenshot never replaces a file, not even one of the
    // same second.
    for (int n = 1; n <= 1000; n++) {
        char name[PATHS_SIZE], path[PATHS_SIZE];
        if (!screenshot_name(name, sizeof name, fe.card_path, now, n) ||
            !paths_join(path, sizeof path, dir, name)) {
            console_print("tolvik: couldn't save a screenshot: the path is too long\n");
            return false;
        }
        FILE* f = nullptr;
        std::string error;
        FileCreateResult created = platform_create_new_file(path, f, &error);
        // Only Exists moves on to the next name; any other failure ends the attempt.
        if (created == FileCreateResult::Exists) continue;
        if (created != FileCreateResult::Ok) {
            console_print("tolvik: couldn't save a screenshot to %s: %s\n", path, error.c_str());
            return false;
        }
        bool ok = fwrite(png.data(), 1, png.size(), f) == png.size() && fflush(f) == 0;
        // errno is read right after the failed write or flush, before fclose can change it. A
        // close failure only counts when the write went well, so the first error is the one
        // reported.
        int err = ok ? 0 : errno;
        if (fclose(f) != 0 && ok) {
            ok = false;
            err = errno;
        }
        if (!ok) {
            unlink(path);  // ours, just made: no half picture stays behind
            console_print("tolvik: couldn't save a screenshot to %s: %s\n", path,
                          platform_errno_text(err).c_str());
            return false;
        }
        console_print("tolvik: saved a screenshot to %s\n", path);
        if (out_path && out_size) snprintf(out_path, out_size, "%s", path);
        return true;
    }
    // An empty folder setting is the working directory, printed as ".".
    console_print("tolvik: couldn't save a screenshot: too many in %s this second\n",
                  dir[0] ? dir : ".");
    return false;
}
