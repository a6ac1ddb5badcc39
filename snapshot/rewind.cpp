#include "snapshot/rewind.h"

#include <bit>
#include <cstring>

#include "machine/bytes.h"
#include "snapshot/snapshot_alloc.h"

namespace {

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

constexpr bool LITTLE_ENDIAN = std::endian::native == std::endian::little;

// First index in [from, end) where a and b differ, or end. Most of a frame's
// state is unchanged (the flash alone is 128 KB), so equal stretches are
// skipped with the library compare, which uses the widest vector loads the
// host has: 4 KB stretches, then 256-byte blocks, and the differing block is
// then searched eight bytes at a time.
constexpr uint64_t COMPARE_STRETCH = 4096;
constexpr uint64_t COMPARE_BLOCK = 256;

uint64_t first_difference(const uint8_t* a, const uint8_t* b, uint64_t from, uint64_t end) {
    uint64_t i = from;
    while (end - i >= COMPARE_STRETCH && std::memcmp(a + i, b + i, COMPARE_STRETCH) == 0)
        i += COMPARE_STRETCH;
    while (end - i >= COMPARE_BLOCK && std::memcmp(a + i, b + i, COMPARE_BLOCK) == 0)
        i += COMPARE_BLOCK;
    while (i + 8 <= end) {
        uint64_t x = load64(a + i) ^ load64(b + i);
        if (x != 0) {
            if constexpr (LITTLE_ENDIAN) return i + static_cast<uint64_t>(std::countr_zero(x)) / 8;
            break;
        }
        i += 8;
    }
    while (i < end && a[i] == b[i]) i++;
    return i;
}

void xor_into(uint8_t* dst, const uint8_t* a, const uint8_t* b, uint64_t n) {
    uint64_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t v = load64(a + k) ^ load64(b + k);
        std::memcpy(dst + k, &v, 8);
    }
    for (; k < n; k++) dst[k] = a[k] ^ b[k];
}

// Writes older XOR newer over [from, to) to `dst` (which stands for
// position `from`); with `update`, `older` takes newer's bytes there too.
void emit(uint8_t* older, const uint8_t* newer, uint64_t from, uint64_t to, uint8_t* dst,
          bool update) {
    uint64_t k = from;
    for (; k + 8 <= to; k += 8, dst += 8) {
        uint64_t n = load64(newer + k);
        uint64_t v = load64(older + k) ^ n;
        std::memcpy(dst, &v, 8);
        if (update) std::memcpy(older + k, &n, 8);
    }
    for (; k < to; k++, dst++) {
        *dst = older[k] ^ newer[k];
        if (update) older[k] = newer[k];
    }
}

constexpr uint64_t BYTES_LOW = 0x0101010101010101ull;
constexpr uint64_t BYTES_HIGH = 0x8080808080808080ull;

inline bool has_zero_byte(uint64_t x) { return ((x - BYTES_LOW) & ~x & BYTES_HIGH) != 0; }

// Changed stretches go 64 bytes at a time, as four 16-byte vectors (SSE2 on
// x86-64, NEON on ARM; the compiler lowers them to scalar code elsewhere).
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
constexpr uint64_t STRETCH_BLOCK = 64;

inline Bytes16 load16(const uint8_t* p) {
    Bytes16 v;
    std::memcpy(&v, p, 16);
    return v;
}

inline void store16(uint8_t* p, Bytes16 v) { std::memcpy(p, &v, 16); }

template <class V>
inline bool any_byte_set(V v) {
    uint64_t lanes[2];
    std::memcpy(lanes, &v, 16);
    return (lanes[0] | lanes[1]) != 0;
}

// The run that starts at the difference at `i`: finds its end and emits it
// (older XOR newer) at `dst`, updating `older` when asked. The run absorbs
// gaps of up to 7 equal bytes, so it ends once 8 equal bytes follow its last
// difference, or at the end of the state. Jumping to the last difference in
// each 8-byte window gives the same end as scanning byte by byte.
//
// Where every byte of a window differs, its last difference is its last
// byte, so such windows need no search: after one, the scan goes on 64
// bytes at a time and emits them as it goes, while no byte in them is equal.
// (That test does not depend on the block before, so a long changed stretch
// streams at memory speed instead of one dependent bit search per 8 bytes,
// and it is read once, not once to scan and once to emit.) The scan never
// looks back, so updating `older` behind it is safe.
uint64_t emit_run(uint8_t* older, const uint8_t* newer, uint64_t i, uint64_t size, uint8_t* dst,
                  bool update) {
    uint64_t done = i;  // emitted up to here
    uint64_t r = i + 1;
    bool found = false;
    if constexpr (LITTLE_ENDIAN) {
        while (r + 8 <= size) {
            uint64_t x = load64(older + r) ^ load64(newer + r);
            if (x == 0) {
                found = true;
                break;
            }
            if (has_zero_byte(x)) {
                r += static_cast<uint64_t>(63 - std::countl_zero(x)) / 8 + 1;
                continue;
            }
            r += 8;
            if (r + STRETCH_BLOCK > size) continue;
            emit(older, newer, done, r, dst + (done - i), update);
            while (r + STRETCH_BLOCK <= size) {
                Bytes16 n0 = load16(newer + r), n1 = load16(newer + r + 16);
                Bytes16 n2 = load16(newer + r + 32), n3 = load16(newer + r + 48);
                Bytes16 o0 = load16(older + r), o1 = load16(older + r + 16);
                Bytes16 o2 = load16(older + r + 32), o3 = load16(older + r + 48);
                if (any_byte_set((o0 == n0) | (o1 == n1) | (o2 == n2) | (o3 == n3))) break;
                uint8_t* out = dst + (r - i);
                store16(out, o0 ^ n0);
                store16(out + 16, o1 ^ n1);
                store16(out + 32, o2 ^ n2);
                store16(out + 48, o3 ^ n3);
                if (update) {
                    store16(older + r, n0);
                    store16(older + r + 16, n1);
                    store16(older + r + 32, n2);
                    store16(older + r + 48, n3);
                }
                r += STRETCH_BLOCK;
            }
            done = r;
        }
    }
    while (!found) {
        uint64_t window_end = r + 8 < size ? r + 8 : size;
        uint64_t j = first_difference(older, newer, r, window_end);
        if (j >= window_end) break;
        r = j + 1;
    }
    emit(older, newer, done, r, dst + (done - i), update);
    return r;
}

void drop_oldest(RewindHistory& h) {
    RewindEntry& e = h.entries[h.oldest];
    snapshot_free(e.diff);
    h.bytes_used -= e.size;
    e = RewindEntry{};
    h.oldest = (h.oldest + 1) % h.max_entries;
    h.count--;
}

// First difference at or after p, jumping over the ranges known to be equal.
uint64_t next_difference(const uint8_t* a, const uint8_t* b, uint64_t p, uint64_t size,
                         const StateSameRanges* same) {
    if (same) {
        for (uint32_t k = 0; k < same->count && k < STATE_SAME_RANGES_MAX; k++) {
            uint64_t begin = same->begin[k] < size ? same->begin[k] : size;
            uint64_t end = same->end[k] < size ? same->end[k] : size;
            if (end <= p) continue;
            if (begin > p) {
                uint64_t i = first_difference(a, b, p, begin);
                if (i < begin) return i;
            }
            p = end;
        }
    }
    return first_difference(a, b, p, size);
}

// The runs of `older` against `newer` into `out`; with `update`, each run's
// bytes of `newer` are also copied into `older`, which then equals `newer`
// (the bytes between runs are equal already). The ranges in `same` (if any)
// are equal in both and are not compared; a run that ends next to one still
// looks at its bytes, which are equal, so the runs are those of a full scan.
uint64_t build_diff(uint8_t* older, const uint8_t* newer, uint64_t size, uint8_t* out, bool update,
                    const StateSameRanges* same) {
    uint64_t p = 0, e = 0, o = 0;
    for (;;) {
        uint64_t i = next_difference(older, newer, p, size, same);
        if (i >= size) break;
        uint64_t r = emit_run(older, newer, i, size, out + o + 8, update);
        store_le32(out + o, static_cast<uint32_t>(i - e));
        store_le32(out + o + 4, static_cast<uint32_t>(r - i));
        o += 8 + (r - i);
        e = p = r;
    }
    return o;
}

// The history changed: the difference the last pop applied no longer leads
// from a popped state to `newest`.
// Serials are unique across every history of the process, so a memo never
// matches a history other than the one it was made with.
uint64_t g_last_serial = 0;

void forget_undone(RewindHistory& h) {
    snapshot_free(h.undone);
    h.undone = nullptr;
    h.undone_size = 0;
    h.serial = ++g_last_serial;
}

// A buffer for a new difference of `size` bytes. When this push is going to
// drop the oldest entry anyway (the ring is full, or the budget will be
// exceeded), that entry goes first and its buffer is reused, shrunk in place
// when it is large enough: a history that keeps dropping as many bytes as it
// adds then settles into the same blocks instead of returning and taking
// fresh memory (and its page faults) at every push. Null when the memory
// cannot be had.
uint8_t* diff_buffer(RewindHistory& h, uint64_t size) {
    uint64_t want = size == 0 ? 1 : size;
    if (h.count > 0 && (h.count == h.max_entries || h.bytes_used + size > h.byte_budget)) {
        RewindEntry& e = h.entries[h.oldest];
        uint8_t* old = e.diff;
        uint64_t old_size = e.size == 0 ? 1 : e.size;
        e.diff = nullptr;
        drop_oldest(h);
        if (old_size >= want) {
            void* shrunk = snapshot_realloc(old, want);
            if (!shrunk) snapshot_free(old);
            return static_cast<uint8_t*>(shrunk);
        }
        snapshot_free(old);
    }
    return static_cast<uint8_t*>(snapshot_alloc(want));
}

void push(RewindHistory& h, const uint8_t* state, int32_t frame, const StateSameRanges* same) {
    if (!h.newest) return;
    forget_undone(h);
    if (h.has_newest && h.max_entries > 0) {
        // Building the difference also brings `newest` up to `state`, so only
        // the bytes that changed are copied rather than the whole state.
        uint64_t size = build_diff(h.newest, state, h.state_size, h.scratch, true, same);
        uint8_t* diff = diff_buffer(h, size);
        if (!diff) {
            // Without the difference the older states can no longer be
            // reached: start over from this state.
            rewind_clear(h);
        } else {
            std::memcpy(diff, h.scratch, size);
            if (h.count == h.max_entries) drop_oldest(h);
            uint32_t slot =
                static_cast<uint32_t>((static_cast<uint64_t>(h.oldest) + h.count) % h.max_entries);
            h.entries[slot] = RewindEntry{diff, size, h.newest_frame};
            h.count++;
            h.bytes_used += size;
            while (h.count > 1 && h.bytes_used > h.byte_budget) drop_oldest(h);
        }
    } else {
        std::memcpy(h.newest, state, h.state_size);
    }
    h.newest_frame = frame;
    h.has_newest = true;
    h.newest_pushed = true;
}

// After `newest` was handed out: it becomes the state before it (the newest
// entry's difference applied, and kept as `undone`), or the history is empty.
void step_back(RewindHistory& h) {
    h.newest_pushed = false;
    forget_undone(h);
    if (h.count == 0) {
        h.has_newest = false;
        return;
    }
    uint32_t slot =
        static_cast<uint32_t>((static_cast<uint64_t>(h.oldest) + h.count - 1) % h.max_entries);
    RewindEntry& e = h.entries[slot];
    if (!rewind_apply_diff(h.newest, h.state_size, e.diff, e.size)) {
        // Cannot happen with differences built here; never hand out a
        // half-restored state.
        rewind_clear(h);
        return;
    }
    h.newest_frame = e.frame;
    h.undone = e.diff;
    h.undone_size = e.size;
    h.bytes_used -= e.size;
    e = RewindEntry{};
    h.count--;
}

}  // namespace

uint64_t rewind_build_diff(const uint8_t* older, const uint8_t* newer, uint64_t size,
                           uint8_t* out) {
    return build_diff(const_cast<uint8_t*>(older), newer, size, out, false, nullptr);
}

bool rewind_apply_diff(uint8_t* state, uint64_t size, const uint8_t* diff, uint64_t diff_size) {
    uint64_t pos = 0, o = 0;
    while (o < diff_size) {
        if (diff_size - o < 8) return false;
        uint64_t skip = load_le32(diff + o);
        uint64_t len = load_le32(diff + o + 4);
        o += 8;
        if (len > diff_size - o || pos + skip + len > size) return false;
        pos += skip;
        xor_into(state + pos, state + pos, diff + o, len);
        pos += len;
        o += len;
    }
    return true;
}

bool rewind_create(RewindHistory& h, uint64_t state_size, uint32_t max_entries,
                   uint64_t byte_budget) {
    h = RewindHistory{};
    // The scratch buffer is 2 * size + 16 bytes, and run fields are 32-bit.
    if (state_size == 0 || state_size > 0x7FFFFFF0u) return false;
    h.state_size = state_size;
    h.max_entries = max_entries;
    h.byte_budget = byte_budget;
    h.newest = static_cast<uint8_t*>(snapshot_alloc(state_size));
    h.scratch = static_cast<uint8_t*>(snapshot_alloc(2 * state_size + 16));
    h.entries = static_cast<RewindEntry*>(snapshot_alloc_zeroed(max_entries, sizeof(RewindEntry)));
    if (!h.newest || !h.scratch || !h.entries) {
        snapshot_free(h.newest);
        snapshot_free(h.scratch);
        snapshot_free(h.entries);
        h = RewindHistory{};
        return false;
    }
    return true;
}

void rewind_push(RewindHistory& h, const uint8_t* state, int32_t frame) {
    push(h, state, frame, nullptr);
}

void rewind_push_same(RewindHistory& h, const uint8_t* state, int32_t frame,
                      const StateSameRanges& same) {
    push(h, state, frame, h.newest_pushed ? &same : nullptr);
}

bool rewind_pop(RewindHistory& h, uint8_t* dest, int32_t& frame) {
    if (!h.has_newest) return false;
    std::memcpy(dest, h.newest, h.state_size);
    frame = h.newest_frame;
    step_back(h);
    return true;
}

bool rewind_pop_over(RewindHistory& h, uint8_t* dest, int32_t& frame, RewindPopMemo& memo) {
    if (!h.has_newest) return false;
    // The buffer holds the state the last pop handed out, and `newest` is
    // that state with `undone` applied: applying it to the buffer as well
    // gives `newest` without copying it.
    if (!(memo.valid && memo.serial == h.serial && h.undone &&
          rewind_apply_diff(dest, h.state_size, h.undone, h.undone_size)))
        std::memcpy(dest, h.newest, h.state_size);
    frame = h.newest_frame;
    step_back(h);
    memo.valid = true;
    memo.serial = h.serial;
    return true;
}

void rewind_clear(RewindHistory& h) {
    forget_undone(h);
    for (uint32_t k = 0; k < h.count; k++) {
        RewindEntry& e = h.entries[(static_cast<uint64_t>(h.oldest) + k) % h.max_entries];
        snapshot_free(e.diff);
        e = RewindEntry{};
    }
    h.count = 0;
    h.bytes_used = 0;
    h.oldest = 0;
    h.has_newest = false;
    h.newest_pushed = false;
}

void rewind_free(RewindHistory& h) {
    if (h.entries) rewind_clear(h);
    snapshot_free(h.newest);
    snapshot_free(h.scratch);
    snapshot_free(h.entries);
    h = RewindHistory{};
}

uint32_t rewind_available(const RewindHistory& h) { return h.has_newest ? h.count + 1 : 0; }
