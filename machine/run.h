// The run loop: executes instructions, turns their cycles into machine time at
// the current CPU clock rate and keeps every timed device in step with it.
// machine_run (machine.h) is the public entry; the sub-tick form is here for
// the tests and benchmarks that need to stop between ticks.
#pragma once
#include <cstdint>

struct Machine;

// Runs until `time` reaches `target` sub-ticks. The last instruction may
// overshoot; the overshoot stays in `time`. Does not look at bios_loaded.
void machine_run_until(Machine& machine, uint64_t target);

// Which address ranges count as the app's code for the app-running flag and
// the idle-loop skip: the virtual flash window 0x02000000-0x0201FFFF.
inline bool run_in_flash_window(uint32_t address) {
    return address - 0x02000000u < 0x00020000u;
}
