// The machine's hot paths: one emulated frame (33,000 ticks) of a busy loop
// and of an idle wait (with and without the idle-loop skip), the bus's loads
// from RAM, the virtual flash window and a device register, and one advance
// of each timed device.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "machine/machine.h"
#include "machine/run.h"

namespace {

// Entry points of firmware/run_loops.s.
constexpr uint32_t ENTRY_BUSY = 0x000;
constexpr uint32_t ENTRY_POLL_RAM = 0x140;

struct MachineDeleter {
    void operator()(Machine* m) const { machine_destroy(m); }
};
using MachinePtr = std::unique_ptr<Machine, MachineDeleter>;

void write_word(Machine& m, uint32_t address, uint32_t value) {
    for (uint32_t i = 0; i < 4; ++i) bus_write8(m.bus, address + i, uint8_t(value >> (8 * i)));
}

// The test firmware as BIOS, reset, at the top clock rate, CPU at `entry`.
MachinePtr boot(benchmark::State& state, uint32_t entry) {
    MachinePtr m(machine_create());
    if (!m) {
        state.SkipWithError("machine_create failed");
        return m;
    }
    FILE* f = std::fopen(BREVEL_FIRMWARE_DIR "/run_loops.bin", "rb");
    if (!f) {
        state.SkipWithError("firmware run_loops.bin not built");
        return nullptr;
    }
    size_t got = std::fread(m->bus.rom, 1, ROM_SIZE, f);
    std::fclose(f);
    if (got == 0) {
        state.SkipWithError("firmware run_loops.bin is empty");
        return nullptr;
    }
    m->bios_loaded = true;
    machine_reset(*m);
    m->cpu.r[15] = ADDR_ROM + entry;
    write_word(*m, ADDR_CLOCK + CLK_REG_MODE, 8);
    return m;
}

void BM_FrameBusyLoop(benchmark::State& state) {
    MachinePtr m = boot(state, ENTRY_BUSY);
    if (!m) return;
    uint64_t instructions = 0;
    for (auto _ : state) {
        uint64_t before = m->cpu.instruction_count;
        benchmark::DoNotOptimize(machine_run(*m, TICKS_PER_FRAME));
        instructions += m->cpu.instruction_count - before;
    }
    state.counters["instructions/frame"] =
        benchmark::Counter(double(instructions) / double(state.iterations()));
}
BENCHMARK(BM_FrameBusyLoop)->Unit(benchmark::kMicrosecond);

// The same loop fetched from the virtual flash window, where app code runs.
void BM_FrameBusyLoopInFlash(benchmark::State& state) {
    MachinePtr m = boot(state, ENTRY_BUSY);
    if (!m) return;
    m->flash.F_BANK_FLG = 1;  // physical bank 0 shown at the virtual window
    std::memcpy(m->flash.data, m->bus.rom + ENTRY_BUSY, 16);
    m->cpu.r[15] = ADDR_FLASH_VIRTUAL;
    uint64_t instructions = 0;
    for (auto _ : state) {
        uint64_t before = m->cpu.instruction_count;
        benchmark::DoNotOptimize(machine_run(*m, TICKS_PER_FRAME));
        instructions += m->cpu.instruction_count - before;
    }
    if (machine_cpu_faulted(*m)) state.SkipWithError("the loop faulted");
    state.counters["instructions/frame"] =
        benchmark::Counter(double(instructions) / double(state.iterations()));
}
BENCHMARK(BM_FrameBusyLoopInFlash)->Unit(benchmark::kMicrosecond);

// A wait on a RAM word with timer 0 underflowing about eight times a frame.
void BM_FrameIdleLoop(benchmark::State& state) {
    MachinePtr m = boot(state, ENTRY_POLL_RAM);
    if (!m) return;
    m->idle_skip = state.range(0) != 0;
    m->cpu.r[1] = 0x100;
    write_word(*m, ADDR_TIMERS + TIMER_REG_RELOAD, 15000);
    write_word(*m, ADDR_TIMERS + TIMER_REG_CONTROL, TIMER_CONTROL_RUN);
    uint64_t steps = 0;
    for (auto _ : state) {
        RunStats stats{};
        uint64_t target = (m->time / SUBTICKS_PER_TICK + TICKS_PER_FRAME) * SUBTICKS_PER_TICK;
        machine_run_until(*m, target, &stats);
        steps += stats.steps;
    }
    state.SetLabel(state.range(0) ? "skip on" : "skip off");
    state.counters["steps/frame"] = benchmark::Counter(double(steps) / double(state.iterations()));
}
BENCHMARK(BM_FrameIdleLoop)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// 1024 word loads per iteration from one region.
void bus_loads(benchmark::State& state, uint32_t base, uint32_t span) {
    MachinePtr m = boot(state, ENTRY_BUSY);
    if (!m) return;
    m->flash.F_BANK_FLG = 1;  // physical bank 0 shown at the virtual window
    uint32_t sum = 0;
    for (auto _ : state) {
        m->bus.cycles = 0;
        for (uint32_t i = 0; i < 1024; ++i)
            sum += bus_load32(m->bus, base + ((i * 4) & (span - 1)));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1024);
}

void BM_BusLoadRam(benchmark::State& state) { bus_loads(state, ADDR_RAM, 0x800); }
void BM_BusLoadVirtualFlash(benchmark::State& state) {
    bus_loads(state, ADDR_FLASH_VIRTUAL, 0x2000);
}
void BM_BusLoadTimerRegister(benchmark::State& state) {
    bus_loads(state, ADDR_TIMERS + TIMER_REG_COUNTER, 4);
}
BENCHMARK(BM_BusLoadRam);
BENCHMARK(BM_BusLoadVirtualFlash);
BENCHMARK(BM_BusLoadTimerRegister);

// One advance of each timed device, as the run loop makes after a typical
// instruction: 3 cycles for the timers, one tick for the others.
void BM_AdvanceTimers(benchmark::State& state) {
    MachinePtr m = boot(state, ENTRY_BUSY);
    if (!m) return;
    for (uint32_t i = 0; i < TIMER_COUNT; ++i) {
        write_word(*m, ADDR_TIMERS + TIMER_STRIDE * i + TIMER_REG_RELOAD, 1000 + i);
        write_word(*m, ADDR_TIMERS + TIMER_STRIDE * i + TIMER_REG_CONTROL, TIMER_CONTROL_RUN);
    }
    for (auto _ : state) timers_advance(m->timers, 3, m->intc);
    benchmark::DoNotOptimize(m->timers);
}
void BM_AdvanceRtc(benchmark::State& state) {
    MachinePtr m = boot(state, ENTRY_BUSY);
    if (!m) return;
    for (auto _ : state) rtc_advance(m->rtc, 1, m->intc);
    benchmark::DoNotOptimize(m->rtc);
}
void BM_AdvanceDac(benchmark::State& state) {
    MachinePtr m = boot(state, ENTRY_BUSY);
    if (!m) return;
    write_word(*m, ADDR_DAC + DAC_REG_CTRL, DAC_CTRL_ON);
    int16_t sink[DAC_RING_SIZE];
    for (auto _ : state) {
        dac_advance(m->dac, 1);
        if (m->dac.count == DAC_RING_SIZE) {
            state.PauseTiming();
            take_samples(*m, sink, DAC_RING_SIZE);
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize(m->dac);
}
void BM_AdvanceIrda(benchmark::State& state) {
    MachinePtr m = boot(state, ENTRY_BUSY);
    if (!m) return;
    for (auto _ : state) irda_advance(m->irda, 1, m->intc);
    benchmark::DoNotOptimize(m->irda);
}
BENCHMARK(BM_AdvanceTimers);
BENCHMARK(BM_AdvanceRtc);
BENCHMARK(BM_AdvanceDac);
BENCHMARK(BM_AdvanceIrda);

}  // namespace
