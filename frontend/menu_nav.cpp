/*
 * Keeps the menu tree as a flat array of entries, with a Popup entry's children following it up to
 * menu_popup_end. Navigation runs through the MenuNav state in MenuBar: the open depth, the popup
 * open at each level and each level's highlighted ('hot') entry. menu_key handles keys;
 * menu_mouse_move, menu_mouse_down and menu_mouse_up handle the pointer, and menu_tick acts on a
 * row the pointer has rested on. menu_layout turns the state into bar and menu rectangles, which
 * the pointer functions hit-test, so they should be given a layout made after the last state
 * change.
 */
#include "frontend/menu_nav.h"

#include <algorithm>
#include <cstring>

// ------------------------------------------------------------ structure

char menu_access_key(const char* text) {
    // Returns the lower-cased character after the first single '&', skipping doubled ones. No
    // marker, null text or a trailing '&' gives 0. Only A to Z are lower-cased, and menu_key
    // compares press.ch with the result unchanged.
    for (const char* p = text ? text : ""; *p; p++) {
        if (*p != '&') continue;
        if (p[1] == '&') {
            p++;  // a literal "&"
            continue;
        }
        char c = p[1];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return c;
    }
    return 0;
}

int menu_children(const MenuBar& menu, int popup, int* out, int capacity) {
    if (!menu.entries) return 0;
    // A negative popup lists the top level, the bar titles, taken from the whole array.
    int first = popup < 0 ? 0 : popup + 1;
    int end = popup < 0 ? menu.count : menu_popup_end(menu, popup);
    int n = 0;
    for (int i = first; i < end; i++) {
        const MenuEntry& e = menu.entries[i];
        if (e.kind == MenuKind::End) continue;
        // Entries past capacity are left out of the count too, so the result never exceeds
        // capacity.
        if (n < capacity) out[n++] = i;
        // Jumps to the nested popup's end so its contents are not listed as direct children; the
        // loop's increment then steps past that end.
        if (e.kind == MenuKind::Popup) i = menu_popup_end(menu, i);
    }
    return n;
}

namespace {

bool selectable(const MenuBar& menu, int entry) {
    MenuKind k = menu.entries[entry].kind;
    return k == MenuKind::Item || k == MenuKind::Popup;
}

// The first position of `popup` that can be highlighted, -1 when none.
int first_selectable(const MenuBar& menu, int popup) {
    int list[MENU_MAX_ENTRIES];
    int n = menu_children(menu, popup, list, MENU_MAX_ENTRIES);
    for (int i = 0; i < n; i++)
        if (selectable(menu, list[i])) return list[i];
    return -1;
}

// The level whose menu holds `entry` directly, -1 when no open menu does.
int level_of(const MenuBar& menu, int entry) {
    for (int level = 0; level < menu.nav.depth; level++) {
        int popup = menu.nav.popup[level];
        if (entry > popup && entry < menu_popup_end(menu, popup)) {
            int list[MENU_MAX_ENTRIES];
            int n = menu_children(menu, popup, list, MENU_MAX_ENTRIES);
            for (int i = 0; i < n; i++)
                if (list[i] == entry) return level;
        }
    }
    return -1;
}

}  // namespace

// ------------------------------------------------------------ opening and closing

bool menu_is_open(const MenuBar& menu) { return menu.nav.depth > 0; }

void menu_close(MenuBar& menu) {
    menu.nav = MenuNav{};
    // Value-initialising leaves hover_entry at 0, which would name entry 0, so it is reset to the
    // no-entry value.
    menu.nav.hover_entry = -1;
}

void menu_open_title(MenuBar& menu, int title, bool by_keyboard) {
    if (!menu.entries || title < 0 || title >= menu.count ||
        menu.entries[title].kind != MenuKind::Popup)
        return;
    // pressed survives the reset so that dragging with the button held from one title to another,
    // which reopens through here, still lets the release choose an item.
    bool pressed = menu.nav.pressed;
    menu_close(menu);
    menu.nav.depth = 1;
    menu.nav.popup[0] = title;
    // Opening by keyboard highlights the first selectable row; opening by pointer highlights
    // nothing.
    menu.nav.hot[0] = by_keyboard ? first_selectable(menu, title) : -1;
    menu.nav.by_keyboard = by_keyboard;
    menu.nav.pressed = pressed;
}

namespace {

// Opens the submenu at `entry`, one level below the menu that holds it.
void open_child(MenuBar& menu, int level, int entry, bool highlight_first) {
    if (level + 1 >= MENU_MAX_DEPTH) return;
    MenuNav& nav = menu.nav;
    nav.hot[level] = entry;
    nav.depth = level + 2;
    nav.popup[level + 1] = entry;
    nav.hot[level + 1] = highlight_first ? first_selectable(menu, entry) : -1;
}

// Enter on a position, or its access key: a submenu opens, an enabled item is
// chosen (and every menu closes), a greyed one does nothing.
MenuResult activate(MenuBar& menu, int level, int entry) {
    MenuResult r{true, 0};
    const MenuEntry& e = menu.entries[entry];
    menu.nav.hot[level] = entry;
    if (e.kind == MenuKind::Popup) {
        open_child(menu, level, entry, true);
    } else if (e.kind == MenuKind::Item && !menu.state[entry].greyed) {
        r.command = e.command;
        menu_close(menu);
    }
    return r;
}

// The bar title with this access key, -1 when none.
int title_with_key(const MenuBar& menu, char key) {
    int titles[MENU_MAX_ENTRIES];
    int n = menu_children(menu, -1, titles, MENU_MAX_ENTRIES);
    for (int i = 0; i < n; i++)
        if (menu.entries[titles[i]].kind == MenuKind::Popup &&
            menu_access_key(menu.entries[titles[i]].text) == key)
            return titles[i];
    return -1;
}

// The bar title `step` places from the open one, wrapping around.
int neighbour_title(const MenuBar& menu, int step) {
    int titles[MENU_MAX_ENTRIES];
    int n = menu_children(menu, -1, titles, MENU_MAX_ENTRIES);
    int at = 0;
    for (int i = 0; i < n; i++)
        if (titles[i] == menu.nav.popup[0]) at = i;
    for (int k = 1; k <= n; k++) {
        // The double modulo keeps negative steps in range: with 4 titles, at 0 and step -1, k = 1
        // gives ((-1 % 4) + 4) % 4 = 3, the last title. Titles that are plain items are passed
        // over.
        int t = titles[((at + step * k) % n + n) % n];
        if (menu.entries[t].kind == MenuKind::Popup) return t;
    }
    return menu.nav.popup[0];
}

// Moves the highlight of the deepest menu `step` selectable positions on.
void move_highlight(MenuBar& menu, int step, bool to_end) {
    MenuNav& nav = menu.nav;
    int level = nav.depth - 1;
    int list[MENU_MAX_ENTRIES];
    int n = menu_children(menu, nav.popup[level], list, MENU_MAX_ENTRIES);
    int pos[MENU_MAX_ENTRIES];
    int m = 0;
    for (int i = 0; i < n; i++)
        if (selectable(menu, list[i])) pos[m++] = list[i];
    if (m == 0) return;
    if (to_end) {
        nav.hot[level] = step > 0 ? pos[m - 1] : pos[0];
        return;
    }
    int at = -1;
    for (int i = 0; i < m; i++)
        if (pos[i] == nav.hot[level]) at = i;
    // With no highlight, Down starts at the first row and Up at the last.
    if (at < 0) {
        nav.hot[level] = step > 0 ? pos[0] : pos[m - 1];
    } else {
        // Wraps around: with 3 rows, Up from the first gives ((0 - 1) % 3 + 3) % 3 = 2, the last
        // row.
        nav.hot[level] = pos[((at + step) % m + m) % m];
    }
}

}  // namespace

MenuResult menu_key(MenuBar& menu, const MenuKeyPress& press) {
    MenuNav& nav = menu.nav;
    if (!menu.entries) return MenuResult{false, 0};
    // With nothing open, only F10 and Alt plus an access key are consumed. Other keys return
    // unhandled so the caller can use them.
    if (nav.depth == 0) {
        if (press.key == MenuKey::F10 && !press.alt) {
            menu_open_title(menu, first_selectable(menu, -1), true);
            return MenuResult{true, 0};
        }
        if (press.key == MenuKey::Char && press.alt) {
            int title = title_with_key(menu, press.ch);
            if (title < 0) return MenuResult{false, 0};
            menu_open_title(menu, title, true);
            return MenuResult{true, 0};
        }
        return MenuResult{false, 0};
    }

    // Any key switches to keyboard mode, which underlines access keys, and cancels a pending hover
    // open.
    nav.by_keyboard = true;
    nav.hover_entry = -1;
    int level = nav.depth - 1;
    int hot = nav.hot[level];
    switch (press.key) {
    // Escape and Left close the deepest submenu. At the top level, Escape closes everything while
    // Left moves to the previous title.
    case MenuKey::Escape:
        if (nav.depth > 1) nav.depth--;
        else menu_close(menu);
        break;
    case MenuKey::F10: menu_close(menu); break;
    case MenuKey::Up: move_highlight(menu, -1, false); break;
    case MenuKey::Down: move_highlight(menu, +1, false); break;
    case MenuKey::Home: move_highlight(menu, -1, true); break;
    case MenuKey::End: move_highlight(menu, +1, true); break;
    case MenuKey::Right:
        // Right opens the highlighted submenu; otherwise it moves to the next title with that
        // title's first row highlighted.
        if (hot >= 0 && menu.entries[hot].kind == MenuKind::Popup)
            open_child(menu, level, hot, true);
        else menu_open_title(menu, neighbour_title(menu, +1), true);
        break;
    case MenuKey::Left:
        if (nav.depth > 1) nav.depth--;
        else menu_open_title(menu, neighbour_title(menu, -1), true);
        break;
    case MenuKey::Enter:
        if (hot >= 0) return activate(menu, level, hot);
        break;
    case MenuKey::Char: {
        // Alt plus a key switches titles; a key that matches no title is consumed and ignored.
        if (press.alt) {
            int title = title_with_key(menu, press.ch);
            if (title >= 0) menu_open_title(menu, title, true);
            break;
        }
        int list[MENU_MAX_ENTRIES];
        int n = menu_children(menu, nav.popup[level], list, MENU_MAX_ENTRIES);
        int matches[MENU_MAX_ENTRIES];
        int m = 0, after_hot = -1;
        for (int i = 0; i < n; i++) {
            if (!selectable(menu, list[i]) ||
                menu_access_key(menu.entries[list[i]].text) != press.ch)
                continue;
            // after_hot is the first match lying after the highlight. With matches at entries 5, 9
            // and 12 and hot 9 it picks 12; with hot 12 no match lies after, so the cycle returns
            // to 5.
            if (after_hot < 0 && list[i] > hot) after_hot = m;
            matches[m++] = list[i];
        }
        // A key that no other row shares acts at once, like Enter on that row. No match leaves
        // everything as it is.
        if (m == 1) return activate(menu, level, matches[0]);
        // Several items share the key: each press moves to the next one.
        if (m > 1) nav.hot[level] = matches[after_hot >= 0 ? after_hot : 0];
        break;
    }
    case MenuKey::Other: break;
    }
    // While a menu is open, every key is reported as handled.
    return MenuResult{true, 0};
}

// ------------------------------------------------------------ layout

namespace {

float width_of(const MenuMetrics& metrics, const char* text) {
    return metrics.text_width ? metrics.text_width(metrics.ctx, text) : 0.0f;
}

float clamp_to(float v, float lo, float hi) {
    // hi is applied before lo, so when the range is empty lo wins: a menu wider than the window,
    // where win_w - w is below 0, is pinned to x = 0.
    if (v > hi) v = hi;
    if (v < lo) v = lo;
    return v;
}

// The rows of one menu, its size and columns; the rectangle's place is set
// by the caller, the rows are relative to (0, 0) until then.
void measure_level(const MenuBar& menu, const MenuMetrics& metrics, const char* const* shortcut,
                   int popup, MenuLevelLayout& level) {
    level = MenuLevelLayout{};
    level.popup = popup;
    int list[MENU_MAX_ENTRIES];
    int n = menu_children(menu, popup, list, MENU_MAX_ENTRIES);
    // Children beyond MENU_MAX_ROWS get no row, so they are neither drawn nor hit.
    if (n > MENU_MAX_ROWS) n = MENU_MAX_ROWS;
    float label_w = 0, shortcut_w = 0;
    float y = MENU_PAD;
    for (int i = 0; i < n; i++) {
        int entry = list[i];
        const MenuEntry& e = menu.entries[entry];
        level.entry[i] = entry;
        if (e.kind == MenuKind::Separator) {
            // Each row rect starts half a gap above its line and spans a full gap plus its
            // content, so neighbouring rows touch and the pointer never falls between them.
            level.row[i] = MenuRect{0, y - MENU_ROW_GAP / 2, 0, MENU_SEPARATOR + MENU_ROW_GAP};
            y += MENU_SEPARATOR + MENU_ROW_GAP;
            continue;
        }
        char shown[128];
        menu_display_text(e.text, shown, sizeof shown);
        float w = width_of(metrics, shown);
        if (w > label_w) label_w = w;
        // Only items reserve shortcut width; submenu rows show an arrow there instead.
        if (e.kind == MenuKind::Item && shortcut && shortcut[entry] && shortcut[entry][0]) {
            float s = width_of(metrics, shortcut[entry]);
            if (s > shortcut_w) shortcut_w = s;
        }
        level.row[i] = MenuRect{0, y - MENU_ROW_GAP / 2, 0, metrics.font_size + MENU_ROW_GAP};
        y += metrics.font_size + MENU_ROW_GAP;
    }
    level.rows = n;
    // The last row added a trailing gap, which is removed here: two item rows give PAD + 2 *
    // font_size + GAP + PAD, with one gap between the rows and padding at both ends.
    float height = y - MENU_ROW_GAP + MENU_PAD;
    level.label_x = MENU_PAD;
    level.shortcut_x = MENU_PAD + label_w + MENU_TITLE_GAP;
    // Columns run left to right: the label, then the shortcut (with its gap only when some item
    // has a shortcut), then a font-sized mark square at mark_x for checks and arrows.
    float width = level.shortcut_x + (shortcut_w > 0 ? shortcut_w + MENU_TITLE_GAP : 0) +
                  metrics.font_size + MENU_PAD;
    level.mark_x = width - MENU_PAD - metrics.font_size;
    level.rect = MenuRect{0, 0, width, height};
    for (int i = 0; i < n; i++) level.row[i].w = width;
}

float overlap_area(const MenuRect& a, const MenuRect& b) {
    float w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    float h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0.0f;
}

void place_level(MenuLevelLayout& level, float x, float y) {
    level.rect.x = x;
    level.rect.y = y;
    for (int i = 0; i < level.rows; i++) {
        level.row[i].x = x;
        level.row[i].y += y;
    }
}

const MenuRect* row_of(const MenuLevelLayout& level, int entry) {
    for (int i = 0; i < level.rows; i++)
        if (level.entry[i] == entry) return &level.row[i];
    return nullptr;
}

}  // namespace

void menu_layout(const MenuBar& menu, const MenuMetrics& metrics, const char* const* shortcut,
                 float win_w, float win_h, MenuLayout& out) {
    out.titles = 0;
    out.levels = 0;
    if (!menu.entries) return;
    int titles[MENU_MAX_ENTRIES];
    int n = menu_children(menu, -1, titles, MENU_MAX_ENTRIES);
    float text_x = MENU_PAD + MENU_ROW_GAP;
    for (int i = 0; i < n && out.titles < MENU_MAX_TITLES; i++) {
        if (menu.entries[titles[i]].kind == MenuKind::Separator) continue;
        char shown[128];
        menu_display_text(menu.entries[titles[i]].text, shown, sizeof shown);
        float w = width_of(metrics, shown);
        int t = out.titles++;
        out.title_entry[t] = titles[i];
        out.title_text_x[t] = text_x;
        // The title rect extends MENU_PAD on either side of its text and spans the bar's height.
        // The next title's text begins MENU_TITLE_GAP after this one's.
        out.title[t] = MenuRect{text_x - MENU_PAD, 0, w + 2 * MENU_PAD, metrics.bar_height};
        text_x += w + MENU_TITLE_GAP;
    }

    const MenuNav& nav = menu.nav;
    for (int level = 0; level < nav.depth && level < MENU_MAX_DEPTH; level++) {
        MenuLevelLayout& lv = out.level[level];
        measure_level(menu, metrics, shortcut, nav.popup[level], lv);
        float w = lv.rect.w, h = lv.rect.h;
        float x = 0, y = 0;
        if (level == 0) {
            for (int t = 0; t < out.titles; t++)
                if (out.title_entry[t] == nav.popup[0]) x = out.title[t].x;
            // The first menu opens under its title. It is pulled left if it would cross the
            // window's right edge, and pinned at 0 if it is wider than the window.
            x = clamp_to(x, 0, win_w - w);
            y = metrics.bar_height;
        } else {
            const MenuLevelLayout& parent = out.level[level - 1];
            const MenuRect& p = parent.rect;
            const MenuRect* r = row_of(parent, nav.popup[level]);
            // Without the opener's row, when MENU_MAX_ROWS cut it, the parent's top is used
            // instead.
            float row_y = r ? r->y : p.y;
            // The first row level with the item that opened it, kept inside.
            float beside_y = clamp_to(row_y - MENU_PAD + MENU_ROW_GAP / 2, 0, win_h - h);
            const float overlap = MENU_ROW_GAP;
            // Preferred places, in order: right of the parent, overlapping it by one row gap; then
            // left of it; then below it, shifted right by 2 * MENU_PAD.
            if (p.x + p.w - overlap + w <= win_w) {
                x = p.x + p.w - overlap;
                y = beside_y;
            } else if (p.x - w + overlap >= 0) {
                x = p.x - w + overlap;
                y = beside_y;
            } else if (p.y + p.h + h <= win_h) {
                x = clamp_to(p.x + 2 * MENU_PAD, 0, win_w - w);
                y = p.y + p.h;
            } else {
                // No room anywhere: of the places that keep the item that
                // opened it in view, the one that hides the least of the menu.
                const MenuRect opener = r ? *r : MenuRect{p.x, p.y, p.w, 0};
                // Candidates are the window's right edge or left edge level with the opener, or
                // just below or just above the opener row, each clamped into the window.
                const MenuRect candidates[] = {
                    {clamp_to(win_w - w, 0, win_w), beside_y, w, h},
                    {0, beside_y, w, h},
                    {clamp_to(p.x + 2 * MENU_PAD, 0, win_w - w),
                     clamp_to(opener.y + opener.h, 0, win_h - h), w, h},
                    {clamp_to(p.x + 2 * MENU_PAD, 0, win_w - w),
                     clamp_to(opener.y - h, 0, win_h - h), w, h},
                };
                float best = -1;
                for (const MenuRect& c : candidates) {
                    float hidden = overlap_area(c, p);
                    if (overlap_area(c, opener) > 0) hidden += p.w * p.h;  // never over the opener
                    // The penalty equals the parent's area, which no overlap with the parent
                    // exceeds, so a candidate over the opener at best ties with one that is not.
                    // Ties keep the earlier candidate.
                    if (best < 0 || hidden < best) {
                        best = hidden;
                        x = c.x;
                        y = c.y;
                    }
                }
            }
        }
        place_level(lv, x, y);
        out.levels = level + 1;
    }
}

// ------------------------------------------------------------ mouse

struct Hit {
    int title;  // bar title entry, -1 none
    int level;  // menu level of the row, -1 none
    int entry;  // the row's entry
    // True whenever the point is inside a menu, even on padding where entry stays -1.
    bool in_menu;
};

namespace {

Hit hit_test(const MenuLayout& layout, float x, float y) {
    Hit hit{-1, -1, -1, false};
    // Deeper menus lie on top.
    for (int level = layout.levels - 1; level >= 0; level--) {
        const MenuLevelLayout& lv = layout.level[level];
        if (!lv.rect.contains(x, y)) continue;
        hit.in_menu = true;
        hit.level = level;
        for (int i = 0; i < lv.rows; i++)
            if (lv.row[i].contains(x, y)) hit.entry = lv.entry[i];
        return hit;
    }
    for (int t = 0; t < layout.titles; t++)
        if (layout.title[t].contains(x, y)) hit.title = layout.title_entry[t];
    return hit;
}

}  // namespace

void menu_mouse_move(MenuBar& menu, const MenuLayout& layout, float x, float y, uint32_t now_ms) {
    MenuNav& nav = menu.nav;
    if (nav.depth == 0) return;
    Hit hit = hit_test(layout, x, y);
    // Moving over another bar title switches menus as the pointer goes; resting on the open title
    // changes nothing.
    if (hit.title >= 0) {
        if (hit.title != nav.popup[0]) menu_open_title(menu, hit.title, false);
        return;
    }
    if (hit.level < 0) return;
    nav.by_keyboard = false;
    int entry = hit.entry;
    // Separators and menu padding clear the highlight and any pending hover.
    if (entry >= 0 && !selectable(menu, entry)) entry = -1;
    nav.hot[hit.level] = entry;
    if (entry < 0) {
        nav.hover_entry = -1;
        return;
    }
    bool child_is_this = nav.depth > hit.level + 1 && nav.popup[hit.level + 1] == entry;
    // No timer is needed when the row's submenu is already open, or for an item in the deepest
    // menu, which has nothing beside it to close.
    bool nothing_to_do =
        child_is_this || (menu.entries[entry].kind == MenuKind::Item && nav.depth == hit.level + 1);
    if (nothing_to_do) {
        nav.hover_entry = -1;
    } else if (nav.hover_entry != entry) {
        nav.hover_entry = entry;
        nav.hover_since_ms = now_ms;
    }
}

void menu_tick(MenuBar& menu, uint32_t now_ms) {
    MenuNav& nav = menu.nav;
    if (nav.depth == 0 || nav.hover_entry < 0) return;
    // Unsigned subtraction stays correct when the millisecond counter wraps: a start of 0xFFFFFFF0
    // and a now of 0x10 give 32.
    if (now_ms - nav.hover_since_ms < MENU_HOVER_OPEN_MS) return;
    int entry = nav.hover_entry;
    nav.hover_entry = -1;
    int level = level_of(menu, entry);
    if (level < 0) return;
    nav.depth = level + 1;  // what was open beside another item closes
    // An item's delay only closes the submenu opened beside it. A submenu row's delay opens its
    // submenu with nothing highlighted.
    if (menu.entries[entry].kind == MenuKind::Popup) open_child(menu, level, entry, false);
}

MenuResult menu_mouse_down(MenuBar& menu, const MenuLayout& layout, float x, float y) {
    MenuNav& nav = menu.nav;
    Hit hit = hit_test(layout, x, y);
    if (hit.title >= 0) {
        // Clicking the open title closes the menus. Any other title opens with pressed set, so its
        // release can choose an item.
        if (nav.depth > 0 && nav.popup[0] == hit.title) {
            menu_close(menu);
        } else {
            menu_open_title(menu, hit.title, false);
            nav.pressed = true;
        }
        return MenuResult{true, 0};
    }
    if (nav.depth == 0) return MenuResult{false, 0};
    if (!hit.in_menu) {
        // A click anywhere else only closes the menus.
        menu_close(menu);
        return MenuResult{true, 0};
    }
    nav.pressed = true;
    nav.by_keyboard = false;
    if (hit.entry >= 0 && menu.entries[hit.entry].kind == MenuKind::Popup)
        open_child(menu, hit.level, hit.entry, false);
    return MenuResult{true, 0};
}

MenuResult menu_mouse_up(MenuBar& menu, const MenuLayout& layout, float x, float y) {
    MenuNav& nav = menu.nav;
    if (nav.depth == 0) return MenuResult{false, 0};
    bool pressed = nav.pressed;
    nav.pressed = false;
    if (!pressed) return MenuResult{true, 0};  // a release whose press went elsewhere
    Hit hit = hit_test(layout, x, y);
    // Releasing on the bar or on menu padding keeps the menus open. So, below, does releasing on a
    // separator, a submenu row or a greyed item.
    if (hit.level < 0 || hit.entry < 0) return MenuResult{true, 0};
    const MenuEntry& e = menu.entries[hit.entry];
    if (e.kind != MenuKind::Item || menu.state[hit.entry].greyed) return MenuResult{true, 0};
    int command = e.command;
    menu_close(menu);
    return MenuResult{true, command};
}
