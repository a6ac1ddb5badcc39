// Rewind history: difference runs, push/pop order, the entry and byte limits,
// and recovery from a failed allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/machine.h"
#include "snapshot/movie.h"
#include "snapshot/rewind.h"
#include "snapshot/snapshot_alloc.h"
#include "snapshot/state.h"
#include "machine_fixture.h"
#include "snapshot_fixture.h"

namespace {

struct DiffRun {
    uint32_t skip;
    uint32_t length;
};

std::vector<DiffRun> runs_of(const std::vector<uint8_t>& diff) {
    std::vector<DiffRun> runs;
    size_t o = 0;
    while (o + 8 <= diff.size()) {
        DiffRun r;
        std::memcpy(&r.skip, &diff[o], 4);
        std::memcpy(&r.length, &diff[o + 4], 4);
        runs.push_back(r);
        o += 8 + r.length;
    }
    EXPECT_EQ(o, diff.size());
    return runs;
}

std::vector<uint8_t> diff_of(const std::vector<uint8_t>& older, const std::vector<uint8_t>& newer) {
    std::vector<uint8_t> out(2 * older.size() + 16);
    uint64_t n = rewind_build_diff(older.data(), newer.data(), older.size(), out.data());
    out.resize(n);
    return out;
}

// The run rule exactly as stated: scan byte by byte.
std::vector<DiffRun> reference_runs(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<DiffRun> runs;
    size_t size = a.size(), p = 0, e = 0;
    for (;;) {
        size_t i = p;
        while (i < size && a[i] == b[i]) i++;
        if (i >= size) break;
        size_t r = i + 1;
        for (size_t j = i + 1; j < size && j - r < 8; j++)
            if (a[j] != b[j]) r = j + 1;
        runs.push_back({static_cast<uint32_t>(i - e), static_cast<uint32_t>(r - i)});
        e = p = r;
    }
    return runs;
}

TEST(RewindDiff, GapsUpToSevenEqualBytesJoinARun) {
    struct Case {
        std::vector<size_t> changed;
        std::vector<DiffRun> runs;
    };
    const Case cases[] = {
        {{10, 17}, {{10, 8}}},
        {{10, 18}, {{10, 9}}},
        {{10, 19}, {{10, 1}, {8, 1}}},
        {{0}, {{0, 1}}},
        {{63}, {{63, 1}}},      // last byte of the state
        {{56, 63}, {{56, 8}}},  // run reaching the end
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> a(64, 0x55), b = a;
        for (size_t i : c.changed) b[i] ^= 0xA0;
        std::vector<DiffRun> got = runs_of(diff_of(a, b));
        ASSERT_EQ(got.size(), c.runs.size());
        for (size_t k = 0; k < got.size(); k++) {
            EXPECT_EQ(got[k].skip, c.runs[k].skip);
            EXPECT_EQ(got[k].length, c.runs[k].length);
        }
    }
}

TEST(RewindDiff, WordScanMatchesByteRuleOnRandomStates) {
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 16;
    };
    for (int round = 0; round < 200; round++) {
        size_t size = 1 + next() % 300;
        std::vector<uint8_t> a(size), b;
        for (auto& x : a) x = static_cast<uint8_t>(next());
        b = a;
        int changes = static_cast<int>(next() % 40);
        for (int k = 0; k < changes; k++)
            b[next() % size] ^= static_cast<uint8_t>(1 + next() % 255);
        std::vector<uint8_t> d = diff_of(a, b);
        std::vector<DiffRun> got = runs_of(d), want = reference_runs(a, b);
        ASSERT_EQ(got.size(), want.size()) << "round " << round;
        for (size_t k = 0; k < got.size(); k++) {
            EXPECT_EQ(got[k].skip, want[k].skip);
            EXPECT_EQ(got[k].length, want[k].length);
        }
        // Applying the difference to the newer state gives the older one.
        std::vector<uint8_t> c = b;
        ASSERT_TRUE(rewind_apply_diff(c.data(), size, d.data(), d.size()));
        EXPECT_EQ(c, a);
    }
}

// States of several kilobytes with a few changes, many of them next to the
// 256-byte blocks the scan skips at once: runs still follow the byte rule,
// and a history of such states gives every one of them back.
TEST(RewindDiff, SparseChangesInLargeStatesAcrossScanBlocks) {
    uint32_t seed = 777;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 16;
    };
    const size_t size = 5000;
    std::vector<std::vector<uint8_t>> states(1, std::vector<uint8_t>(size));
    for (auto& x : states[0]) x = static_cast<uint8_t>(next());
    for (int n = 1; n < 60; n++) {
        std::vector<uint8_t> b = states.back();
        int changes = static_cast<int>(next() % 6);
        for (int k = 0; k < changes; k++) {
            size_t block_edge = 256 * (1 + next() % 19);
            size_t at = next() % 3 ? block_edge - 8 + next() % 16 : next() % size;
            b[at % size] ^= static_cast<uint8_t>(1 + next() % 255);
        }
        std::vector<DiffRun> got = runs_of(diff_of(states.back(), b)),
                             want = reference_runs(states.back(), b);
        ASSERT_EQ(got.size(), want.size()) << n;
        for (size_t k = 0; k < got.size(); k++) {
            EXPECT_EQ(got[k].skip, want[k].skip);
            EXPECT_EQ(got[k].length, want[k].length);
        }
        states.push_back(b);
    }
    RewindHistory h{};
    ASSERT_TRUE(rewind_create(h, size, 100, 1 << 20));
    for (size_t n = 0; n < states.size(); n++)
        rewind_push(h, states[n].data(), static_cast<int32_t>(n));
    std::vector<uint8_t> out(size);
    for (size_t n = states.size(); n-- > 0;) {
        int32_t f;
        ASSERT_TRUE(rewind_pop(h, out.data(), f));
        EXPECT_EQ(f, static_cast<int32_t>(n));
        EXPECT_EQ(out, states[n]) << n;
    }
    rewind_free(h);
}

TEST(RewindDiff, RegularGapsAroundTheSevenByteLimit) {
    for (size_t gap = 1; gap <= 12; gap++) {
        for (size_t start = 0; start < 10; start++) {
            std::vector<uint8_t> a(200, 0), b = a;
            for (size_t i = start; i < 150; i += gap + 1) b[i] = 0xFF;
            std::vector<DiffRun> got = runs_of(diff_of(a, b)), want = reference_runs(a, b);
            ASSERT_EQ(got.size(), want.size()) << gap << " " << start;
            for (size_t k = 0; k < got.size(); k++) {
                EXPECT_EQ(got[k].skip, want[k].skip);
                EXPECT_EQ(got[k].length, want[k].length);
            }
            EXPECT_EQ(got.size() == 1, gap <= 7) << gap;
        }
    }
}

// Long stretches where every byte changed (scanned many words at a time)
// broken by short equal gaps, stretches ending anywhere near the state's end,
// and the same states pushed and popped: runs follow the byte rule, and the
// history gives every state back.
TEST(RewindDiff, LongChangedStretchesMatchTheByteRule) {
    uint32_t seed = 4242;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 16;
    };
    for (int round = 0; round < 300; round++) {
        size_t size = 40 + next() % 700;
        std::vector<uint8_t> a(size), b;
        for (auto& x : a) x = static_cast<uint8_t>(next());
        b = a;
        size_t at = next() % 16;
        while (at < size) {
            size_t stretch = 1 + next() % 120;
            for (size_t k = at; k < at + stretch && k < size; k++)
                b[k] ^= static_cast<uint8_t>(1 + next() % 255);
            at += stretch + 1 + next() % 12;  // gaps of 1 to 12 equal bytes
        }
        std::vector<uint8_t> d = diff_of(a, b);
        std::vector<DiffRun> got = runs_of(d), want = reference_runs(a, b);
        ASSERT_EQ(got.size(), want.size()) << "round " << round;
        for (size_t k = 0; k < got.size(); k++) {
            ASSERT_EQ(got[k].skip, want[k].skip) << "round " << round << " run " << k;
            ASSERT_EQ(got[k].length, want[k].length) << "round " << round << " run " << k;
        }
        std::vector<uint8_t> c = b;
        ASSERT_TRUE(rewind_apply_diff(c.data(), size, d.data(), d.size()));
        ASSERT_EQ(c, a);

        RewindHistory h{};
        ASSERT_TRUE(rewind_create(h, size, 4, 1 << 20));
        rewind_push(h, a.data(), 1);
        rewind_push(h, b.data(), 2);
        rewind_push(h, a.data(), 3);
        std::vector<uint8_t> out(size);
        int32_t f;
        for (int32_t n = 3; n >= 1; n--) {
            ASSERT_TRUE(rewind_pop(h, out.data(), f));
            ASSERT_EQ(f, n);
            ASSERT_EQ(out, n == 2 ? b : a) << "round " << round;
        }
        rewind_free(h);
    }
}

TEST(RewindDiff, ApplyRefusesRunsPastTheState) {
    std::vector<uint8_t> state(16, 0);
    uint8_t diff[9] = {10, 0, 0, 0, 1, 0, 0, 0, 0xFF};
    EXPECT_TRUE(rewind_apply_diff(state.data(), 16, diff, 9));
    diff[0] = 16;
    EXPECT_FALSE(rewind_apply_diff(state.data(), 16, diff, 9));
    EXPECT_FALSE(rewind_apply_diff(state.data(), 16, diff, 5));  // cut header
}

class RewindHistoryTest : public ::testing::Test {
protected:
    static constexpr uint64_t SIZE = 256;
    RewindHistory h{};
    void TearDown() override {
        snapshot_alloc_fail_reset();
        rewind_free(h);
    }
    static std::vector<uint8_t> state(int n) {
        std::vector<uint8_t> s(SIZE, 0);
        s[n % SIZE] = static_cast<uint8_t>(n + 1);
        s[(n * 7) % SIZE] ^= 0x3C;
        std::memcpy(&s[200], &n, sizeof n);
        return s;
    }
};

TEST_F(RewindHistoryTest, IdenticalStatesPopInReverseOrder) {
    ASSERT_TRUE(rewind_create(h, SIZE, 8, 1 << 20));
    std::vector<uint8_t> s(SIZE, 7), out(SIZE);
    rewind_push(h, s.data(), 3);
    rewind_push(h, s.data(), 4);
    EXPECT_EQ(h.count, 1u);
    EXPECT_EQ(h.bytes_used, 0u);  // empty difference
    int32_t f = -1;
    ASSERT_TRUE(rewind_pop(h, out.data(), f));
    EXPECT_EQ(f, 4);
    EXPECT_EQ(out, s);
    ASSERT_TRUE(rewind_pop(h, out.data(), f));
    EXPECT_EQ(f, 3);
    EXPECT_EQ(out, s);
    EXPECT_FALSE(rewind_pop(h, out.data(), f));
}

TEST_F(RewindHistoryTest, PopsRestoreEveryPushedStateNewestFirst) {
    ASSERT_TRUE(rewind_create(h, SIZE, 100, 1 << 20));
    for (int n = 0; n < 50; n++) rewind_push(h, state(n).data(), n);
    std::vector<uint8_t> out(SIZE);
    for (int n = 49; n >= 0; n--) {
        int32_t f;
        ASSERT_TRUE(rewind_pop(h, out.data(), f));
        EXPECT_EQ(f, n);
        EXPECT_EQ(out, state(n));
    }
    int32_t f;
    EXPECT_FALSE(rewind_pop(h, out.data(), f));
    EXPECT_EQ(h.bytes_used, 0u);
    // Pushing after emptying starts fresh.
    rewind_push(h, state(7).data(), 70);
    ASSERT_TRUE(rewind_pop(h, out.data(), f));
    EXPECT_EQ(f, 70);
    EXPECT_EQ(out, state(7));
}

TEST_F(RewindHistoryTest, EntryLimitDropsTheOldest) {
    ASSERT_TRUE(rewind_create(h, SIZE, 5, 1 << 20));
    for (int n = 0; n < 20; n++) {
        rewind_push(h, state(n).data(), n);
        EXPECT_LE(h.count, 5u);
    }
    EXPECT_EQ(rewind_available(h), 6u);
    std::vector<uint8_t> out(SIZE);
    int32_t f;
    for (int n = 19; n >= 14; n--) {
        ASSERT_TRUE(rewind_pop(h, out.data(), f));
        EXPECT_EQ(f, n);
        EXPECT_EQ(out, state(n));
    }
    EXPECT_FALSE(rewind_pop(h, out.data(), f));
}

TEST_F(RewindHistoryTest, ProgramLimitsKeep19201States) {
    ASSERT_TRUE(rewind_create(h, 64, REWIND_MAX_ENTRIES, REWIND_BYTE_BUDGET));
    std::vector<uint8_t> s(64, 0);
    for (int n = 0; n < 19210; n++) {
        std::memcpy(&s[0], &n, sizeof n);
        rewind_push(h, s.data(), n);
    }
    EXPECT_EQ(h.count, REWIND_MAX_ENTRIES);
    EXPECT_EQ(rewind_available(h), 19201u);
    std::vector<uint8_t> out(64);
    int32_t f = 0, last = -1;
    uint32_t pops = 0;
    while (rewind_pop(h, out.data(), f)) {
        int v;
        std::memcpy(&v, &out[0], sizeof v);
        EXPECT_EQ(v, f);
        last = f;
        pops++;
    }
    EXPECT_EQ(pops, 19201u);
    EXPECT_EQ(last, 19210 - 19201);
}

TEST_F(RewindHistoryTest, ByteBudgetDropsOldestButKeepsTheNewestEntry) {
    // Each difference between alternating all-0 / all-FF states of 256 bytes
    // is one run: 8 + 256 bytes.
    const uint64_t entry = 8 + SIZE;
    ASSERT_TRUE(rewind_create(h, SIZE, 100, 3 * entry));
    std::vector<uint8_t> zero(SIZE, 0), ones(SIZE, 0xFF), out(SIZE);
    for (int n = 0; n < 10; n++) rewind_push(h, (n & 1 ? ones : zero).data(), n);
    EXPECT_EQ(h.count, 3u);
    EXPECT_EQ(h.bytes_used, 3 * entry);

    // A budget smaller than one difference still keeps the newest one.
    rewind_free(h);
    ASSERT_TRUE(rewind_create(h, SIZE, 100, 10));
    for (int n = 0; n < 4; n++) rewind_push(h, (n & 1 ? ones : zero).data(), n);
    EXPECT_EQ(h.count, 1u);
    EXPECT_EQ(h.bytes_used, entry);
    int32_t f;
    ASSERT_TRUE(rewind_pop(h, out.data(), f));
    EXPECT_EQ(f, 3);
    ASSERT_TRUE(rewind_pop(h, out.data(), f));
    EXPECT_EQ(f, 2);
    EXPECT_EQ(out, zero);
    EXPECT_FALSE(rewind_pop(h, out.data(), f));
}

TEST_F(RewindHistoryTest, ClearForgetsEverythingAndNextPushStoresNoDifference) {
    ASSERT_TRUE(rewind_create(h, SIZE, 10, 1 << 20));
    for (int n = 0; n < 5; n++) rewind_push(h, state(n).data(), n);
    rewind_clear(h);
    std::vector<uint8_t> out(SIZE);
    int32_t f;
    EXPECT_FALSE(rewind_pop(h, out.data(), f));
    rewind_push(h, state(9).data(), 9);
    EXPECT_EQ(h.count, 0u);
    EXPECT_EQ(h.bytes_used, 0u);
    ASSERT_TRUE(rewind_pop(h, out.data(), f));
    EXPECT_EQ(out, state(9));
    EXPECT_FALSE(rewind_pop(h, out.data(), f));
}

TEST_F(RewindHistoryTest, FailedDifferenceAllocationRestartsFromTheNewState) {
    ASSERT_TRUE(rewind_create(h, SIZE, 10, 1 << 20));
    for (int n = 0; n < 4; n++) rewind_push(h, state(n).data(), n);
    snapshot_alloc_fail_after(0);
    rewind_push(h, state(4).data(), 4);
    snapshot_alloc_fail_reset();
    EXPECT_EQ(h.count, 0u);
    EXPECT_EQ(h.bytes_used, 0u);
    std::vector<uint8_t> out(SIZE);
    int32_t f;
    ASSERT_TRUE(rewind_pop(h, out.data(), f));
    EXPECT_EQ(f, 4);
    EXPECT_EQ(out, state(4));
    EXPECT_FALSE(rewind_pop(h, out.data(), f));
}

TEST_F(RewindHistoryTest, FailedCreationLeavesAZeroRecordThatIgnoresPushes) {
    for (long k = 0; k < 3; k++) {
        snapshot_alloc_fail_after(k);
        EXPECT_FALSE(rewind_create(h, SIZE, 10, 1 << 20));
        snapshot_alloc_fail_reset();
        EXPECT_EQ(h.newest, nullptr);
        EXPECT_EQ(h.scratch, nullptr);
        EXPECT_EQ(h.entries, nullptr);
        EXPECT_EQ(h.state_size, 0u);
    }
    rewind_push(h, state(1).data(), 1);
    std::vector<uint8_t> out(SIZE);
    int32_t f;
    EXPECT_FALSE(rewind_pop(h, out.data(), f));
}

// A push that drops the oldest entry takes over that entry's buffer; when
// that (or the fresh allocation) fails, the history restarts from the new
// state as with any failed allocation.
TEST_F(RewindHistoryTest, FailedReuseOfTheOldestBufferRestartsFromTheNewState) {
    struct Case {
        const char* what;
        uint32_t max_entries;
        uint64_t budget;
    };
    const Case cases[] = {
        {"ring full", 3, 1 << 20},
        {"budget exceeded", 100, 3 * (8 + SIZE)},
    };
    std::vector<uint8_t> zero(SIZE, 0), ones(SIZE, 0xFF), out(SIZE);
    for (const Case& c : cases) {
        ASSERT_TRUE(rewind_create(h, SIZE, c.max_entries, c.budget));
        for (int n = 0; n < 8; n++) rewind_push(h, (n & 1 ? ones : zero).data(), n);
        ASSERT_EQ(h.count, 3u) << c.what;
        snapshot_alloc_fail_after(0);
        rewind_push(h, zero.data(), 8);
        snapshot_alloc_fail_reset();
        EXPECT_EQ(h.count, 0u) << c.what;
        EXPECT_EQ(h.bytes_used, 0u) << c.what;
        int32_t f;
        ASSERT_TRUE(rewind_pop(h, out.data(), f));
        EXPECT_EQ(f, 8) << c.what;
        EXPECT_EQ(out, zero) << c.what;
        EXPECT_FALSE(rewind_pop(h, out.data(), f));
        // The history goes on normally after the failure.
        rewind_push(h, ones.data(), 9);
        rewind_push(h, zero.data(), 10);
        ASSERT_TRUE(rewind_pop(h, out.data(), f));
        ASSERT_TRUE(rewind_pop(h, out.data(), f));
        EXPECT_EQ(f, 9) << c.what;
        EXPECT_EQ(out, ones) << c.what;
        rewind_free(h);
    }
}

// Pops over a kept buffer (the frame loop's way) hand out exactly what
// plain pops hand out, whatever happens between them: pushes, clears,
// another history popping with the same memo, and the caller writing into
// the buffer (after which it clears the memo).
TEST_F(RewindHistoryTest, PopsOverAKeptBufferGiveWhatPopsGive) {
    uint32_t seed = 99;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 16;
    };
    auto random_state = [&](const std::vector<uint8_t>& from) {
        std::vector<uint8_t> s = from;
        int changes = static_cast<int>(next() % 12);
        for (int k = 0; k < changes; k++)
            s[next() % SIZE] ^= static_cast<uint8_t>(1 + next() % 255);
        return s;
    };
    RewindHistory plain{}, other{};
    ASSERT_TRUE(rewind_create(h, SIZE, 6, 1 << 20));
    ASSERT_TRUE(rewind_create(plain, SIZE, 6, 1 << 20));
    ASSERT_TRUE(rewind_create(other, SIZE, 6, 1 << 20));
    std::vector<uint8_t> s(SIZE, 0x11), kept(SIZE), want(SIZE);
    RewindPopMemo memo{};
    for (int step = 0; step < 3000; step++) {
        uint32_t what = next() % 16;
        if (what < 6) {
            s = random_state(s);
            rewind_push(h, s.data(), step);
            rewind_push(plain, s.data(), step);
            rewind_push(other, random_state(s).data(), step);
        } else if (what < 13) {
            int32_t f1 = -1, f2 = -1;
            bool got = rewind_pop_over(h, kept.data(), f1, memo);
            ASSERT_EQ(got, rewind_pop(plain, want.data(), f2)) << step;
            if (!got) continue;
            ASSERT_EQ(f1, f2) << step;
            ASSERT_EQ(kept, want) << step;
        } else if (what == 13) {
            rewind_clear(h);
            rewind_clear(plain);
        } else if (what == 14) {
            // Another history pops into the same buffer with the same memo.
            int32_t f;
            rewind_pop_over(other, kept.data(), f, memo);
        } else {
            kept[next() % SIZE] ^= 0x5A;  // the caller uses the buffer for something else
            memo.valid = false;
        }
    }
    rewind_free(plain);
    rewind_free(other);
}

TEST_F(RewindHistoryTest, WorstCaseDifferenceFitsTheScratchBuffer) {
    // A changed byte followed by exactly 8 equal bytes, repeated: the most
    // run headers a state can produce.
    const uint64_t size = 9 * 100 + 1;
    ASSERT_TRUE(rewind_create(h, size, 4, 1 << 20));
    std::vector<uint8_t> a(size, 0), b(size, 0), out(size);
    for (uint64_t i = 0; i < size; i += 9) b[i] = 1;
    rewind_push(h, a.data(), 0);
    rewind_push(h, b.data(), 1);
    EXPECT_EQ(h.bytes_used, 101u * 9u);
    int32_t f;
    ASSERT_TRUE(rewind_pop(h, out.data(), f));
    ASSERT_TRUE(rewind_pop(h, out.data(), f));
    EXPECT_EQ(out, a);
}

// The frame loop saves over one kept snapshot buffer and pushes it with the
// ranges the save left untouched. Against a history fed full fresh saves, it
// stores the same differences and gives back the same states through frames,
// flash stores, pops and clears.
TEST(RewindMachine, PushingWithUntouchedRangesMatchesFullPushes) {
    MachinePtr machine{snapfix::make_running_machine()};
    ASSERT_NE(machine, nullptr);
    Machine* m = machine.get();
    const uint64_t size = machine_state_size(*m);
    RewindHistory full{}, fast{};
    ASSERT_TRUE(rewind_create(full, size, 64, REWIND_BYTE_BUDGET));
    ASSERT_TRUE(rewind_create(fast, size, 64, REWIND_BYTE_BUDGET));
    std::vector<uint8_t> snapshot(size), out(size);
    StateSaveMemo memo{};
    uint32_t seed = 4242;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    // The program pops into the snapshot buffer (and drops its memo); a pop
    // into another buffer leaves the memo valid, and the history must then
    // not trust the ranges, which describe the state pushed last.
    std::vector<uint8_t> other(size);
    auto pop_both = [&] {
        int32_t f1 = -1, f2 = -1;
        bool into_snapshot = next() % 2;
        bool ok1 = rewind_pop(full, out.data(), f1);
        bool ok2 = rewind_pop(fast, into_snapshot ? snapshot.data() : other.data(), f2);
        if (into_snapshot) memo.valid = false;
        EXPECT_EQ(ok1, ok2);
        EXPECT_EQ(f1, f2);
        if (ok1) {
            EXPECT_EQ(out, into_snapshot ? snapshot : other);
        }
        return ok1 && ok2;
    };
    for (uint32_t n = 0; n < 300; n++) {
        uint32_t action = next() % 10;
        if (action < 6) {
            if (action == 0)
                bus_write8(m->bus, ADDR_FLASH_PHYSICAL + next() % FLASH_ARRAY_SIZE,
                           uint8_t(next()));
            rewind_push(full, snapfix::blob_of(*m).data(), static_cast<int32_t>(n));
            StateSameRanges same;
            ASSERT_TRUE(machine_state_save_over(*m, snapshot.data(), size, memo, same));
            rewind_push_same(fast, snapshot.data(), static_cast<int32_t>(n), same);
            ASSERT_EQ(full.count, fast.count);
            ASSERT_EQ(full.bytes_used, fast.bytes_used) << n;
            snapfix::run_frame(*m, snapfix::scripted_input(n));
        } else if (action < 9) {
            for (uint32_t k = 1 + next() % 3; k > 0; k--)
                // Sometimes the popped state is not loaded: the machine's
                // flash then still has the generation the memo saw.
                if (pop_both() && next() % 2) {
                    ASSERT_EQ(machine_state_load(*m, out.data(), size), StateLoadResult::Ok);
                }
        } else {
            rewind_clear(full);
            rewind_clear(fast);
        }
    }
    while (pop_both()) {
    }
    rewind_free(full);
    rewind_free(fast);
}

// After a pop the newest state is an older one, so the ranges of a save
// over the buffer (which describe the state pushed last) say nothing about it.
TEST(RewindMachine, UntouchedRangesAreNotTrustedAfterAPop) {
    MachinePtr machine{snapfix::make_running_machine()};
    ASSERT_NE(machine, nullptr);
    Machine* m = machine.get();
    const uint64_t size = machine_state_size(*m);
    RewindHistory h{};
    ASSERT_TRUE(rewind_create(h, size, 8, REWIND_BYTE_BUDGET));
    std::vector<uint8_t> snapshot(size), other(size);
    StateSaveMemo memo{};
    StateSameRanges same;
    ASSERT_TRUE(machine_state_save_over(*m, snapshot.data(), size, memo, same));
    rewind_push_same(h, snapshot.data(), 0, same);
    const std::vector<uint8_t> first = snapshot;
    bus_write8(m->bus, ADDR_FLASH_PHYSICAL + 0x1234, 0x77);  // changes the flash
    ASSERT_TRUE(machine_state_save_over(*m, snapshot.data(), size, memo, same));
    rewind_push_same(h, snapshot.data(), 1, same);
    int32_t f;
    ASSERT_TRUE(
        rewind_pop(h, other.data(), f));  // newest is `first` again; the buffer is untouched
    ASSERT_TRUE(machine_state_save_over(*m, snapshot.data(), size, memo, same));
    ASSERT_GT(same.count, 0u);  // the flash did not change since the last save
    rewind_push_same(h, snapshot.data(), 2, same);
    const std::vector<uint8_t> third = snapshot;
    ASSERT_TRUE(rewind_pop(h, other.data(), f));
    EXPECT_EQ(other, third);
    ASSERT_TRUE(rewind_pop(h, other.data(), f));
    EXPECT_EQ(other, first);
    rewind_free(h);
}

// The frame loop's use: push the state at the start of every frame, pass the
// input through a recording movie, run. Rewinding N frames and running the
// same inputs again gives the same states, and the movie follows.
TEST(RewindMachine, RewindingAndReplayingReproducesTheSameStates) {
    MachinePtr machine{snapfix::make_running_machine()};
    ASSERT_NE(machine, nullptr);
    Machine* m = machine.get();
    const uint64_t size = machine_state_size(*m);
    RewindHistory h{};
    ASSERT_TRUE(rewind_create(h, size, REWIND_MAX_ENTRIES, REWIND_BYTE_BUDGET));
    Movie movie;
    ASSERT_TRUE(movie_begin_recording(movie, *m, "unused.bvm", 1, 0, 0, 0, 0, "v1.24"));
    std::vector<uint8_t> snap(size);

    auto emulate = [&](uint32_t n) {
        machine_state_save(*m, snap.data(), size);
        rewind_push(h, snap.data(), static_cast<int32_t>(movie.frame));
        uint8_t eff = movie_pass_input(movie, snapfix::scripted_input(n));
        snapfix::run_frame(*m, eff);
        return snapfix::blob_of(*m);
    };

    const uint32_t frames = 60, back = 25;
    std::vector<std::vector<uint8_t>> after;
    for (uint32_t n = 0; n < frames; n++) after.push_back(emulate(n));
    const std::vector<uint8_t> inputs(movie.inputs, movie.inputs + movie.length);

    // One rewind gesture of `back` steps.
    for (uint32_t k = 0; k < back; k++) {
        int32_t f;
        ASSERT_TRUE(rewind_pop(h, snap.data(), f));
        ASSERT_EQ(machine_state_load(*m, snap.data(), size), StateLoadResult::Ok);
        movie_go_back_to(movie, static_cast<uint32_t>(f), k == 0);
    }
    const uint32_t resume = frames - back;
    EXPECT_EQ(snapfix::blob_of(*m), after[resume - 1]);  // the state at the start of frame `resume`
    EXPECT_EQ(movie.frame, resume);
    EXPECT_EQ(movie.length, resume);
    EXPECT_EQ(movie.rerecords, 1u);

    for (uint32_t n = resume; n < frames; n++) ASSERT_EQ(emulate(n), after[n]) << "frame " << n;
    EXPECT_EQ(std::vector<uint8_t>(movie.inputs, movie.inputs + movie.length), inputs);

    movie_close(movie);
    rewind_free(h);
}

}  // namespace
