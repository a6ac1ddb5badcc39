// Clock control: frequency selection through the byte-assembly latch, the
// read-back quirks and the sleep countdown.
#include <gtest/gtest.h>

#include "devices/clock.h"
#include "register_access.h"

namespace {

void store32(ClockControl& c, uint32_t offset, uint32_t v) {
    // The word is split into bytes by store_register32, and each byte goes through clock_write,
    // the same path the bus uses.
    store_register32([&](uint32_t o, uint8_t b) { clock_write(c, o, b); }, offset, v);
}

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override { clock_reset(c); }
    ClockControl c;
};

TEST_F(ClockTest, ResetRunsSlowestClock) {
    // Every field is nonzero before the reset, so each value checked afterwards comes from
    // clock_reset.
    c = ClockControl{8, 1, 8, 1, 2};
    clock_reset(c);
    EXPECT_EQ(clock_read(c, 0), 0x10);
    EXPECT_EQ(clock_cpu_frequency(c), 32768u);
    // 31201500 * 32768 = 1,022,410,752,000 sub-ticks per second, and 33000 * 968192 / 31201500 is
    // exactly 1024.
    EXPECT_EQ(clock_cycle_length(c), 31201500u);
    // One 33,000-tick frame of 968,192 sub-ticks each holds 1,024 cycles.
    EXPECT_EQ(33000ull * 968192 / clock_cycle_length(c), 1024u);
    EXPECT_FALSE(clock_is_asleep(c));
}

TEST_F(ClockTest, FrequencyTable) {
    struct Row {
        uint32_t hz;
        uint64_t subticks;
    };
    // Each step roughly doubles the rate, from 32768 Hz at mode 0 up to mode 8; modes 8 through 15
    // all give 7995392 Hz. Every hz * subticks product equals the same constant; for example,
    // 63488 * 16104000 = 1,022,410,752,000.
    const Row rows[16] = {
        {32768, 31201500}, {63488, 16104000},  {126976, 8052000}, {253952, 4026000},
        {507904, 2013000}, {1015808, 1006500}, {1998848, 511500}, {3997696, 255750},
        {7995392, 127875}, {7995392, 127875},  {7995392, 127875}, {7995392, 127875},
        {7995392, 127875}, {7995392, 127875},  {7995392, 127875}, {7995392, 127875},
    };
    for (uint32_t mode = 0; mode < 16; mode++) {
        store32(c, CLK_REG_MODE, mode);
        EXPECT_EQ(clock_cpu_frequency(c), rows[mode].hz) << "mode " << mode;
        EXPECT_EQ(clock_cycle_length(c), rows[mode].subticks) << "mode " << mode;
        EXPECT_EQ(clock_cycle_length(c) * rows[mode].hz, CLK_SUBTICKS_PER_SECOND)
            << "cycle length must be exact";
        // Only the low four bits of the mode select a row; setting 0xF0 above them changes
        // nothing.
        EXPECT_EQ(clock_frequency_for_mode(mode | 0xF0), rows[mode].hz);
    }
}

TEST_F(ClockTest, ModeCommitsOnTopByte) {
    // A byte at offset 0 only fills the latch, so the frequency and the read-back stay at their
    // reset values until byte 3 commits the mode.
    clock_write(c, 0, 8);
    EXPECT_EQ(clock_cpu_frequency(c), 32768u);
    EXPECT_EQ(clock_read(c, 0), 0x10) << "the latch is not visible";
    clock_write(c, 3, 0);
    EXPECT_EQ(clock_cpu_frequency(c), 7995392u);
    // The read-back is the mode with 0x10 added: mode 8 reads 0x18, and mode 0 reads 0x10.
    EXPECT_EQ(clock_read(c, 0), 0x18);
}

TEST_F(ClockTest, ReadsMirrorModeOnBothWords) {
    store32(c, CLK_REG_MODE, 0x12345607);
    store32(c, CLK_REG_POWER, 0xAABBCC00);
    // The low byte reads 0x07 | 0x10 = 0x17, and offsets 4..7 show the mode word again rather than
    // the power word.
    const uint8_t expect[8] = {0x17, 0x56, 0x34, 0x12, 0x17, 0x56, 0x34, 0x12};
    for (uint32_t off = 0; off < 8; off++)
        EXPECT_EQ(clock_read(c, off), expect[off]) << "offset " << off;
}

TEST_F(ClockTest, SleepAfterThreeCycles) {
    // Writing 1 to the power word commits it and starts the countdown at CLK_SLEEP_DELAY.
    store32(c, CLK_REG_POWER, 1);
    EXPECT_EQ(c.CLK_POWER, 1u);
    EXPECT_EQ(c.sleep_delay, CLK_SLEEP_DELAY);
    EXPECT_FALSE(clock_is_asleep(c));
    clock_count_sleep_delay(c, 2);
    EXPECT_FALSE(clock_is_asleep(c));
    // The counter stops at zero instead of wrapping, and zero with power bit 0 set means asleep.
    clock_count_sleep_delay(c, 2);  // more than is left: stops at 0
    EXPECT_EQ(c.sleep_delay, 0u);
    EXPECT_TRUE(clock_is_asleep(c));
    clock_count_sleep_delay(c, 5);
    EXPECT_EQ(c.sleep_delay, 0u);
}

TEST_F(ClockTest, PowerCommitsOnTopByte) {
    // Bytes 4 to 6 only latch; nothing reaches CLK_POWER or the countdown until byte 7 is written.
    clock_write(c, 4, 1);
    clock_write(c, 5, 0);
    clock_write(c, 6, 0);
    EXPECT_EQ(c.CLK_POWER, 0u);
    EXPECT_EQ(c.sleep_delay, 0u);
    clock_write(c, 7, 0);
    EXPECT_EQ(c.CLK_POWER, 1u);
    EXPECT_EQ(c.sleep_delay, CLK_SLEEP_DELAY);
}

TEST_F(ClockTest, WakeKeepsLatch) {
    // Bit 8 is carried along so the test can show that waking clears only bit 0 of CLK_POWER.
    store32(c, CLK_REG_POWER, 0x101);
    clock_count_sleep_delay(c, 3);
    ASSERT_TRUE(clock_is_asleep(c));
    clock_wake(c);
    EXPECT_FALSE(clock_is_asleep(c));
    EXPECT_EQ(c.CLK_POWER, 0x100u);
    EXPECT_EQ(c.sleep_delay, 0u);
    EXPECT_EQ(c.clk_power_latch, 0x101u);
    // Writing only the top byte recommits the stale latch: sleep again.
    clock_write(c, 7, 0);
    EXPECT_EQ(c.sleep_delay, CLK_SLEEP_DELAY);
}

TEST_F(ClockTest, CancelledRequestNeverSleeps) {
    store32(c, CLK_REG_POWER, 1);
    // Writing 0 commits with bit 0 clear, which does not reload the countdown; asleep needs bit 0
    // set, so counting it down never sleeps.
    store32(c, CLK_REG_POWER, 0);
    EXPECT_EQ(c.sleep_delay, CLK_SLEEP_DELAY) << "the countdown is left as it was";
    clock_count_sleep_delay(c, 10);
    EXPECT_FALSE(clock_is_asleep(c));
}

TEST_F(ClockTest, WritesPastBlockIgnored) {
    // Offsets 8 and 11 lie past the two 4-byte registers, so they change neither latch and read as
    // zero.
    clock_write(c, 8, 0xFF);
    clock_write(c, 11, 0xFF);
    EXPECT_EQ(c.clk_mode_latch, 0u);
    EXPECT_EQ(c.clk_power_latch, 0u);
    EXPECT_EQ(clock_read(c, 8), 0);
}

}  // namespace
