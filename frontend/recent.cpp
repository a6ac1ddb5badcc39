#include "frontend/recent.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "frontend/frontend.h"
#include "machine/console.h"
#include "machine/platform.h"

namespace {

// A path the list can keep: absolute, fits a slot, one line of the settings
// file.
bool storable(const char* path) {
    if (!path || path[0] != '/') return false;
    size_t n = strnlen(path, RECENT_PATH_SIZE);
    return n < RECENT_PATH_SIZE && strcspn(path, "\r\n") == n;
}

void put_front(RecentList& list, const char* path) {
    int found = -1;
    for (int i = 0; i < list.count; i++)
        if (strcmp(list.path[i], path) == 0) found = i;
    int last = found >= 0 ? found : (list.count < RECENT_MAX ? list.count : RECENT_MAX - 1);
    if (found < 0 && list.count < RECENT_MAX) list.count++;
    for (int i = last; i > 0; i--) memcpy(list.path[i], list.path[i - 1], RECENT_PATH_SIZE);
    snprintf(list.path[0], RECENT_PATH_SIZE, "%s", path);
}

}  // namespace

bool recent_add(RecentList& list, const char* path) {
    char absolute[RECENT_PATH_SIZE];
    if (!path || !absolute_path(path, absolute, sizeof absolute) || !storable(absolute))
        return false;
    put_front(list, absolute);
    return true;
}

bool recent_remove(RecentList& list, int index) {
    if (index < 0 || index >= list.count) return false;
    for (int i = index; i + 1 < list.count; i++)
        memcpy(list.path[i], list.path[i + 1], RECENT_PATH_SIZE);
    list.count--;
    list.path[list.count][0] = '\0';
    return true;
}

void recent_clear(RecentList& list) { memset(&list, 0, sizeof list); }

const char* recent_entry(const RecentList& list, int index) {
    return index >= 0 && index < list.count ? list.path[index] : nullptr;
}

bool recent_check_entry(RecentList& list, int index, const char* menu_name) {
    const char* path = recent_entry(list, index);
    if (!path) return false;
    if (platform_file_exists(path)) return true;
    console_print("tolvik: %s is no longer there - removed from %s\n", path, menu_name);
    recent_remove(list, index);
    return false;
}

bool recent_read_line(RecentList& list, const char* key, const char* line) {
    size_t n = strlen(key);
    if (strncmp(line, key, n) != 0 || line[n] != '_') return false;
    // One or two digits, 1..10, then "=": anything else is not this list's.
    const char* p = line + n + 1;
    int number = 0, digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 3) {
        number = number * 10 + (*p - '0');
        p++;
        digits++;
    }
    if (digits == 0 || *p != '=') return false;
    const char* value = p + 1;
    // "recent_card_01" is not slot 1: each slot has one spelling, so a file
    // never holds two lines that both claim it.
    if (line[n + 1] == '0' || number < 1 || number > RECENT_MAX) return true;
    if (storable(value)) snprintf(list.path[number - 1], RECENT_PATH_SIZE, "%s", value);
    else list.path[number - 1][0] = '\0';
    return true;
}

void recent_finish_loading(RecentList& list) {
    RecentList slots = list;
    recent_clear(list);
    // Oldest first, so that the slot with the lowest number ends in front.
    for (int i = RECENT_MAX - 1; i >= 0; i--)
        if (slots.path[i][0] && storable(slots.path[i])) put_front(list, slots.path[i]);
}

namespace {

// Appends `text` (up to `len` bytes), doubling every "&" so that the menu
// shows it rather than taking it for an access key.
void append_escaped(std::string& out, const char* text, size_t len) {
    for (size_t i = 0; i < len && text[i]; i++) {
        if (text[i] == '&') out += '&';
        out += text[i];
    }
}

// `text` cut to at most `max` bytes by taking out its middle, marked "...".
// Cuts fall between UTF-8 characters, never inside one.
std::string shorten_middle(const char* text, size_t max) {
    size_t n = strlen(text);
    if (n <= max) return text;
    auto continuation = [&](size_t i) {
        return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    };
    size_t keep = max > 3 ? max - 3 : 0;
    size_t head = keep / 2;
    while (head > 0 && continuation(head)) head--;
    size_t tail = n - (keep - head);
    while (tail < n && continuation(tail)) tail++;
    return std::string(text, head) + "..." + std::string(text + tail);
}

}  // namespace

void recent_menu_label(const char* path, int index, const char* home, bool show_folder, char* out,
                       size_t size) {
    if (size == 0) return;
    const char* slash = strrchr(path, '/');
    std::string name = shorten_middle(slash ? slash + 1 : path, 40);
    std::string folder = slash ? std::string(path, static_cast<size_t>(slash - path)) : "";
    if (folder.empty() && slash) folder = "/";
    size_t home_len = home ? strlen(home) : 0;
    if (home_len > 1 && folder.compare(0, home_len, home) == 0 &&
        (folder.size() == home_len || folder[home_len] == '/'))
        folder = "~" + folder.substr(home_len);
    folder = shorten_middle(folder.c_str(), 36);

    std::string label;
    // Access keys 1..9, then 0 for the tenth, as desktop menus number them.
    if (index < 9) {
        label = "&";
        label += static_cast<char>('1' + index);
    } else {
        label = "1&0";
    }
    label += ' ';
    append_escaped(label, name.c_str(), name.size());
    if (show_folder && !folder.empty()) {
        label += "  (";
        append_escaped(label, folder.c_str(), folder.size());
        label += ')';
    }
    snprintf(out, size, "%s", label.c_str());
}

namespace {

const char* file_name(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Copies the template's entries in, expanding the placeholder of each list.
struct MenuBuilder {
    RecentMenu& out;
    int labels_used = 0;
    bool fits = true;

    void add(const MenuEntry& e) {
        if (out.count >= MENU_MAX_ENTRIES) {
            fits = false;
            return;
        }
        out.entries[out.count++] = e;
    }
    void add_list(const MenuEntry& placeholder, const RecentList& list, int first,
                  const char* home) {
        if (list.count == 0) {
            add(placeholder);
            return;
        }
        for (int i = 0; i < list.count && i < RECENT_MAX; i++) {
            char* label = out.labels[labels_used++];
            bool same_name = false;
            for (int j = 0; j < list.count && j < RECENT_MAX; j++)
                same_name |=
                    j != i && strcmp(file_name(list.path[i]), file_name(list.path[j])) == 0;
            recent_menu_label(list.path[i], i, home, same_name, label, RECENT_LABEL_SIZE);
            add(MenuEntry{MenuKind::Item, label, first + i});
        }
    }
};

}  // namespace

uint32_t recent_lists_digest(const RecentList& cards, const RecentList& bios) {
    uint32_t h = 0x811C9DC5u;  // FNV-1a
    for (const RecentList* list : {&cards, &bios}) {
        // Each path ends with a zero byte, which no path holds, and so does
        // each list (a path is never empty).
        for (int i = 0; i < list->count && i < RECENT_MAX; i++) {
            for (const char* p = list->path[i]; *p; p++)
                h = (h ^ static_cast<uint8_t>(*p)) * 0x01000193u;
            h *= 0x01000193u;
        }
        h *= 0x01000193u;
    }
    return h;
}

bool recent_menu_build(const MenuEntry* tmpl, int count, const RecentList& cards,
                       const RecentList& bios, const char* home, RecentMenu& out) {
    out.count = 0;
    out.digest = recent_lists_digest(cards, bios);
    MenuBuilder b{out};
    for (int i = 0; i < count; i++) {
        const MenuEntry& e = tmpl[i];
        if (e.kind == MenuKind::Item && e.command == CMD_RECENT_CARD_FIRST)
            b.add_list(e, cards, CMD_RECENT_CARD_FIRST, home);
        else if (e.kind == MenuKind::Item && e.command == CMD_RECENT_BIOS_FIRST)
            b.add_list(e, bios, CMD_RECENT_BIOS_FIRST, home);
        else b.add(e);
    }
    if (!b.fits) out.count = 0;
    return b.fits;
}
