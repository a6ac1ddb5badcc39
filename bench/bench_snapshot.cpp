// Snapshot hot paths: the per-frame state save the rewind history takes, a
// state load (a rewind step), and rewind push and pop with the differences a
// running program produces, plus the worst case of two unrelated states.
#include <benchmark/benchmark.h>

#include <chrono>

#include <cstring>
#include <vector>

#include "bench/frame_states.h"
#include "machine/machine.h"
#include "snapshot/rewind.h"
#include "snapshot/state.h"

namespace {

// A small ROM loop that changes a few RAM words every frame (the same kind of
// change a real app makes between two frames).
const uint32_t kProgram[] = {
    0xE3A0040A, 0xE3A03000, 0xE5901004, 0xE5932000, 0xE0822001,
    0xE2822001, 0xE5832000, 0xE0844082, 0xE5834004, 0xEAFFFFF7,
};

Machine* running_machine() {
    Machine* m = machine_create();
    if (!m) return nullptr;
    for (size_t i = 0; i < sizeof kProgram / sizeof kProgram[0]; i++)
        for (int k = 0; k < 4; k++)
            m->bus.rom[4 * i + k] = static_cast<uint8_t>(kProgram[i] >> (8 * k));
    m->bios_loaded = true;
    machine_reset(*m);
    return m;
}

void BM_StateSave(benchmark::State& state) {
    Machine* m = running_machine();
    std::vector<uint8_t> buf(machine_state_size(*m));
    for (auto _ : state) {
        benchmark::DoNotOptimize(machine_state_save(*m, buf.data(), buf.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
    machine_destroy(m);
}
BENCHMARK(BM_StateSave);

void BM_StateLoad(benchmark::State& state) {
    Machine* m = running_machine();
    std::vector<uint8_t> buf(machine_state_size(*m));
    machine_state_save(*m, buf.data(), buf.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(machine_state_load(*m, buf.data(), buf.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
    machine_destroy(m);
}
BENCHMARK(BM_StateLoad);

void BM_StateSize(benchmark::State& state) {
    Machine* m = running_machine();
    for (auto _ : state) benchmark::DoNotOptimize(machine_state_size(*m));
    machine_destroy(m);
}
BENCHMARK(BM_StateSize);

// One push per frame over consecutive states of a running program, with the
// program's limits; the history fills and then drops its oldest entries.
void BM_RewindPushFrame(benchmark::State& state) {
    Machine* m = running_machine();
    std::vector<std::vector<uint8_t>> states = frame_states(*m, 64);
    RewindHistory h{};
    rewind_create(h, states[0].size(), REWIND_MAX_ENTRIES, REWIND_BYTE_BUDGET);
    size_t i = 0;
    for (auto _ : state) {
        rewind_push(h, states[i].data(), int32_t(i));
        i = (i + 1) % states.size();
    }
    state.counters["diff_bytes_per_entry"] = h.count ? double(h.bytes_used) / h.count : 0.0;
    rewind_free(h);
    machine_destroy(m);
}
BENCHMARK(BM_RewindPushFrame);

using Clock = std::chrono::steady_clock;

// Save into a fresh buffer plus a full push, timed after each frame the
// machine runs (so the caches are as the frame left them).
void BM_RewindSaveAndPush(benchmark::State& state) {
    Machine* m = running_machine();
    std::vector<uint8_t> buf(machine_state_size(*m));
    RewindHistory h{};
    rewind_create(h, buf.size(), REWIND_MAX_ENTRIES, REWIND_BYTE_BUDGET);
    int32_t f = 0;
    for (auto _ : state) {
        machine_set_buttons(*m, (f / 3) & 0x1F);
        machine_run(*m, TICKS_PER_FRAME);
        Clock::time_point t0 = Clock::now();
        machine_state_save(*m, buf.data(), buf.size());
        rewind_push(h, buf.data(), f++);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    rewind_free(h);
    machine_destroy(m);
}
BENCHMARK(BM_RewindSaveAndPush)->UseManualTime();

// The same as the frame loop does it: saved over one kept buffer with its
// memo, pushed with the ranges the save left untouched (the flash while it is
// not written, the padding of the empty queues and ring).
void BM_RewindSaveOverAndPush(benchmark::State& state) {
    Machine* m = running_machine();
    std::vector<uint8_t> buf(machine_state_size(*m));
    RewindHistory h{};
    rewind_create(h, buf.size(), REWIND_MAX_ENTRIES, REWIND_BYTE_BUDGET);
    StateSaveMemo memo{};
    int32_t f = 0;
    for (auto _ : state) {
        machine_set_buttons(*m, (f / 3) & 0x1F);
        machine_run(*m, TICKS_PER_FRAME);
        Clock::time_point t0 = Clock::now();
        StateSameRanges same;
        machine_state_save_over(*m, buf.data(), buf.size(), memo, same);
        rewind_push_same(h, buf.data(), f++, same);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    rewind_free(h);
    machine_destroy(m);
}
BENCHMARK(BM_RewindSaveOverAndPush)->UseManualTime();

// Pop one state (copy out, undo one difference) and load it into the machine:
// one iteration of the frame loop while the rewind key is held.
void BM_RewindPopAndLoad(benchmark::State& state) {
    Machine* m = running_machine();
    std::vector<std::vector<uint8_t>> states = frame_states(*m, 256);
    std::vector<uint8_t> out(states[0].size());
    RewindHistory h{};
    rewind_create(h, out.size(), REWIND_MAX_ENTRIES, REWIND_BYTE_BUDGET);
    for (auto _ : state) {
        if (!h.has_newest) {
            state.PauseTiming();
            for (size_t i = 0; i < states.size(); i++) rewind_push(h, states[i].data(), int32_t(i));
            state.ResumeTiming();
        }
        int32_t frame;
        rewind_pop(h, out.data(), frame);
        benchmark::DoNotOptimize(machine_state_load(*m, out.data(), out.size()));
    }
    rewind_free(h);
    machine_destroy(m);
}
BENCHMARK(BM_RewindPopAndLoad);

// The same as the frame loop does it: popped over the kept snapshot buffer
// with its memo, so each step applies one difference instead of copying.
void BM_RewindPopOverAndLoad(benchmark::State& state) {
    Machine* m = running_machine();
    std::vector<std::vector<uint8_t>> states = frame_states(*m, 256);
    std::vector<uint8_t> out(states[0].size());
    RewindHistory h{};
    rewind_create(h, out.size(), REWIND_MAX_ENTRIES, REWIND_BYTE_BUDGET);
    RewindPopMemo memo{};
    for (auto _ : state) {
        if (!h.has_newest) {
            state.PauseTiming();
            for (size_t i = 0; i < states.size(); i++) rewind_push(h, states[i].data(), int32_t(i));
            state.ResumeTiming();
        }
        int32_t frame;
        rewind_pop_over(h, out.data(), frame, memo);
        benchmark::DoNotOptimize(machine_state_load(*m, out.data(), out.size()));
    }
    rewind_free(h);
    machine_destroy(m);
}
BENCHMARK(BM_RewindPopOverAndLoad);

// Worst case for the difference: every byte changes.
void BM_RewindPushUnrelatedStates(benchmark::State& state) {
    const uint64_t size = 224032;
    std::vector<uint8_t> a(size, 0x00), b(size, 0xFF);
    RewindHistory h{};
    rewind_create(h, size, 64, REWIND_BYTE_BUDGET);
    bool flip = false;
    for (auto _ : state) {
        rewind_push(h, (flip ? a : b).data(), 0);
        flip = !flip;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    rewind_free(h);
}
BENCHMARK(BM_RewindPushUnrelatedStates);

}  // namespace
