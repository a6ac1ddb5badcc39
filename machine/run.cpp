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
//
// Advancing four devices after every instruction would cost more than the
// instruction itself, and almost always changes nothing anyone can see: a
// timer's counter or the RTC's accumulator only matter when they are read or
// when they run out. So a normal run lets the timers, the RTC, the DAC and
// the IrDA port lag behind `time` and plans the earliest moment one of them
// can do something visible (raise or drop an interrupt line, make the CPU
// wake, end the app-running flag). The loop steps the CPU until then, and
// the bus catches a device up before its registers are touched. Each of
// these devices gives the same result advanced in one go as in many small
// steps as long as no event falls in between, so the machine is the same,
// bit for bit, as with the reference loop that advances every device after
// every instruction (kept below for the tests and for --reference).
#include "machine/run.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "machine/cpu_internal.h"
#include "machine/machine.h"

namespace {

constexpr uint32_t IDLE_MAX_BRANCH_BYTES = 64;  // longest backward branch closing it
constexpr uint64_t TIMER_CYCLE_LIMIT = 0x7FFFFFFF;
// The timers are never left more than this many cycles behind, so one catch
// up always fits the 32-bit count timers_advance takes.
constexpr uint64_t SCHEDULE_MAX_CYCLES = 0x40000000;
// Ticks beyond which an IrDA event is treated as never.
constexpr uint64_t SCHEDULE_MAX_TICKS = 0xFFFFFFFF;
constexpr uint64_t APP_TIME_NONE = ~uint64_t(0);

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
    uint32_t trace_index;   // pc_trace_index at the snapshot: the PC trace
                            // holds every instruction stepped since
};


// What the plan knows of the timers' next underflow.
enum class TimerEvent : uint32_t { Unknown = 0, None = 1, At = 2 };

// State of one run_until call.
struct RunState {
    uint64_t target;
    uint64_t remainder;     // sub-ticks of `time` past the last whole tick
    uint64_t cycle_length;  // sub-ticks per CPU cycle at clk_mode
    uint32_t clk_mode;
    uint64_t cycles_run;
    bool scheduled;        // devices lag behind time (not the reference loop)
    bool asleep;           // scheduled: the CPU sleeps at the next iteration
    uint32_t sleep_delay;  // scheduled: the clock's sleep countdown before the next step
    // scheduled: the timers' next underflow as planned, a value of the
    // schedule's `cycles` (each skip that leaves the timers behind moves it
    // back by the cycles it hands them).
    TimerEvent timer_event_kind;
    uint64_t timer_event;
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

uint64_t tick_of(uint64_t time) { return time / SUBTICKS_PER_TICK; }

// ------------------------------------------------------------ catching up

// Each catch-up hands a device what it missed since it was last brought up
// to date. `force` advances it even by nothing, as the reference loop does
// after every instruction: an RTC whose accumulator already reached its half
// period (a mode change to the fast set-mode period) toggles then, and an
// IrDA port that stopped listening drops its receive line. Catch-ups on the
// bus's behalf, in the middle of an instruction, never force.
void sync_timers(Machine& m, RunSchedule& s) {
    const uint64_t pending = s.cycles - s.timer_cycles;
    if (pending == 0) return;
    s.timer_cycles = s.cycles;
    timers_advance(m.timers, uint32_t(pending), m.intc);
}

void sync_rtc(Machine& m, RunSchedule& s, uint64_t tick, bool force) {
    const uint64_t pending = tick - s.rtc_tick;
    if (pending == 0 && !force) return;
    s.rtc_tick = tick;
    rtc_advance_wide(m, pending);
}

void sync_dac(Machine& m, RunSchedule& s, uint64_t tick) {
    const uint64_t pending = tick - s.dac_tick;
    if (pending == 0) return;
    s.dac_tick = tick;
    dac_advance(m.dac, pending);
}

void sync_irda(Machine& m, RunSchedule& s, uint64_t tick, bool force) {
    const uint64_t pending = tick - s.irda_tick;
    if (pending == 0 && !force) return;
    s.irda_tick = tick;
    irda_advance(m.irda, pending, m.intc);
}

// The app-running flag: app_running_ticks counts the whole ticks crossed by
// instructions outside the flash window since the last one inside it; the
// flag drops when that reaches one second. The fast loop only notes when an
// instruction came from the window; the count is worked out here.
void sync_app(Machine& m, RunSchedule& s, uint64_t tick) {
    if (s.app_time != APP_TIME_NONE) {
        s.app_tick = tick_of(s.app_time);
        s.app_ticks = 0;
        s.app_time = APP_TIME_NONE;
    }
    if (!m.app_running) return;
    const uint64_t ticks = s.app_ticks + (tick - s.app_tick);
    if (ticks >= TICKS_PER_SECOND) {
        m.app_running = false;
        m.app_running_ticks = 0;
        s.app_tick = tick;
        s.app_ticks = 0;
    } else {
        m.app_running_ticks = uint32_t(ticks);
    }
}

// Every device up to `time`, in the reference loop's order.
void sync_all(Machine& m) {
    RunSchedule& s = m.schedule;
    const uint64_t tick = tick_of(m.time);
    sync_app(m, s, tick);
    sync_timers(m, s);
    sync_rtc(m, s, tick, false);
    sync_dac(m, s, tick);
    sync_irda(m, s, tick, false);
}

// The timers and the IrDA port stand still while the CPU sleeps, and sleep
// does not count toward the app-running flag: after a sleep (or a skip that
// advanced them itself) they start lagging again from now.
void rebase_awake_devices(Machine& m) {
    RunSchedule& s = m.schedule;
    const uint64_t tick = tick_of(m.time);
    s.timer_cycles = s.cycles;
    s.irda_tick = tick;
    s.app_tick = tick;
    s.app_ticks = m.app_running ? m.app_running_ticks : 0;
    s.app_time = APP_TIME_NONE;
}

// The planned limit as a cycle count, with `now` the time at `s.cycles`: time
// reaches the limit on the first instruction that brings the cycle count to
// this value, while the rate is L sub-ticks a cycle.
void set_cycle_limit(RunSchedule& s, uint64_t now, uint64_t L) {
    s.limit_cycles = s.limit <= now ? s.cycles : s.cycles + (s.limit - now + L - 1) / L;
}

// Time at the start of the instruction in progress, while a stretch runs.
uint64_t stretch_time(const RunSchedule& s) {
    return s.time_base + (s.cycles - s.cycles_base) * s.cycle_length;
}

// With every device up to date, the earliest time at which one of them can
// change something a program or the loop can see. Devices are only caught up
// again once `time` reaches it (or when the bus needs one, or a store makes
// the loop plan again). `h` is timers_cycles_to_next_event.
void plan_with(Machine& m, RunState& run, uint32_t h) {
    RunSchedule& s = m.schedule;
    const uint64_t now = m.time;
    const uint64_t tick = tick_of(now);
    const uint64_t L = run.cycle_length;
    uint64_t deadline = now + SCHEDULE_MAX_CYCLES * L;
    auto at_tick = [&](uint64_t ticks_away) {
        if (ticks_away > SCHEDULE_MAX_TICKS) return;
        const uint64_t t = (tick + ticks_away) * SUBTICKS_PER_TICK;
        if (t < deadline) deadline = t;
    };
    // A timer underflows on the instruction that brings its cycle count to
    // h; while the rate stays the same, cycles and time move in step.
    if (h != TIMERS_NO_EVENT && now + uint64_t(h) * L < deadline) deadline = now + uint64_t(h) * L;
    // Counted from where the timers stand, which stays put on that count
    // until a store to them plans again.
    if (h == TIMERS_NO_EVENT) {
        run.timer_event_kind = TimerEvent::None;
    } else if (h >= TIMERS_NO_EVENT - 1) {
        run.timer_event_kind = TimerEvent::Unknown;
    } else {
        run.timer_event_kind = TimerEvent::At;
        run.timer_event = s.timer_cycles + h;
    }
    // The tick devices act on the instruction that crosses their tick.
    // The RTC may still lag behind `tick` (catch_up_and_plan).
    const uint32_t rtc = rtc_ticks_to_next_toggle(m.rtc);
    const uint64_t rtc_behind = tick - s.rtc_tick;
    at_tick(rtc > rtc_behind ? rtc - rtc_behind : 0);
    const uint64_t ir = irda_ticks_to_next_event(m.irda);
    if (ir != IRDA_NO_EVENT) at_tick(ir);
    // The app-running flag can end a second after the last instruction from
    // the flash window at the earliest; instructions still coming from there
    // only move that later.
    if (m.app_running) {
        at_tick(m.app_running_ticks < TICKS_PER_SECOND ? TICKS_PER_SECOND - m.app_running_ticks
                                                       : 0);
    } else {
        at_tick(TICKS_PER_SECOND);
    }
    // A pending sleep request counts down the cycles of every instruction.
    if (m.clock.sleep_delay != 0) deadline = 0;
    s.limit = deadline < run.target ? deadline : run.target;
    // Most often the limit is the timers' underflow, h cycles away: no need
    // to divide to find that.
    if (h != TIMERS_NO_EVENT && s.limit == now + uint64_t(h) * L)
        s.limit_cycles = s.cycles + h;
    else
        set_cycle_limit(s, now, L);
}

void plan(Machine& m, RunState& run) { plan_with(m, run, timers_cycles_to_next_event(m.timers)); }

// After an instruction that reached the planned limit or touched a device
// whose events were planned: what the reference loop does after every
// instruction, then a new plan.
void catch_up_and_plan(Machine& m, RunState& run, uint64_t time_before, uint32_t n,
                       uint32_t pc_before) {
    // The store that changes the clock rate is itself charged at the new one.
    if (m.clock.CLK_MODE != run.clk_mode) {
        run.clk_mode = m.clock.CLK_MODE;
        run.cycle_length = clock_cycle_length(m.clock);
        m.time = time_before + uint64_t(n) * run.cycle_length;
        if (run_in_flash_window(pc_before)) m.schedule.app_time = m.time;
    }
    // The store that requests sleep sets the countdown inside its own step;
    // only instructions after it count down.
    if (run.sleep_delay != 0 && m.clock.sleep_delay == run.sleep_delay)
        clock_count_sleep_delay(m.clock, n);
    run.sleep_delay = m.clock.sleep_delay;
    // The devices the plan asks, as the reference loop forces them. The DAC
    // has no events: it catches up when its registers are touched or the
    // run ends. An RTC with no edge due by now is counted from where it
    // stands; a forced advance of it would change nothing but its count.
    RunSchedule& s = m.schedule;
    const uint64_t tick = tick_of(m.time);
    sync_app(m, s, tick);
    // The timers' next underflow comes out of the same pass that advances them.
    const uint64_t pending = s.cycles - s.timer_cycles;
    uint32_t h;
    if (pending != 0) {
        s.timer_cycles = s.cycles;
        h = timers_advance_to_next_event(m.timers, uint32_t(pending), m.intc);
    } else {
        h = timers_cycles_to_next_event(m.timers);
    }
    if (rtc_ticks_to_next_toggle(m.rtc) <= tick - s.rtc_tick) sync_rtc(m, s, tick, true);
    sync_irda(m, s, tick, true);
    run.asleep = clock_is_asleep(m.clock);
    plan_with(m, run, h);
}

// Asleep, only the RTC and the DAC run, tick by tick, and only the RTC's
// edge can wake the CPU (the buttons change between runs). So time jumps to
// the next RTC edge or the run's end at once; the DAC catches up later like
// any time. Returns true when the CPU woke and is to execute an instruction
// in this same iteration, false when the run's end was reached asleep.
bool sleep_until_wake(Machine& m, RunState& run) {
    RunSchedule& s = m.schedule;
    sync_all(m);
    bool woke = false;
    while (m.time < run.target) {
        if (intc_pending_in(m.intc, INT_WAKE_BITS)) {
            clock_wake(m.clock);
            woke = true;
            break;
        }
        const uint64_t tick = tick_of(m.time);
        const uint32_t k = rtc_ticks_to_next_toggle(m.rtc);
        if (k == 0) {
            // The RTC is already due (a restored state): one step as the
            // reference loop takes it.
            const uint64_t r = m.time % SUBTICKS_PER_TICK;
            uint64_t step = SUBTICKS_PER_TICK - r;
            if (run.target - m.time < step) step = run.target - m.time;
            m.time += step;
            const uint32_t crossed = r + step == SUBTICKS_PER_TICK ? 1 : 0;
            rtc_advance(m.rtc, crossed, m.intc);
            s.rtc_tick = tick + crossed;
            ++run.sleep_iterations;
            continue;
        }
        uint64_t to = (tick + k) * SUBTICKS_PER_TICK;
        if (to > run.target) to = run.target;
        const uint64_t crossed = tick_of(to) - tick;
        // The reference loop moves to each tick boundary in turn, and once
        // more to a target between two.
        run.sleep_iterations += crossed + (to % SUBTICKS_PER_TICK != 0 ? 1 : 0);
        m.time = to;
        sync_rtc(m, s, tick + crossed, false);
    }
    rebase_awake_devices(m);
    if (woke) {
        run.asleep = false;
        run.sleep_delay = m.clock.sleep_delay;
        plan(m, run);
    }
    return woke;
}

// ------------------------------------------------------------ trace fills

// `count` entries of a fill's pattern from position `phase` into consecutive
// trace slots: one period written out, then copied forward in doubling
// blocks, each a whole number of periods.
void fill_slots(CpuTraceEntry* out, uint32_t count, const TraceFill& f, uint32_t phase) {
    const uint32_t period = count < f.count ? count : f.count;
    for (uint32_t i = 0, pos = phase; i < period; ++i) {
        out[i] = f.pattern[pos];
        if (++pos == f.count) pos = 0;
    }
    uint32_t done = period;
    while (done < count) {
        const uint32_t copy = done < count - done ? done : count - done;
        std::memcpy(out + done, out, copy * sizeof *out);
        done += copy;
    }
}

// Writes what a fill owes that is still visible when the trace index is
// `end` (the newest CPU_TRACE_SIZE entries before it). Visible entries never
// share a slot with a later step's, so fills can be written in any order.
void fill_write(Cpu& cpu, const TraceFill& f, uint32_t end) {
    uint32_t skip = 0;
    const uint32_t behind = end - f.begin;  // entries from the fill's first to `end`
    if (behind > CPU_TRACE_SIZE) skip = behind - CPU_TRACE_SIZE;
    if (skip >= f.length) return;
    uint32_t first = f.begin + skip;
    uint32_t count = f.length - skip;
    uint32_t phase = uint32_t((uint64_t(f.phase) + skip) % f.count);
    const uint32_t slot = first & CPU_TRACE_MASK;
    const uint32_t before_wrap = CPU_TRACE_SIZE - slot;
    if (count > before_wrap) {
        fill_slots(cpu.pc_trace + slot, before_wrap, f, phase);
        phase = uint32_t((uint64_t(phase) + before_wrap) % f.count);
        count -= before_wrap;
        fill_slots(cpu.pc_trace, count, f, phase);
    } else {
        fill_slots(cpu.pc_trace + slot, count, f, phase);
    }
}

// A skip's debt to the trace, with the index about to become `end`: returns
// the ring slot to describe it in. Debts no longer visible from there are
// dropped; they are always the oldest, as each debt ends later in the trace
// than the one before. When too many are left the oldest is paid at once.
TraceFill& trace_owe(Machine& m, uint32_t end) {
    TraceDebts& d = m.trace_debts;
    while (d.count != 0) {
        const TraceFill& f = d.fills[d.head];
        const uint32_t last = f.begin + f.length - 1;
        if (end - last <= CPU_TRACE_SIZE) break;
        d.head = (d.head + 1) % TRACE_FILLS_MAX;
        --d.count;
    }
    if (d.count == TRACE_FILLS_MAX) {
        fill_write(m.cpu, d.fills[d.head], end);
        d.head = (d.head + 1) % TRACE_FILLS_MAX;
        --d.count;
    }
    return d.fills[(d.head + d.count++) % TRACE_FILLS_MAX];
}

// `registers_kept`: the register file was just found equal to the snapshot's.
void idle_snapshot(Machine& m, IdleRecorder& rec, uint64_t cycles, bool registers_kept) {
    if (!registers_kept)
        std::memcpy(rec.registers, cpu_register_file(m.cpu), CPU_REGISTER_FILE_SIZE);
    rec.time = m.time;
    rec.cycles = cycles;
    rec.instructions = m.cpu.instruction_count;
    rec.trace_index = m.cpu.pc_trace_index;
    rec.io_count = m.bus.io_access_count;
    rec.intc_count = m.intc.change_count;
    rec.state = IdleState::Measuring;
}

// Where in a loop of n instructions the newest CPU_TRACE_SIZE entries of a
// longer skip begin: the skip owes k * n entries, so that is
// (k * n - CPU_TRACE_SIZE) mod n, which does not depend on k. Looked up,
// as a division would cost each skip more than the rest of its bookkeeping.
constexpr std::array<uint8_t, IDLE_MAX_INSTRUCTIONS + 1> make_trace_phases() {
    std::array<uint8_t, IDLE_MAX_INSTRUCTIONS + 1> t{};
    for (uint32_t n = 1; n <= IDLE_MAX_INSTRUCTIONS; ++n)
        t[n] = uint8_t((n - CPU_TRACE_SIZE % n) % n);
    return t;
}
constexpr std::array<uint8_t, IDLE_MAX_INSTRUCTIONS + 1> TRACE_PHASES = make_trace_phases();

// The i-th instruction stepped since the snapshot, from the PC trace.
CpuTraceEntry idle_entry(const Cpu& cpu, const IdleRecorder& rec, uint32_t i) {
    return cpu.pc_trace[(rec.trace_index + i) & CPU_TRACE_MASK];
}

// With no interrupt due (idle_detect looks first).
bool idle_may_skip(const Machine& m, const IdleRecorder& rec, uint64_t cycles) {
    const uint64_t count = m.cpu.instruction_count - rec.instructions;
    if (count < 1 || count > IDLE_MAX_INSTRUCTIONS) return false;
    // Every step was an instruction: a CPU that stopped or faulted stays so
    // for the rest of the run.
    if (m.cpu.stopped || m.cpu.faulted) return false;
    if (m.intc.change_count != rec.intc_count) return false;
    if (std::memcmp(rec.registers, cpu_register_file(m.cpu), CPU_REGISTER_FILE_SIZE) != 0)
        return false;
    if (m.time == rec.time || cycles == rec.cycles) return false;
    // The app-running flag depends on where the loop runs, so the loop must
    // lie wholly inside or wholly outside the flash window.
    bool inside = run_in_flash_window(idle_entry(m.cpu, rec, 0).pc);
    for (uint32_t i = 1; i < count; ++i)
        if (run_in_flash_window(idle_entry(m.cpu, rec, i).pc) != inside) return false;
    return true;
}

// The devices' next events seen from `time` while they still lag behind it.
// Until a device's next event nothing but passing time changes how far off
// it is, so each distance, counted from where the device stands, only
// shrinks by what the device has yet to catch up. False where that cannot be
// relied on (an event due by now, a timer distance held at its ceiling);
// the devices are then brought up to date and asked afresh. The timers'
// underflow is the one the plan found.
bool lagging_event_limits(Machine& m, const RunState& run, IdleSkipLimits& l) {
    RunSchedule& s = m.schedule;
    const uint64_t tick = tick_of(m.time);
    switch (run.timer_event_kind) {
    case TimerEvent::None: l.timer_cycles = TIMERS_NO_EVENT; break;
    case TimerEvent::At:
        if (run.timer_event <= s.cycles) return false;
        l.timer_cycles = uint32_t(run.timer_event - s.cycles);
        break;
    default: return false;
    }
    const uint32_t rtc = rtc_ticks_to_next_toggle(m.rtc);
    const uint64_t rtc_behind = tick - s.rtc_tick;
    if (rtc <= rtc_behind) return false;
    l.rtc_ticks = uint32_t(rtc - rtc_behind);
    const uint64_t ir = irda_ticks_to_next_event(m.irda);
    if (ir == IRDA_NO_EVENT) {
        l.irda_ticks = IRDA_NO_EVENT;
    } else {
        const uint64_t ir_behind = tick - s.irda_tick;
        if (ir <= ir_behind) return false;
        l.irda_ticks = ir - ir_behind;
    }
    sync_app(m, s, tick);
    return true;
}

void idle_skip(Machine& m, RunState& run, uint64_t cycles) {
    IdleRecorder& rec = run.idle;
    const bool outside_flash = !run_in_flash_window(idle_entry(m.cpu, rec, 0).pc);
    IdleSkipLimits limits;
    // The normal loop leaves the devices behind when it can: the skip hands
    // them its cycles and ticks at their next catch-up, which gives the same
    // as advancing them now since it stops short of every event.
    bool lagging = false;
    if (run.scheduled) {
        run.remainder = m.time % SUBTICKS_PER_TICK;
        lagging = lagging_event_limits(m, run, limits);
        if (!lagging) sync_all(m);
    }
    if (!lagging) {
        limits.timer_cycles = timers_cycles_to_next_event(m.timers);
        limits.rtc_ticks = rtc_ticks_to_next_toggle(m.rtc);
        limits.irda_ticks = irda_ticks_to_next_event(m.irda);
    }
    limits.iteration_subticks = m.time - rec.time;
    limits.iteration_cycles = cycles - rec.cycles;
    limits.remainder = run.remainder;
    limits.time = m.time;
    limits.target = run.target;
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

    if (lagging) {
        // The timers owe the skipped cycles; the tick devices and the
        // app-running count see the ticks from the time. A loop inside the
        // flash window ran there until now.
        RunSchedule& sch = m.schedule;
        sch.timer_cycles -= C * k;
        if (run.timer_event_kind == TimerEvent::At) run.timer_event -= C * k;
        if (!outside_flash) sch.app_time = m.time;
        // The plan stays. Time moved on by whole cycles at the loop's rate,
        // so its limit is as many cycles nearer as were skipped.
        if (T == C * run.cycle_length) {
            const uint64_t skipped = C * k;
            sch.limit_cycles =
                sch.limit_cycles > sch.cycles + skipped ? sch.limit_cycles - skipped : sch.cycles;
        } else {
            set_cycle_limit(sch, m.time, run.cycle_length);
        }
    } else {
        timers_advance(m.timers, uint32_t(C * k), m.intc);
        rtc_advance_wide(m, w);
        dac_advance(m.dac, w);
        irda_advance(m.irda, w, m.intc);

        if (limits.app_expiry) {
            uint64_t ticks = uint64_t(m.app_running_ticks) + w;
            m.app_running_ticks = ticks > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(ticks);
        }
    }

    // Make the trace and the instruction count look as if the iterations had
    // run; only the newest CPU_TRACE_SIZE entries can survive anyway, and
    // they are written when someone reads the trace (machine_settle_trace).
    const uint64_t n = m.cpu.instruction_count - rec.instructions;
    const uint64_t e = k * n;
    Cpu& cpu = m.cpu;
    const uint32_t length = e > CPU_TRACE_SIZE ? CPU_TRACE_SIZE : uint32_t(e);
    const uint32_t end = cpu.pc_trace_index + uint32_t(e);
    TraceFill& fill = trace_owe(m, end);
    fill.begin = end - length;
    fill.length = length;
    fill.count = uint32_t(n);
    fill.phase = e > CPU_TRACE_SIZE ? TRACE_PHASES[n] : 0;
    for (uint32_t i = 0; i < n; ++i) fill.pattern[i] = idle_entry(cpu, rec, i);
    cpu.pc_trace_index = end;
    cpu.instruction_count += e;

    run.skips += 1;
    run.skipped_iterations += k;
    run.last_skip = k;

    // A skip that advanced every device itself lets them lag again from here
    // and plans anew. One that left them behind keeps the plan: its events
    // lie where they were, and anything it set earlier only catches up early.
    if (run.scheduled && !lagging) {
        m.schedule.rtc_tick = tick_of(m.time);
        m.schedule.dac_tick = m.schedule.rtc_tick;
        rebase_awake_devices(m);
        plan(m, run);
    }
}

// Called after an instruction that jumped backwards by at most 64 bytes to
// the loop closed by the candidate branch, with no access with side effects
// since the last pass.
void idle_detect(Machine& m, RunState& run, uint64_t cycles) {
    IdleRecorder& rec = run.idle;
    // An interrupt taken at the next step ends the idling: no skip, and a
    // snapshot now would be measured against the handler. Typically the
    // pass on which a catch-up raised the line.
    if (machine_interrupt_due(m)) return;
    // A loop that may skip has the registers of the snapshot; the skip
    // leaves them alone.
    const bool may_skip = rec.state == IdleState::Measuring && idle_may_skip(m, rec, cycles);
    if (may_skip) idle_skip(m, run, cycles);
    // The next snapshot keeps the cycle count from before any skip so the
    // next pass again measures exactly one iteration.
    idle_snapshot(m, rec, cycles, may_skip);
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

    // Each limit is a whole number of iterations: the quotient of a stretch of
    // time by T, or of a number of cycles by C. The least quotient is that of
    // the least dividend, so the shortest stretch and the fewest cycles are
    // found first and divided once each (a division costs the host as much as
    // the rest of this together, and a busy frame skips dozens of times).
    //
    // End of the run: the skip never reaches the target.
    uint64_t subticks = l.time < l.target ? l.target - l.time - 1 : 0;
    // An event `ticks_away` whole ticks ahead, counted from the last tick
    // boundary `r` sub-ticks ago: the skip ends one iteration short of it so
    // the loop itself sees it happen.
    auto before_tick_event = [&](uint64_t ticks_away) {
        const uint64_t x = ticks_away * SUBTICKS_PER_TICK;
        const uint64_t left = x > r ? x - r - 1 : 0;
        if (left < subticks) subticks = left;
    };
    // Real-time clock toggle.
    before_tick_event(l.rtc_ticks);
    // IrDA: a received edge falling due or the filter releasing one.
    before_tick_event(l.irda_ticks > 0xFFFFFFFFu ? 0xFFFFFFFFu : l.irda_ticks);
    // The app-running flag expiring, for a loop outside the app's code.
    if (l.app_expiry)
        before_tick_event(l.app_running_ticks < TICKS_PER_SECOND
                              ? TICKS_PER_SECOND - l.app_running_ticks
                              : 0);
    // The cycles handed to the timers in one advance must fit in 31 bits,
    // and the skip stops short of the next underflow.
    uint64_t cycles = TIMER_CYCLE_LIMIT;
    if (l.timer_cycles != TIMERS_NO_EVENT && uint32_t(l.timer_cycles - 1) < cycles)
        cycles = uint32_t(l.timer_cycles - 1);
    const uint64_t by_time = subticks / T;
    const uint64_t by_cycles = cycles / C;
    return by_time < by_cycles ? by_time : by_cycles;
}

namespace {

void run_start(Machine& m, RunState& run, uint64_t target) {
    std::memset(&run, 0, sizeof run);
    run.target = target;
    // A state load, a reset, a debugger or a test may have changed the flash
    // bank mapping since the last run.
    bus_forget_fetch_bank(m.bus);
    // The step expects the abort flag clear; a debugger's read between runs
    // may have left it set.
    m.bus.abort = 0;
    run.remainder = m.time % SUBTICKS_PER_TICK;
    run.clk_mode = m.clock.CLK_MODE;
    run.cycle_length = clock_cycle_length(m.clock);
}

void run_finish(const RunState& run, RunStats* stats) {
    if (stats) {
        stats->steps = run.steps;
        stats->sleep_iterations = run.sleep_iterations;
        stats->skips = run.skips;
        stats->skipped_iterations = run.skipped_iterations;
        stats->last_skip = run.last_skip;
    }
}

// Whether the short backward jump from pc_before needs the idle watch's
// measuring (idle_watch, with the time and the trace up to date). Without,
// the jump's branch just becomes the candidate here: a busy loop, which
// stores every pass, takes this way on every pass and costs the stretch
// only these few tests.
inline bool idle_watch_needs_time(Machine& m, RunState& run, uint32_t pc_before) {
    IdleRecorder& rec = run.idle;
    if (!m.idle_skip) return false;
    const uint32_t io_count = m.bus.io_access_count;
    if (rec.branch_pc == pc_before &&
        (rec.state == IdleState::Measuring ||
         (rec.state != IdleState::Off && io_count == rec.io_count)))
        return true;
    rec.state = IdleState::Candidate;
    rec.branch_pc = pc_before;
    rec.io_count = io_count;
    return false;
}

// The idle watch's measuring, for a jump that idle_watch_needs_time said
// needs it. A loop that was being measured, and whose last pass had a side
// effect (an interrupt handler's, typically), is measured again from here at
// once: one whole clean iteration from any snapshot is all a skip needs.
inline void idle_measure(Machine& m, RunState& run, uint64_t cycles) {
    IdleRecorder& rec = run.idle;
    if (rec.state != IdleState::Off && rec.io_count == m.bus.io_access_count)
        idle_detect(m, run, cycles);
    else
        idle_snapshot(m, rec, cycles, false);
}

// Looks at a short backward jump as the possible end of an idle loop. What a
// measured loop executed is read back from the PC trace.
inline void idle_watch(Machine& m, RunState& run, uint32_t pc_before, uint64_t cycles) {
    // One unsigned test finds a jump back by at most IDLE_MAX_BRANCH_BYTES
    // (or to the same address): a forward jump wraps to a large difference.
    if (pc_before - m.cpu.r[15] <= IDLE_MAX_BRANCH_BYTES && idle_watch_needs_time(m, run, pc_before))
        idle_measure(m, run, cycles);
}

// Steps the CPU up to the planned limit, then catches the devices up and plans
// again. Between two planned events only the CPU runs. The planned limit never
// lies past the target, so one test per instruction ends both the stretch and
// the run. Inside a stretch the rate stays the same (a store that changes it
// asks for a new plan), so the loop counts cycles only and works out the time
// where something needs it: the bus's catch-ups (stretch_time), the
// app-running flag, the idle watch and the end of the stretch.
//
// Running: the CPU has neither stopped nor faulted, and the step skips that
// test; a data abort the step leaves flagged has asked for a new plan and is
// taken where the stretch ends. Interrupts: a request is both held and
// enabled, so the step samples them; with none, nothing but an interrupt
// controller or COM store (which then asks for a new plan) or a planned
// event can make one, and the step does not look. Window: the stretch began
// in the flash window and notes every instruction from there for the
// app-running flag; without, it began elsewhere, and the first fetch from the
// window ends it (the bus asks for a new plan), noted where it ends.
template <bool Running, bool Interrupts, bool Window>
[[gnu::always_inline]] inline void run_stretch(Machine& m, RunState& run) {
    Cpu& cpu = m.cpu;
    Bus& bus = m.bus;
    RunSchedule& s = m.schedule;
    const uint64_t L = run.cycle_length;
    uint64_t cycles = s.cycles;
    // Time `time0` stood at cycle count `cycles0`; the bus's catch-ups see
    // the same base in the schedule.
    uint64_t time0, cycles0;
    auto base_at = [&](uint64_t time) {
        time0 = s.time_base = time;
        cycles0 = s.cycles_base = cycles;
    };
    auto time_at = [&](uint64_t c) { return time0 + (c - cycles0) * L; };
    // The instruction just stepped came from the flash window.
    auto note_app = [&] {
        m.app_running = true;
        s.app_time = time_at(cycles);
    };
    base_at(m.time);
    s.cycle_length = L;
    if constexpr (!Window) {
        bus_forget_fetch_bank(bus);
        bus.fetch_window_replan = true;
    }
    // Running, the trace index lives in a register; `written` is where it
    // stood when it was last written back. Every step adds one to the index,
    // a skip adds its own entries in memory, so the steps and the
    // instruction count follow from the difference. (A stopped CPU's step
    // counts nothing but itself.)
    uint32_t index = cpu.pc_trace_index;
    uint32_t written = index;
    auto write_back = [&] {
        if constexpr (Running) {
            const uint32_t stepped = index - written;
            cpu.pc_trace_index = index;
            cpu.instruction_count += stepped;
            run.steps += stepped;
            written = index;
        }
    };
    for (;;) {
        const uint32_t pc_before = cpu.r[15];
        uint64_t n;
        if constexpr (Running) {
            n = cpu_step_body(cpu, bus, Interrupts ? &m.intc : nullptr, index);
        } else {
            n = cpu_step_inline(cpu);
            ++run.steps;
        }
        cycles += n;
        s.cycles = cycles;
        if (Window && run_in_flash_window(pc_before)) note_app();
        if (cycles >= s.limit_cycles) [[unlikely]] {
            write_back();
            if constexpr (!Window) bus.fetch_window_replan = false;
            const uint64_t cycles_before = cycles - n;
            if (Running && bus.abort) {
                n = step_abort(cpu, bus, CPU_VECTOR_DATA_ABORT, pc_before + 8);
                cycles = cycles_before + n;
                s.cycles = cycles;
            }
            if (run_in_flash_window(pc_before)) note_app();
            const uint64_t time_before = time_at(cycles_before);
            m.time = time_before + uint64_t(n) * L;
            catch_up_and_plan(m, run, time_before, n, pc_before);
            idle_watch(m, run, pc_before, cycles);
            break;
        }
        // One unsigned test finds a jump back by at most IDLE_MAX_BRANCH_BYTES
        // (or to the same address): a forward jump wraps to a large difference.
        if (pc_before - cpu.r[15] <= IDLE_MAX_BRANCH_BYTES &&
            idle_watch_needs_time(m, run, pc_before)) [[unlikely]] {
            const uint64_t time = time_at(cycles);
            m.time = time;
            write_back();
            idle_measure(m, run, cycles);
            if constexpr (Running) index = written = cpu.pc_trace_index;
            // A skip moves time on without cycles (never up to the target)
            // and brings the planned limit nearer or plans again: the
            // stretch counts from there.
            if (m.time != time) base_at(m.time);
        }
    }
}

// The normal loop: devices lag behind time between planned events.
void run_scheduled(Machine& m, uint64_t target, RunStats* stats) {
    RunState run;
    run_start(m, run, target);
    run.scheduled = true;
    RunSchedule& s = m.schedule;
    s.active = true;
    s.cycles = 0;
    const uint64_t tick = tick_of(m.time);
    s.rtc_tick = tick;
    s.dac_tick = tick;
    rebase_awake_devices(m);
    run.sleep_delay = m.clock.sleep_delay;
    run.asleep = clock_is_asleep(m.clock);
    plan(m, run);

    Cpu& cpu = m.cpu;
    while (m.time < target) {
        if (run.asleep && !sleep_until_wake(m, run)) break;
        // A stopped or faulted CPU only passes time; a fault ends the
        // stretch it happens in (cpu_fault), so the fast stretch never
        // meets one.
        const bool requested = intc_any_pending(m.intc);
        if (cpu.stopped || cpu.faulted) [[unlikely]]
            run_stretch<false, true, true>(m, run);
        else if (run_in_flash_window(cpu.r[15]))
            requested ? run_stretch<true, true, true>(m, run) : run_stretch<true, false, true>(m, run);
        else
            requested ? run_stretch<true, true, false>(m, run)
                      : run_stretch<true, false, false>(m, run);
    }

    sync_all(m);
    s.active = false;
    run_finish(run, stats);
}

// The reference loop: every device advanced after every instruction, sleep
// one tick at a time.
void run_reference(Machine& m, uint64_t target, RunStats* stats) {
    RunState run;
    run_start(m, run, target);

    while (m.time < target) {
        const uint32_t pc_before = m.cpu.r[15];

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
        idle_watch(m, run, pc_before, run.cycles_run);
    }
    run_finish(run, stats);
}

}  // namespace

void machine_run_until(Machine& m, uint64_t target, RunStats* stats) {
    if (m.reference_mode) run_reference(m, target, stats);
    else run_scheduled(m, target, stats);
}

void run_sync_timers(Machine& m) {
    if (m.schedule.active) sync_timers(m, m.schedule);
}

void run_sync_rtc(Machine& m) {
    if (m.schedule.active) sync_rtc(m, m.schedule, tick_of(stretch_time(m.schedule)), false);
}

void run_sync_dac(Machine& m) {
    if (m.schedule.active) sync_dac(m, m.schedule, tick_of(stretch_time(m.schedule)));
}

void run_sync_irda(Machine& m) {
    if (m.schedule.active) sync_irda(m, m.schedule, tick_of(stretch_time(m.schedule)), false);
}

void run_replan(Machine& m) {
    m.schedule.limit = 0;
    m.schedule.limit_cycles = 0;
}

uint32_t machine_run(Machine& machine, uint32_t ticks) {
    if (!machine.bios_loaded) return 0;
    const uint64_t start = machine.time / SUBTICKS_PER_TICK;
    machine_run_until(machine, (start + ticks) * SUBTICKS_PER_TICK);
    const uint64_t advanced = machine.time / SUBTICKS_PER_TICK - start;
    return advanced > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(advanced);
}

void machine_settle_trace(Machine& m) {
    TraceDebts& d = m.trace_debts;
    for (uint32_t i = 0; i < d.count; ++i)
        fill_write(m.cpu, d.fills[(d.head + i) % TRACE_FILLS_MAX], m.cpu.pc_trace_index);
    d.head = 0;
    d.count = 0;
}

void machine_clear_trace(Machine& m) {
    cpu_clear_trace(m.cpu);
    m.trace_debts.head = 0;
    m.trace_debts.count = 0;
}
