// Rewind history: the newest machine state kept whole, every older one as a
// backward difference to its successor, bounded by an entry count and a byte
// budget. The frame loop pushes the state at the start of every emulated frame
// and pops one state per iteration while the rewind key is held.
#pragma once
#include <cstddef>
#include <cstdint>

#include "snapshot/state.h"

// Limits the program uses: ten minutes at 32 frames a second, 64 MiB of
// differences.
constexpr uint32_t REWIND_MAX_ENTRIES = 19200;
constexpr uint64_t REWIND_BYTE_BUDGET = 67108864;

// One older state, as the runs that turn its successor back into it.
// A run is u32 skip (bytes unchanged since the previous run's end), u32
// length L, then L bytes of older XOR newer.
struct RewindEntry {
    uint8_t* diff;
    uint64_t size;  // bytes of runs in diff (0 for identical states)
    int32_t frame;  // movie frame number pushed with the state it restores
};

struct RewindHistory {
    uint64_t state_size;
    uint8_t* newest;  // state_size bytes
    int32_t newest_frame;
    bool has_newest;
    uint8_t* scratch;      // 2 * state_size + 16 bytes
    RewindEntry* entries;  // ring of max_entries
    uint32_t max_entries;
    uint32_t oldest;  // ring index of the oldest entry
    uint32_t count;
    uint64_t bytes_used;  // sum of the sizes of the stored differences
    uint64_t byte_budget;
    bool newest_pushed;  // `newest` is the state pushed last (no pop or clear since)
    uint64_t serial;     // moves on at every push, pop and clear
    // The difference the last pop applied to `newest` (kept until the history
    // changes again): a buffer that still holds the state that pop handed out
    // becomes the new `newest` by applying it too.
    uint8_t* undone;
    uint64_t undone_size;
};

// What a pop left in a buffer the caller keeps from one pop to the next (the
// frame loop's snapshot buffer). The caller clears `valid` whenever anything
// else writes into the buffer (and starts with a zeroed memo).
struct RewindPopMemo {
    bool valid;       // the buffer holds the state the pop made with this memo handed out
    uint64_t serial;  // the history's serial right after that pop
};

// All fields zero on failure (a history that was created must be freed).
bool rewind_create(RewindHistory& history, uint64_t state_size, uint32_t max_entries,
                   uint64_t byte_budget);
// `state` (state_size bytes) becomes the newest; the previous newest is kept
// as a difference.
void rewind_push(RewindHistory& history, const uint8_t* state, int32_t frame);
// The same for a state saved over the last one pushed (machine_state_save_over
// into the buffer last pushed): the comparison skips the ranges `same` lists,
// which hold what the buffer held at that push. When a pop or a clear came
// in between, the ranges say nothing about `newest` and are not used.
void rewind_push_same(RewindHistory& history, const uint8_t* state, int32_t frame,
                      const StateSameRanges& same);
// Copies the newest state into `dest` (state_size bytes), hands back its frame
// number and steps one state back. False when the history is empty.
bool rewind_pop(RewindHistory& history, uint8_t* dest, int32_t& frame);
// rewind_pop into a buffer the caller keeps, with the buffer's memo: the
// bytes that come out are those of rewind_pop, but when the memo says the
// buffer still holds the state the previous pop handed out and the history
// has not changed since, only the bytes that differ are written (one
// difference applied) instead of the whole state.
bool rewind_pop_over(RewindHistory& history, uint8_t* dest, int32_t& frame, RewindPopMemo& memo);
// Forgets every state; the buffers stay.
void rewind_clear(RewindHistory& history);
// Clears and releases everything; the record is zero afterwards.
void rewind_free(RewindHistory& history);

// States rewind_pop can still return (the newest plus the stored entries).
uint32_t rewind_available(const RewindHistory& history);

// Builds the difference of `older` against `newer` (both `size` bytes) into
// `out`, which must hold 2 * size + 16 bytes. Returns its length.
uint64_t rewind_build_diff(const uint8_t* older, const uint8_t* newer, uint64_t size, uint8_t* out);
// XORs the runs of `diff` into `state`. False if a run reaches past `size`
// (the state is then changed only up to that run).
bool rewind_apply_diff(uint8_t* state, uint64_t size, const uint8_t* diff, uint64_t diff_size);
