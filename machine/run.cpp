// The run loop and the machine's time base.
//
// Machine time is kept in sub-ticks: 968,192 of them make one tick of
// 1/1,056,000 s, and every CPU frequency of the clock table divides the
// 1,022,410,752,000 sub-ticks of a second, so a CPU cycle is always a whole
// number of sub-ticks and no rounding ever drifts. The timers count CPU
// cycles; the RTC, the DAC and the IrDA port count whole ticks.
//
// Besides stepping, the loop recognises short polling loops that change
// nothing (no stores, no device side effects, registers the same after every
// iteration) and jumps over many iterations at once, stopping one iteration
// short of anything the loop could observe.
#include "machine/run.h"

#include <cstring>

#include "machine/machine.h"

namespace {

constexpr uint32_t IDLE_MAX_INSTRUCTIONS = 16;  // longest loop the skip recognises
constexpr uint32_t IDLE_MAX_BRANCH_BYTES = 64;  // longest backward branch closing it
constexpr uint64_t TIMER_CYCLE_LIMIT = 0x7FFFFFFF;

enum class IdleState : uint32_t { Off = 0, Candidate = 1, Measuring = 2 };

// Watches the backward branch that closes a candidate loop. First pass: the
// branch becomes a candidate. Second pass: a snapshot of everything the loop
// could change. Each later pass has one whole iteration recorded since the
// previous snapshot and may skip.
struct IdleRecorder {
    IdleState state;
    uint32_t branch_pc;
    uint32_t io_count;    // bus io_access_count at the candidate or snapshot
    uint32_t intc_count;  // interrupt controller change_count at the snapshot
    uint32_t registers[CPU_REGISTER_FILE_SIZE / 4];  // the CPU's register file at the snapshot
    uint64_t time;
    uint64_t cycles;        // cycles_run at the snapshot
    uint64_t instructions;  // instruction_count at the snapshot
    uint32_t count;         // instructions stepped since the snapshot
    uint32_t pcs[IDLE_MAX_INSTRUCTIONS];
    uint32_t cpsrs[IDLE_MAX_INSTRUCTIONS];
};

// State of one run_until call.
struct RunState {
    uint64_t target;
    uint64_t remainder;     // sub-ticks of `time` past the last whole tick
    uint64_t cycle_length;  // sub-ticks per CPU cycle at clk_mode
    uint32_t clk_mode;
    uint64_t cycles_run;
    IdleRecorder idle;
    uint64_t steps;
    uint64_t sleep_iterations;
    uint64_t skips;
    uint64_t skipped_iterations;
    uint64_t last_skip;
};

// machine_run keeps whole-tick steps within 32 bits; a direct run_until with
// a far target may not, so hand the RTC its ticks in 32-bit pieces.
void rtc_advance_wide(Machine& m, uint64_t ticks) {
    do {
        uint32_t part = ticks > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(ticks);
        rtc_advance(m.rtc, part, m.intc);
        ticks -= part;
    } while (ticks != 0);
}

void idle_snapshot(Machine& m, IdleRecorder& rec, uint64_t cycles) {
    std::memcpy(rec.registers, cpu_register_file(m.cpu), CPU_REGISTER_FILE_SIZE);
    rec.time = m.time;
    rec.cycles = cycles;
    rec.instructions = m.cpu.instruction_count;
    rec.io_count = m.bus.io_access_count;
    rec.intc_count = m.intc.change_count;
    rec.count = 0;
    rec.state = IdleState::Measuring;
}

// Iterations left before an event `ticks_away` whole ticks ahead (counted from
// the last tick boundary, `r` sub-ticks ago), each iteration lasting T sub-ticks.
// Stops one iteration short so the loop itself sees the event happen.
uint64_t iterations_before_tick_event(uint64_t ticks_away, uint64_t r, uint64_t T) {
    uint64_t x = ticks_away * SUBTICKS_PER_TICK;
    return x > r ? (x - r - 1) / T : 0;
}

bool idle_may_skip(const Machine& m, const IdleRecorder& rec, uint64_t cycles) {
    if (rec.count < 1 || rec.count > IDLE_MAX_INSTRUCTIONS) return false;
    // Every step was an instruction: neither stopped nor faulted in between.
    if (m.cpu.instruction_count - rec.instructions != rec.count) return false;
    if (m.intc.change_count != rec.intc_count) return false;
    if (std::memcmp(rec.registers, cpu_register_file(m.cpu), CPU_REGISTER_FILE_SIZE) != 0)
        return false;
    if (m.time == rec.time || cycles == rec.cycles) return false;
    // An interrupt about to be taken ends the idling.
    if (!(m.cpu.cpsr & CPSR_F) && intc_fiq_pending(m.intc)) return false;
    if (!(m.cpu.cpsr & CPSR_I) && intc_irq_pending(m.intc)) return false;
    // The app-running flag depends on where the loop runs, so the loop must
    // lie wholly inside or wholly outside the flash window.
    bool inside = run_in_flash_window(rec.pcs[0]);
    for (uint32_t i = 1; i < rec.count; ++i)
        if (run_in_flash_window(rec.pcs[i]) != inside) return false;
    return true;
}

void idle_skip(Machine& m, RunState& run, uint64_t cycles) {
    IdleRecorder& rec = run.idle;
    const bool outside_flash = !run_in_flash_window(rec.pcs[0]);
    IdleSkipLimits limits;
    limits.iteration_subticks = m.time - rec.time;
    limits.iteration_cycles = cycles - rec.cycles;
    limits.remainder = run.remainder;
    limits.time = m.time;
    limits.target = run.target;
    limits.timer_cycles = timers_cycles_to_next_event(m.timers);
    limits.rtc_ticks = rtc_ticks_to_next_toggle(m.rtc);
    limits.irda_ticks = irda_ticks_to_next_event(m.irda);
    limits.app_expiry = m.app_running && outside_flash;
    limits.app_running_ticks = m.app_running_ticks;
    const uint64_t k = idle_skip_iterations(limits);
    if (k == 0) return;

    const uint64_t T = limits.iteration_subticks;
    const uint64_t C = limits.iteration_cycles;
    const uint64_t r = run.remainder;
    const uint64_t s = T * k;
    const uint64_t w = (r + s) / SUBTICKS_PER_TICK;  // whole ticks crossed
    run.remainder = (r + s) % SUBTICKS_PER_TICK;
    m.time += s;

    timers_advance(m.timers, uint32_t(C * k), m.intc);
    rtc_advance_wide(m, w);
    dac_advance(m.dac, w);
    irda_advance(m.irda, w, m.intc);

    if (limits.app_expiry) {
        uint64_t ticks = uint64_t(m.app_running_ticks) + w;
        m.app_running_ticks = ticks > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(ticks);
    }

    // Make the trace and the instruction count look as if the iterations had
    // run; only the newest CPU_TRACE_SIZE entries can survive anyway.
    const uint64_t n = rec.count;
    const uint64_t e = k * n;
    const uint64_t first = e > CPU_TRACE_SIZE ? e - CPU_TRACE_SIZE : 0;
    Cpu& cpu = m.cpu;
    uint32_t slot = uint32_t(cpu.pc_trace_index + first);
    uint32_t pos = uint32_t(first % n);
    for (uint64_t j = first; j < e; ++j) {
        CpuTraceEntry& entry = cpu.pc_trace[slot++ & CPU_TRACE_MASK];
        entry.pc = rec.pcs[pos];
        entry.cpsr = rec.cpsrs[pos];
        if (++pos == n) pos = 0;
    }
    cpu.pc_trace_index += uint32_t(e);
    cpu.instruction_count += e;

    run.skips += 1;
    run.skipped_iterations += k;
    run.last_skip = k;
}

// Called after an instruction that jumped backwards by at most 64 bytes.
void idle_detect(Machine& m, RunState& run, uint32_t branch, uint64_t cycles) {
    IdleRecorder& rec = run.idle;
    if (rec.state != IdleState::Off && rec.branch_pc == branch &&
        m.bus.io_access_count == rec.io_count) {
        if (rec.state == IdleState::Measuring && idle_may_skip(m, rec, cycles))
            idle_skip(m, run, cycles);
        // The next snapshot keeps the cycle count from before any skip so the
        // next pass again measures exactly one iteration.
        idle_snapshot(m, rec, cycles);
        return;
    }
    rec.state = IdleState::Candidate;
    rec.branch_pc = branch;
    rec.io_count = m.bus.io_access_count;
}

void app_running_count(Machine& m, uint64_t ticks) {
    uint64_t total = uint64_t(m.app_running_ticks) + ticks;
    if (total >= TICKS_PER_SECOND) {
        m.app_running = false;
        m.app_running_ticks = 0;
    } else {
        m.app_running_ticks = uint32_t(total);
    }
}

}  // namespace

uint64_t idle_skip_iterations(const IdleSkipLimits& l) {
    const uint64_t T = l.iteration_subticks;
    const uint64_t C = l.iteration_cycles;
    const uint64_t r = l.remainder;
    if (T == 0 || C == 0) return 0;

    // End of the run: the skip never reaches the target.
    uint64_t k = l.time < l.target ? (l.target - l.time - 1) / T : 0;
    // Timers: stop short of the next underflow.
    if (l.timer_cycles != TIMERS_NO_EVENT) {
        const uint64_t limit = uint32_t(l.timer_cycles - 1) / C;
        if (limit < k) k = limit;
    }
    // Real-time clock toggle.
    {
        const uint64_t limit = iterations_before_tick_event(l.rtc_ticks, r, T);
        if (limit < k) k = limit;
    }
    // IrDA: a received edge falling due or the filter releasing one.
    {
        const uint64_t ticks = l.irda_ticks > 0xFFFFFFFFu ? 0xFFFFFFFFu : l.irda_ticks;
        const uint64_t limit = iterations_before_tick_event(ticks, r, T);
        if (limit < k) k = limit;
    }
    // The app-running flag expiring, for a loop outside the app's code.
    if (l.app_expiry) {
        const uint64_t left =
            l.app_running_ticks < TICKS_PER_SECOND ? TICKS_PER_SECOND - l.app_running_ticks : 0;
        const uint64_t limit = iterations_before_tick_event(left, r, T);
        if (limit < k) k = limit;
    }
    // The cycles handed to the timers in one advance must fit in 31 bits.
    {
        const uint64_t limit = TIMER_CYCLE_LIMIT / C;
        if (limit < k) k = limit;
    }
    return k;
}

void machine_run_until(Machine& m, uint64_t target, RunStats* stats) {
    RunState run;
    std::memset(&run, 0, sizeof run);
    run.target = target;
    run.remainder = m.time % SUBTICKS_PER_TICK;
    run.clk_mode = m.clock.CLK_MODE;
    run.cycle_length = clock_cycle_length(m.clock);

    while (m.time < target) {
        const uint32_t pc_before = m.cpu.r[15];
        const uint32_t cpsr_before = m.cpu.cpsr;

        if (clock_is_asleep(m.clock)) {
            if (intc_pending_in(m.intc, INT_WAKE_BITS)) {
                clock_wake(m.clock);
            } else {
                // Only the RTC and the DAC run in sleep; move to the next tick
                // boundary (or the target) in one go.
                uint64_t s = SUBTICKS_PER_TICK - run.remainder;
                if (target - m.time < s) s = target - m.time;
                m.time += s;
                const uint32_t crossed = run.remainder + s == SUBTICKS_PER_TICK ? 1 : 0;
                rtc_advance(m.rtc, crossed, m.intc);
                dac_advance(m.dac, crossed);
                run.remainder = crossed ? 0 : run.remainder + s;
                ++run.sleep_iterations;
                continue;
            }
        }

        // The store that requests sleep sets the countdown inside its own step;
        // only instructions after it count down.
        const uint32_t delay = m.clock.sleep_delay;
        const uint32_t n = cpu_step(m.cpu);
        ++run.steps;
        if (delay != 0 && m.clock.sleep_delay == delay) clock_count_sleep_delay(m.clock, n);

        if (m.clock.CLK_MODE != run.clk_mode) [[unlikely]] {
            run.clk_mode = m.clock.CLK_MODE;
            run.cycle_length = clock_cycle_length(m.clock);
        }

        const uint64_t dt = uint64_t(n) * run.cycle_length;
        m.time += dt;
        run.remainder += dt;
        const uint64_t ticks = run.remainder / SUBTICKS_PER_TICK;  // whole ticks crossed
        run.remainder %= SUBTICKS_PER_TICK;

        if (run_in_flash_window(pc_before)) {
            m.app_running = true;
            m.app_running_ticks = 0;
        } else if (m.app_running) {
            app_running_count(m, ticks);
        }

        timers_advance(m.timers, n, m.intc);
        rtc_advance_wide(m, ticks);
        dac_advance(m.dac, ticks);
        irda_advance(m.irda, ticks, m.intc);

        run.cycles_run += n;

        IdleRecorder& rec = run.idle;
        if (rec.state == IdleState::Measuring) {
            if (rec.count < IDLE_MAX_INSTRUCTIONS) {
                rec.pcs[rec.count] = pc_before;
                rec.cpsrs[rec.count] = cpsr_before;
            }
            if (rec.count != 0xFFFFFFFFu) ++rec.count;
        }

        const uint32_t pc_after = m.cpu.r[15];
        if (m.idle_skip && pc_after <= pc_before && pc_before - pc_after <= IDLE_MAX_BRANCH_BYTES)
            idle_detect(m, run, pc_before, run.cycles_run);
    }

    if (stats) {
        stats->steps = run.steps;
        stats->sleep_iterations = run.sleep_iterations;
        stats->skips = run.skips;
        stats->skipped_iterations = run.skipped_iterations;
        stats->last_skip = run.last_skip;
    }
}

uint32_t machine_run(Machine& machine, uint32_t ticks) {
    if (!machine.bios_loaded) return 0;
    const uint64_t start = machine.time / SUBTICKS_PER_TICK;
    machine_run_until(machine, (start + ticks) * SUBTICKS_PER_TICK);
    const uint64_t advanced = machine.time / SUBTICKS_PER_TICK - start;
    return advanced > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(advanced);
}
