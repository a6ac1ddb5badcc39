// Input movies: the per-frame input byte recorded from a known start state,
// so the same run can be replayed exactly. The record follows rewinds and
// state loads, carries a read-only mode and a rerecord count, and is written
// to a ".bvm" file ("BVMV", format 1).
//
// Input byte: Up 0x01, Right 0x02, Down 0x04, Left 0x08, Fire/Action 0x10,
// bits 5-6 zero, 0x80 resets the machine before the frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "snapshot/state.h"

struct Machine;

constexpr uint32_t MOVIE_FORMAT = 1;
constexpr uint64_t MOVIE_HEADER_SIZE = 80;
constexpr uint64_t MOVIE_SNAPSHOT_HEADER_SIZE = 20;
constexpr uint32_t MOVIE_VERSION_TEXT_MAX = 31;
constexpr uint8_t MOVIE_INPUT_RESET = 0x80;
// Version text written into movies recorded by this program.
constexpr const char* MOVIE_PROGRAM_VERSION = "v1.24";

enum class MovieState : uint32_t {
    Idle = 0,  // no movie open
    Recording = 1,
    Playing = 2,
    Finished = 3,  // at or past the end of a movie that does not record
};

enum class SnapshotVerdict {
    SnapshotOk,
    SnapshotMalformed,
    SnapshotOtherMovie,
    SnapshotOtherBranch,
    SnapshotPastEnd,
};

// Invariants: while Recording, frame == length and read_only is false; a
// read-only movie is Playing or Finished. A default-constructed record is the
// closed movie.
struct Movie {
    MovieState state = MovieState::Idle;
    bool read_only = false;
    bool unsaved = false;  // changes the movie file does not have yet
    std::string path;      // the movie file
    uint64_t movie_id = 0;
    uint32_t from_power_on = 0;  // kept and written back, otherwise unused
    uint32_t rerecords = 0;
    uint32_t bios_crc = 0;
    uint32_t card_size = 0;  // low 32 bits of the app/card file size
    uint32_t card_fingerprint = 0;
    char version_text[MOVIE_VERSION_TEXT_MAX + 1] = {};
    uint8_t* start_state = nullptr;  // the start state blob, owned
    uint64_t start_state_size = 0;
    uint8_t* inputs = nullptr;  // one byte per frame, owned
    uint32_t length = 0;        // frames in inputs
    uint32_t capacity = 0;      // allocated bytes of inputs
    uint32_t frame = 0;         // index of the next frame's input
};

// Frees both buffers and resets the record to the closed movie.
void movie_close(Movie& movie);

// A movie record is open (recording, playing or finished); false for null.
bool movie_is_open(const Movie* movie);

// Takes the start state from the machine and opens a new recording (any open
// movie is discarded). False, with the record unchanged, when memory is short.
bool movie_begin_recording(Movie& movie, const Machine& machine, const std::string& path,
                           uint64_t movie_id, uint32_t from_power_on, uint32_t bios_crc,
                           uint32_t card_size, uint32_t card_fingerprint, const char* version_text);

// Parses a movie file into a closed record. On failure the record stays
// closed and `message` holds the reason, ready for the user.
bool movie_read_file(Movie& movie, const std::string& path, std::string& message);
// Writes the movie through "<path>.tmp" renamed over the file; false leaves
// any earlier file untouched.
bool movie_write_file(Movie& movie);

// machine_state_load of the start state; NotBlob when there is none.
StateLoadResult movie_load_start_state(const Movie& movie, Machine& machine);

// Called once for every emulated frame, before it runs. Returns the byte that
// drives the frame: the live byte while recording, finished or closed, the
// recorded one while playing.
uint8_t movie_pass_input(Movie& movie, uint8_t live);

void movie_set_read_only(Movie& movie, bool on);

// Follows one rewind step back to `frame`. `first_step` is true only on the
// first step of a rewind gesture, which counts one rerecord.
void movie_go_back_to(Movie& movie, uint32_t frame, bool first_step);

// The progress record ("BVMT") a save state carries.
uint64_t movie_snapshot_size(const Movie& movie);
void movie_write_snapshot(const Movie& movie, uint8_t* dest);
bool movie_snapshot_well_formed(const uint8_t* bytes, uint64_t size);
SnapshotVerdict movie_check_snapshot(const Movie& movie, const uint8_t* bytes, uint64_t size);
// After SnapshotOk and a successful machine load from the same save state.
// False (record unchanged) when memory for the inputs is short.
bool movie_adopt_snapshot(Movie& movie, const uint8_t* bytes);

// The position rule: Playing before the end; at the end Recording for a
// read-write movie, else Finished.
MovieState movie_state_for_position(uint32_t frame, uint32_t length, bool read_only);
