// Instructions per second of the core on small loops in RAM (no devices, no
// interrupts): one ARM loop and one Thumb loop mixing ALU work, a load, a
// store and a backward branch.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "machine/bus.h"
#include "machine/bytes.h"
#include "machine/cpu.h"

namespace {

struct Rig {
    Bus bus;
    Cpu cpu;
};

std::unique_ptr<Rig> make_rig() {
    auto rig = std::make_unique<Rig>();
    bus_init(rig->bus);
    cpu_init(rig->cpu, rig->bus);
    return rig;
}

void poke32(Rig& rig, uint32_t address, uint32_t value) {
    store_le32(rig.bus.ram + address, value);
}

void poke16(Rig& rig, uint32_t address, uint16_t value) {
    store_le16(rig.bus.ram + address, value);
}

void run_steps(benchmark::State& state, Rig& rig) {
    int64_t steps = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(cpu_step(rig.cpu));
        steps += 1000;
    }
    state.SetItemsProcessed(steps);
}

void BM_ArmLoop(benchmark::State& state) {
    auto rig = make_rig();
    // 0x100: add r1, r1, #1
    //        eor r2, r2, r1, lsl #3
    //        ldr r3, [r4]
    //        str r2, [r4, #4]
    //        subs r0, r0, #1
    //        bne 0x100
    //        b   0x100
    const uint32_t code[] = {0xE2811001, 0xE0222181, 0xE5943000, 0xE5842004,
                             0xE2500001, 0x1AFFFFF9, 0xEAFFFFF8};
    for (uint32_t i = 0; i < 7; ++i) poke32(*rig, 0x100 + 4 * i, code[i]);
    cpu_reset(rig->cpu, 0x100);
    rig->cpu.r[4] = 0x300;
    run_steps(state, *rig);
}
BENCHMARK(BM_ArmLoop);

void BM_ThumbLoop(benchmark::State& state) {
    auto rig = make_rig();
    // 0x100: adds r1, #1
    //        lsls r2, r1, #3
    //        eors r2, r1
    //        ldr  r3, [r4, #0]
    //        str  r2, [r4, #4]
    //        subs r0, #1
    //        bne  0x100
    //        b    0x100
    const uint16_t code[] = {0x3101, 0x00CA, 0x404A, 0x6823, 0x6062, 0x3801, 0xD1F8, 0xE7F7};
    for (uint32_t i = 0; i < 8; ++i) poke16(*rig, 0x100 + 2 * i, code[i]);
    cpu_reset(rig->cpu, 0x100);
    rig->cpu.cpsr_rest |= CPSR_T;
    rig->cpu.r[4] = 0x300;
    run_steps(state, *rig);
}
BENCHMARK(BM_ThumbLoop);

}  // namespace
