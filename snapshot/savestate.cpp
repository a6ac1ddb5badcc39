/*
 * Builds and checks save-state files and the paths of their slots. A file is a 16-byte header
 * holding the image's size and image_fingerprint, then the machine's state blob, then the movie's
 * snapshot when a movie is open. savestate_write_file assembles all of this in one buffer and
 * writes it atomically. savestate_load_file runs its checks from the header to the movie's verdict
 * before restoring anything, so only its last two steps change the machine or the movie.
 * savestate_load_message turns each StateFileResult into the text the user sees.
 */
#include "snapshot/savestate.h"

#include <cstdio>
#include <cstring>

#include "machine/bytes.h"
#include "machine/machine.h"
#include "machine/platform.h"
#include "media/image_loader.h"
#include "snapshot/crc32.h"
#include "snapshot/movie.h"
#include "snapshot/snapshot_alloc.h"
#include "snapshot/state.h"

namespace {

constexpr uint8_t MAGIC[4] = {'B', 'V', 'Q', 'S'};
constexpr uint32_t FNV_BASIS = 0x811C9DC5u;
constexpr uint32_t FNV_PRIME = 0x01000193u;

// One FNV-1a round: XOR the byte in, then multiply by the prime, wrapping modulo 2^32 in the
// unsigned arithmetic.
inline uint32_t fnv_step(uint32_t h, uint8_t byte) { return (h ^ byte) * FNV_PRIME; }

uint32_t fnv_bytes(uint32_t h, const uint8_t* p, uint64_t n) {
    for (uint64_t i = 0; i < n; i++) h = fnv_step(h, p[i]);
    return h;
}

// A directory frame contributes its first byte and, unless the frame is free
// (0xA0), the save's file name at offsets 10-30.
uint32_t fnv_directory_frame(uint32_t h, const uint8_t* frame) {
    // A free frame adds only its first byte, so name bytes left behind in a freed frame do not
    // change the fingerprint.
    h = fnv_step(h, frame[0]);
    if (frame[0] != 0xA0) h = fnv_bytes(h, frame + 10, 21);
    return h;
}

// Title sector and icons: 128 bytes for the title plus one frame per icon,
// the icon count being the low two bits of byte 2 (0 counts as 1).
uint64_t title_span(const uint8_t* app, uint64_t available) {
    // Example: byte 2 = 0x12 gives c = 2 and 384 bytes, and c = 0 gives 256. The result is clamped
    // to `available`, so a short image is hashed only as far as it goes.
    uint32_t c = app[2] & 3;
    if (c == 0) c = 1;
    uint64_t k = 128ull * (1 + c);
    return k < available ? k : available;
}

const char* const MSG_NO_FILE = "No save state in %s for the currently loaded app/card.";
// "The save state file for <slot> can't be read: <reason>."
const char* const MSG_UNREADABLE_START = "The save state file for ";
const char* const MSG_UNREADABLE_MIDDLE = " can't be read: ";
const char* const MSG_NOT_SAVE_STATE = "The file for %s isn't a valid save state.";
const char* const MSG_WRONG_IMAGE =
    "The save state in %s doesn't match the currently loaded app/card.";
const char* const MSG_CANT_READ = "Couldn't read the save state in %s.";
const char* const MSG_WRONG_BUILD = "Couldn't load the save state in %s (wrong build/version?).";
const char* const MSG_DAMAGED = "The save state in %s is damaged or from a different build.";
const char* const MSG_NOT_THIS_MOVIE =
    "The save state in %s doesn't belong to the active movie.\n\n"
    "A movie can only load a state that was saved during the same movie.";
const char* const MSG_OTHER_BRANCH =
    "The save state in %s is from a different branch of this movie.\n\n"
    "In read-only mode, a state must agree with the inputs of the movie. "
    "Turn off read-only to load it and record from it.";
const char* const MSG_PAST_END =
    "The save state in %s is after the end of the movie, where the movie holds no input.\n\n"
    "Turn on read-only to load it.";
const char* const MSG_WRITE_FAILED = "Couldn't write the save state file for %s.";
const char* const MSG_MOVIE_STOPPED = "Out of memory. The movie stopped.";

// Measures the formatted length with a null buffer first, then formats into a string one byte
// longer for the terminator and trims that byte off. A formatting error returns the format text
// itself. `format` must take exactly one %s.
std::string format_with(const char* format, const char* text) {
    int n = std::snprintf(nullptr, 0, format, text);
    if (n < 0) return format;
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, text);
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

const char* slot_display_name(int slot) {
    switch (slot) {
    case 0: return "the quick slot";
    case 1: return "slot 1";
    case 2: return "slot 2";
    default: return "an unknown slot";
    }
}

namespace {

// The image's file name: `card_path` after its last '/' or '\\'.
std::string card_file_name(const char* card_path) {
    // A null path is treated as empty. Both separators count on every platform, so
    // "C:\cards/a.mcd" gives "a.mcd".
    std::string card = card_path ? card_path : "";
    size_t cut = card.find_last_of("/\\");
    return cut == std::string::npos ? card : card.substr(cut + 1);
}

// `stem` with the slot's ending, in `dir`.
std::string slot_path_of(std::string stem, const char* dir_text, int slot) {
    char suffix[32];
    // Example: stem "a.mcd" gives "a.mcd.sav" for slot 0 and "a.mcd_2.sav" for slot 2. The 32-byte
    // buffer holds the ending for any int slot.
    if (slot == 0) std::snprintf(suffix, sizeof suffix, ".sav");
    else std::snprintf(suffix, sizeof suffix, "_%d.sav", slot);
    std::string name = stem + suffix;
    std::string dir = dir_text ? dir_text : "";
    if (dir.empty()) return name;
    // A directory given with its trailing separator is not doubled.
    if (dir.back() == '/' || dir.back() == '\\') return dir + name;
    // Example: dir "saves" and slot 2 give "saves/a.mcd_2.sav".
    return dir + "/" + name;
}

}  // namespace

std::string slot_file_path(const char* card_path, const char* program_dir, int slot) {
    return slot_path_of(card_file_name(card_path), program_dir, slot);
}

std::string slot_file_path_for_card(const char* card_path, const char* dir, int slot) {
    std::string stem = card_file_name(card_path);
    // A non-empty stem means card_path was not null, so strlen below is only reached with a real
    // path; a path ending in a separator also yields an empty stem and gets no tag.
    if (!stem.empty()) {
        const char* path = card_path;
        char tag[16];
        // The tag hashes the whole path as given, not just the file name, so one card reached
        // through two spellings of its path gets two tags. A "-", eight hex digits and the
        // terminator fit in 16 bytes.
        std::snprintf(tag, sizeof tag, "-%08x",
                      fnv1a32(reinterpret_cast<const uint8_t*>(path), std::strlen(path)));
        stem += tag;
    }
    return slot_path_of(stem, dir, slot);
}

uint32_t image_fingerprint(const uint8_t* image, uint64_t size) {
    uint32_t h = FNV_BASIS;
    // Without an image the result is the bare basis.
    if (!image || size == 0) return h;
    switch (detect_image_format(image, static_cast<size_t>(size))) {
    case ImageFormat::RawCard:
        // Frame 0 is not hashed, and bytes outside the directory frames do not affect the
        // fingerprint, so a save's data can change without changing it.
        for (uint64_t i = 1; i < CARD_DIRECTORY_FRAMES; i++)
            h = fnv_directory_frame(h, image + CARD_FRAME_SIZE * i);
        return h;
    case ImageFormat::GmeCard:
        // The loader accepts a .gme only with at least one whole block, so
        // the directory frames are always present.
        for (uint64_t i = 1; i < CARD_DIRECTORY_FRAMES; i++)
            h = fnv_directory_frame(h, image + GME_HEADER_SIZE + CARD_FRAME_SIZE * i);
        return h;
    case ImageFormat::SingleSave: {
        h = fnv_directory_frame(h, image);
        // `data` wraps when size is below the frame size, but `consistent` tests size first, so a
        // wrapped value never reaches the hash. The title sector is hashed only when the length at
        // offset 4 equals `data` and `data` is whole blocks; otherwise the directory frame alone
        // counts.
        uint64_t data = size - SINGLE_SAVE_FRAME_SIZE;
        bool consistent = size > SINGLE_SAVE_FRAME_SIZE && data % CARD_BLOCK_SIZE == 0 &&
                          load_le32(image + 4) == data;
        if (consistent)
            h = fnv_bytes(h, image + SINGLE_SAVE_FRAME_SIZE,
                          title_span(image + SINGLE_SAVE_FRAME_SIZE, data));
        return h;
    }
    case ImageFormat::BareApp: return fnv_bytes(h, image, title_span(image, size));
    case ImageFormat::None: break;
    }
    // ImageFormat::None ends up here, and every byte of the file is hashed.
    return fnv_bytes(h, image, size);
}

bool movie_matches_card(const Movie& movie, const uint8_t* card_image, uint64_t card_image_size) {
    // The size is compared by its low 32 bits only.
    return movie.card_size == static_cast<uint32_t>(card_image_size) &&
           movie.card_fingerprint == image_fingerprint(card_image, card_image_size);
}

bool movie_matches_bios(const Movie& movie, const uint8_t* bios_image, uint64_t bios_image_size) {
    // Without a BIOS image the CRC is taken as 0, so it matches only a movie whose recorded CRC is
    // 0.
    uint32_t crc = bios_image ? crc32_bytes(bios_image, static_cast<size_t>(bios_image_size)) : 0;
    return movie.bios_crc == crc;
}

StateFileResult savestate_write_file(const std::string& path, const Machine& machine,
                                     const uint8_t* card_image, uint64_t card_image_size,
                                     const Movie* movie) {
    const uint64_t blob = machine_state_size(machine);
    // Without an open movie no snapshot is appended, and a later load sees a tail of zero bytes.
    const uint64_t snap = movie_is_open(movie) ? movie_snapshot_size(*movie) : 0;
    const uint64_t total = SAVESTATE_HEADER_SIZE + blob + snap;
    uint8_t* buffer = static_cast<uint8_t*>(snapshot_alloc(static_cast<size_t>(total)));
    if (!buffer) return StateFileResult::OutOfMemory;
    std::memcpy(buffer, MAGIC, 4);
    store_le32(buffer + 4, SAVESTATE_VERSION);
    // Truncated to 32 bits, the same way the load compares it at step 3.
    store_le32(buffer + 8, static_cast<uint32_t>(card_image_size));
    store_le32(buffer + 12, image_fingerprint(card_image, card_image_size));
    machine_state_save(machine, buffer + SAVESTATE_HEADER_SIZE, blob);
    if (snap) movie_write_snapshot(*movie, buffer + SAVESTATE_HEADER_SIZE + blob);
    const FileWriteResult written =
        platform_write_file_atomic(path, buffer, static_cast<size_t>(total));
    // The buffer is released before the result is mapped, on success and failure alike.
    snapshot_free(buffer);
    return written == FileWriteResult::Ok ? StateFileResult::Ok : StateFileResult::WriteFailed;
}

StateFileResult savestate_load_file(const std::string& path, Machine& machine,
                                    const uint8_t* card_image, uint64_t card_image_size,
                                    Movie* movie, std::string* reason) {
    // 1. Open: nothing there is "no save state"; something there that cannot
    // be read (no permission, a directory, a FIFO) says so and why.
    ReadableFile file;
    std::string why;
    // `why` is copied into `reason` only for the three unreadable statuses; NotFound leaves
    // `reason` untouched.
    switch (platform_open_file(path, file, &why)) {
    case FileReadStatus::Ok: break;
    case FileReadStatus::NotFound: return StateFileResult::NoFile;
    case FileReadStatus::NotRegular:
    case FileReadStatus::TooLarge:
    case FileReadStatus::Error:
        if (reason) *reason = why;
        return StateFileResult::Unreadable;
    }
    // Declared only after a successful open, so every later return closes the file and a failed
    // open is never closed.
    struct FileCloser {
        ReadableFile& f;
        ~FileCloser() { platform_close_file(f); }
    } closer{file};
    // 2. Header.
    uint8_t header[SAVESTATE_HEADER_SIZE];
    // A file shorter than the header fails the exact read and is reported as NotSaveState, not as
    // a size problem.
    if (!platform_read_exact(file, header, SAVESTATE_HEADER_SIZE) ||
        std::memcmp(header, MAGIC, 4) != 0 || load_le32(header + 4) != SAVESTATE_VERSION)
        return StateFileResult::NotSaveState;
    // 3. The image it belongs to.
    if (load_le32(header + 8) != static_cast<uint32_t>(card_image_size) ||
        load_le32(header + 12) != image_fingerprint(card_image, card_image_size))
        return StateFileResult::WrongImage;
    // 4. Size (taken when the file was opened).
    const uint64_t file_size = file.size;
    // 5. At least this build's blob; the file is positioned behind the header.
    const uint64_t blob = machine_state_size(machine);
    // The first test keeps the subtraction from wrapping. Example: a blob of 1000 bytes needs a
    // file of at least 1016.
    if (file_size < SAVESTATE_HEADER_SIZE || file_size - SAVESTATE_HEADER_SIZE < blob)
        return StateFileResult::WrongBuild;
    // A movie part longer than any snapshot can be is damaged whatever it
    // holds; refuse it before reading it into memory.
    const uint64_t tail = file_size - SAVESTATE_HEADER_SIZE - blob;
    if (tail > MOVIE_SNAPSHOT_HEADER_SIZE + 0xFFFFFFFFull) return StateFileResult::Damaged;
    // 6. Everything after the header.
    const uint64_t body_size = blob + tail;
    uint8_t* body = static_cast<uint8_t*>(snapshot_alloc(static_cast<size_t>(body_size)));
    // An allocation failure here is reported as CantRead; OutOfMemory is left for step 10.
    if (!body) return StateFileResult::CantRead;
    // Frees the body on every return, so the snapshot pointer below is valid only while this call
    // runs.
    struct BodyFree {
        uint8_t* p;
        ~BodyFree() { snapshot_free(p); }
    } body_free{body};
    if (!platform_read_exact(file, body, body_size)) return StateFileResult::CantRead;
    // 7. The movie part.
    const uint8_t* snapshot = body + blob;
    // A tail is validated even with no movie open, and without a movie a well-formed tail is then
    // ignored.
    if (tail != 0 && !movie_snapshot_well_formed(snapshot, tail)) return StateFileResult::Damaged;
    // 8. The active movie's verdict.
    if (movie_is_open(movie)) {
        // A state saved without a movie cannot be loaded while a movie is open.
        if (tail == 0) return StateFileResult::NotThisMovie;
        switch (movie_check_snapshot(*movie, snapshot, tail)) {
        case SnapshotVerdict::SnapshotOk: break;
        case SnapshotVerdict::SnapshotOtherMovie: return StateFileResult::NotThisMovie;
        case SnapshotVerdict::SnapshotOtherBranch: return StateFileResult::OtherBranch;
        case SnapshotVerdict::SnapshotPastEnd: return StateFileResult::PastEnd;
        case SnapshotVerdict::SnapshotMalformed: return StateFileResult::Damaged;
        }
    }
    // 9. The machine (a refused blob changes nothing).
    if (machine_state_load(machine, body, blob) != StateLoadResult::Ok)
        return StateFileResult::WrongBuild;
    // 10. The movie follows.
    if (movie_is_open(movie) && !movie_adopt_snapshot(*movie, snapshot))
        return StateFileResult::OutOfMemory;
    return StateFileResult::Ok;
}

std::string savestate_load_message(StateFileResult result, const char* slot_name,
                                   const std::string& reason) {
    // Every result except Ok and OutOfMemory names the slot. OutOfMemory always reads as the movie
    // having stopped, since a load reaches it only after the machine was restored.
    switch (result) {
    case StateFileResult::Ok: return std::string();
    case StateFileResult::NoFile: return format_with(MSG_NO_FILE, slot_name);
    case StateFileResult::Unreadable:
        // Example: slot 1 with reason "Permission denied" gives "The save state file for slot 1
        // can't be read: Permission denied."; an empty reason becomes "unknown error".
        return std::string(MSG_UNREADABLE_START) + slot_name + MSG_UNREADABLE_MIDDLE +
               (reason.empty() ? "unknown error" : reason) + ".";
    case StateFileResult::NotSaveState: return format_with(MSG_NOT_SAVE_STATE, slot_name);
    case StateFileResult::WrongImage: return format_with(MSG_WRONG_IMAGE, slot_name);
    case StateFileResult::CantRead: return format_with(MSG_CANT_READ, slot_name);
    case StateFileResult::WrongBuild: return format_with(MSG_WRONG_BUILD, slot_name);
    case StateFileResult::Damaged: return format_with(MSG_DAMAGED, slot_name);
    case StateFileResult::NotThisMovie: return format_with(MSG_NOT_THIS_MOVIE, slot_name);
    case StateFileResult::OtherBranch: return format_with(MSG_OTHER_BRANCH, slot_name);
    case StateFileResult::PastEnd: return format_with(MSG_PAST_END, slot_name);
    case StateFileResult::OutOfMemory: return MSG_MOVIE_STOPPED;
    case StateFileResult::WriteFailed: return format_with(MSG_WRITE_FAILED, slot_name);
    }
    // Reached only for a value outside the listed enumerators.
    return std::string();
}
