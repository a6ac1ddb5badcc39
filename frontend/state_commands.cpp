#include "frontend/state_commands.h"

#include <cstdio>
#include <string>

#include "frontend/frontend.h"
#include "frontend/paths.h"
#include "machine/console.h"
#include "machine/machine.h"
#include "machine/platform.h"
#include "snapshot/movie.h"
#include "snapshot/rewind.h"
#include "snapshot/savestate.h"

namespace {

constexpr const char* MSG_OUT_OF_MEMORY = "Out of memory.";
constexpr const char* MSG_MOVIE_WRITE = "Couldn't write the movie file %s.";

void show(FrontEnd& fe, const std::string& text, MessageStyle style) {
    frontend_message(fe, text.c_str(), style);
}

// The slot file a save writes. Portable: beside the program, named after
// the image's file name. Otherwise in the user's states folder, named after
// the image's file name and absolute path, since every card the user has
// shares that folder.
std::string slot_path_to_write(const FrontEnd& fe, int slot) {
    if (fe.paths.mode != PATHS_USER) return slot_file_path(fe.card_path, fe.program_dir, slot);
    char absolute[sizeof fe.card_path];
    const char* card =
        absolute_path(fe.card_path, absolute, sizeof absolute) ? absolute : fe.card_path;
    return slot_file_path_for_card(card, fe.paths.states_dir, slot);
}

// The slot file a load reads: the one a save writes; when there is none, a
// file of the older plain name ("<card>.sav") in the states folder or beside
// the program, where programs before the per-card names kept them. Such a
// file carries its card's size and fingerprint, so another card of the same
// name is refused it as it always was.
std::string slot_path_to_read(const FrontEnd& fe, int slot) {
    std::string path = slot_path_to_write(fe, slot);
    if (fe.paths.mode != PATHS_USER || platform_file_exists(path)) return path;
    const std::string older[] = {slot_file_path(fe.card_path, fe.paths.states_dir, slot),
                                 slot_file_path(fe.card_path, fe.program_dir, slot)};
    for (const std::string& old : older)
        if (platform_file_exists(old)) return old;
    return path;
}

}  // namespace

bool write_movie_or_report(FrontEnd& fe) {
    if (!fe.movie) return false;
    if (movie_write_file(*fe.movie)) return true;
    char text[1200];
    std::snprintf(text, sizeof text, MSG_MOVIE_WRITE, fe.movie->path.c_str());
    show(fe, text, MessageStyle::Error);
    return false;
}

bool save_state_to_slot(FrontEnd& fe, int slot) {
    if (!fe.machine) return false;
    std::string path = slot_path_to_write(fe, slot);
    // The user's states folder is made on the first save; when it cannot be,
    // the notice says why and the write below fails with its message.
    if (fe.paths.mode == PATHS_USER) paths_ensure_dir(fe.paths.states_dir);
    StateFileResult r =
        savestate_write_file(path, *fe.machine, fe.card_image, fe.card_image_size, fe.movie);
    if (r == StateFileResult::OutOfMemory) {
        show(fe, MSG_OUT_OF_MEMORY, MessageStyle::Error);
        return false;
    }
    if (r != StateFileResult::Ok)
        show(fe, savestate_load_message(r, slot_display_name(slot)), MessageStyle::Error);
    else
        console_print("tolvik: saved the state to %s (%s)\n", slot_display_name(slot),
                      path.c_str());
    if (movie_is_open(fe.movie) && fe.movie->unsaved) write_movie_or_report(fe);
    return r == StateFileResult::Ok;
}

bool load_state_from_slot(FrontEnd& fe, int slot) {
    if (!fe.machine) return false;
    return load_state_from_file(fe, slot_path_to_read(fe, slot), slot_display_name(slot));
}

bool load_state_from_file(FrontEnd& fe, const std::string& path, const char* name) {
    if (!fe.machine) return false;
    std::string reason;
    StateFileResult r = savestate_load_file(path, *fe.machine, fe.card_image, fe.card_image_size,
                                            fe.movie, &reason);
    if (r != StateFileResult::Ok && r != StateFileResult::OutOfMemory) {
        show(fe, savestate_load_message(r, name, reason),
             r == StateFileResult::NoFile ? MessageStyle::Warning : MessageStyle::Error);
        return false;
    }
    if (r == StateFileResult::OutOfMemory) {
        // The machine is restored but the movie cannot follow it: stop it.
        show(fe, savestate_load_message(r, name), MessageStyle::Error);
        if (movie_is_open(fe.movie)) {
            if (fe.movie->unsaved) write_movie_or_report(fe);
            movie_close(*fe.movie);
            fe.run_control.reset_pending = false;
            frontend_resync_card(fe);
        }
    }
    rewind_clear(fe.rewind);
    fe.run_control.reset_pending = false;
    // The restored flash becomes the baseline: loading a state never writes
    // the card image by itself.
    frontend_resync_card(fe);
    frontend_drop_link(fe);
    fe.fault_reported = false;
    console_print("tolvik: loaded the state from %s (%s)\n", name, path.c_str());
    return true;
}

bool reset_procedure(FrontEnd& fe, TitleRefresh refresh) {
    if (!fe.machine) return false;
    machine_reset(*fe.machine);
    frontend_resync_card(fe);
    bool disconnected = frontend_drop_link(fe);
    fe.fault_reported = false;
    if (disconnected && refresh) refresh(fe);
    return disconnected;
}
