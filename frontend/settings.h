// The user's preferences: one record, kept in "settings.cfg" beside the
// program as key=value lines. Plain C++ (no SDL) so tools and tests can use it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "frontend/recent.h"

constexpr int SETTINGS_KEY_COUNT = 14;

struct Settings {
    char bios[1024];
    char hardware_id[9];
    char pixel_color[7];
    char bg_color[7];
    char shadow_color[7];
    int32_t show_console;         // 0/1
    int32_t show_shadows;         // 0/1
    int32_t ir_link_diagnostics;  // 0/1
    char ir_link_peer_address[256];
    char ir_link_listen_port[16];
    char key_up[32];
    char key_down[32];
    char key_left[32];
    char key_right[32];
    char key_fire[32];
    char key_debug_log[32];
    char key_reset[32];
    char key_quick_save[32];
    char key_quick_load[32];
    char key_pause[32];
    char key_frame_advance[32];
    char key_fast_forward[32];
    char key_rewind[32];
    char key_movie_read_only[32];
    int32_t datetime_override;  // 0 default, 1 follow the host's local time
    int32_t master_volume;      // 0..100
    int32_t speaker;            // 0 off, 1 light, 2 pocketstation, 3 tinny
    int32_t rewind;             // 0/1
    // Beyond the original file: the window size the user last chose in the
    // Options menu, 1..8; 0 lets the first window suit the display. Written
    // only once chosen, so the file of a user who never chose one is the
    // same as before.
    int32_t window_scale;
    // Beyond the original file as well: the gamepad inputs bound to each
    // action, in the order of the key table, as pad input names joined by ","
    // ("dpup,-lefty") or "(unbound)". A line is written only when it differs
    // from the default; older programs skip the "pad_" keys.
    char pad_bindings[SETTINGS_KEY_COUNT][64];
    // Beyond the original file too: File > Open Recent and File > Recent
    // BIOS, as numbered lines that older programs skip; none while empty.
    RecentList recent_cards;
    RecentList recent_bios;
};

// The bindable keys in table order. A key member holds an SDL scancode name
// or "(unbound)".
struct SettingsKeyInfo {
    const char* name;          // settings key without "=" ("key_up")
    const char* label;         // "Up"
    int default_scancode;      // SDL scancode
    const char* default_name;  // SDL_GetScancodeName(default_scancode)
    uint8_t button;            // input-byte bit (0 for command keys)
};
extern const SettingsKeyInfo SETTINGS_KEYS[SETTINGS_KEY_COUNT];

// The gamepad line of each binding, in the same order: its key ("pad_up")
// and the default inputs as the file spells them (frontend/gamepad.h reads
// the names).
struct SettingsPadInfo {
    const char* name;
    const char* default_text;
};
extern const SettingsPadInfo SETTINGS_PAD_KEYS[SETTINGS_KEY_COUNT];

constexpr const char* SETTINGS_UNBOUND = "(unbound)";
constexpr uint32_t SETTINGS_DEFAULT_HARDWARE_ID = 0x410000D3u;

// The key member of binding `index` (0..13).
char* settings_key(Settings& settings, int index);
const char* settings_key(const Settings& settings, int index);

// Fills the record from the defaults and the file. True when the file was
// opened (even if it held nothing useful); false leaves the defaults, also
// when the name holds something other than a regular file.
bool settings_load(Settings& settings, const char* path);
// Writes the whole record atomically (platform_write_file_atomic: a unique
// temporary file beside it, flushed, renamed over it), so a crash or a full
// disk never leaves a truncated settings file.
// On failure prints "tolvik: failed to persist settings to <path>" and
// returns false; the record keeps its values.
bool settings_save(const Settings& settings, const char* path);

// Copies `text` into a member of `size` bytes, cut to fit, always terminated.
void settings_copy_text(char* member, size_t size, const char* text);
