// The menu bar worked from the keyboard and the mouse, as on the desktop the
// program comes from: Alt and an access key (the letter after "&") drops that
// menu down, F10 drops the first one, the arrows move through the items and
// from menu to menu, Enter or an item's access key chooses it, Esc closes one
// level. The pointer highlights, a click opens a menu and the release over an
// item chooses it. Nothing here draws or depends on a toolkit: the layout is
// computed from text widths the caller measures, so the window draws what
// this file places and tests check the same places.
#pragma once
#include <cstdint>

#include "resources/menu.h"

// ------------------------------------------------------------ structure

// The lower-case access key of a text ("&File" gives 'f', "Slot &1" '1'); 0 none.
char menu_access_key(const char* text);
// The positions of a menu, separators included: the bar when `popup` is -1,
// else the Popup entry's own positions (not those of its submenus).
int menu_children(const MenuBar& menu, int popup, int* out, int capacity);

// ------------------------------------------------------------ keyboard

enum class MenuKey { Other, Up, Down, Left, Right, Home, End, Enter, Escape, F10, Char };

struct MenuKeyPress {
    MenuKey key;
    char ch;   // MenuKey::Char: the key's lower-case letter or digit
    bool alt;  // Alt is held
};

struct MenuResult {
    bool taken;   // the key or click belonged to the menu
    int command;  // an item was chosen; 0 none
};

bool menu_is_open(const MenuBar& menu);
void menu_close(MenuBar& menu);
// Drops down the bar menu at entry `title`; from the keyboard its first item
// is highlighted.
void menu_open_title(MenuBar& menu, int title, bool by_keyboard);
// A key pressed in the main window. While a menu is open every key belongs
// to it. While all are closed, Alt with a key and F10 belong to the bar.
MenuResult menu_key(MenuBar& menu, const MenuKeyPress& press);

// ------------------------------------------------------------ layout

struct MenuRect {
    float x, y, w, h;
    bool contains(float px, float py) const {
        return px >= x && px < x + w && py >= y && py < y + h;
    }
};

// Sizes of the bar and menus: text widths measured by the caller's font.
struct MenuMetrics {
    float (*text_width)(void* ctx, const char* text);
    void* ctx;
    float font_size;  // height of a line of text
    float bar_height;
};

constexpr int MENU_MAX_TITLES = 8;
constexpr int MENU_MAX_ROWS = 24;

struct MenuLevelLayout {
    int popup;
    MenuRect rect;
    int rows;
    int entry[MENU_MAX_ROWS];
    MenuRect row[MENU_MAX_ROWS];        // the whole width of the menu; separators are thin rows
    float label_x, shortcut_x, mark_x;  // columns, from the menu's left edge
};

struct MenuLayout {
    int titles;
    int title_entry[MENU_MAX_TITLES];
    MenuRect title[MENU_MAX_TITLES];  // the highlight box of each bar title
    float title_text_x[MENU_MAX_TITLES];
    int levels;  // equals the open depth
    MenuLevelLayout level[MENU_MAX_DEPTH];
};

// Constants of the menus' look, in pixels.
constexpr float MENU_PAD = 8.0f;         // inside a menu, around its rows
constexpr float MENU_ROW_GAP = 4.0f;     // between two rows
constexpr float MENU_SEPARATOR = 1.0f;   // a separator line's own height
constexpr float MENU_TITLE_GAP = 16.0f;  // between two bar titles' texts

// Places the bar titles and every open menu in a window of win_w × win_h.
// `shortcut` holds, per entry, the key text shown beside an item (or null).
// A submenu goes beside its parent, right or else left; where the window is
// too narrow for either it goes below the parent, so it never hides the
// menu it came from while there is room anywhere.
void menu_layout(const MenuBar& menu, const MenuMetrics& metrics, const char* const* shortcut,
                 float win_w, float win_h, MenuLayout& out);

// ------------------------------------------------------------ mouse

// The pointer moved to (x, y) at `now_ms`; highlights follow it. A submenu
// under the pointer opens once it has rested there for MENU_HOVER_OPEN_MS.
constexpr uint32_t MENU_HOVER_OPEN_MS = 250;
void menu_mouse_move(MenuBar& menu, const MenuLayout& layout, float x, float y, uint32_t now_ms);
// Time passing with the pointer at rest (called once a frame).
void menu_tick(MenuBar& menu, uint32_t now_ms);
// The left button went down at (x, y) in the main window.
MenuResult menu_mouse_down(MenuBar& menu, const MenuLayout& layout, float x, float y);
// The left button came up at (x, y). An item is chosen only when the press
// that goes with this release was taken by the bar or a menu.
MenuResult menu_mouse_up(MenuBar& menu, const MenuLayout& layout, float x, float y);
