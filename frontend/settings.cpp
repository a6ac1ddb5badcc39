/*
 * Reads and writes the settings record as key=value lines. Loading resets the record to built-in
 * defaults and hands each line of the file to apply_line, which stores the value under the key the
 * line names and ignores unknown lines. It then compacts the two recent lists and fills texts left
 * empty with their defaults, so the order of lines does not matter. Saving writes the fields in a
 * fixed order, leaving out an unset window scale and pad bindings still at their default, and
 * replaces the file atomically.
 */
#include "frontend/settings.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "machine/console.h"
#include "machine/platform.h"

// Table order is binding order: KEY_MEMBERS, SETTINGS_PAD_KEYS and Settings::pad_bindings use the
// same index. Up, down, left, right and fire each set their own input-byte bit; command keys have
// 0.
const SettingsKeyInfo SETTINGS_KEYS[SETTINGS_KEY_COUNT] = {
    {"key_up", "Up", 82, "Up", 0x01},
    {"key_down", "Down", 81, "Down", 0x04},
    {"key_left", "Left", 80, "Left", 0x08},
    {"key_right", "Right", 79, "Right", 0x02},
    {"key_fire", "Fire/Action", 29, "Z", 0x10},
    {"key_debug_log", "Create Debug Log", 69, "F12", 0},
    {"key_reset", "Reset", 65, "F8", 0},
    {"key_quick_save", "Save State", 62, "F5", 0},
    {"key_quick_load", "Load State", 66, "F9", 0},
    {"key_pause", "Pause", 19, "P", 0},
    {"key_frame_advance", "Frame Advance", 9, "F", 0},
    {"key_fast_forward", "Fast Forward", 43, "Tab", 0},
    {"key_rewind", "Rewind", 42, "Backspace", 0},
    {"key_movie_read_only", "Movie Read-Only", 20, "Q", 0},
};

// A pad's d-pad and left stick move, A and B are Fire/Action, Start pauses,
// the shoulder buttons rewind and fast forward.
const SettingsPadInfo SETTINGS_PAD_KEYS[SETTINGS_KEY_COUNT] = {
    {"pad_up", "dpup,-lefty"},
    {"pad_down", "dpdown,+lefty"},
    {"pad_left", "dpleft,-leftx"},
    {"pad_right", "dpright,+leftx"},
    {"pad_fire", "a,b"},
    {"pad_debug_log", "(unbound)"},
    {"pad_reset", "(unbound)"},
    {"pad_quick_save", "(unbound)"},
    {"pad_quick_load", "(unbound)"},
    {"pad_pause", "start"},
    {"pad_frame_advance", "(unbound)"},
    {"pad_fast_forward", "rightshoulder"},
    {"pad_rewind", "leftshoulder"},
    {"pad_movie_read_only", "(unbound)"},
};

namespace {

// Member pointers to the key fields, index for index with SETTINGS_KEYS. Every key field must stay
// char[32], the type these pointers have.
char (Settings::*const KEY_MEMBERS[SETTINGS_KEY_COUNT])[32] = {
    &Settings::key_up,
    &Settings::key_down,
    &Settings::key_left,
    &Settings::key_right,
    &Settings::key_fire,
    &Settings::key_debug_log,
    &Settings::key_reset,
    &Settings::key_quick_save,
    &Settings::key_quick_load,
    &Settings::key_pause,
    &Settings::key_frame_advance,
    &Settings::key_fast_forward,
    &Settings::key_rewind,
    &Settings::key_movie_read_only,
};

// Indexed by Settings::speaker. An unknown name when loading, or an out-of-range value when
// saving, becomes index 2.
const char* const SPEAKER_NAMES[4] = {"off", "light", "pocketstation", "tinny"};

}  // namespace

char* settings_key(Settings& settings, int index) { return settings.*KEY_MEMBERS[index]; }

const char* settings_key(const Settings& settings, int index) {
    return settings.*KEY_MEMBERS[index];
}

void settings_copy_text(char* member, size_t size, const char* text) {
    // Size 0 writes nothing. Otherwise at most size − 1 bytes are copied: size 7 and "ABCDEFGH"
    // give "ABCDEF".
    if (size == 0) return;
    size_t n = strnlen(text, size - 1);
    memcpy(member, text, n);
    member[n] = '\0';
}

namespace {

// A decimal integer as the C library reads one: leading blanks and a sign,
// digits up to the first other character, 0 without digits. Out-of-range
// values saturate instead of wrapping.
long long parse_decimal(const char* text) {
    // strtoll saturates at the long long limits; these checks bring the result into int range.
    // "99999999999" reads as INT_MAX, and "abc" reads as 0.
    long long v = strtoll(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return v;
}

template <size_t N>
void set_text(char (&member)[N], const char* text) {
    settings_copy_text(member, N, text);
}

void set_defaults(Settings& s) {
    // Zeroing empties every text and each recent list (count 0), and sets window_scale and every
    // flag except rewind to 0. fill_empty_texts supplies the text defaults after the file has been
    // read.
    memset(&s, 0, sizeof s);
    s.rewind = 1;
    set_text(s.ir_link_listen_port, "27411");
    s.master_volume = 100;
    s.datetime_override = 0;
    s.speaker = 2;
}

void fill_empty_texts(Settings& s) {
    // Runs after the file, so a key given an empty value ("bg_color=") gets its default back. Only
    // empty texts are filled: "(unbound)" is text, so a binding the user cleared stays cleared.
    if (s.hardware_id[0] == '\0')
        snprintf(s.hardware_id, sizeof s.hardware_id, "%08X", SETTINGS_DEFAULT_HARDWARE_ID);
    if (s.pixel_color[0] == '\0')
        snprintf(s.pixel_color, sizeof s.pixel_color, "%02X%02X%02X", 0x11, 0x1A, 0x15);
    if (s.bg_color[0] == '\0')
        snprintf(s.bg_color, sizeof s.bg_color, "%02X%02X%02X", 0xBC, 0xC7, 0xB9);
    // The default shadow 909A8E equals shadow_mix of this default background and pixel.
    if (s.shadow_color[0] == '\0')
        snprintf(s.shadow_color, sizeof s.shadow_color, "%02X%02X%02X", 0x90, 0x9A, 0x8E);
    for (int i = 0; i < SETTINGS_KEY_COUNT; i++) {
        char* key = settings_key(s, i);
        if (key[0] == '\0') settings_copy_text(key, 32, SETTINGS_KEYS[i].default_name);
        char* pad = s.pad_bindings[i];
        if (pad[0] == '\0')
            settings_copy_text(pad, sizeof s.pad_bindings[i], SETTINGS_PAD_KEYS[i].default_text);
    }
}

// Returns the value when `line` starts with `key` followed by '='.
const char* match_key(const char* line, const char* key) {
    // The '=' must follow the key at once. The key "recent_card" therefore does not take the line
    // "recent_card_1=...", and "rewind" does not take "rewind_x=1".
    size_t n = strlen(key);
    if (strncmp(line, key, n) != 0 || line[n] != '=') return nullptr;
    return line + n + 1;
}

// Each branch returns on its first match. A line that names no known key passes every check and
// changes nothing.
void apply_line(Settings& s, const char* line) {
    struct TextKey {
        const char* key;
        char* member;
        size_t size;
    };
    const TextKey texts[] = {
        {"bios", s.bios, sizeof s.bios},
        {"hardware_id", s.hardware_id, sizeof s.hardware_id},
        {"pixel_color", s.pixel_color, sizeof s.pixel_color},
        {"bg_color", s.bg_color, sizeof s.bg_color},
        {"shadow_color", s.shadow_color, sizeof s.shadow_color},
    };
    const char* v;
    for (const TextKey& t : texts) {
        if ((v = match_key(line, t.key))) {
            // Values longer than the member are cut: a bios path of more than 1023 bytes keeps its
            // first 1023.
            settings_copy_text(t.member, t.size, v);
            return;
        }
    }
    for (int i = 0; i < SETTINGS_KEY_COUNT; i++) {
        if ((v = match_key(line, SETTINGS_KEYS[i].name))) {
            settings_copy_text(settings_key(s, i), 32, v);
            return;
        }
    }
    for (int i = 0; i < SETTINGS_KEY_COUNT; i++) {
        if ((v = match_key(line, SETTINGS_PAD_KEYS[i].name))) {
            set_text(s.pad_bindings[i], v);
            return;
        }
    }
    if ((v = match_key(line, "ir_link_peer_address"))) {
        set_text(s.ir_link_peer_address, v);
        return;
    }
    if ((v = match_key(line, "ir_link_listen_port"))) {
        set_text(s.ir_link_listen_port, v);
        return;
    }
    struct FlagKey {
        const char* key;
        int32_t* member;
    };
    const FlagKey flags[] = {
        {"rewind", &s.rewind},
        {"show_console", &s.show_console},
        {"ir_link_diagnostics", &s.ir_link_diagnostics},
        {"show_shadows", &s.show_shadows},
    };
    for (const FlagKey& f : flags) {
        if ((v = match_key(line, f.key))) {
            *f.member = parse_decimal(v) != 0 ? 1 : 0;
            return;
        }
    }
    if ((v = match_key(line, "master_volume"))) {
        long long vol = parse_decimal(v);
        // Clamped to 0..100: "150" stores 100, and "-5" stores 0.
        s.master_volume = static_cast<int32_t>(vol < 0 ? 0 : vol > 100 ? 100 : vol);
        return;
    }
    if ((v = match_key(line, "datetime_override"))) {
        s.datetime_override = strcmp(v, "os") == 0 ? 1 : 0;
        return;
    }
    if ((v = match_key(line, "window_scale"))) {
        long long scale = parse_decimal(v);
        // A scale outside 1..8, such as "0" or "12", stores 0, which lets the first window suit
        // the display.
        s.window_scale = static_cast<int32_t>(scale >= 1 && scale <= 8 ? scale : 0);
        return;
    }
    // recent_read_line is true for any line carrying the list's key, even one whose value it
    // drops, so such a line stops here.
    if (recent_read_line(s.recent_cards, RECENT_CARD_KEY, line) ||
        recent_read_line(s.recent_bios, RECENT_BIOS_KEY, line))
        return;
    if ((v = match_key(line, "speaker"))) {
        // Set to 2 first, so an unrecognised name leaves the default rather than an earlier line's
        // value.
        s.speaker = 2;
        for (int i = 0; i < 4; i++)
            if (strcmp(v, SPEAKER_NAMES[i]) == 0) s.speaker = i;
        return;
    }
}

}  // namespace

bool settings_load(Settings& settings, const char* path) {
    set_defaults(settings);
    // Opened like every other file the program reads: a FIFO, a device or a
    // directory in its place is refused at once (defaults, as for a missing
    // file) instead of blocking the start or being read for ever.
    ReadableFile file;
    FILE* f = nullptr;
    // A file that cannot be opened, or whose descriptor fdopen cannot wrap, leaves f null, and
    // loading goes on with the defaults alone.
    if (platform_open_file(path, file) == FileReadStatus::Ok) {
        f = fdopen(file.fd, "r");
        // No FILE owns the descriptor when fdopen fails, so it is closed here.
        if (!f) platform_close_file(file);
    }
    if (f) {
        // A line longer than the buffer arrives in pieces, each taken as a
        // line of its own.
        char line[1200];
        while (fgets(line, sizeof line, f)) {
            size_t n = strlen(line);
            while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
            apply_line(settings, line);
        }
        fclose(f);
    }
    // Done only after the last line, since numbered slots may arrive in any order. It runs also
    // when no file was read.
    recent_finish_loading(settings.recent_cards);
    recent_finish_loading(settings.recent_bios);
    fill_empty_texts(settings);
    return f != nullptr;
}

namespace {

// A value is written up to its first line break: a break inside a value (a
// file name may hold one) would otherwise split the line and could plant a
// second key in the file.
void put_line(std::string& out, const char* key, const char* value) {
    out += key;
    out += '=';
    out.append(value, strcspn(value, "\r\n"));
    out += '\n';
}

void put_line(std::string& out, const char* key, long long value) {
    put_line(out, key, std::to_string(value).c_str());
}

// "<key>_1=" for the newest entry onwards.
void put_recent(std::string& out, const char* key, const RecentList& list) {
    // Slot 0 is written as "<key>_1", matching the numbers 1..10 that recent_read_line takes.
    for (int i = 0; i < list.count && i < RECENT_MAX; i++) {
        std::string numbered = std::string(key) + "_" + std::to_string(i + 1);
        put_line(out, numbered.c_str(), list.path[i]);
    }
}

}  // namespace

bool settings_save(const Settings& s, const char* path) {
    std::string out;
    out.reserve(4096);
    put_line(out, "bios", s.bios);
    put_line(out, "hardware_id", s.hardware_id);
    put_line(out, "pixel_color", s.pixel_color);
    put_line(out, "bg_color", s.bg_color);
    put_line(out, "shadow_color", s.shadow_color);
    for (int i = 0; i < SETTINGS_KEY_COUNT; i++)
        put_line(out, SETTINGS_KEYS[i].name, settings_key(s, i));
    put_line(out, "rewind", s.rewind != 0 ? 1 : 0);
    // Any value other than 1 is written as "default", which loading reads back as 0.
    put_line(out, "datetime_override", s.datetime_override == 1 ? "os" : "default");
    put_line(out, "master_volume", s.master_volume);
    put_line(out, "speaker",
             s.speaker >= 0 && s.speaker <= 3 ? SPEAKER_NAMES[s.speaker] : "pocketstation");
    put_line(out, "show_console", s.show_console != 0 ? 1 : 0);
    put_line(out, "ir_link_diagnostics", s.ir_link_diagnostics != 0 ? 1 : 0);
    put_line(out, "ir_link_peer_address", s.ir_link_peer_address);
    put_line(out, "ir_link_listen_port", s.ir_link_listen_port);
    put_line(out, "show_shadows", s.show_shadows != 0 ? 1 : 0);
    // Left out when 0, so the next load keeps 0 and the window again suits the display.
    if (s.window_scale >= 1 && s.window_scale <= 8) put_line(out, "window_scale", s.window_scale);
    for (int i = 0; i < SETTINGS_KEY_COUNT; i++) {
        // Pad lines equal to the default are left out. Loading finds those members empty and fills
        // in the same default.
        if (strcmp(s.pad_bindings[i], SETTINGS_PAD_KEYS[i].default_text) != 0)
            put_line(out, SETTINGS_PAD_KEYS[i].name, s.pad_bindings[i]);
    }
    put_recent(out, RECENT_CARD_KEY, s.recent_cards);
    put_recent(out, RECENT_BIOS_KEY, s.recent_bios);

    std::string target(path);
    // On failure the notice goes to the console and the record keeps its values; the caller sees
    // only false.
    if (platform_write_file_atomic(target, out.data(), out.size()) != FileWriteResult::Ok) {
        console_print("tolvik: failed to persist settings to %s\n", path);
        return false;
    }
    return true;
}
