#include "frontend/image_commands.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/commands.h"
#include "frontend/frontend.h"
#include "frontend/movie_commands.h"
#include "frontend/recent.h"
#include "irlink/ir_link.h"
#include "machine/host_services.h"
#include "machine/machine.h"
#include "media/card_writeback.h"
#include "media/image_loader.h"
#include "snapshot/rewind.h"

bool frontend_keep_image(uint8_t** image, size_t* size, const std::vector<uint8_t>& bytes) {
    uint8_t* copy = nullptr;
    if (!bytes.empty()) {
        copy = static_cast<uint8_t*>(malloc(bytes.size()));
        if (!copy) return false;
        memcpy(copy, bytes.data(), bytes.size());
    }
    free(*image);
    *image = copy;
    *size = bytes.size();
    return true;
}

void frontend_free_images(FrontEnd& fe) {
    free(fe.bios_image);
    free(fe.card_image);
    fe.bios_image = nullptr;
    fe.card_image = nullptr;
    fe.bios_image_size = 0;
    fe.card_image_size = 0;
}

namespace {

void error_box(FrontEnd& fe, const char* text) {
    if (fe.host) host_message(*fe.host, text, MessageStyle::Error);
}

// Asks for a file; false when cancelled. The current image's path tells the
// dialog where to start.
bool choose_file(FrontEnd& fe, const char* title, const FileFilter* filters, int filter_count,
                 const char* current, std::string& path) {
    if (!fe.host || !fe.host->open_file) return false;
    FileDialogRequest request{title, filters, filter_count, nullptr, std::string(current)};
    if (!fe.host->open_file(fe.host->self, request)) return false;
    if (request.path.empty() || request.path.size() > IMAGE_PATH_MAX) return false;
    path = request.path;
    return true;
}

// Reads a chosen file whole; false, after telling the user, when it cannot
// be read. An oversized file arrives empty, and no loader takes an empty
// image.
bool read_chosen(FrontEnd& fe, const std::string& path, std::vector<uint8_t>& bytes) {
    if (path.empty() || path.size() > IMAGE_PATH_MAX ||
        read_image_file(path, bytes) == ImageReadResult::Unreadable) {
        error_box(fe, "Couldn't read that file.");
        return false;
    }
    return true;
}

// A file that loaded goes to the front of its recent list, which the
// settings file keeps.
void remember_recent(FrontEnd& fe, RecentList& list, const std::string& path) {
    recent_add(list, path.c_str());
    settings_save(fe.settings, fe.settings_path);
}

// After a new image: a fresh start for everything that followed the old one.
void after_new_image(FrontEnd& fe) {
    rewind_clear(fe.rewind);
    if (ir_link_is_active(fe.ir_link)) {
        ir_link_disconnect(fe.ir_link);
        refresh_title(fe);
    }
    fe.fault_reported = false;
}

}  // namespace

bool load_bios_command(FrontEnd& fe) {
    if (!fe.machine) return false;
    static const FileFilter filters[] = {
        {"BIOS dump (*.bin)", "*.bin"},
        {"All files (*.*)", "*.*"},
    };
    std::string path;
    if (!choose_file(fe, "Load BIOS dump", filters, 2, fe.bios_path, path)) return false;
    return load_bios_file(fe, path);
}

bool load_bios_file(FrontEnd& fe, const std::string& path) {
    if (!fe.machine) return false;
    std::vector<uint8_t> bytes;
    if (!read_chosen(fe, path, bytes)) return false;
    // The copy is made first, so a failure leaves the old BIOS in place.
    uint8_t* copy = nullptr;
    size_t size = 0;
    if (!frontend_keep_image(&copy, &size, bytes)) {
        error_box(fe, "Couldn't read that file.");
        return false;
    }
    if (load_bios(*fe.machine, bytes.data(), bytes.size()) != ImageLoadResult::Ok) {
        free(copy);
        error_box(fe, "Not a valid BIOS image (expected a 16384-byte dump).");
        return false;
    }
    free(fe.bios_image);
    fe.bios_image = copy;
    fe.bios_image_size = size;
    settings_copy_text(fe.bios_path, sizeof fe.bios_path, path.c_str());

    stop_movie(fe);
    machine_reset(*fe.machine);
    after_new_image(fe);
    settings_copy_text(fe.settings.bios, sizeof fe.settings.bios, path.c_str());
    remember_recent(fe, fe.settings.recent_bios, path);
    return true;
}

bool open_card_command(FrontEnd& fe) {
    if (!fe.machine) return false;
    static const FileFilter filters[] = {
        {"App or memory-card image (*.pss;*.bin;*.mcs;*.mcr;*.mcd;*.gme)",
         "*.pss;*.bin;*.mcs;*.mcr;*.mcd;*.gme"},
        {"All files (*.*)", "*.*"},
    };
    std::string path;
    if (!choose_file(fe, "Open app or memory card", filters, 2, fe.card_path, path)) return false;
    return open_card_file(fe, path);
}

bool open_card_file(FrontEnd& fe, const std::string& path) {
    if (!fe.machine) return false;
    std::vector<uint8_t> bytes;
    if (!read_chosen(fe, path, bytes)) return false;

    stop_movie(fe);
    // The card being replaced gets its last changes first.
    if (fe.write_back) check_card(*fe.write_back, *fe.machine);

    uint8_t* copy = nullptr;
    size_t size = 0;
    if (!frontend_keep_image(&copy, &size, bytes)) {
        error_box(fe, "Couldn't read that file.");
        return false;
    }
    if (load_card_image(*fe.machine, bytes.data(), bytes.size()) != ImageLoadResult::Ok) {
        free(copy);
        error_box(fe, "Not a valid app or memory-card image.");
        return false;
    }
    free(fe.card_image);
    fe.card_image = copy;
    fe.card_image_size = size;
    settings_copy_text(fe.card_path, sizeof fe.card_path, path.c_str());

    machine_reset(*fe.machine);
    if (fe.write_back)
        remember_card(*fe.write_back, *fe.machine, path, fe.card_image, fe.card_image_size);
    after_new_image(fe);
    remember_recent(fe, fe.settings.recent_cards, path);
    return true;
}

namespace {

// The entry's file when it is still there (its path copied: loading moves
// the entry to the front). An entry whose file is gone is dropped from the
// list, which the settings file then forgets too.
bool recent_path(FrontEnd& fe, RecentList& list, int index, const char* menu_name,
                 std::string& path) {
    if (!recent_entry(list, index)) return false;
    if (!recent_check_entry(list, index, menu_name)) {
        settings_save(fe.settings, fe.settings_path);
        return false;
    }
    path = list.path[index];
    return true;
}

}  // namespace

bool open_recent_card(FrontEnd& fe, int index) {
    std::string path;
    if (!fe.machine || !recent_path(fe, fe.settings.recent_cards, index, RECENT_CARD_MENU, path))
        return false;
    return open_card_file(fe, path);
}

bool load_recent_bios(FrontEnd& fe, int index) {
    std::string path;
    if (!fe.machine || !recent_path(fe, fe.settings.recent_bios, index, RECENT_BIOS_MENU, path))
        return false;
    return load_bios_file(fe, path);
}
