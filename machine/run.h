// The run loop: executes instructions, turns their cycles into machine time at
// the current CPU clock rate and keeps every timed device in step with it.
// machine_run (machine.h) is the public entry; the sub-tick form is here for
// the tests and benchmarks that need to stop between ticks.
#pragma once
#include <cstdint>

#include "devices/flash.h"
#include "machine/bus.h"
#include "machine/cpu.h"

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
//
// Two ways of running give the same machine, bit for bit. Normally the timed
// devices are left behind `time` between their events: the run loop plans the
// next moment anything can happen (a timer underflow, an RTC edge, an IrDA
// edge falling due, the app-running flag expiring) and only then brings them
// up to date, and the bus brings a device up to date before its registers are
// touched. With `reference_mode` set on the machine every device is advanced
// after every instruction and sleep goes tick by tick, which is slow and
// obviously right; the tests compare the two.
void machine_run_until(Machine& machine, uint64_t target, RunStats* stats = nullptr);

constexpr uint32_t IDLE_MAX_INSTRUCTIONS = 16;  // longest loop the idle skip recognises

// Trace entries a skip owes the PC trace: the newest `length` (at most
// CPU_TRACE_SIZE) of the skipped iterations' steps, the first of them at trace
// index `begin` and at position `phase` of the loop's `count` instructions.
struct TraceFill {
    uint32_t begin;
    uint32_t length;
    uint32_t count;
    uint32_t phase;
    CpuTraceEntry pattern[IDLE_MAX_INSTRUCTIONS];
};

constexpr uint32_t TRACE_FILLS_MAX = 32;

// What the idle skip still owes the PC trace, oldest first in a ring. A
// debt is written only when someone reads the trace (machine_settle_trace),
// and then only where no later step or skip has taken the slot: idle frames
// skip many times, and nearly all of what each skip owes is overwritten by
// later ones long before anyone looks. Not part of the machine's state.
struct TraceDebts {
    uint32_t head;
    uint32_t count;
    TraceFill fills[TRACE_FILLS_MAX];
};

// Writes what the skips owe into cpu.pc_trace: call it before reading the
// trace (a report, a debugger's view). Changes nothing else.
void machine_settle_trace(Machine& machine);
// Empties the trace and forgets what it was owed (a reset, a state load).
void machine_clear_trace(Machine& machine);

// How far the timed devices lag behind `time` inside a normal run. Not part
// of the machine's state: between runs every device is up to date and
// `active` is false.
struct RunSchedule {
    bool active;            // a run is in progress and devices may lag
    uint64_t limit;         // the loop stops to catch up once `time` reaches this
    // The same limit as a value of `cycles` (0 when a store asks for a new
    // plan): inside a stretch the loop counts cycles only, and time follows
    // from them at the stretch's rate.
    uint64_t limit_cycles;
    uint64_t cycles;        // CPU cycles executed in this run
    // Time at the start of the instruction in progress is
    // time_base + (cycles - cycles_base) * cycle_length while a stretch runs.
    uint64_t time_base;
    uint64_t cycles_base;
    uint64_t cycle_length;
    uint64_t timer_cycles;  // of those, the ones the timers have counted
    uint64_t rtc_tick;      // whole ticks (time / SUBTICKS_PER_TICK) the RTC has seen
    uint64_t dac_tick;      // ... the DAC
    uint64_t irda_tick;     // ... the IrDA port; it stands still while the CPU sleeps
    uint64_t app_time;      // end of the newest instruction from the flash window, or none
    uint64_t app_tick;      // the tick at which app_running_ticks was app_ticks
    uint64_t app_ticks;
};

// For the bus: brings one timed device up to the current time before its
// registers are read or written (nothing outside a run).
void run_sync_timers(Machine& machine);
void run_sync_rtc(Machine& machine);
void run_sync_dac(Machine& machine);
void run_sync_irda(Machine& machine);
// For the bus, after a store that may move a device's next event (a timer
// started, the clock rate or the sleep request changed, the RTC or IrDA mode
// written): the run loop catches up and plans again after this instruction.
void run_replan(Machine& machine);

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
