// The settings file reader. The file is plain text that users edit by hand:
// any bytes, any line lengths, missing or repeated keys. Loading fills every
// text member terminated and within its size and every number in its range;
// after a second save, the file it writes is a fixed point.
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/settings.h"
#include "fuzz_common.h"

namespace {

std::string g_path;
std::string g_path2;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_path = fuzz::scratch_dir() + "/settings.cfg";
    g_path2 = fuzz::scratch_dir() + "/settings2.cfg";
    return 0;
}

namespace {

std::string read_all(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) std::abort();
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<char>(c));
    std::fclose(f);
    return out;
}

void check_text(const char* member, size_t size) {
    if (std::memchr(member, 0, size) == nullptr) std::abort();
}

void check(const Settings& s) {
    check_text(s.bios, sizeof s.bios);
    check_text(s.hardware_id, sizeof s.hardware_id);
    check_text(s.pixel_color, sizeof s.pixel_color);
    check_text(s.bg_color, sizeof s.bg_color);
    check_text(s.shadow_color, sizeof s.shadow_color);
    check_text(s.ir_link_peer_address, sizeof s.ir_link_peer_address);
    check_text(s.ir_link_listen_port, sizeof s.ir_link_listen_port);
    for (int i = 0; i < SETTINGS_KEY_COUNT; i++) {
        check_text(settings_key(s, i), 32);
        if (settings_key(s, i)[0] == 0) std::abort();  // empty keys get their default
    }
    if (!s.hardware_id[0] || !s.pixel_color[0] || !s.bg_color[0] || !s.shadow_color[0])
        std::abort();
    if (s.master_volume < 0 || s.master_volume > 100) std::abort();
    if (s.speaker < 0 || s.speaker > 3) std::abort();
    if ((s.show_console | s.show_shadows | s.ir_link_diagnostics | s.rewind | s.datetime_override) &
        ~1)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz::write_file(g_path, data, size)) std::abort();
    Settings s;
    std::memset(&s, 0xA5, sizeof s);
    if (!settings_load(s, g_path.c_str())) std::abort();
    check(s);
    if (!settings_save(s, g_path2.c_str())) std::abort();
    Settings again;
    std::memset(&again, 0x5A, sizeof again);
    if (!settings_load(again, g_path2.c_str())) std::abort();
    check(again);
    // Saving cuts a value at a carriage return or line feed, so no value can
    // smuggle in a line of its own; a value cut to nothing loads back as its
    // default. From the second save on, the written file is a fixed point.
    std::string first = read_all(g_path2);
    if (first.find('\r') != std::string::npos) std::abort();
    if (!settings_save(again, g_path2.c_str())) std::abort();
    std::string second = read_all(g_path2);
    Settings third;
    if (!settings_load(third, g_path2.c_str())) std::abort();
    check(third);
    if (!settings_save(third, g_path2.c_str())) std::abort();
    if (read_all(g_path2) != second) std::abort();
    return 0;
}
