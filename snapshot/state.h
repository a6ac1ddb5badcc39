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

// Result codes of machine_state_load.
constexpr int STATE_LOAD_OK = 0;
constexpr int STATE_LOAD_DAMAGED = -1;    // truncated, or a count out of range
constexpr int STATE_LOAD_NOT_BLOB = -2;   // too short for a header, wrong magic or version

// One walk over the machine serves all modes, so a field added to the walk is
// measured, saved and loaded alike. `Check` is a read that assigns nothing:
// a load runs it first, so a damaged blob is refused before the machine is
// touched.
enum class StateMode { Measure = 0, Write = 1, Read = 2, Check = 3 };

struct StateCursor {
    StateMode mode;
    uint8_t* out;        // Write: destination
    const uint8_t* in;   // Read, Check: source
    uint64_t capacity;   // usable bytes in the buffer
    uint64_t position;   // next byte offset; starts at 8, behind the header
    bool overflow;       // a field did not fit or a count was out of range
};

// Size of a blob for this machine: 224,032 bytes for version 5. Callers size
// their buffers with this and never hard-code the number.
uint64_t machine_state_size(const Machine& machine);
// 0, or -1 when the buffer is too small (its content is then unspecified).
int machine_state_save(const Machine& machine, uint8_t* buffer, uint64_t capacity);
// 0 on success (the PC trace is cleared); -2 when the data is not a blob of
// this version; -1 when it is truncated or a queue or ring count is out of
// range. On -1 and -2 the machine is unchanged. Bytes beyond the blob are
// ignored.
int machine_state_load(Machine& machine, const uint8_t* data, uint64_t size);

// The walk itself, for tools that want to inspect a blob field by field.
void machine_state_walk(Machine& machine, StateCursor& cursor);
