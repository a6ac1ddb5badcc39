// The picture's place in the window, the first window's size, the menu
// font's size on dense displays, and screenshots.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "frontend/commands.h"
#include "frontend/display.h"
#include "frontend/frontend.h"
#include "frontend/screen.h"
#include "frontend/settings.h"
#include "frontend/window.h"
#include "machine/lcd_picture.h"
#include "machine/machine.h"
#include "machine_fixture.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each case traces picture_fit: the scale is the largest whole number of steps of 32 that fits the
// shorter side, never below 1, and the square is centred by integer halving. For 700×381, 381 / 32
// = 11, so the size is 352, x = (700 − 352) / 2 = 174 and y = (381 − 352) / 2 = 14. Offsets turn
// negative when the area is under 32, as in 10×5, where (5 − 32) / 2 truncates to −13.
TEST(PictureFit, LargestWholeScaleSquareAndCentred) {
    const struct {
        int w, h;
        PictureFit want;
    } cases[] = {
        {256, 256, {0, 0, 256, 8}},      // the Part's 1x window: unchanged
        {512, 512, {0, 0, 512, 16}},     // 2x
        {700, 381, {174, 14, 352, 11}},  // wide: bands left and right
        {300, 700, {6, 206, 288, 9}},    // tall: bands above and below
        {1024, 749, {144, 6, 736, 23}},  // 1024 × 768 fullscreen below a 19-pixel bar
        {1920, 1061, {432, 2, 1056, 33}},
        {287, 287, {15, 15, 256, 8}},  // one pixel short of 9 stays at 8, centred
        {63, 63, {15, 15, 32, 1}},
        {10, 5, {-11, -13, 32, 1}},  // smaller than the LCD: at least one pixel each
        {0, 0, {-16, -16, 32, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        PictureFit f = picture_fit(c.w, c.h);
        EXPECT_EQ(f.x, c.want.x);
        EXPECT_EQ(f.y, c.want.y);
        EXPECT_EQ(f.size, c.want.size);
        EXPECT_EQ(f.scale, c.want.scale);
        // Checked for every case: the square is exactly 32 steps of the scale, so the LCD's 32
        // pixels fill it with no remainder.
        EXPECT_EQ(f.size, 32 * f.scale);
    }
}

// The 1x window is 256 pixels, and the menu bar is added to its height. The result must stay
// within two thirds of the screen height. For 1280×800 at scale 2, 512 + 19 = 531 ≤ 533. A
// 768-high screen allows only 512, so it falls back to 1. The result is capped at 8, and a zero or
// negative screen size gives 1.
TEST(InitialWindowScale, LargestThatTakesTwoThirdsOfTheUsableHeight) {
    const struct {
        int w, h, bar, want;
    } cases[] = {
        {1024, 768, 19, 1},                        // 531 would be 69 % of 768
        {1280, 800, 19, 2},                        // 531 ≤ 533
        {1920, 1050, 19, 2},                       // 1080p less a panel: 787 is 75 %
        {1920, 1200, 19, 3},                       // 787 ≤ 800
        {2560, 1400, 19, 3}, {3840, 2120, 19, 5},  // 4K: 1299 ≤ 1413
        {7680, 4320, 19, 8},                       // never more than 8
        {600, 2000, 19, 2},                        // the width counts too
        {0, 0, 19, 1},                             // not measured: the Part's 1x
        {-1, 1080, 19, 1},
    };
    // The width limits too: at 600 wide, scale 3 would need 768 pixels, so 2 comes back.
    for (const auto& c : cases)
        EXPECT_EQ(initial_window_scale(c.w, c.h, c.bar), c.want) << c.w << "x" << c.h;
}

// The scale moves in quarters from 1.0 at 96 DPI and stays between 1.0 and 4.0. It is not plain
// truncation of DPI / 96, since 143 already gives 1.5. Nor is it plain rounding to the nearest
// quarter, since 116 stays at 1.0.
TEST(UiScale, QuarterStepsFromTheDesktopDpi) {
    const struct {
        float dpi, want;
    } cases[] = {
        {96, 1.0f},  {116, 1.0f},  {120, 1.25f}, {144, 1.5f}, {192, 2.0f}, {143, 1.5f},
        {288, 3.0f}, {1000, 4.0f}, {72, 1.0f},   {0, 1.0f},   {-5, 1.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(ui_scale_for_dpi(c.dpi), c.want) << c.dpi;
}

// The fixed time makes the names predictable. The card file's stem is followed by the date and
// time as YYYYMMDD_HHMMSS, and "_n" is appended only when n is above 1.
TEST(ScreenshotName, CardStemAndTimeAndNumber) {
    LocalDateTime t{2026, 3, 7, 9, 5, 2, 1};
    const struct {
        const char* card;
        int n;
        const char* want;
    } cases[] = {
        {"/home/u/cards/game.mcd", 1, "game_20260307_090502.png"},
        {"/home/u/cards/game.mcd", 2, "game_20260307_090502_2.png"},
        {"/home/u/cards/game.mcd", 13, "game_20260307_090502_13.png"},
        {"my.card.gme", 1, "my.card_20260307_090502.png"},  // the last extension only
        {"/x/.hidden", 1, ".hidden_20260307_090502.png"},   // a leading dot is the name
        {"/x/noext", 1, "noext_20260307_090502.png"},
        {"", 1, "brevel_20260307_090502.png"},  // no card loaded
        {nullptr, 1, "brevel_20260307_090502.png"},
    };
    // An empty or null card path falls back to the stem "brevel".
    for (const auto& c : cases) {
        char out[256];
        ASSERT_TRUE(screenshot_name(out, sizeof out, c.card, t, c.n));
        EXPECT_STREQ(out, c.want);
    }
    // A 10-byte buffer cannot hold the 24-character name. The call fails and leaves an empty
    // string rather than a cut-off name.
    char small[10];
    EXPECT_FALSE(screenshot_name(small, sizeof small, "game.mcd", t, 1));
    EXPECT_STREQ(small, "");
}

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A window_scale of 0 means none was chosen, and settings_save leaves such a value out of the file
// entirely.
TEST(WindowScaleSetting, ReadWrittenOnlyOnceChosen) {
    TempDir dir("brevel_display");
    ASSERT_FALSE(dir.path.empty());
    std::string path = dir.path + "/settings.cfg";
    Settings s;
    settings_load(s, path.c_str());
    EXPECT_EQ(s.window_scale, 0);
    ASSERT_TRUE(settings_save(s, path.c_str()));
    EXPECT_EQ(read_file(path).find("window_scale"), std::string::npos);

    const struct {
        const char* line;
        int want;
    } cases[] = {{"window_scale=5\n", 5}, {"window_scale=1\n", 1}, {"window_scale=8\n", 8},
                 {"window_scale=9\n", 0}, {"window_scale=0\n", 0}, {"window_scale=x\n", 0}};
    // Values 1 to 8 are kept. 9, 0 and a non-number all load as 0, and the other key in the file
    // still loads, so one bad value does not stop the rest.
    for (const auto& c : cases) {
        { std::ofstream(path) << "master_volume=40\n" << c.line; }
        // The temporary stream above is destroyed at the end of its statement, so the file is
        // flushed and closed before settings_load opens it.
        Settings r;
        ASSERT_TRUE(settings_load(r, path.c_str()));
        EXPECT_EQ(r.window_scale, c.want) << c.line;
        EXPECT_EQ(r.master_volume, 40);
    }
    s.window_scale = 3;
    ASSERT_TRUE(settings_save(s, path.c_str()));
    // The newlines on both sides make the search match a whole line, not a longer key ending in
    // window_scale or a value starting with 3.
    EXPECT_NE(read_file(path).find("\nwindow_scale=3\n"), std::string::npos);
}

// A screenshot without a window: the picture at the default 8 pixels per LCD
// pixel, into a folder that does not exist yet, never over another file.
TEST(Screenshot, WritesThePngOfTheLcdUnderFreshNames) {
    TempDir dir("brevel_display");
    ASSERT_FALSE(dir.path.empty());
    auto fe = std::make_unique<FrontEnd>();
    MachinePtr machine{machine_create()};
    ASSERT_NE(machine, nullptr);
    fe->machine = machine.get();
    fe->pixel_color = 0x102030FFu;
    fe->bg_color = 0xE0D0C0FFu;
    // The card path only supplies the "tetris" stem for the names; nothing here loads a card from
    // it.
    snprintf(fe->card_path, sizeof fe->card_path, "/cards/tetris.mcd");
    // Neither Pictures nor Brevel exists yet, so save_screenshot has to create both levels.
    std::string shots = dir.path + "/Pictures/Brevel";
    snprintf(fe->paths.screenshots_dir, sizeof fe->paths.screenshots_dir, "%s", shots.c_str());

    char first[1024], second[1024];
    // Two calls in a row must get different names, since the second may not write over the first.
    // Both land directly in the folder and start with the card's stem.
    ASSERT_TRUE(save_screenshot(*fe, first, sizeof first));
    ASSERT_TRUE(save_screenshot(*fe, second, sizeof second));
    EXPECT_STRNE(first, second);
    for (const char* p : {first, second}) {
        std::string name = fs::path(p).filename().string();
        EXPECT_EQ(fs::path(p).parent_path().string(), shots);
        EXPECT_EQ(name.rfind("tetris_", 0), 0u) << name;
    }

    // The expected PNG is built separately: the 32 × 32 LCD is rendered with the same colours,
    // then encoded at 8 pixels per LCD pixel, the default when there is no window. Both files must
    // match it byte for byte.
    uint32_t frame[32 * 32];
    render_lcd(machine_display_image(*fe->machine), fe->pixel_color, fe->bg_color, false, 0, frame);
    std::vector<uint8_t> png;
    ASSERT_TRUE(lcd_picture_png(frame, 8, png));
    EXPECT_EQ(read_file(first), std::string(png.begin(), png.end()));
    EXPECT_EQ(read_file(second), std::string(png.begin(), png.end()));
}

// A regular file named "file" sits where a folder would have to be, so file/sub cannot be created.
// save_screenshot returns false and empties the path.
TEST(Screenshot, AFolderThatCannotBeMadeIsReported) {
    TempDir dir("brevel_display");
    ASSERT_FALSE(dir.path.empty());
    std::string blocker = dir.path + "/file";
    { std::ofstream(blocker) << "x"; }
    auto fe = std::make_unique<FrontEnd>();
    MachinePtr machine{machine_create()};
    ASSERT_NE(machine, nullptr);
    fe->machine = machine.get();
    snprintf(fe->paths.screenshots_dir, sizeof fe->paths.screenshots_dir, "%s/sub",
             blocker.c_str());
    char path[1024];
    EXPECT_FALSE(save_screenshot(*fe, path, sizeof path));
    EXPECT_STREQ(path, "");
}

// The window on SDL's dummy driver: the picture follows the window's size in
// whole steps, and a size chosen in the menu is remembered.
class DisplayWindow : public ::testing::Test {
protected:
    // Without a video driver the test is skipped, not failed. fe then stays null, which TearDown
    // checks before destroying a window.
    void SetUp() override {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
        ASSERT_FALSE(dir.path.empty());
        fe = std::make_unique<FrontEnd>();
        ir_link_init(fe->ir_link, IR_TRANSPORT_PIPE);
        fe->run_control.speed_index = SPEED_NORMAL;
        // Settings go to the temporary folder, so a scale chosen in the menu is saved there and
        // can be read back by the test.
        snprintf(fe->settings_path, sizeof fe->settings_path, "%s/settings.cfg", dir.path.c_str());
        ASSERT_TRUE(window_create(*fe));
    }
    void TearDown() override {
        if (fe) window_destroy(*fe);
        SDL_Quit();
    }
    TempDir dir{"brevel_display"};
    std::unique_ptr<FrontEnd> fe;
};

// The window height is 400 plus the menu bar, leaving a 700 × 400 area. 400 / 32 = 12, so the size
// is 384, x = 158 and y = bar + 8.
TEST_F(DisplayWindow, ResizedWindowKeepsAWholeScaleSquare) {
    int bar = fe->ui.menu_bar_height;
    SDL_SetWindowSize(fe->window, 700, 400 + bar);
    int x, y, w, h;
    window_picture_rect(*fe, &x, &y, &w, &h);
    EXPECT_EQ(w, 384);  // 12 per LCD pixel: 400 / 32 = 12.5
    EXPECT_EQ(h, 384);
    EXPECT_EQ(x, (700 - 384) / 2);
    EXPECT_EQ(y, bar + 8);
    // window_picture_scale counts pixels per LCD pixel, the 12 from the fit above.
    EXPECT_EQ(window_picture_scale(*fe), 12);
}

// Scale 3 makes the window 768 wide, three times the 256-pixel 1x window. The picture fills the
// width at x = 0 with 3 × 8 = 24 pixels per LCD pixel, and the choice is saved to the settings
// file at once.
TEST_F(DisplayWindow, ChosenScaleIsAppliedAndRemembered) {
    on_menu_command(*fe, CMD_SCALE_3X);
    int x, y, w, h;
    window_picture_rect(*fe, &x, &y, &w, &h);
    EXPECT_EQ(w, 768);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(window_picture_scale(*fe), 24);
    EXPECT_EQ(fe->settings.window_scale, 3);
    Settings saved;
    ASSERT_TRUE(settings_load(saved, fe->settings_path));
    EXPECT_EQ(saved.window_scale, 3);

    on_menu_command(*fe, CMD_SCALE_1X);
    window_picture_rect(*fe, &x, &y, &w, &h);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(fe->settings.window_scale, 1);
}

// window_create sizes the new window from the remembered scale 2, which gives a 512-pixel picture.
TEST_F(DisplayWindow, RemeberedScaleSizesTheNextWindow) {
    window_destroy(*fe);
    fe->settings.window_scale = 2;
    ASSERT_TRUE(window_create(*fe));
    int x, y, w, h;
    window_picture_rect(*fe, &x, &y, &w, &h);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 512);
}

// Program keys must not clash with any default key binding. Such keys map to 0, meaning no program
// command.
TEST(ProgramKeys, FullscreenAndScreenshotKeys) {
    EXPECT_EQ(window_program_key_command(SDL_SCANCODE_F11), CMD_FULLSCREEN);
    EXPECT_EQ(window_program_key_command(SDL_SCANCODE_F6), CMD_SAVE_SCREENSHOT);
    EXPECT_EQ(window_program_key_command(SDL_SCANCODE_PRINTSCREEN), CMD_SAVE_SCREENSHOT);
    // None of the default bindings' keys.
    for (int i = 0; i < SETTINGS_KEY_COUNT; i++)
        EXPECT_EQ(window_program_key_command(SETTINGS_KEYS[i].default_scancode), 0)
            << SETTINGS_KEYS[i].name;
}

}  // namespace
