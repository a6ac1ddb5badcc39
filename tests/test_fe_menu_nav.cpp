// The menu bar from the keyboard and the mouse: access keys, F10, arrows,
// Enter and Esc; where the menus are placed in a small window; a release
// that chooses an item only after its press; the key names beside items;
// and the main window handing keys to the menus instead of the hotkeys.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/menu_nav.h"
#include "frontend/window.h"
#include "resources/menu.h"

namespace {

// The menu font is 7 pixels a character and 13 high; the bar 19 high.
float fixed_width(void*, const char* text) { return 7.0f * static_cast<float>(strlen(text)); }
const MenuMetrics METRICS{fixed_width, nullptr, 13.0f, 19.0f};

class MenuNavTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(menu_bar_init(menu, MENU_MAIN, MENU_MAIN_COUNT));
        menu_close(menu);
    }
    MenuResult key(MenuKey k, char ch = 0, bool alt = false) {
        return menu_key(menu, MenuKeyPress{k, ch, alt});
    }
    // The text of the highlighted position of the deepest open menu.
    std::string hot() const {
        if (menu.nav.depth == 0) return "(closed)";
        int e = menu.nav.hot[menu.nav.depth - 1];
        return e < 0 ? "(none)" : MENU_MAIN[e].text;
    }
    std::string open_menu(int level) const { return MENU_MAIN[menu.nav.popup[level]].text; }
    MenuLayout layout(float w, float h) {
        MenuLayout l;
        menu_layout(menu, METRICS, nullptr, w, h, l);
        return l;
    }
    // The centre of the row of `command`'s item, or of submenu `text`, in level `level`.
    static bool centre_of(const MenuLayout& l, int level, int entry, float* x, float* y) {
        const MenuLevelLayout& lv = l.level[level];
        for (int i = 0; i < lv.rows; i++) {
            if (lv.entry[i] != entry) continue;
            *x = lv.row[i].x + lv.row[i].w / 2;
            *y = lv.row[i].y + lv.row[i].h / 2;
            return true;
        }
        return false;
    }
    int entry_of(const char* text) const {
        for (int i = 0; i < MENU_MAIN_COUNT; i++)
            if (MENU_MAIN[i].text && strcmp(MENU_MAIN[i].text, text) == 0) return i;
        return -1;
    }
    MenuBar menu;
};

TEST_F(MenuNavTest, AccessKeys) {
    EXPECT_EQ(menu_access_key("&File"), 'f');
    EXPECT_EQ(menu_access_key("E&xit"), 'x');
    EXPECT_EQ(menu_access_key("Slot &1"), '1');
    EXPECT_EQ(menu_access_key("Salt && &Pepper"), 'p');
    EXPECT_EQ(menu_access_key("25%"), 0);
    EXPECT_EQ(menu_access_key("trailing&"), 0);
}

TEST_F(MenuNavTest, AltWithAnAccessKeyDropsThatMenu) {
    const struct {
        char ch;
        const char* menu;
        const char* first;
    } cases[] = {
        {'f', "&File", "&Load BIOS..."},
        {'d', "&Device", "&Pause"},
        {'o', "&Options", "Edit &Hardware ID..."},
        {'h', "&Help", "&About Brevel..."},
    };
    for (const auto& c : cases) {
        menu_close(menu);
        MenuResult r = key(MenuKey::Char, c.ch, true);
        EXPECT_TRUE(r.taken) << c.ch;
        EXPECT_EQ(r.command, 0);
        ASSERT_TRUE(menu_is_open(menu)) << c.ch;
        EXPECT_EQ(open_menu(0), c.menu);
        EXPECT_EQ(hot(), c.first);
        EXPECT_TRUE(menu.nav.by_keyboard);
    }
    // No menu has Q: the key is not the menus', and nothing opens.
    menu_close(menu);
    EXPECT_FALSE(key(MenuKey::Char, 'q', true).taken);
    EXPECT_FALSE(menu_is_open(menu));
    // Without Alt a letter is not the bar's while the menus are closed.
    EXPECT_FALSE(key(MenuKey::Char, 'f').taken);
    EXPECT_FALSE(key(MenuKey::Enter).taken);
    EXPECT_FALSE(menu_is_open(menu));
}

TEST_F(MenuNavTest, F10OpensTheFirstMenuAndEscClosesLevelByLevel) {
    EXPECT_TRUE(key(MenuKey::F10).taken);
    ASSERT_TRUE(menu_is_open(menu));
    EXPECT_EQ(open_menu(0), "&File");
    EXPECT_EQ(hot(), "&Load BIOS...");
    key(MenuKey::Char, 's');  // Save State, the only S: opens it
    ASSERT_EQ(menu.nav.depth, 2);
    EXPECT_EQ(open_menu(1), "&Save State");
    EXPECT_EQ(hot(), "&Quick Slot");
    EXPECT_TRUE(key(MenuKey::Escape).taken);
    EXPECT_EQ(menu.nav.depth, 1);
    EXPECT_EQ(hot(), "&Save State");
    EXPECT_TRUE(key(MenuKey::Escape).taken);
    EXPECT_FALSE(menu_is_open(menu));
    // F10 again closes an open menu.
    key(MenuKey::F10);
    key(MenuKey::F10);
    EXPECT_FALSE(menu_is_open(menu));
}

TEST_F(MenuNavTest, ArrowsSkipSeparatorsWrapAndCrossMenus) {
    key(MenuKey::Char, 'f', true);
    // Down visits File's items and submenus in order, never a separator,
    // and wraps from the last to the first.
    int file[MENU_MAX_ENTRIES];
    int n = menu_children(menu, entry_of("&File"), file, MENU_MAX_ENTRIES);
    std::vector<std::string> expected, seen;
    for (int i = 0; i < n; i++)
        if (MENU_MAIN[file[i]].kind != MenuKind::Separator)
            expected.push_back(MENU_MAIN[file[i]].text);
    ASSERT_GT(expected.size(), 5u);
    ASSERT_LT(expected.size(), static_cast<size_t>(n));  // there are separators to skip
    EXPECT_EQ(hot(), expected[0]);
    for (size_t i = 0; i < expected.size(); i++) {
        key(MenuKey::Down);
        seen.push_back(hot());
    }
    std::rotate(expected.begin(), expected.begin() + 1, expected.end());
    EXPECT_EQ(seen, expected);
    key(MenuKey::Up);
    EXPECT_EQ(hot(), "E&xit");
    key(MenuKey::Home);
    EXPECT_EQ(hot(), "&Load BIOS...");
    // Right on a plain item moves to the next menu; Left from there back.
    key(MenuKey::Right);
    EXPECT_EQ(open_menu(0), "&Device");
    key(MenuKey::Left);
    key(MenuKey::Left);
    EXPECT_EQ(open_menu(0), "&Help");  // wraps around
    // Right on a submenu opens it; Left closes it again.
    key(MenuKey::Char, 'o', true);
    key(MenuKey::Down);
    key(MenuKey::Down);
    EXPECT_EQ(hot(), "&Sound");
    key(MenuKey::Right);
    EXPECT_EQ(menu.nav.depth, 2);
    EXPECT_EQ(hot(), "&Volume");
    key(MenuKey::Left);
    EXPECT_EQ(menu.nav.depth, 1);
    EXPECT_EQ(hot(), "&Sound");
}

TEST_F(MenuNavTest, EnterAndAccessKeysChooseItems) {
    key(MenuKey::Char, 'd', true);
    key(MenuKey::Down);  // Frame Advance
    MenuResult r = key(MenuKey::Enter);
    EXPECT_TRUE(r.taken);
    EXPECT_EQ(r.command, 1152);
    EXPECT_FALSE(menu_is_open(menu));

    // Device > IR Link > Connect Over Network... from access keys alone.
    key(MenuKey::Char, 'd', true);
    key(MenuKey::Char, 'i');
    ASSERT_EQ(menu.nav.depth, 2);
    r = key(MenuKey::Char, 'w');
    EXPECT_EQ(r.command, 1150);
    EXPECT_FALSE(menu_is_open(menu));

    // Two items share L in File: each press moves on, nothing is chosen.
    key(MenuKey::Char, 'f', true);
    r = key(MenuKey::Char, 'l');
    EXPECT_EQ(r.command, 0);
    EXPECT_EQ(hot(), "&Load State");
    key(MenuKey::Char, 'l');
    EXPECT_EQ(hot(), "&Load BIOS...");
    // A greyed item is highlighted but not chosen.
    menu_close(menu);
    menu_enable_item(menu, 1162, false);
    key(MenuKey::Char, 'f', true);
    key(MenuKey::Char, 'm');
    r = key(MenuKey::Char, 's');  // Stop Movie
    EXPECT_EQ(r.command, 0);
    EXPECT_TRUE(menu_is_open(menu));
    EXPECT_EQ(hot(), "&Stop Movie");
}

TEST_F(MenuNavTest, EveryKeyBelongsToAnOpenMenu) {
    key(MenuKey::Char, 'f', true);
    EXPECT_TRUE(key(MenuKey::Other).taken);
    EXPECT_TRUE(key(MenuKey::Char, 'q').taken);  // no Q in File: nothing happens
    EXPECT_TRUE(menu_is_open(menu));
}

// At 1x (256 pixels wide) no submenu may cover the menu it came from: the
// pointer on the item that opened it would otherwise land on a stranger.
TEST_F(MenuNavTest, SubmenusNeverCoverTheirParent) {
    for (float width : {256.0f, 512.0f}) {
        float height = width + 19.0f;
        for (int popup = 0; popup < MENU_MAIN_COUNT; popup++) {
            if (MENU_MAIN[popup].kind != MenuKind::Popup) continue;
            // The path of submenus down to this one.
            int path[MENU_MAX_DEPTH], n = 0;
            for (int p = popup; p >= 0 && n < MENU_MAX_DEPTH;) {
                path[n++] = p;
                int parent = -1;
                for (int q = p - 1; q >= 0; q--)
                    if (MENU_MAIN[q].kind == MenuKind::Popup && menu_popup_end(menu, q) > p) {
                        parent = q;
                        break;
                    }
                p = parent;
            }
            menu_close(menu);
            menu.nav.depth = n;
            for (int level = 0; level < n; level++) {
                menu.nav.popup[level] = path[n - 1 - level];
                menu.nav.hot[level] = -1;
            }
            MenuLayout l = layout(width, height);
            ASSERT_EQ(l.levels, n);
            for (int level = 0; level < n; level++) {
                const MenuRect& r = l.level[level].rect;
                EXPECT_GE(r.x, 0) << MENU_MAIN[popup].text;
                EXPECT_LE(r.x + r.w, width) << MENU_MAIN[popup].text;
                EXPECT_LE(r.y + r.h, height) << MENU_MAIN[popup].text;
                if (level == 0) continue;
                const MenuRect& p = l.level[level - 1].rect;
                auto overlaps = [](const MenuRect& a, const MenuRect& b) {
                    float ow = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
                    float oh = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
                    return ow > 4.0f && oh > 0.0f;  // edges may touch by the pixels that show depth
                };
                // The item that opened it always stays in view.
                const MenuLevelLayout& parent = l.level[level - 1];
                for (int i = 0; i < parent.rows; i++) {
                    if (parent.entry[i] == menu.nav.popup[level]) {
                        EXPECT_FALSE(overlaps(r, parent.row[i])) << MENU_MAIN[popup].text;
                    }
                }
                // Where the window has room beside or below the menu, none of
                // the menu is hidden.
                bool room =
                    p.x + p.w - 4 + r.w <= width || p.x - r.w + 4 >= 0 || p.y + p.h + r.h <= height;
                if (room) {
                    EXPECT_FALSE(overlaps(r, p))
                        << MENU_MAIN[popup].text << " covers its parent at width " << width;
                }
            }
            // With room to the right, the submenu goes there.
            if (width == 512.0f && n == 2) {
                EXPECT_GT(l.level[1].rect.x, l.level[0].rect.x) << MENU_MAIN[popup].text;
            }
        }
    }
}

TEST_F(MenuNavTest, AReleaseChoosesOnlyAfterItsPress) {
    // Device drops down from a click on its title.
    MenuLayout l = layout(256, 275);
    float tx = l.title[1].x + 5, ty = 9;
    EXPECT_TRUE(menu_mouse_down(menu, l, tx, ty).taken);
    EXPECT_EQ(open_menu(0), "&Device");
    EXPECT_EQ(menu_mouse_up(menu, l, tx, ty).command, 0);
    l = layout(256, 275);
    float x, y;
    ASSERT_TRUE(centre_of(l, 0, menu_find_item(menu, 1151), &x, &y));
    // A release over Pause whose press happened elsewhere (in a window that
    // has gone) chooses nothing.
    MenuResult r = menu_mouse_up(menu, l, x, y);
    EXPECT_TRUE(r.taken);
    EXPECT_EQ(r.command, 0);
    EXPECT_TRUE(menu_is_open(menu));
    // Press and release on it choose it.
    EXPECT_TRUE(menu_mouse_down(menu, l, x, y).taken);
    r = menu_mouse_up(menu, l, x, y);
    EXPECT_EQ(r.command, 1151);
    EXPECT_FALSE(menu_is_open(menu));
}

TEST_F(MenuNavTest, PointerOpensSubmenusAfterRestingAndAClickOutsideCloses) {
    MenuLayout l = layout(256, 275);
    menu_mouse_down(menu, l, l.title[1].x + 5, 9);
    menu_mouse_up(menu, l, l.title[1].x + 5, 9);
    l = layout(256, 275);
    float x, y;
    int ir_link = entry_of("&IR Link");
    ASSERT_TRUE(centre_of(l, 0, ir_link, &x, &y));
    menu_mouse_move(menu, l, x, y, 1000);
    EXPECT_EQ(hot(), "&IR Link");
    menu_tick(menu, 1000 + MENU_HOVER_OPEN_MS - 1);
    EXPECT_EQ(menu.nav.depth, 1);
    menu_tick(menu, 1000 + MENU_HOVER_OPEN_MS);
    ASSERT_EQ(menu.nav.depth, 2);
    EXPECT_EQ(open_menu(1), "&IR Link");
    // Passing over Pause on the way does not close it at once.
    l = layout(256, 275);
    ASSERT_TRUE(centre_of(l, 0, menu_find_item(menu, 1151), &x, &y));
    menu_mouse_move(menu, l, x, y, 2000);
    EXPECT_EQ(menu.nav.depth, 2);
    // A click outside every menu closes them and chooses nothing.
    MenuResult r = menu_mouse_down(menu, l, 128, 260);
    EXPECT_TRUE(r.taken);
    EXPECT_FALSE(menu_is_open(menu));
    EXPECT_FALSE(menu_mouse_up(menu, l, 128, 260).taken);
}

// ------------------------------------------------------------ the main window

class MainWindowMenus : public ::testing::Test {
protected:
    void SetUp() override {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
        fe = std::make_unique<FrontEnd>();
        ir_link_init(fe->ir_link, IR_TRANSPORT_PIPE);
        ASSERT_TRUE(window_create(*fe));
        Settings defaults{};  // empty key texts: the default keys
        build_bindings(fe->bindings, defaults, [](const char* name) {
            return static_cast<int>(SDL_GetScancodeFromName(name));
        });
    }
    void TearDown() override {
        if (fe) window_destroy(*fe);
        SDL_Quit();
    }
    SDL_Event key_down(SDL_Keycode sym, uint16_t mod) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.windowID = SDL_GetWindowID(fe->window);
        e.key.state = SDL_PRESSED;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
        e.key.keysym.mod = mod;
        return e;
    }
    std::unique_ptr<FrontEnd> fe;
};

TEST_F(MainWindowMenus, AltFOpensFileInsteadOfReachingFrameAdvance) {
    ASSERT_EQ(fe->bindings[BIND_FRAME_ADVANCE].scancode, SDL_SCANCODE_F);
    EXPECT_TRUE(window_process_event(*fe, key_down(SDLK_f, KMOD_LALT)));
    ASSERT_TRUE(menu_is_open(fe->ui.menu));
    EXPECT_STREQ(MENU_MAIN[fe->ui.menu.nav.popup[0]].text, "&File");
    EXPECT_TRUE(window_keys_held_back(*fe));
    // P, the pause key, now belongs to the open menu.
    EXPECT_TRUE(window_process_event(*fe, key_down(SDLK_p, 0)));
    // Esc closes it; P is the hotkey's again.
    EXPECT_TRUE(window_process_event(*fe, key_down(SDLK_ESCAPE, 0)));
    EXPECT_FALSE(menu_is_open(fe->ui.menu));
    EXPECT_FALSE(window_process_event(*fe, key_down(SDLK_p, 0)));
    // Any key with Ctrl is the desktop's, never a hotkey.
    EXPECT_TRUE(window_process_event(*fe, key_down(SDLK_F5, KMOD_LCTRL)));
    EXPECT_FALSE(menu_is_open(fe->ui.menu));
}

TEST_F(MainWindowMenus, F10AndEnterChooseAnItem) {
    EXPECT_TRUE(window_process_event(*fe, key_down(SDLK_F10, 0)));
    window_process_event(*fe, key_down(SDLK_RIGHT, 0));  // Device, Pause highlighted
    EXPECT_EQ(fe->ui.pending_command, 0);
    window_process_event(*fe, key_down(SDLK_RETURN, 0));
    EXPECT_EQ(fe->ui.pending_command, 1151);
    EXPECT_FALSE(menu_is_open(fe->ui.menu));
}

TEST_F(MainWindowMenus, ItemsShowTheirKeysAndFollowARemap) {
    const char* shortcut[MENU_MAX_ENTRIES];
    window_menu_shortcuts(*fe, shortcut);
    const struct {
        int command;
        const char* key;
    } cases[] = {{1116, "F8"}, {1143, "F5"}, {1146, "F9"},    {1151, "P"},
                 {1152, "F"},  {1163, "Q"},  {1144, nullptr}, {1153, nullptr}};
    for (const auto& c : cases) {
        const char* shown = shortcut[menu_find_item(fe->ui.menu, c.command)];
        if (c.key) {
            ASSERT_NE(shown, nullptr) << c.command;
            EXPECT_STREQ(shown, c.key) << c.command;
        } else {
            EXPECT_EQ(shown, nullptr) << c.command;
        }
    }
    fe->bindings[BIND_PAUSE].scancode = SDL_SCANCODE_PAUSE;
    fe->bindings[BIND_RESET].scancode = 0;
    window_menu_shortcuts(*fe, shortcut);
    EXPECT_STREQ(shortcut[menu_find_item(fe->ui.menu, 1151)], "Pause");
    EXPECT_EQ(shortcut[menu_find_item(fe->ui.menu, 1116)], nullptr);
}

}  // namespace
