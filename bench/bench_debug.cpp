// What a debugger costs while it only watches: one frame of our demo
// firmware run plainly, under the debug controller with nothing set (the same
// call), with one breakpoint that never hits (instruction by instruction)
// and with one watchpoint that never hits (plus the bus hook on every data
// access and the copy for replays). Arg: 0 plain, 1 nothing set, 2
// breakpoint, 3 watchpoint.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "debug/debugger.h"
#include "machine/machine.h"

namespace {

struct MachineDeleter {
    void operator()(Machine* m) const { machine_destroy(m); }
};

void BM_DemoFrameDebugger(benchmark::State& state) {
    std::unique_ptr<Machine, MachineDeleter> m(machine_create());
    FILE* f = std::fopen(BREVEL_FIRMWARE_DIR "/demo.bin", "rb");
    if (!m || !f) {
        if (f) std::fclose(f);
        state.SkipWithError("firmware demo.bin not built");
        return;
    }
    const size_t got = std::fread(m->bus.rom, 1, ROM_SIZE, f);
    std::fclose(f);
    if (got != ROM_SIZE) {
        state.SkipWithError("firmware demo.bin is not a BIOS image");
        return;
    }
    m->bios_loaded = true;
    machine_reset(*m);
    machine_run(*m, TICKS_PER_FRAME * 4);  // past the start-up

    Debugger dbg;
    debugger_init(dbg);
    const int64_t mode = state.range(0);
    if (mode == 2) debugger_add_breakpoint(dbg, 0x04003F00, DebugBreakKind::Arm, DebugOwner::Gdb);
    if (mode == 3)
        debugger_add_watchpoint(dbg, *m, 0x500, 4, DebugWatchKind::Access, DebugOwner::Gdb);
    uint64_t instructions = 0;
    for (auto _ : state) {
        const uint64_t before = m->cpu.instruction_count;
        if (mode == 0) benchmark::DoNotOptimize(machine_run(*m, TICKS_PER_FRAME));
        else benchmark::DoNotOptimize(debugger_frame(dbg, *m, TICKS_PER_FRAME));
        instructions += m->cpu.instruction_count - before;
    }
    if (debugger_stopped(dbg)) state.SkipWithError("the debugger stopped");
    debugger_detach(dbg, *m);
    debugger_free(dbg);
    state.counters["instructions/frame"] =
        benchmark::Counter(double(instructions) / double(state.iterations()));
}
BENCHMARK(BM_DemoFrameDebugger)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace
