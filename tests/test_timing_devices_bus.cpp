// The interrupt controller, timers, clock control and RTC as the CPU sees
// them: stores and loads of every width through a real machine's bus.
#include <gtest/gtest.h>

#include "machine/machine.h"
#include "machine_fixture.h"

namespace {

struct TimingDevicesBusTest : MachineFixture {
    Bus& bus() { return m->bus; }
};

// Only the store to MASK+3 changes enable: with 0x0080 latched by the earlier byte and halfword
// stores, it removes bit 0x80 from 0x1080, leaving 0x1000, and MASK itself reads back 0.
TEST_F(TimingDevicesBusTest, EnableNeedsTheTopByte) {
    bus_store32(bus(), ADDR_INTC + INT_REG_ENABLE, 0x00001080);
    EXPECT_EQ(m->intc.enable, 0x1080u);
    EXPECT_EQ(bus_load32(bus(), ADDR_INTC + INT_REG_ENABLE), 0x1080u);

    bus_store8(bus(), ADDR_INTC + INT_REG_MASK, 0x80);
    bus_store16(bus(), ADDR_INTC + INT_REG_MASK, 0x0080);
    EXPECT_EQ(m->intc.enable, 0x1080u) << "byte and halfword stores only fill the latch";
    bus_store8(bus(), ADDR_INTC + INT_REG_MASK + 3, 0);
    EXPECT_EQ(m->intc.enable, 0x1000u);
    EXPECT_EQ(bus_load32(bus(), ADDR_INTC + INT_REG_MASK), 0u);
}

// Each changed button line counts once in change_count: 0x01 to 0x11 moves one line, and repeating
// 0x11 moves none.
TEST_F(TimingDevicesBusTest, ButtonsReachHold) {
    bus_store32(bus(), ADDR_INTC + INT_REG_ENABLE, INT_FIRE | INT_UP);
    machine_set_buttons(*m, 0x01);  // Up
    EXPECT_EQ(bus_load32(bus(), ADDR_INTC + INT_REG_HOLD), INT_UP);
    const uint32_t before = m->intc.change_count;
    machine_set_buttons(*m, 0x11);  // Up and Fire/Action
    EXPECT_EQ(bus_load32(bus(), ADDR_INTC + INT_REG_HOLD), INT_UP | INT_FIRE);
    EXPECT_EQ(m->intc.change_count, before + 1) << "only the Fire/Action line moved";
    machine_set_buttons(*m, 0x11);
    EXPECT_EQ(m->intc.change_count, before + 1);
    // A held line enabled in the controller shows up as pending among the wake bits.
    EXPECT_TRUE(intc_pending_in(m->intc, INT_WAKE_BITS));
}

// A byte read of the interrupt controller leaves io_access_count alone, while a byte read of a
// timer register adds exactly one.
TEST_F(TimingDevicesBusTest, ControllerReadsAreNotCountedAsIo) {
    const uint32_t n = bus().io_access_count;
    (void)bus_read8(bus(), ADDR_INTC + INT_REG_HOLD);
    EXPECT_EQ(bus().io_access_count, n);
    (void)bus_read8(bus(), ADDR_TIMERS + TIMER_REG_COUNTER);
    EXPECT_EQ(bus().io_access_count, n + 1);
}

TEST_F(TimingDevicesBusTest, TimerUnderflowRaisesFiq) {
    const uint32_t t2 = ADDR_TIMERS + 2 * TIMER_STRIDE;
    bus_store32(bus(), ADDR_INTC + INT_REG_ENABLE, INT_TIMER2);
    // Only the low 16 bits of the reload value are kept, so 0x12340002 reads back as 2 from both
    // RELOAD and COUNTER.
    bus_store32(bus(), t2 + TIMER_REG_RELOAD, 0x12340002);
    bus_store32(bus(), t2 + TIMER_REG_CONTROL, TIMER_CONTROL_RUN);
    EXPECT_EQ(bus_load32(bus(), t2 + TIMER_REG_RELOAD), 2u);
    EXPECT_EQ(bus_load16(bus(), t2 + TIMER_REG_COUNTER), 2u);
    EXPECT_EQ(timers_cycles_to_next_event(m->timers), 6u);
    // Advancing exactly the 6 cycles the timers report raises timer 2 as FIQ, not IRQ, and the ACK
    // store below clears it.
    timers_advance(m->timers, 6, m->intc);
    EXPECT_TRUE(intc_fiq_pending(m->intc));
    EXPECT_FALSE(intc_irq_pending(m->intc));
    bus_store32(bus(), ADDR_INTC + INT_REG_ACK, INT_TIMER2);
    EXPECT_FALSE(intc_fiq_pending(m->intc));
}

// The mode byte reads 0x10 here; storing 8 gives 32768 Hz, and a zero byte at ADDR_CLOCK+3 then
// gives 7995392 Hz.
TEST_F(TimingDevicesBusTest, ClockModeThroughBus) {
    EXPECT_EQ(bus_read8(bus(), ADDR_CLOCK), 0x10);
    bus_store8(bus(), ADDR_CLOCK, 8);
    EXPECT_EQ(clock_cpu_frequency(m->clock), 32768u);
    bus_store8(bus(), ADDR_CLOCK + 3, 0);
    EXPECT_EQ(clock_cpu_frequency(m->clock), 7995392u);
    bus_store32(bus(), ADDR_CLOCK + CLK_REG_POWER, 1);
    EXPECT_EQ(bus_read8(bus(), ADDR_CLOCK + 4), 0x18) << "CLK_POWER does not read back";
    EXPECT_EQ(m->clock.sleep_delay, CLK_SLEEP_DELAY);

    // A reset clears the mode, the sleep state and the pending sleep delay set by the POWER store.
    machine_reset(*m);
    EXPECT_EQ(m->clock.CLK_MODE, 0u);
    EXPECT_FALSE(clock_is_asleep(m->clock));
    EXPECT_EQ(m->clock.sleep_delay, 0u);
}

TEST_F(TimingDevicesBusTest, RtcRegistersAndHostDate) {
    EXPECT_EQ(bus_load32(bus(), ADDR_RTC + RTC_REG_DATE), RTC_DATE_RESET);
    // Fields are packed as BCD with the weekday in the top byte: weekday 3, 12:00:00 gives
    // 0x03120000, and 2026-02-30 gives 0x00260230. The 30th of February is accepted.
    ASSERT_TRUE(machine_set_datetime(*m, 2026, 2, 30, 12, 0, 0, 3));
    EXPECT_EQ(bus_load32(bus(), ADDR_RTC + RTC_REG_TIME), 0x03120000u);
    EXPECT_EQ(bus_load32(bus(), ADDR_RTC + RTC_REG_DATE), 0x00260230u);

    // While MODE holds RTC_MODE_SET, the host date is refused and the date register keeps its
    // value.
    bus_store32(bus(), ADDR_RTC + RTC_REG_MODE, RTC_MODE_SET);
    EXPECT_FALSE(machine_set_datetime(*m, 2026, 1, 1, 0, 0, 0, 1));
    EXPECT_EQ(bus_load32(bus(), ADDR_RTC + RTC_REG_DATE), 0x00260230u);

    // Stepping the minutes with two byte stores of 1 to RTC_ADJUST.
    bus_store32(bus(), ADDR_RTC + RTC_REG_MODE, RTC_MODE_SET | (1 << 1));
    bus_store8(bus(), ADDR_RTC + RTC_REG_ADJUST, 1);
    bus_store8(bus(), ADDR_RTC + RTC_REG_ADJUST, 1);
    // Only the minutes byte moves, from 00 to 01; the weekday 0x03 and hours 0x12 are unchanged.
    EXPECT_EQ(bus_load32(bus(), ADDR_RTC + RTC_REG_TIME), 0x03120100u);
}

TEST_F(TimingDevicesBusTest, RtcLineLatchesThroughMachineController) {
    bus_store32(bus(), ADDR_INTC + INT_REG_ENABLE, INT_RTC);
    rtc_advance(m->rtc, RTC_HALF_PERIOD, m->intc);
    EXPECT_EQ(bus_load32(bus(), ADDR_INTC + INT_REG_STATUS), INT_RTC);
    // The second half period drops STATUS back to 0, but HOLD keeps INT_RTC latched and it still
    // counts as a wake bit.
    rtc_advance(m->rtc, RTC_HALF_PERIOD, m->intc);
    EXPECT_EQ(bus_load32(bus(), ADDR_INTC + INT_REG_STATUS), 0u);
    EXPECT_EQ(bus_load32(bus(), ADDR_INTC + INT_REG_HOLD), INT_RTC);
    EXPECT_TRUE(intc_pending_in(m->intc, INT_WAKE_BITS));
    // Two half periods make one full period, so the low byte of TIME, the seconds in the layout
    // above, reads 0x01.
    EXPECT_EQ(bus_read8(bus(), ADDR_RTC + RTC_REG_TIME), 0x01);
}

}  // namespace
