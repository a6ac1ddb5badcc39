// The tables here keep one entry a line, aligned by hand: clang-format leaves
// this file as it is.
// clang-format off
#include "resources/menu.h"

// Each macro builds a MenuEntry of kind, text and command. A POPUP opens a submenu whose entries
// run to its matching END, so the table is one flat list in which only these pairs show the
// nesting. Popups, separators and ends carry command 0.
#define POPUP(text) {MenuKind::Popup, text, 0}
#define ITEM(text, command) {MenuKind::Item, text, command}
#define SEPARATOR {MenuKind::Separator, nullptr, 0}
#define END {MenuKind::End, nullptr, 0}

// The top level holds four popups. Every POPUP must be closed by exactly one END, or menu_bar_init
// refuses the table. Lookups by command stop at the first item that carries it.
const MenuEntry MENU_MAIN[] = {
    POPUP("&File"),
        ITEM("&Load BIOS...", 1101),
        POPUP("Recent &BIOS"),
            ITEM("(empty)", 1310),
            SEPARATOR,
            ITEM("&Clear List", 1321),
        END,
        ITEM("Open &App/Card...", 1102),
        POPUP("Open Recen&t"),
            ITEM("(empty)", 1300),
            SEPARATOR,
            ITEM("&Clear List", 1320),
        END,
        SEPARATOR,
        ITEM("&Reset", 1116),
        SEPARATOR,
        POPUP("&Save State"),
            ITEM("&Quick Slot", 1143),
            ITEM("Slot &1", 1144),
            ITEM("Slot &2", 1145),
        END,
        POPUP("&Load State"),
            ITEM("&Quick Slot", 1146),
            ITEM("Slot &1", 1147),
            ITEM("Slot &2", 1148),
        END,
        ITEM("Save Scree&nshot", 1211),
        SEPARATOR,
        POPUP("&Movie"),
            ITEM("&Record Movie...", 1160),
            ITEM("&Play Movie...", 1161),
            ITEM("&Stop Movie", 1162),
            SEPARATOR,
            ITEM("Read-&Only", 1163),
        END,
        SEPARATOR,
        ITEM("E&xit", 1103),
    END,
    POPUP("&Device"),
        ITEM("&Pause", 1151),
        ITEM("&Frame Advance", 1152),
        POPUP("&Speed"),
            ITEM("25%", 1154),
            ITEM("50%", 1155),
            ITEM("&Normal (100%)", 1156),
            ITEM("200%", 1157),
            ITEM("400%", 1158),
            ITEM("&Unlimited", 1159),
        END,
        SEPARATOR,
        ITEM("&Rewind", 1153),
        SEPARATOR,
        POPUP("&IR Link"),
            ITEM("&Host Local Session", 1119),
            ITEM("&Connect Local Session", 1120),
            SEPARATOR,
            ITEM("Host Over &Network...", 1149),
            ITEM("Connect Over Net&work...", 1150),
            SEPARATOR,
            ITEM("&Disconnect", 1121),
        END,
        SEPARATOR,
        ITEM("&Debugger...", 1170),
    END,
    POPUP("&Options"),
        ITEM("Edit &Hardware ID...", 1104),
        ITEM("&Remap Controls...", 1115),
        SEPARATOR,
        POPUP("&Sound"),
            POPUP("&Volume"),
                ITEM("&Mute", 1128),
                ITEM("10%", 1129),
                ITEM("20%", 1130),
                ITEM("30%", 1131),
                ITEM("40%", 1132),
                ITEM("50%", 1133),
                ITEM("60%", 1134),
                ITEM("70%", 1135),
                ITEM("80%", 1136),
                ITEM("90%", 1137),
                ITEM("&Full", 1138),
            END,
            POPUP("&Speaker"),
                ITEM("F&ull Range (raw DAC output)", 1139),
                ITEM("&Light", 1140),
                ITEM("&PocketStation Speaker", 1141),
                ITEM("&Tinny", 1142),
            END,
        END,
        POPUP("&Colors"),
            ITEM("&Classic (LCD-style)", 1110),
            ITEM("&Light (black on white)", 1108),
            ITEM("&Dark (white on black)", 1109),
            SEPARATOR,
            ITEM("&Advanced Colors...", 1111),
        END,
        POPUP("&Window Size"),
            ITEM("&Native Size (1x)", 1106),
            ITEM("&Double Size (2x)", 1107),
            ITEM("&3x", 1203),
            ITEM("&4x", 1204),
            ITEM("&5x", 1205),
            ITEM("&6x", 1206),
            ITEM("&7x", 1207),
            ITEM("&8x", 1208),
        END,
        ITEM("&Fullscreen", 1210),
        POPUP("Date/&Time Override"),
            ITEM("&Default (set in system menu)", 1126),
            ITEM("&OS Date/Time", 1127),
        END,
    END,
    POPUP("&Help"),
        ITEM("&About Brevel...", 1105),
    END,
};
// Counts every position, separators and ENDs included, since menu_bar_init and the state array
// both index by position.
const int MENU_MAIN_COUNT = static_cast<int>(sizeof MENU_MAIN / sizeof MENU_MAIN[0]);

#undef POPUP
#undef ITEM
#undef SEPARATOR
#undef END

bool menu_bar_init(MenuBar& menu, const MenuEntry* entries, int count) {
    // Resetting first means a refused table leaves a menu with no entries, on which every lookup
    // below returns -1, false or null.
    menu = MenuBar{};
    if (!entries || count < 0 || count > MENU_MAX_ENTRIES) return false;
    int depth = 0;
    for (int i = 0; i < count; i++) {
        if (entries[i].kind == MenuKind::Popup) depth++;
        // Catches an END that comes before any open POPUP: for POPUP, ITEM, END, END the depth
        // goes 1, 1, 0, -1 and the table is refused.
        if (entries[i].kind == MenuKind::End && --depth < 0) return false;
    }
    // Catches a POPUP left open at the end of the table.
    if (depth != 0) return false;
    menu.entries = entries;
    menu.count = count;
    return true;
}

// Only Item entries match, so the command 0 carried by popups, separators and ends is never found
// through them.
int menu_find_item(const MenuBar& menu, int command) {
    if (!menu.entries) return -1;
    for (int i = 0; i < menu.count; i++)
        if (menu.entries[i].kind == MenuKind::Item && menu.entries[i].command == command) return i;
    return -1;
}

// Given a POPUP's index, returns the index of its END. The popup itself raises the depth to 1 and
// nested popups raise it further, so only the matching END brings it back to 0. In MENU_MAIN the
// "Recent &BIOS" popup at 2 ends at 6. With no match the count is returned.
int menu_popup_end(const MenuBar& menu, int popup) {
    int depth = 0;
    for (int i = popup; i < menu.count; i++) {
        if (menu.entries[i].kind == MenuKind::Popup) depth++;
        if (menu.entries[i].kind == MenuKind::End && --depth == 0) return i;
    }
    return menu.count;
}

namespace {

// Searches the entries between `first` and `end` (one menu's positions) in
// order; a submenu is searched before the positions after it.
int find_in(const MenuBar& menu, int owner, int first, int end, int command) {
    // Returns the index of the POPUP that directly holds the item, or owner, which is -1 at the
    // top level.
    for (int i = first; i < end; i++) {
        const MenuEntry& e = menu.entries[i];
        if (e.kind == MenuKind::Popup) {
            int close = menu_popup_end(menu, i);
            int hit = find_in(menu, i, i + 1, close, command);
            if (hit >= 0) return hit;
            // Jumps to the submenu's END; the loop's increment then moves past it, so the
            // submenu's items are not seen again as this menu's own.
            i = close;
        } else if (e.kind == MenuKind::Item && e.command == command) {
            return owner;
        }
    }
    return -1;
}

}  // namespace

// An item sitting directly on the bar gives -1, the same as no match. Command 1310 gives 2, the
// "Recent &BIOS" popup, and 1156 gives the "&Speed" popup.
int menu_find_submenu_with(const MenuBar& menu, int command) {
    if (!menu.entries) return -1;
    return find_in(menu, -1, 0, menu.count, command);
}

bool menu_check_item(MenuBar& menu, int command, bool checked) {
    int i = menu_find_item(menu, command);
    if (i < 0) return false;
    // state is indexed by entry position, matching the index that menu_find_item returns.
    menu.state[i].checked = checked;
    // Clearing radio turns an item that menu_check_radio marked back into a plain check item.
    menu.state[i].radio = false;
    return true;
}

// `popup` must be the index of a POPUP, as menu_find_submenu_with returns. Among that popup's own
// items with commands in [first, last], the one equal to command is checked and marked radio and
// the rest are cleared; the result is true only if that item was found. For the "&Speed" popup
// with 1154, 1159 and 1156, "&Normal (100%)" is set and the other five are cleared; a command
// outside the range clears all six and returns false.
bool menu_check_radio(MenuBar& menu, int popup, int first, int last, int command) {
    if (!menu.entries || popup < 0 || popup >= menu.count ||
        menu.entries[popup].kind != MenuKind::Popup)
        return false;
    int end = menu_popup_end(menu, popup);
    bool found = false;
    for (int i = popup + 1; i < end; i++) {
        const MenuEntry& e = menu.entries[i];
        if (e.kind == MenuKind::Popup) {
            // The loop's increment then steps past the nested END.
            i = menu_popup_end(menu, i);  // only the submenu's own positions
            continue;
        }
        // Separators, ENDs and items outside the range keep their state.
        if (e.kind != MenuKind::Item || e.command < first || e.command > last) continue;
        bool on = e.command == command;
        menu.state[i].checked = on;
        menu.state[i].radio = on;
        found |= on;
    }
    return found;
}

bool menu_enable_item(MenuBar& menu, int command, bool enabled) {
    int i = menu_find_item(menu, command);
    if (i < 0) return false;
    // greyed is stored as the inverse, so true means disabled.
    menu.state[i].greyed = !enabled;
    return true;
}

const MenuItemState* menu_item_state(const MenuBar& menu, int command) {
    int i = menu_find_item(menu, command);
    // Null for an unknown command or for a menu that was never set up.
    return i < 0 ? nullptr : &menu.state[i];
}

// Follows the same rule as the dialog text helper: "Recen&t" becomes "Recent", "&&" stays as one
// "&", and the output is cut to out_size - 1 characters and terminated.
void menu_display_text(const char* text, char* out, size_t out_size) {
    if (out_size == 0) return;
    size_t n = 0;
    for (const char* p = text ? text : ""; *p && n + 1 < out_size; p++) {
        if (*p == '&') {
            if (p[1] != '&') continue;
            p++;
        }
        out[n++] = *p;
    }
    out[n] = '\0';
}
// clang-format on
