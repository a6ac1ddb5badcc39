// Shared by the snapshot tests: a machine running a tiny ROM program whose
// RAM contents depend on every frame's buttons, so any difference in the input
// sequence or in a restored state shows up in later states.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "machine/machine.h"
#include "snapshot/state.h"
#include "machine_fixture.h"

namespace snapfix {

// ARM code at 0x04000000:
//   mov r0, #0x0A000000      ; interrupt controller
//   mov r3, #0               ; RAM
// loop:
//   ldr r1, [r0, #4]         ; request line levels (the buttons)
//   ldr r2, [r3]
//   add r2, r2, r1
//   add r2, r2, #1
//   str r2, [r3]
//   add r4, r4, r2, lsl #1
//   str r4, [r3, #4]
//   b loop
inline const uint32_t kProgram[] = {
    0xE3A0040A, 0xE3A03000, 0xE5901004, 0xE5932000, 0xE0822001,
    0xE2822001, 0xE5832000, 0xE0844082, 0xE5834004, 0xEAFFFFF7,
};

// Null only when memory is exhausted.
inline MachinePtr make_running_machine() {
    MachinePtr m{machine_create()};
    if (!m) return m;
    for (size_t i = 0; i < sizeof kProgram / sizeof kProgram[0]; i++)
        for (int k = 0; k < 4; k++)
            m->bus.rom[4 * i + k] = static_cast<uint8_t>(kProgram[i] >> (8 * k));
    m->bios_loaded = true;
    machine_reset(*m);
    return m;
}

inline std::vector<uint8_t> blob_of(const Machine& m) {
    std::vector<uint8_t> b(machine_state_size(m));
    machine_state_save(m, b.data(), b.size());
    return b;
}

// The input byte of frame n in the scripted sequences the tests use.
inline uint8_t scripted_input(uint32_t n) {
    static const uint8_t pattern[] = {0x00, 0x01, 0x01, 0x10, 0x00, 0x0A, 0x04, 0x00, 0x12};
    return pattern[(n * 7 + n / 5) % sizeof pattern];
}

// One emulated frame as the frame loop runs it (buttons, then 33,000 ticks).
inline void run_frame(Machine& m, uint8_t input) {
    if (input & 0x80) machine_reset(m);
    machine_set_buttons(m, input & 0x1F);
    machine_run(m, TICKS_PER_FRAME);
}

}  // namespace snapfix
