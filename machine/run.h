// The run loop: executes instructions, turns their cycles into machine time at
// the current CPU clock rate and keeps every timed device in step with it.
// machine_run (machine.h) is the public entry; the sub-tick form is here for
// the tests and benchmarks that need to stop between ticks.
#pragma once
#include <cstdint>

#include "devices/flash.h"
#include "machine/bus.h"

struct Machine;

// What one run did, for tests and benchmarks (nothing in the machine keeps it).
struct RunStats {
    uint64_t steps;               // cpu_step calls
    uint64_t sleep_iterations;    // iterations spent asleep
    uint64_t skips;               // idle-loop skips taken
    uint64_t skipped_iterations;  // loop iterations jumped over by them
    uint64_t last_skip;           // iterations of the most recent skip
};

// Runs until `time` reaches `target` sub-ticks. The last instruction may
// overshoot; the overshoot stays in `time`. Does not look at bios_loaded.
// `stats`, if given, is overwritten with this run's figures.
void machine_run_until(Machine& machine, uint64_t target, RunStats* stats = nullptr);

// Everything the idle-loop skip weighs when it decides how many iterations of
// a loop it may jump over.
struct IdleSkipLimits {
    uint64_t iteration_subticks;  // machine time one iteration takes (> 0)
    uint64_t iteration_cycles;    // CPU cycles one iteration takes (> 0)
    uint64_t remainder;           // sub-ticks past the last whole tick
    uint64_t time;                // now
    uint64_t target;              // end of this run
    uint32_t timer_cycles;        // timers_cycles_to_next_event
    uint32_t rtc_ticks;           // rtc_ticks_to_next_toggle
    uint64_t irda_ticks;          // irda_ticks_to_next_event
    bool app_expiry;              // app_running, and the loop is outside the flash window
    uint32_t app_running_ticks;
};

// Whole iterations that can be skipped without reaching the run's end, a
// timer underflow, an RTC toggle, an IrDA event or the app-running expiry,
// and with the cycles handed to the timers within 31 bits. Each event is
// left at least one iteration away, so the loop itself runs into it.
uint64_t idle_skip_iterations(const IdleSkipLimits& limits);

// Which address ranges count as the app's code for the app-running flag and
// the idle-loop skip: the virtual flash window 0x02000000-0x0201FFFF.
inline bool run_in_flash_window(uint32_t address) {
    return address - ADDR_FLASH_VIRTUAL < FLASH_ARRAY_SIZE;
}
