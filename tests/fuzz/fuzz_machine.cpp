// The machine itself: an arbitrary 16 KB BIOS and arbitrary 128 KB flash run
// for a few frames with random buttons. Whatever the program does, the
// emulator stays inside its own memory and its defined behaviour; every frame
// runs its full time; an opcode the core does not implement only sets the
// fault flag, after which time still runs.
//
// Input: u8 frames (1 + low two bits) and the hardware ID choice, u32 button
// seed, then up to 16384 BIOS bytes (the rest zero) and up to 131072 flash
// bytes (the rest erased to zero).
#include <cstdlib>
#include <cstring>

#include "fuzz_common.h"
#include "media/image_loader.h"

namespace {

Machine* g_machine;
uint8_t g_bios[BIOS_IMAGE_SIZE];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_machine = machine_create();
    if (!g_machine) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader r(data, size);
    Machine& m = *g_machine;
    uint8_t head = r.u8();
    uint32_t seed = r.u32();
    std::memset(g_bios, 0, sizeof g_bios);
    r.take(g_bios, sizeof g_bios);
    if (load_bios(m, g_bios, sizeof g_bios) != ImageLoadResult::Ok) std::abort();
    uint8_t* flash = machine_flash_mut(m);
    std::memset(flash, 0, FLASH_SIZE);
    r.take(flash, FLASH_SIZE);
    if (head & 4) machine_set_hardware_id(m, seed);
    machine_reset(m);

    int frames = 1 + (head & 3);
    for (int f = 0; f < frames; f++) {
        seed = seed * 1103515245u + 12345u;
        machine_set_buttons(m, (seed >> 16) & 0x1F);
        // A faulted CPU executes nothing more, interrupts included: its
        // registers and the RAM stay as they were while time runs on.
        const bool faulted = machine_cpu_faulted(m);
        Cpu cpu_before = m.cpu;
        static uint8_t ram_before[RAM_SIZE];
        if (faulted) std::memcpy(ram_before, m.bus.ram, RAM_SIZE);
        uint64_t before = m.time;
        uint32_t ran = machine_run(m, TICKS_PER_FRAME);
        if (ran < TICKS_PER_FRAME) std::abort();  // the last instruction may overshoot
        if (m.time < (before / SUBTICKS_PER_TICK + TICKS_PER_FRAME) * SUBTICKS_PER_TICK)
            std::abort();
        if (faulted && (std::memcmp(cpu_before.r, m.cpu.r, sizeof m.cpu.r) != 0 ||
                        cpu_cpsr(cpu_before) != cpu_cpsr(m.cpu) || !m.cpu.faulted ||
                        std::memcmp(ram_before, m.bus.ram, RAM_SIZE) != 0))
            std::abort();
        int16_t samples[512];
        while (take_samples(m, samples, 512) == 512) {
        }
        IrEdge edge;
        while (machine_ir_take_edge(m, edge)) {
        }
    }
    (void)machine_display_image(m);
    (void)machine_cpu_faulted(m);
    return 0;
}
