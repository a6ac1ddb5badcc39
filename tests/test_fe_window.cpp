// The main window on SDL's dummy video driver: the menu bar above a picture
// area of 256 × 256 (512 × 512 at double size), and the title it is given.
#include <gtest/gtest.h>

#include <SDL.h>

#include <memory>

#include "frontend/commands.h"
#include "frontend/frontend.h"
#include "frontend/window.h"
#include "imgui.h"

namespace {

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
        fe = std::make_unique<FrontEnd>();
        ir_link_init(fe->ir_link, IR_TRANSPORT_PIPE);
        fe->run_control.speed_index = SPEED_NORMAL;
        ASSERT_TRUE(window_create(*fe));
    }
    void TearDown() override {
        if (fe) window_destroy(*fe);
        SDL_Quit();
    }
    void expect_picture(int size) {
        int x, y, w, h;
        window_picture_rect(*fe, &x, &y, &w, &h);
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, fe->ui.menu_bar_height);
        EXPECT_EQ(w, size);
        EXPECT_EQ(h, size);
    }
    std::unique_ptr<FrontEnd> fe;
};

TEST_F(MainWindow, MenuBarSitsAboveA256PixelPicture) {
    // The bar is one line of the menu font (13 pixels) with its padding: a
    // bar measured before the font had a size came out 6 pixels high and
    // covered the picture's top rows.
    ImGui::SetCurrentContext(fe->ui.imgui);
    EXPECT_GE(fe->ui.menu_bar_height, 13);
    EXPECT_EQ(fe->ui.menu_bar_height, 13 + static_cast<int>(2 * ImGui::GetStyle().FramePadding.y));
    int w, h;
    SDL_GetWindowSize(fe->window, &w, &h);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 256 + fe->ui.menu_bar_height);
    expect_picture(256);
    EXPECT_STREQ(SDL_GetWindowTitle(fe->window), "Brevel");
}

TEST_F(MainWindow, WindowSizeCommandsAndTitle) {
    ASSERT_TRUE(fe->ui.menu.entries);
    on_menu_command(*fe, 1107);
    expect_picture(512);
    on_menu_command(*fe, 1106);
    expect_picture(256);

    on_menu_command(*fe, 1151);
    EXPECT_STREQ(SDL_GetWindowTitle(fe->window), "Brevel - Paused");
    on_menu_command(*fe, 1157);
    EXPECT_STREQ(SDL_GetWindowTitle(fe->window), "Brevel - Paused - 200%");
}

// A driver that draws nowhere (SDL's fallback when no display answers)
// shows nothing unless it was asked for by name.
TEST(WindowDriver, OnlyARequestedInvisibleDriverCounts) {
    struct {
        const char* driver;
        const char* requested;
        bool shows;
    } cases[] = {
        {"x11", nullptr, true},         {"wayland", "x11", true},
        {"offscreen", nullptr, false},  {"dummy", nullptr, false},
        {"offscreen", "x11", false},    {"dummy", "", false},
        {"dummy", "dummy", true},       {"offscreen", "OFFSCREEN", true},
        {nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_driver_shows(c.driver, c.requested), c.shows)
            << (c.driver ? c.driver : "(none)") << " / " << (c.requested ? c.requested : "(unset)");
    }
}

}  // namespace
