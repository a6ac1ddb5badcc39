// Timers: register access by byte, prescaling, underflow requests into the
// interrupt controller and the next-event query.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/intc.h"
#include "devices/timers.h"
#include "register_access.h"

namespace {

// timers_write and timers_read handle one byte per call, so 32-bit accesses go through
// store_register32 and load_register32 with a per-byte callback.
void store32(Timers& t, uint32_t offset, uint32_t v) {
    store_register32([&](uint32_t o, uint8_t b) { timers_write(t, o, b); }, offset, v);
}

uint32_t load32(const Timers& t, uint32_t offset) {
    return load_register32([&](uint32_t o) { return timers_read(t, o); }, offset);
}

// Each timer's register block starts TIMER_STRIDE bytes after the previous one.
uint32_t base(uint32_t i) { return TIMER_STRIDE * i; }

class TimersTest : public ::testing::Test {
protected:
    void SetUp() override {
        timers_reset(t);
        intc_reset(intc);
    }
    // Reload is written before the run bit because setting the run bit loads the counter from
    // reload.
    void start(uint32_t i, uint32_t reload, uint32_t prescale) {
        store32(t, base(i) + TIMER_REG_RELOAD, reload);
        store32(t, base(i) + TIMER_REG_CONTROL, TIMER_CONTROL_RUN | prescale);
    }
    uint32_t counter(uint32_t i) const { return load32(t, base(i) + TIMER_REG_COUNTER); }
    void advance(uint32_t cycles) { timers_advance(t, cycles, intc); }

    Timers t;
    IntController intc;
};

// After reset, reload is 0, so starting the timer loads 0. A counter forced to 7 afterwards never
// moves, and no event is reported.
TEST_F(TimersTest, ZeroReloadNeverCounts) {
    t.timer[0].counter = 7;
    store32(t, TIMER_REG_CONTROL, TIMER_CONTROL_RUN);
    advance(100000);
    EXPECT_EQ(t.timer[0].counter, 0u) << "start loads the zero reload";
    t.timer[0].counter = 7;
    advance(100000);
    EXPECT_EQ(counter(0), 7u);
    EXPECT_EQ(intc.hold, 0u);
    EXPECT_EQ(timers_cycles_to_next_event(t), TIMERS_NO_EVENT);
}

// Prescale 0 divides by 2. The first 6 cycles give 3 ticks, taking 3 to 0. The fourth tick, at
// cycle 8, underflows: it reloads 3 and raises the request. A period is therefore (reload + 1) × 2
// cycles.
TEST_F(TimersTest, PeriodIsReloadPlusOneCounts) {
    start(0, 3, 0);
    EXPECT_EQ(counter(0), 3u);
    advance(6);
    EXPECT_EQ(counter(0), 0u);
    EXPECT_EQ(intc.hold, 0u);
    advance(2);
    EXPECT_EQ(counter(0), 3u);
    EXPECT_EQ(intc.hold, INT_TIMER0);
}

// With divider 32, 1 + 30 cycles leave a remainder of 31 and no tick. The 32nd cycle ticks and the
// remainder returns to 0.
TEST_F(TimersTest, PrescalerKeepsRemainder) {
    start(1, 10, 1);
    advance(1);
    EXPECT_EQ(counter(1), 10u);
    EXPECT_EQ(t.timer[1].prescale_remainder, 1u);
    advance(30);
    EXPECT_EQ(counter(1), 10u);
    advance(1);
    EXPECT_EQ(counter(1), 9u);
    EXPECT_EQ(t.timer[1].prescale_remainder, 0u);
}

TEST_F(TimersTest, PrescaleSelectTable) {
    // Select 3 divides by 2, like select 0.
    const uint32_t divider[4] = {2, 32, 512, 2};
    for (uint32_t p = 0; p < 4; p++) {
        timers_reset(t);
        start(2, 100, p);
        advance(divider[p] - 1);
        EXPECT_EQ(counter(2), 100u) << "prescale " << p;
        advance(1);
        EXPECT_EQ(counter(2), 99u) << "prescale " << p;
    }
}

// 167 cycles at divider 32 are 5 ticks (50 to 45) plus a remainder of 7. Writing the run bit again
// to a running timer clears that remainder but keeps the counter.
TEST_F(TimersTest, RewritingRunBitClearsPrescalerWithoutReload) {
    start(0, 50, 1);
    advance(32 * 5 + 7);
    EXPECT_EQ(counter(0), 45u);
    store32(t, TIMER_REG_CONTROL, TIMER_CONTROL_RUN | 1);
    EXPECT_EQ(counter(0), 45u);
    EXPECT_EQ(t.timer[0].prescale_remainder, 0u);
}

// At divider 2, 20 cycles are 10 ticks. Clearing the run bit freezes the counter at 40, and
// setting it again reloads 50.
TEST_F(TimersTest, StopFreezesAndRestartReloads) {
    start(0, 50, 0);
    advance(20);
    store32(t, TIMER_REG_CONTROL, 0);
    advance(1000);
    EXPECT_EQ(counter(0), 40u);
    store32(t, TIMER_REG_CONTROL, TIMER_CONTROL_RUN);
    EXPECT_EQ(counter(0), 50u);
}

TEST_F(TimersTest, RunBitSetByLowByteReloads) {
    store32(t, TIMER_REG_RELOAD, 9);
    // The run bit lies in the control register's low byte, so a one-byte write starts the timer
    // and loads the counter.
    timers_write(t, TIMER_REG_CONTROL, TIMER_CONTROL_RUN);  // single byte
    EXPECT_EQ(counter(0), 9u);
}

// Only reload's low half-word is kept. Bytes 2 and 3 read as zero and ignore writes.
TEST_F(TimersTest, ReloadIsSixteenBits) {
    store32(t, base(1) + TIMER_REG_RELOAD, 0xABCD1234);
    EXPECT_EQ(load32(t, base(1) + TIMER_REG_RELOAD), 0x1234u);
    timers_write(t, base(1) + TIMER_REG_RELOAD + 2, 0x77);
    timers_write(t, base(1) + TIMER_REG_RELOAD + 3, 0x88);
    EXPECT_EQ(load32(t, base(1) + TIMER_REG_RELOAD), 0x1234u);
}

TEST_F(TimersTest, ControlStoresAllBits) {
    store32(t, base(2) + TIMER_REG_CONTROL, 0xF0F0F0F3);
    EXPECT_EQ(load32(t, base(2) + TIMER_REG_CONTROL), 0xF0F0F0F3u);
}

// At divider 2, 4 cycles tick 4 down to 2. The new reload 20 leaves that 2 in place. The next 6
// cycles tick 2 to 1, 1 to 0, and then underflow, loading 20.
TEST_F(TimersTest, NewReloadTakesEffectAtNextUnderflow) {
    start(0, 4, 0);
    advance(4);
    store32(t, TIMER_REG_RELOAD, 20);
    EXPECT_EQ(counter(0), 2u);
    advance(6);
    EXPECT_EQ(counter(0), 20u);
    EXPECT_EQ(intc.hold, INT_TIMER0);
}

// Counter writes are dropped. Offset 0xC of every block reads 0 after an all-ones write, and
// offset 0x30 reads 0.
TEST_F(TimersTest, CounterAndSpareWordIgnoreWrites) {
    start(0, 30, 0);
    store32(t, TIMER_REG_COUNTER, 5);
    EXPECT_EQ(counter(0), 30u);
    for (uint32_t i = 0; i < TIMER_COUNT; i++) {
        store32(t, base(i) + 0xC, 0xFFFFFFFF);
        EXPECT_EQ(load32(t, base(i) + 0xC), 0u) << "timer " << i;
    }
    EXPECT_EQ(timers_read(t, 0x30), 0);
}

TEST_F(TimersTest, EachTimerRaisesItsOwnRequest) {
    const uint32_t bit[3] = {INT_TIMER0, INT_TIMER1, INT_TIMER2};
    for (uint32_t i = 0; i < TIMER_COUNT; i++) {
        timers_reset(t);
        intc_reset(intc);
        // Reload 1 at divider 2 underflows after (1 + 1) × 2 = 4 cycles.
        start(i, 1, 0);
        advance(4);
        EXPECT_EQ(intc.hold, bit[i]) << "timer " << i;
        EXPECT_EQ(intc.status, 0u) << "timer requests are pulses";
    }
    // Timer 2 is the FIQ source.
    intc.enable = INT_TIMER2;
    EXPECT_TRUE(intc_fiq_pending(intc));
    EXPECT_FALSE(intc_irq_pending(intc));
}

// Each running timer's first underflow is (reload + 1) × divider cycles away, and the query
// returns the smallest. That is 3232 for timer 0, then 22 once timer 1 starts. Stopping timer 1
// removes it again, and 5 cycles of progress come off timer 0's wait.
TEST_F(TimersTest, NextEventIsNearestUnderflow) {
    EXPECT_EQ(timers_cycles_to_next_event(t), TIMERS_NO_EVENT);
    start(0, 100, 1);  // 32 * 101 cycles
    start(2, 40, 2);   // 512 * 41 cycles
    EXPECT_EQ(timers_cycles_to_next_event(t), 32u * 101);
    start(1, 10, 0);
    EXPECT_EQ(timers_cycles_to_next_event(t), 2u * 11);
    store32(t, base(1) + TIMER_REG_CONTROL, 0);
    advance(5);  // remainder 5 of 32 on timer 0
    EXPECT_EQ(timers_cycles_to_next_event(t), 32u * 101 - 5);
}

TEST_F(TimersTest, NextEventIsExact) {
    // Reload 7 at divider 32 has a period of 256 cycles, so 211 remain after 45. The request must
    // arrive on exactly the last of those cycles.
    start(1, 7, 1);
    advance(45);
    const uint32_t h = timers_cycles_to_next_event(t);
    advance(h - 1);
    EXPECT_EQ(intc.hold, 0u);
    advance(1);
    EXPECT_EQ(intc.hold, INT_TIMER1);
}

TEST_F(TimersTest, RestoredOversizedRemainderIsDueNextCycle) {
    // A remainder of 9 is already past divider 2, so the next cycle ticks, and with the counter at
    // 0 that tick underflows.
    start(0, 3, 0);
    t.timer[0].counter = 0;
    t.timer[0].prescale_remainder = 9;
    EXPECT_EQ(timers_cycles_to_next_event(t), 1u);
    advance(1);
    EXPECT_EQ(intc.hold, INT_TIMER0);
}

// The one-pass form the run loop uses after a catch-up leaves the timers and
// the controller as the advance does and answers as the query then would:
// underflows on some timers, a stopped one, a zero reload, a restored
// oversized remainder.
TEST_F(TimersTest, AdvanceToNextEventIsAdvanceThenQuery) {
    struct Case {
        uint32_t reload[3], prescale[3];
        bool running[3];
        uint32_t cycles;
    };
    // Cycle counts land exactly on a first event (2 × 11 for timer 1), run three of timer 0's
    // 3232-cycle periods plus 7, or span many underflows.
    const Case cases[] = {
        {{100, 10, 40}, {1, 0, 2}, {true, true, true}, 5},
        {{100, 10, 40}, {1, 0, 2}, {true, true, true}, 2 * 11},
        {{100, 10, 40}, {1, 0, 2}, {true, false, true}, 32 * 101 * 3 + 7},
        {{3, 0, 0xFFFF}, {3, 0, 2}, {true, true, true}, 1000001},
        {{0, 0, 0}, {0, 0, 0}, {true, true, true}, 12345},
    };
    for (const Case& k : cases) {
        timers_reset(t);
        intc_reset(intc);
        for (uint32_t i = 0; i < TIMER_COUNT; ++i)
            if (k.running[i]) start(i, k.reload[i], k.prescale[i]);
        t.timer[2].prescale_remainder = 600;  // past its divider: due at once
        // The copies give the one-pass path the same starting state. The plain advance followed by
        // the query is the reference, and both paths must end byte-for-byte equal.
        Timers one = t;
        IntController one_intc = intc;
        advance(k.cycles);
        const uint32_t h = timers_cycles_to_next_event(t);
        EXPECT_EQ(timers_advance_to_next_event(one, k.cycles, one_intc), h) << k.cycles;
        EXPECT_EQ(0, std::memcmp(&one, &t, sizeof t)) << k.cycles;
        EXPECT_EQ(0, std::memcmp(&one_intc, &intc, sizeof intc)) << k.cycles;
    }
}

// Reference: one cycle at a time, as the hardware counts.
void step_reference(Timer& r, uint32_t d, uint32_t cycles, uint32_t& underflows) {
    // Each cycle adds one to the remainder, and reaching d makes a tick. A tick at counter 0
    // reloads and counts an underflow, so a period is reload + 1 ticks. A remainder already at or
    // past d ticks on the next cycle.
    for (uint32_t c = 0; c < cycles; c++) {
        if (++r.prescale_remainder < d) continue;
        r.prescale_remainder = 0;
        if (r.counter == 0) {
            r.counter = r.reload;
            underflows++;
        } else {
            r.counter--;
        }
    }
}

TEST_F(TimersTest, LargeAdvanceMatchesCycleByCycle) {
    struct Case {
        uint32_t reload, prescale, before, cycles;
    };
    // before leaves the timer mid-period with a partial remainder. The last two cases end exactly
    // on the first underflow and one cycle short of it.
    const Case cases[] = {
        {1, 0, 0, 1000001},     {3, 0, 5, 77777}, {0xFFFF, 0, 3, 400000}, {9, 1, 13, 123457},
        {250, 2, 511, 1 << 22}, {2, 3, 1, 17},    {100, 1, 0, 32 * 101},  {100, 1, 0, 32 * 101 - 1},
    };
    const uint32_t divider[4] = {2, 32, 512, 2};
    for (const Case& k : cases) {
        timers_reset(t);
        intc_reset(intc);
        start(0, k.reload, k.prescale);
        advance(k.before);
        // The reference copies the state left by before, so both sides step the same cycles from
        // the same point.
        Timer ref = t.timer[0];
        uint32_t underflows = 0;
        step_reference(ref, divider[k.prescale], k.cycles, underflows);
        // Cleared so that hold shows only underflows within k.cycles. hold keeps one bit, so the
        // test can only compare whether any underflow happened, not how many.
        intc_reset(intc);
        advance(k.cycles);
        EXPECT_EQ(t.timer[0].counter, ref.counter) << "reload " << k.reload;
        EXPECT_EQ(t.timer[0].prescale_remainder, ref.prescale_remainder);
        EXPECT_EQ(intc.hold == INT_TIMER0, underflows > 0) << "reload " << k.reload;
    }
}

}  // namespace
