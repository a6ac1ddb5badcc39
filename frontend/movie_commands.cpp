#include "frontend/movie_commands.h"

#include <cstring>
#include <utility>

#include "frontend/frontend.h"
#include "frontend/state_commands.h"
#include "irlink/ir_link.h"
#include "machine/host_services.h"
#include "machine/machine.h"
#include "media/card_writeback.h"
#include "snapshot/crc32.h"
#include "snapshot/movie.h"
#include "snapshot/rewind.h"
#include "snapshot/savestate.h"

namespace {

constexpr const char* MSG_NO_BIOS = "Load a BIOS first (File > Load BIOS...).";
constexpr const char* MSG_FROM_POWER_ON =
    "Record from power-on?\n\n"
    "Yes: reset the PocketStation, then record. Use this for a movie that other people will "
    "verify.\n"
    "No: record from the current state.";
constexpr const char* MSG_OUT_OF_MEMORY = "Out of memory.";
constexpr const char* MSG_OTHER_CARD =
    "This movie was recorded with a different app or card. Open that app or card first.";
constexpr const char* MSG_OTHER_BIOS =
    "This movie was recorded with a different BIOS dump, and it will probably desync.\n\n"
    "Play it anyway?";
constexpr const char* MSG_BAD_START_STATE =
    "Couldn't load the start state of this movie. A different version of Brevel with a "
    "different save-state format probably recorded it.";
constexpr const char* MSG_BLOCKED_TAIL =
    " isn't available while a movie is active, because a movie can't record it.\n\n"
    "Stop the movie first (File > Movie > Stop Movie).";

constexpr const char* RECORD_TITLE = "Record Movie";
constexpr const char* PLAY_TITLE = "Play Movie";

const FileFilter MOVIE_FILTERS[] = {
    {"Brevel movie (*.bvm)", "*.bvm"},
    {"All files (*.*)", "*.*"},
};
constexpr int MOVIE_FILTER_COUNT = sizeof MOVIE_FILTERS / sizeof MOVIE_FILTERS[0];

MessageButton show(FrontEnd& fe, const char* text, MessageStyle style,
                   const char* caption = "Brevel") {
    return frontend_message(fe, text, style, caption);
}

void drop_link(FrontEnd& fe, TitleRefresh refresh) {
    if (frontend_drop_link(fe) && refresh) refresh(fe);
}

// The dialogs' path buffer holds 1024 characters; a longer choice fails the
// way the dialog would, rather than being cut to some other file's name.
bool run_file_dialog(FrontEnd& fe, FileDialogRequest& request, bool save) {
    if (!fe.host) return false;
    bool (*dialog)(void*, FileDialogRequest&) = save ? fe.host->save_file : fe.host->open_file;
    if (!dialog || !dialog(fe.host->self, request)) return false;
    return !request.path.empty() && request.path.size() <= MOVIE_PATH_MAX;
}

// A movie read from a file, closed when the command ends without adopting it.
struct PendingMovie {
    Movie movie;
    ~PendingMovie() { movie_close(movie); }
};

}  // namespace

std::string movie_suggested_name(const char* card_path) {
    const char* part = card_path ? card_path : "";
    for (const char* p = part; *p; p++)
        if (*p == '/' || *p == '\\') part = p + 1;
    if (!*part) return "movie.bvm";
    const char* dot = std::strrchr(part, '.');
    size_t stem = dot ? static_cast<size_t>(dot - part) : std::strlen(part);
    return std::string(part, stem) + ".bvm";
}

bool stop_movie(FrontEnd& fe) {
    if (!movie_is_open(fe.movie)) return true;
    bool written = true;
    if (fe.movie->unsaved) written = write_movie_or_report(fe);
    movie_close(*fe.movie);
    fe.run_control.reset_pending = false;
    // The flash the movie changed becomes the baseline: it never reaches the
    // card file.
    frontend_resync_card(fe);
    return written;
}

bool record_movie(FrontEnd& fe, TitleRefresh refresh) {
    if (!fe.machine || !fe.movie) return false;
    if (!fe.bios_image) {
        show(fe, MSG_NO_BIOS, MessageStyle::Warning);
        return false;
    }
    FileDialogRequest request{RECORD_TITLE, MOVIE_FILTERS, MOVIE_FILTER_COUNT, "bvm",
                              movie_suggested_name(fe.card_path)};
    if (!run_file_dialog(fe, request, true)) return false;
    MessageButton answer =
        show(fe, MSG_FROM_POWER_ON, MessageStyle::QuestionYesNoCancel, RECORD_TITLE);
    if (answer != MessageButton::Yes && answer != MessageButton::No) return false;
    bool from_power_on = answer == MessageButton::Yes;

    stop_movie(fe);
    // The card file gets the flash as it is now; from here on the movie owns
    // the flash's changes.
    frontend_check_card(fe);
    drop_link(fe, refresh);
    if (from_power_on) {
        frontend_check_card(fe);
        reset_procedure(fe, refresh);
    }

    uint32_t bios_crc = crc32_bytes(fe.bios_image, fe.bios_image_size);
    uint32_t card_size = static_cast<uint32_t>(fe.card_image_size);
    uint32_t fingerprint = image_fingerprint(fe.card_image, fe.card_image_size);
    if (!movie_begin_recording(*fe.movie, *fe.machine, request.path, movie_new_id(),
                               from_power_on ? 1u : 0u, bios_crc, card_size, fingerprint,
                               MOVIE_PROGRAM_VERSION)) {
        show(fe, MSG_OUT_OF_MEMORY, MessageStyle::Error);
        return false;
    }
    // Rewinding must never cross the start of a movie.
    rewind_clear(fe.rewind);
    fe.run_control.reset_pending = false;

    // The file exists from the first frame on.
    if (!write_movie_or_report(fe)) {
        movie_close(*fe.movie);
        frontend_resync_card(fe);
        return false;
    }
    return true;
}

bool play_movie(FrontEnd& fe, TitleRefresh refresh) {
    if (!fe.machine || !fe.movie) return false;
    FileDialogRequest request{PLAY_TITLE, MOVIE_FILTERS, MOVIE_FILTER_COUNT, nullptr,
                              std::string()};
    if (!run_file_dialog(fe, request, false)) return false;
    return play_movie_file(fe, request.path, refresh);
}

bool play_movie_file(FrontEnd& fe, const std::string& path, TitleRefresh refresh) {
    if (!fe.machine || !fe.movie || path.empty() || path.size() > MOVIE_PATH_MAX) return false;
    PendingMovie pending;
    Movie& loaded = pending.movie;
    std::string message;
    if (!movie_read_file(loaded, path, message)) {
        show(fe, message.c_str(), MessageStyle::Error);
        return false;
    }
    if (!fe.bios_image) {
        show(fe, MSG_NO_BIOS, MessageStyle::Warning);
        return false;
    }
    if (loaded.card_size != static_cast<uint32_t>(fe.card_image_size) ||
        loaded.card_fingerprint != image_fingerprint(fe.card_image, fe.card_image_size)) {
        show(fe, MSG_OTHER_CARD, MessageStyle::Error);
        return false;
    }
    if (loaded.bios_crc != crc32_bytes(fe.bios_image, fe.bios_image_size) &&
        show(fe, MSG_OTHER_BIOS, MessageStyle::WarningYesNo) != MessageButton::Yes)
        return false;

    stop_movie(fe);
    frontend_check_card(fe);
    drop_link(fe, refresh);
    // A refused start state leaves the machine untouched (the load checks the
    // whole blob first); the previous movie is gone all the same.
    if (movie_load_start_state(loaded, *fe.machine) != StateLoadResult::Ok) {
        show(fe, MSG_BAD_START_STATE, MessageStyle::Error);
        return false;
    }
    movie_close(*fe.movie);
    std::swap(*fe.movie, loaded);  // the pending record is left closed
    // The start state's flash is the new baseline; it is not written.
    frontend_resync_card(fe);
    rewind_clear(fe.rewind);
    fe.run_control.reset_pending = false;
    fe.fault_reported = false;
    return true;
}

void toggle_movie_read_only(FrontEnd& fe, TitleRefresh refresh) {
    if (!movie_is_open(fe.movie)) {
        frontend_beep(fe);
        return;
    }
    movie_set_read_only(*fe.movie, !fe.movie->read_only);
    if (refresh) refresh(fe);
}

void reset_command(FrontEnd& fe, TitleRefresh refresh) {
    if (movie_is_open(fe.movie)) {
        // A movie sees resets only as input: playback replays its own, a
        // recording carries this one in the next frame's byte.
        if (fe.movie->state == MovieState::Playing) frontend_beep(fe);
        else fe.run_control.reset_pending = true;
        return;
    }
    frontend_check_card(fe);
    reset_procedure(fe, refresh);
}

bool movie_blocks(FrontEnd& fe, const char* feature) {
    if (!movie_is_open(fe.movie)) return false;
    std::string text = std::string(feature ? feature : "") + MSG_BLOCKED_TAIL;
    show(fe, text.c_str(), MessageStyle::Warning);
    return true;
}
