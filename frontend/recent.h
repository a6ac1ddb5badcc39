// The files the user opened last: File > Open Recent (cards and apps) and
// File > Recent BIOS. Each list holds up to ten absolute paths, newest first,
// and lives in settings.cfg as numbered lines ("recent_card_1=/path", ...),
// which programs that do not know them skip like any unknown line.
// Plain C++ (no SDL): the settings file and the tests use it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "resources/menu.h"

constexpr int RECENT_MAX = 10;
constexpr size_t RECENT_PATH_SIZE = 1024;  // the front end's image paths hold as much

struct RecentList {
    int count;                                // entries in use, at the front
    char path[RECENT_MAX][RECENT_PATH_SIZE];  // absolute, newest first
};

// Settings keys of the two lists, without the number and "=".
constexpr const char* RECENT_CARD_KEY = "recent_card";
constexpr const char* RECENT_BIOS_KEY = "recent_bios";

// Puts `path`, made absolute, at the front; an entry naming the same path
// moves there instead of being added twice, and beyond ten the oldest one
// falls off. False, with the list unchanged, when the path cannot be kept:
// empty, too long once absolute, or holding a line break (the settings file
// is one entry a line).
bool recent_add(RecentList& list, const char* path);
// Removes entry `index`; the later ones move up. False when there is none.
bool recent_remove(RecentList& list, int index);
void recent_clear(RecentList& list);
// Entry `index`, or null beyond the list.
const char* recent_entry(const RecentList& list, int index);

// Entry `index` when its file is still there. One whose file is gone is
// removed, with the notice "tolvik: <path> is no longer there - removed from
// <menu_name>"; false then, and for an index beyond the list.
bool recent_check_entry(RecentList& list, int index, const char* menu_name);

// ------------------------------------------------------------ settings file

// Takes a settings line "<key>_<n>=<path>" (n = 1..10) into slot n - 1.
// True when the line has this list's key, whether or not the value could be
// used: a value that is not an absolute path that fits is ignored. Slots may
// arrive in any order, and a number given twice keeps the last value, as
// every key of the file does; recent_finish_loading then closes the gaps.
bool recent_read_line(RecentList& list, const char* key, const char* line);
// After the last line: the filled slots in number order become the list,
// without gaps or repeats.
void recent_finish_loading(RecentList& list);

// ------------------------------------------------------------ menus

// Command numbers: entry i of Open Recent is RECENT_CARD_FIRST + i, of Recent
// BIOS RECENT_BIOS_FIRST + i; each list has a Clear item.
constexpr int CMD_RECENT_CARD_FIRST = 1300;
constexpr int CMD_RECENT_CARD_LAST = CMD_RECENT_CARD_FIRST + RECENT_MAX - 1;
constexpr int CMD_RECENT_BIOS_FIRST = 1310;
constexpr int CMD_RECENT_BIOS_LAST = CMD_RECENT_BIOS_FIRST + RECENT_MAX - 1;
constexpr int CMD_RECENT_CARD_CLEAR = 1320;
constexpr int CMD_RECENT_BIOS_CLEAR = 1321;

// Menu names the notices use.
constexpr const char* RECENT_CARD_MENU = "File > Open Recent";
constexpr const char* RECENT_BIOS_MENU = "File > Recent BIOS";

constexpr size_t RECENT_LABEL_SIZE = 112;  // a menu row draws at most 127 bytes

// A menu row for `path` as entry `index`: its access key (1..9, then 0 for
// the tenth) and the file name, then, with `show_folder`, its folder in
// brackets with the home folder shown as "~" (`home` may be null). Long
// names are shortened in the middle with "..." at a character boundary; a
// "&" in the name stays a "&".
void recent_menu_label(const char* path, int index, const char* home, bool show_folder, char* out,
                       size_t size);

// The menu bar with the two lists in it: a copy of the template in which the
// first item of each recent submenu (the template's placeholder, command
// RECENT_*_FIRST) stands for the whole list, one item per entry. An empty
// list keeps the placeholder, which the menu state greys. A row names the
// file's folder only when another entry of its list has the same file name:
// the menus stay narrow enough for the smallest window.
struct RecentMenu {
    MenuEntry entries[MENU_MAX_ENTRIES];
    char labels[2 * RECENT_MAX][RECENT_LABEL_SIZE];
    int count;
    uint32_t digest;  // recent_lists_digest of the lists it was built from
};
// A digest of both lists' entries, to tell whether a menu built from them
// is still up to date.
uint32_t recent_lists_digest(const RecentList& cards, const RecentList& bios);
// False, leaving `out` empty, when the result would not fit MENU_MAX_ENTRIES.
bool recent_menu_build(const MenuEntry* tmpl, int count, const RecentList& cards,
                       const RecentList& bios, const char* home, RecentMenu& out);
