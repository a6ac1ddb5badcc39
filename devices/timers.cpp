#include "devices/timers.h"

#include "devices/intc.h"

namespace {

constexpr uint32_t TIMER_REQUEST[TIMER_COUNT] = {INT_TIMER0, INT_TIMER1, INT_TIMER2};
// The prescaler divides by 2, 32, 512 or 2: powers of two, so the catch-up
// shifts and masks where a division would cost tens of cycles.
constexpr uint32_t PRESCALE_SHIFT[4] = {1, 5, 9, 1};

uint32_t divider_shift(const Timer& t) { return PRESCALE_SHIFT[t.control & TIMER_CONTROL_PRESCALE]; }

bool active(const Timer& t) { return (t.control & TIMER_CONTROL_RUN) != 0 && t.reload != 0; }

}  // namespace

void timers_reset(Timers& timers) { timers = Timers{}; }

uint8_t timers_read(const Timers& timers, uint32_t offset) {
    if (offset >= TIMERS_BLOCK_SIZE) return 0;
    const Timer& t = timers.timer[offset >> 4];
    uint32_t word = 0;
    switch ((offset >> 2) & 3) {
    case 0: word = t.reload; break;
    case 1: word = t.counter; break;
    case 2: word = t.control; break;
    default: break;
    }
    return static_cast<uint8_t>(word >> ((offset & 3) * 8));
}

void timers_write(Timers& timers, uint32_t offset, uint8_t value) {
    if (offset >= TIMERS_BLOCK_SIZE) return;
    Timer& t = timers.timer[offset >> 4];
    const uint32_t shift = (offset & 3) * 8;
    const uint32_t w = uint32_t{value} << shift;
    const uint32_t keep = ~(0xFFu << shift);
    switch ((offset >> 2) & 3) {
    case 0:
        // The reload register is 16 bits wide: high bytes fall off.
        t.reload = ((t.reload & keep) | w) & 0xFFFF;
        break;
    case 2: {
        const bool was_running = (t.control & TIMER_CONTROL_RUN) != 0;
        t.prescale_remainder = 0;
        t.control = (t.control & keep) | w;
        if (!was_running && (t.control & TIMER_CONTROL_RUN) != 0) t.counter = t.reload;
        break;
    }
    default:  // counter is read-only; +0xC is unused
        break;
    }
}

namespace {

// One active timer counts `cycles` CPU cycles.
void advance_one(Timer& t, uint32_t i, uint32_t cycles, IntController& intc) {
    const uint32_t shift = divider_shift(t);
    const uint64_t total = uint64_t{t.prescale_remainder} + cycles;
    t.prescale_remainder = static_cast<uint32_t>(total & ((uint64_t{1} << shift) - 1));
    uint64_t n = total >> shift;
    if (n <= t.counter) {
        t.counter -= static_cast<uint32_t>(n);
        return;
    }
    // Underflow: the count after 0 reloads. Whole periods of (reload + 1)
    // counts after that only pulse the line again, which the controller
    // has already latched, so they are folded into one step.
    n -= uint64_t{t.counter} + 1;
    const uint64_t period = uint64_t{t.reload} + 1;
    if (n >= period) n %= period;  // a catch-up lands at the underflow mostly
    t.counter = static_cast<uint32_t>(period - 1 - n);
    intc_set_line(intc, TIMER_REQUEST[i], true);
}

// Cycles until one active timer underflows.
uint64_t cycles_to_underflow(const Timer& t) {
    const uint64_t due = (uint64_t{t.counter} + 1) << divider_shift(t);
    // A restored state may carry a remainder at or past the divider; the
    // underflow is then due on the very next cycle.
    uint64_t left = t.prescale_remainder < due ? due - t.prescale_remainder : 1;
    // Only a counter no write can produce gets this far; keep it distinct
    // from "no event".
    if (left >= TIMERS_NO_EVENT) left = TIMERS_NO_EVENT - 1;
    return left;
}

}  // namespace

void timers_advance(Timers& timers, uint32_t cycles, IntController& intc) {
    for (uint32_t i = 0; i < TIMER_COUNT; i++) {
        Timer& t = timers.timer[i];
        if (active(t)) advance_one(t, i, cycles, intc);
    }
}

uint32_t timers_cycles_to_next_event(const Timers& timers) {
    uint64_t best = TIMERS_NO_EVENT;
    for (const Timer& t : timers.timer) {
        if (!active(t)) continue;
        const uint64_t left = cycles_to_underflow(t);
        if (left < best) best = left;
    }
    return static_cast<uint32_t>(best);
}

uint32_t timers_advance_to_next_event(Timers& timers, uint32_t cycles, IntController& intc) {
    uint64_t best = TIMERS_NO_EVENT;
    for (uint32_t i = 0; i < TIMER_COUNT; i++) {
        Timer& t = timers.timer[i];
        if (!active(t)) continue;
        advance_one(t, i, cycles, intc);
        const uint64_t left = cycles_to_underflow(t);
        if (left < best) best = left;
    }
    return static_cast<uint32_t>(best);
}
