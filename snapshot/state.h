// The machine's complete run-time state as one fixed-size byte string, the
// state blob ("BVST", version 5), and back. Save states, movie start states
// and the rewind history are all built on it. The blob holds the machine
// only: not the BIOS ROM, not the PC trace, no host settings.
//
// Every variable-length structure (the two IrDA edge queues and the DAC
// sample ring) is written at full capacity, oldest entry first, so every blob
// of this version has the same size whatever the machine holds.
#pragma once
#include <cstddef>
#include <cstdint>

struct Machine;

constexpr uint32_t STATE_BLOB_VERSION = 5;
constexpr uint64_t STATE_HEADER_SIZE = 8;  // "BVST", u32 version

// How machine_state_load ended.
enum class StateLoadResult {
    Ok,
    Damaged,  // truncated, or a count out of range
    NotBlob,  // too short for a header, wrong magic or version
};

// One walk over the machine serves all modes, so a field added to the walk is
// measured, saved and loaded alike. `Check` is a read that assigns nothing:
// a load runs it first, so a damaged blob is refused before the machine is
// touched.
enum class StateMode { Measure = 0, Write = 1, Read = 2, Check = 3 };

// What a save left in a buffer that the caller keeps from one save to the
// next (the frame loop's rewind snapshot), so that the next save into the
// same buffer can leave alone what cannot have changed: the flash array while
// its generation stays the same, and the zero padding of the edge queues and
// the sample ring beyond the entries either save held.
struct StateSaveMemo {
    bool valid;                 // the buffer holds the blob of the last save made with this memo
    uint64_t flash_generation;  // the flash's generation at that save
    uint32_t tx_edges;          // entries written to each padded structure
    uint32_t rx_edges;
    uint32_t samples;
};

// Byte ranges [begin, end) of a blob known to be equal to the blob the same
// buffer held before the save, in ascending order.
constexpr uint32_t STATE_SAME_RANGES_MAX = 4;
struct StateSameRanges {
    uint32_t count;
    uint64_t begin[STATE_SAME_RANGES_MAX];
    uint64_t end[STATE_SAME_RANGES_MAX];
};

struct StateCursor {
    StateMode mode;
    uint8_t* out;                     // Write: destination
    const uint8_t* in;                // Read, Check: source
    uint64_t capacity;                // usable bytes in the buffer
    uint64_t position;                // next byte offset; starts at 8, behind the header
    bool overflow;                    // a field did not fit or a count was out of range
    StateSaveMemo* memo = nullptr;    // Write into a kept buffer (machine_state_save_over)
    StateSameRanges* same = nullptr;  // with memo: receives the untouched ranges
};

// Size of a blob for this machine: 224,032 bytes for version 5. Callers size
// their buffers with this and never hard-code the number.
uint64_t machine_state_size(const Machine& machine);
// False when the buffer is too small (its content is then unspecified).
bool machine_state_save(const Machine& machine, uint8_t* buffer, uint64_t capacity);
// machine_state_save into a buffer the caller keeps between saves, with the
// buffer's memo: the bytes that come out are those of machine_state_save, but
// with a valid memo the parts that cannot have changed since the last save
// into this buffer are not written again, and `same` lists them. The caller
// clears `memo.valid` whenever anything else writes into the buffer (and
// starts with a zeroed memo). On false the memo is invalid and `same` is
// empty.
bool machine_state_save_over(const Machine& machine, uint8_t* buffer, uint64_t capacity,
                             StateSaveMemo& memo, StateSameRanges& same);
// Ok: the machine is restored and the PC trace cleared. NotBlob: the data is
// not a blob of this version; Damaged: it is truncated or a queue or ring
// count is out of range. On a refusal the machine is unchanged. Bytes beyond
// the blob are ignored.
StateLoadResult machine_state_load(Machine& machine, const uint8_t* data, uint64_t size);

// The walk itself, for tools that want to inspect a blob field by field.
void machine_state_walk(Machine& machine, StateCursor& cursor);
