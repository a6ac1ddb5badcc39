// Save-state files: three slots per app or card image, each a "BVQS" file
// beside the program holding the image's size and fingerprint, the state blob
// and, when a movie was active, the movie's progress record.
//
// File layout (little-endian):
//   0   "BVQS"
//   4   u32 container version, 7
//   8   u32 size of the app/card image file (low 32 bits)
//   12  u32 image_fingerprint of that file
//   16  the state blob (machine_state_size bytes)
//   ... the movie snapshot "BVMT" when a movie was active; otherwise the file
//       ends with the blob.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct Machine;
struct Movie;

constexpr uint32_t SAVESTATE_VERSION = 7;
constexpr uint64_t SAVESTATE_HEADER_SIZE = 16;
constexpr int SLOT_QUICK = 0;
constexpr int SLOT_COUNT = 3;

// "the quick slot", "slot 1", "slot 2"; "an unknown slot" for anything else.
const char* slot_display_name(int slot);
// The file name of the image (card_path after its last '/' or '\'),
// extension included, then ".sav" (quick slot) or "_%d.sav", placed in
// program_dir ("%s/%s"), or alone when program_dir is empty.
std::string slot_file_path(const char* card_path, const char* program_dir, int slot);
// Slot files that belong to one image, for a folder shared by every card the
// user has: the image's file name, "-" and the 32-bit FNV-1a of `card_path`
// (which should be absolute) as eight lower-case hex digits, then ".sav" or
// "_%d.sav", in `dir` ("memcard.mcd-1a2b3c4d_2.sav"). Two cards of one name
// in two folders so keep apart what slot_file_path would mix up. Without an
// image (an empty name) there is nothing to tell apart: ".sav", "_%d.sav".
std::string slot_file_path_for_card(const char* card_path, const char* dir, int slot);

// 32-bit FNV-1a over the parts of an image that name its contents (the save
// names of a card, the title sector and icons of an app), chosen by the image
// kind; every byte of an unrecognised file; 0x811C9DC5 without an image.
uint32_t image_fingerprint(const uint8_t* image, uint64_t size);

// Whether a movie file was recorded with this app/card (size and
// fingerprint) and with this BIOS dump (CRC-32). Playing a movie refuses the
// first mismatch and asks about the second.
bool movie_matches_card(const Movie& movie, const uint8_t* card_image, uint64_t card_image_size);
bool movie_matches_bios(const Movie& movie, const uint8_t* bios_image, uint64_t bios_image_size);

// ---------------------------------------------------------- file operations
// Saving and loading without a user interface, for the program's commands
// (frontend/state_commands.h) and for tools such as the headless runner.

enum class StateFileResult {
    Ok,
    OutOfMemory,   // no buffer for the file (save) or for the movie (load, step 10)
    WriteFailed,   // the file could not be written completely
    NoFile,        // load: there is no file
    Unreadable,    // load: there is one, but it cannot be opened or is not a regular file
    NotSaveState,  // fewer than 16 bytes, or wrong magic or version
    WrongImage,    // saved with another app/card
    CantRead,      // the size or the contents could not be read
    WrongBuild,    // blob shorter than this build's, or refused by the machine
    Damaged,       // what follows the blob is not a movie snapshot
    NotThisMovie,  // a movie is active and the state is not from it
    OtherBranch,   // read-only movie, state from another branch
    PastEnd,       // read-write movie, state after the movie's end
};

// Writes a slot file for the machine (and the movie's progress when `movie`
// is open), replacing any earlier file atomically (platform_write_file_atomic).
// The movie is not
// changed. Ok, OutOfMemory or WriteFailed.
StateFileResult savestate_write_file(const std::string& path, const Machine& machine,
                                     const uint8_t* card_image, uint64_t card_image_size,
                                     const Movie* movie);

// Checks a slot file against the image and the movie (when `movie` is open)
// in the documented order and, when everything agrees, restores the machine
// and lets the movie adopt the file's snapshot. Anything but Ok and
// OutOfMemory leaves machine and movie unchanged; OutOfMemory means the
// machine was restored but the movie could not take the snapshot (the
// caller then stops the movie).
// For Unreadable, `reason` (when given) receives why: the system's text or
// "not a regular file".
StateFileResult savestate_load_file(const std::string& path, Machine& machine,
                                    const uint8_t* card_image, uint64_t card_image_size,
                                    Movie* movie, std::string* reason = nullptr);

// The message shown for a failed load (or, for WriteFailed, a failed save),
// with the slot's name in it (and for Unreadable the reason); empty for Ok.
std::string savestate_load_message(StateFileResult result, const char* slot_name,
                                   const std::string& reason = std::string());
