// The program's menu bar (menu 201) as data, and the small set of menu
// operations the front end needs: check marks, radio marks within a group of
// one submenu, greyed items, and finding the submenu that holds a command.
// The front end draws it; nothing here depends on a toolkit.
#pragma once
#include <cstddef>
#include <cstdint>

enum class MenuKind : uint8_t {
    Item,   // a command
    Popup,  // opens a submenu; the entries up to its matching End
    End,    // closes the innermost open Popup
    Separator,
};

struct MenuEntry {
    MenuKind kind;
    const char* text;  // "&" marks the access key; "&&" is a literal "&"
    int command;       // Item only
};

// The template and the recent files' entries the program adds to it.
constexpr int MENU_MAX_ENTRIES = 192;

extern const MenuEntry MENU_MAIN[];  // menu 201
extern const int MENU_MAIN_COUNT;

struct MenuItemState {
    bool checked;  // a mark is shown
    bool radio;    // ... as a radio bullet rather than a tick
    bool greyed;
};

// Deepest nesting of the template: a bar menu and up to three submenus.
constexpr int MENU_MAX_DEPTH = 4;

// Which menus are open: the one dropped down from the bar (level 0) and the
// submenus opened from it, each with its highlighted position.
struct MenuNav {
    int depth;                  // open levels; 0 when every menu is closed
    int popup[MENU_MAX_DEPTH];  // the Popup entry of each open level
    int hot[MENU_MAX_DEPTH];    // the highlighted entry of each level; -1 none
    bool by_keyboard;           // opened from the keyboard: access keys are underlined
    bool pressed;               // a mouse press in the bar or a menu began while open
    int hover_entry;            // the submenu position the pointer rests on; -1 none
    uint32_t hover_since_ms;    // since when
};

struct MenuBar {
    const MenuEntry* entries;  // null: the window has no menu
    int count;
    MenuItemState state[MENU_MAX_ENTRIES];
    MenuNav nav;
};

// Attaches a template: every item enabled and unmarked. False when the
// template is too long or its Popup/End pairs do not match.
bool menu_bar_init(MenuBar& menu, const MenuEntry* entries, int count);

// Index of the entry with this command, -1 when none.
int menu_find_item(const MenuBar& menu, int command);
// Index of the End entry that closes the Popup at `popup`.
int menu_popup_end(const MenuBar& menu, int popup);
// Depth-first search for the submenu that directly holds `command`: the index
// of its Popup entry, -1 when no submenu holds it.
int menu_find_submenu_with(const MenuBar& menu, int command);

// A tick (or none) on the item. Returns false when the command is unknown.
bool menu_check_item(MenuBar& menu, int command, bool checked);
// Radio bullet on `command` and no mark on the other items of submenu
// `popup` whose commands lie in first..last.
bool menu_check_radio(MenuBar& menu, int popup, int first, int last, int command);
bool menu_enable_item(MenuBar& menu, int command, bool enabled);
const MenuItemState* menu_item_state(const MenuBar& menu, int command);

// The text as shown: access-key markers removed ("&&" stays as one "&").
void menu_display_text(const char* text, char* out, size_t out_size);
