/*
 * Sorts dropped files into BIOS dumps, card images, movies and save states, and opens each through
 * the command for its kind. drop_handle_event collects SDL drop events into a DropBatch. When the
 * drop completes it hands the paths to drop_open_files, which classifies each path with
 * drop_classify. drop_plan then orders the paths and keeps one per kind, and drop_open opens the
 * kept ones before the title and menus are refreshed. drop_discard_event is for loops that only
 * free the event text.
 */
#include "frontend/drop.h"

#include <SDL.h>

#include <cstring>

#include "frontend/commands.h"
#include "frontend/frontend.h"
#include "frontend/image_commands.h"
#include "frontend/movie_commands.h"
#include "frontend/state_commands.h"
#include "machine/console.h"
#include "machine/platform.h"
#include "media/image_loader.h"

namespace {

constexpr uint8_t SAVESTATE_MAGIC[4] = {'B', 'V', 'Q', 'S'};
constexpr uint8_t MOVIE_MAGIC[4] = {'B', 'V', 'M', 'V'};

bool has_extension(const std::string& path, const char* ext) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // The dot must come after the last slash, so a dot in a folder name is no extension. The
    // comparison ignores case, so ".SAV" matches.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    return strcasecmp(path.c_str() + dot, ext) == 0;
}

const char* file_name(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1;
}

// The order of opening: each kind needs the ones before it loaded.
int kind_rank(DropKind kind) {
    // The ranks 0 to 3 index the taken array in drop_plan. The final return only serves a value
    // outside the enum.
    switch (kind) {
    case DropKind::Bios: return 0;
    case DropKind::Card: return 1;
    case DropKind::Movie: return 2;
    case DropKind::SaveState: return 3;
    }
    return 1;
}

}  // namespace

DropKind drop_classify(const std::string& path) {
    DropKind by_name = has_extension(path, ".bvm")   ? DropKind::Movie
                       : has_extension(path, ".sav") ? DropKind::SaveState
                                                     : DropKind::Card;
    ReadableFile file;
    if (platform_open_file(path, file) != FileReadStatus::Ok) return by_name;
    // The magic, and for a file the size of a BIOS dump the whole file, to
    // tell a dump from an app of that size by its title sector.
    uint8_t head[BIOS_IMAGE_SIZE];
    // Only a file of exactly BIOS_IMAGE_SIZE is read whole, so the title-sector check sees all of
    // it. Other files of at least four bytes give their magic, and smaller ones are not read and
    // keep the guess by name.
    uint64_t want = file.size == BIOS_IMAGE_SIZE ? BIOS_IMAGE_SIZE : (file.size < 4 ? 0 : 4);
    bool read = want > 0 && platform_read_exact(file, head, want);
    uint64_t size = file.size;
    platform_close_file(file);
    if (!read) return by_name;
    // The magic wins over size and extension, so a save state of the BIOS size is still a save
    // state.
    if (memcmp(head, SAVESTATE_MAGIC, 4) == 0) return DropKind::SaveState;
    if (memcmp(head, MOVIE_MAGIC, 4) == 0) return DropKind::Movie;
    // A BIOS-sized file without a magic counts as a card when it holds a title-sector app.
    if (size == BIOS_IMAGE_SIZE && !is_title_sector_app(head, BIOS_IMAGE_SIZE))
        return DropKind::Bios;
    return by_name;
}

bool drop_open(FrontEnd& fe, const std::string& path) {
    DropKind kind = drop_classify(path);
    bool ok = false;
    switch (kind) {
    case DropKind::Bios:
        ok = load_bios_file(fe, path);
        if (ok) console_print("tolvik: loaded the BIOS dump %s\n", file_name(path));
        break;
    case DropKind::Card:
        ok = open_card_file(fe, path);
        if (ok) console_print("tolvik: opened %s\n", file_name(path));
        break;
    case DropKind::Movie:
    case DropKind::SaveState:
        // The image commands refuse a path their buffers cannot hold; these
        // two would otherwise just do nothing.
        if (path.empty() || path.size() > IMAGE_PATH_MAX) {
            frontend_message(fe, "Couldn't read that file.", MessageStyle::Error);
        } else if (kind == DropKind::Movie) {
            ok = play_movie_file(fe, path, refresh_title);
            if (ok) console_print("tolvik: playing the movie %s\n", file_name(path));
        } else {
            // The save state is named to the user by its bare file name.
            ok = load_state_from_file(fe, path, file_name(path));
        }
        break;
    }
    return ok;
}

void drop_plan(const std::vector<std::string>& paths, const std::vector<DropKind>& kinds,
               std::vector<std::string>& open, std::vector<std::string>& skipped) {
    open.clear();
    skipped.clear();
    bool taken[4] = {};
    // One pass per rank groups the output by rank. Within a rank, the first file in listing order
    // wins. For [a.sav, bios, b.sav, card], open becomes [bios, card, a.sav] and skipped [b.sav].
    // Only as many entries as the shorter vector holds are looked at.
    for (int rank = 0; rank < 4; rank++) {
        for (size_t i = 0; i < paths.size() && i < kinds.size(); i++) {
            if (kind_rank(kinds[i]) != rank) continue;
            if (taken[rank]) {
                skipped.push_back(paths[i]);
            } else {
                taken[rank] = true;
                open.push_back(paths[i]);
            }
        }
    }
}

void drop_open_files(FrontEnd& fe, const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    std::vector<DropKind> kinds;
    // drop_open classifies each file again when it opens it.
    for (const std::string& p : paths) kinds.push_back(drop_classify(p));
    std::vector<std::string> open, skipped;
    drop_plan(paths, kinds, open, skipped);
    if (!skipped.empty()) {
        std::string names;
        for (const std::string& p : skipped)
            names += std::string(names.empty() ? "" : ", ") + file_name(p);
        console_print(
            "tolvik: only the first dropped file of each kind is opened - left alone: %s\n",
            names.c_str());
    }
    for (const std::string& p : open) drop_open(fe, p);
    // Refreshed once after all loads, even when none succeeded.
    refresh_title(fe);
    refresh_menu_state(fe);
}

bool drop_handle_event(FrontEnd& fe, DropBatch& batch, const SDL_Event& event) {
    switch (event.type) {
    case SDL_DROPBEGIN:
        batch.open = true;
        batch.paths.clear();
        return true;
    case SDL_DROPFILE:
        if (event.drop.file) {
            batch.paths.emplace_back(event.drop.file);
            // SDL hands the text over to be freed by the receiver, so it is freed once it has been
            // copied.
            SDL_free(event.drop.file);
        }
        // A file without a drop around it (an older SDL) is a drop of its own.
        if (!batch.open) {
            std::vector<std::string> one;
            // The swap empties the batch, so this file is not opened again when a later
            // SDL_DROPCOMPLETE arrives.
            one.swap(batch.paths);
            drop_open_files(fe, one);
        }
        return true;
    // Dropped text is freed and ignored, but still counts as a handled drop event.
    case SDL_DROPTEXT: SDL_free(event.drop.file); return true;
    case SDL_DROPCOMPLETE: {
        std::vector<std::string> files;
        files.swap(batch.paths);
        // The swap has emptied the batch; closing it makes any later file without a begin event
        // open on its own.
        batch.open = false;
        drop_open_files(fe, files);
        return true;
    }
    default: return false;
    }
}

bool drop_discard_event(const SDL_Event& event) {
    // Only file and text events carry text to free; begin and complete are still reported as drop
    // events.
    if (event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT) {
        SDL_free(event.drop.file);
        return true;
    }
    return event.type == SDL_DROPBEGIN || event.type == SDL_DROPCOMPLETE;
}
