// Files dropped on the main window from a file manager. Each is opened by
// the command that opens its kind of file, with that command's checks and
// messages: a 16,384-byte dump by Load BIOS, a card or app image by Open
// App/Card, a movie by Play Movie, a save-state file as the slots' Load
// State does.
#pragma once
#include <string>
#include <vector>

struct FrontEnd;
union SDL_Event;

enum class DropKind { Bios, Card, Movie, SaveState };

// What a file is, as the loaders see it: a save state or a movie by its
// magic ("BVQS", "BVMV"); a BIOS dump by its size of 16,384 bytes (unless
// it is an app of that size, which has "MCX0" or "MCX1" in its title
// sector); a save state or movie by its extension (".sav", ".bvm") when its
// contents say nothing, so that its loader explains what is wrong with it;
// everything else (unreadable files too) a card or app image, which Open
// App/Card accepts or refuses with its reason.
DropKind drop_classify(const std::string& path);

// Opens one file through its command. True when it loaded.
bool drop_open(FrontEnd& fe, const std::string& path);

// One drop of several files. They are opened in the order a person would
// open them by hand, whatever order the file manager listed them in: the
// BIOS, then the card or app, then a movie, then a save state (each needs
// the ones before it). Of each kind only the first file is opened; the
// others are named in a notice and left alone. The files to open, in order,
// are written to `open`, the others to `skipped`.
void drop_plan(const std::vector<std::string>& paths, const std::vector<DropKind>& kinds,
               std::vector<std::string>& open, std::vector<std::string>& skipped);
// Plans and opens the files of one drop, then refreshes the title and the
// menus.
void drop_open_files(FrontEnd& fe, const std::vector<std::string>& paths);

// The files of a drop in progress: SDL reports a drop as SDL_DROPBEGIN, one
// SDL_DROPFILE per file and SDL_DROPCOMPLETE.
struct DropBatch {
    bool open;  // between SDL_DROPBEGIN and SDL_DROPCOMPLETE
    std::vector<std::string> paths;
};
// Takes an event of the main window's frame loop. True when it was a drop
// event (its text is freed here); the files are opened when the drop is
// complete, or at once for a file that came without SDL_DROPBEGIN. Dropped
// text is ignored.
bool drop_handle_event(FrontEnd& fe, DropBatch& batch, const SDL_Event& event);
// For the event loops of modal windows, which ignore drops: frees a drop
// event's text. True when the event was one.
bool drop_discard_event(const SDL_Event& event);
