#include "frontend/state_commands.h"

#include <cstdio>
#include <string>

#include "frontend/frontend.h"
#include "machine/console.h"
#include "machine/machine.h"
#include "snapshot/movie.h"
#include "snapshot/rewind.h"
#include "snapshot/savestate.h"

namespace {

constexpr const char* kMsgOutOfMemory = "Out of memory.";
constexpr const char* kMsgMovieWrite = "Couldn't write the movie file %s.";

bool movie_open(const Movie* movie) { return movie && movie->state != MovieState::Idle; }

void show(FrontEnd& fe, const std::string& text, MessageStyle style) {
    frontend_message(fe, text.c_str(), style);
}

}  // namespace

bool write_movie_or_report(FrontEnd& fe) {
    if (!fe.movie) return false;
    if (movie_write_file(*fe.movie)) return true;
    char text[1200];
    std::snprintf(text, sizeof text, kMsgMovieWrite, fe.movie->path.c_str());
    show(fe, text, MessageStyle::Error);
    return false;
}

bool save_state_to_slot(FrontEnd& fe, int slot) {
    if (!fe.machine) return false;
    std::string path = slot_file_path(fe.card_path, fe.program_dir, slot);
    StateFileResult r = savestate_write_file(path, *fe.machine, fe.card_image, fe.card_image_size, fe.movie);
    if (r == StateFileResult::OutOfMemory) {
        show(fe, kMsgOutOfMemory, MessageStyle::Error);
        return false;
    }
    if (r != StateFileResult::Ok)
        show(fe, savestate_load_message(r, slot_display_name(slot)), MessageStyle::Error);
    else
        console_print("tolvik: saved the state to %s (%s)\n", slot_display_name(slot), path.c_str());
    if (movie_open(fe.movie) && fe.movie->unsaved) write_movie_or_report(fe);
    return r == StateFileResult::Ok;
}

bool load_state_from_slot(FrontEnd& fe, int slot) {
    if (!fe.machine) return false;
    std::string path = slot_file_path(fe.card_path, fe.program_dir, slot);
    std::string reason;
    StateFileResult r = savestate_load_file(path, *fe.machine, fe.card_image, fe.card_image_size,
                                            fe.movie, &reason);
    if (r != StateFileResult::Ok && r != StateFileResult::OutOfMemory) {
        show(fe, savestate_load_message(r, slot_display_name(slot), reason),
             r == StateFileResult::NoFile ? MessageStyle::Warning : MessageStyle::Error);
        return false;
    }
    if (r == StateFileResult::OutOfMemory) {
        // The machine is restored but the movie cannot follow it: stop it.
        show(fe, savestate_load_message(r, slot_display_name(slot)), MessageStyle::Error);
        if (movie_open(fe.movie)) {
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
    console_print("tolvik: loaded the state from %s (%s)\n", slot_display_name(slot), path.c_str());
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
