// Real-time clock: the 1 Hz line into the interrupt controller, BCD counting
// with its carries and month lengths, the adjust command and host date loading.
#include <gtest/gtest.h>

#include "devices/intc.h"
#include "devices/rtc.h"
#include "register_access.h"

namespace {

void store32(Rtc& r, uint32_t offset, uint32_t v) {
    store_register32([&](uint32_t o, uint8_t b) { rtc_write(r, o, b); }, offset, v);
}

uint32_t load32(const Rtc& r, uint32_t offset) {
    return load_register32([&](uint32_t o) { return rtc_read(r, o); }, offset);
}

class RtcTest : public ::testing::Test {
protected:
    void SetUp() override {
        rtc_reset(r);
        intc_reset(intc);
    }
    void advance(uint32_t ticks) { rtc_advance(r, ticks, intc); }
    // Two half periods: exactly one counted second.
    void one_second() { advance(2 * RTC_HALF_PERIOD); }
    void adjust(uint8_t a, uint8_t b) {
        rtc_write(r, RTC_REG_ADJUST, a);
        rtc_write(r, RTC_REG_ADJUST, b);
    }

    Rtc r;
    IntController intc;
};

TEST_F(RtcTest, ResetValues) {
    r = Rtc{0xFF, 5, 0, 0, 1234, true};
    rtc_reset(r);
    EXPECT_EQ(load32(r, RTC_REG_MODE), 0u);
    EXPECT_EQ(load32(r, RTC_REG_ADJUST), 0u);
    EXPECT_EQ(load32(r, RTC_REG_TIME), 0x04000000u);
    EXPECT_EQ(load32(r, RTC_REG_DATE), 0x00980101u);
    EXPECT_EQ(r.tick_accumulator, 0u);
    EXPECT_FALSE(r.line_level);
}

TEST_F(RtcTest, LineRisesThenSecondCountsOnFall) {
    advance(RTC_HALF_PERIOD - 1);
    EXPECT_EQ(intc.hold, 0u);
    advance(1);
    EXPECT_EQ(intc.hold, INT_RTC);
    EXPECT_EQ(intc.status, INT_RTC);
    EXPECT_EQ(r.RTC_TIME, 0x04000000u) << "the rising half counts nothing";
    advance(RTC_HALF_PERIOD);
    EXPECT_EQ(intc.status, 0u);
    EXPECT_EQ(intc.hold, INT_RTC) << "latched until acknowledged";
    EXPECT_EQ(r.RTC_TIME, 0x04000001u);
}

TEST_F(RtcTest, LineTogglesWhateverIsEnabled) {
    intc.enable = 0;
    advance(RTC_HALF_PERIOD);
    EXPECT_EQ(intc.hold, INT_RTC);
    intc.enable = INT_RTC;
    EXPECT_TRUE(intc_pending_in(intc, INT_WAKE_BITS));
}

TEST_F(RtcTest, TickByTickMatchesOneLargeAdvance) {
    Rtc a = r;
    IntController ia = intc;
    const uint32_t total = 5 * RTC_HALF_PERIOD + 777;
    for (uint32_t i = 0; i < total; i++) rtc_advance(a, 1, ia);
    advance(total);
    EXPECT_EQ(a.RTC_TIME, r.RTC_TIME);
    EXPECT_EQ(a.tick_accumulator, r.tick_accumulator);
    EXPECT_EQ(a.line_level, r.line_level);
    EXPECT_EQ(ia.hold, intc.hold);
    EXPECT_EQ(ia.status, intc.status);
    EXPECT_EQ(r.RTC_TIME, 0x04000002u);
}

TEST_F(RtcTest, TimeCarries) {
    struct Case {
        uint32_t before, after;
    };
    const Case cases[] = {
        {0x04000009, 0x04000010}, {0x04000059, 0x04000100}, {0x04005959, 0x04010000},
        {0x04095959, 0x04100000}, {0x04195959, 0x04200000}, {0x04225959, 0x04230000},
        {0x04235959, 0x05000000}, {0x07235959, 0x01000000}, {0xF3121314, 0xF3121315},
    };
    for (const Case& k : cases) {
        rtc_reset(r);
        r.RTC_TIME = k.before;
        one_second();
        EXPECT_EQ(r.RTC_TIME, k.after) << std::hex << "from " << k.before;
    }
}

TEST_F(RtcTest, DateRollsAtMidnight) {
    struct Case {
        uint32_t before, after;
    };
    const Case cases[] = {
        {0x00991231, 0x00000101},                            // into year 00
        {0x00040228, 0x00040229},                            // leap year
        {0x00050228, 0x00050301}, {0x00000228, 0x00000229},  // year 00 counts as leap
        {0x00040229, 0x00040301}, {0x00980131, 0x00980201}, {0x00980430, 0x00980501},
        {0x00980115, 0x00980116}, {0x00980930, 0x00981001},  // month written back in BCD
        {0xAB981231, 0xAB990101},                            // top byte kept
        {0x00980031, 0x00980101},                            // invalid month 0 has 31 days
    };
    for (const Case& k : cases) {
        rtc_reset(r);
        r.RTC_TIME = 0x04235959;
        r.RTC_DATE = k.before;
        one_second();
        EXPECT_EQ(r.RTC_DATE, k.after) << std::hex << "from " << k.before;
        EXPECT_EQ(r.RTC_TIME, 0x05000000u);
    }
}

TEST_F(RtcTest, CenturyRollover) {
    store32(r, RTC_REG_TIME, 0x06235959);
    store32(r, RTC_REG_DATE, 0x00991231);
    one_second();
    EXPECT_EQ(load32(r, RTC_REG_TIME), 0x07000000u);
    EXPECT_EQ(load32(r, RTC_REG_DATE), 0x00000101u);
}

TEST_F(RtcTest, SetModeHoldsTimeAndTogglesFast) {
    store32(r, RTC_REG_MODE, RTC_MODE_SET);
    advance(RTC_HALF_PERIOD_SET - 1);
    EXPECT_FALSE(r.line_level);
    advance(1);
    EXPECT_TRUE(r.line_level);
    EXPECT_EQ(rtc_ticks_to_next_toggle(r), RTC_HALF_PERIOD_SET);
    advance(RTC_HALF_PERIOD_SET);
    EXPECT_FALSE(r.line_level);
    advance(10 * RTC_HALF_PERIOD);
    EXPECT_EQ(r.RTC_TIME, 0x04000000u);
}

TEST_F(RtcTest, TicksToNextToggle) {
    EXPECT_EQ(rtc_ticks_to_next_toggle(r), RTC_HALF_PERIOD);
    advance(1000);
    EXPECT_EQ(rtc_ticks_to_next_toggle(r), RTC_HALF_PERIOD - 1000);
    advance(RTC_HALF_PERIOD - 1000);
    EXPECT_EQ(rtc_ticks_to_next_toggle(r), RTC_HALF_PERIOD);
    advance(1000);
    // Switching to set mode with the accumulator past the short half period:
    // the toggle is already due.
    store32(r, RTC_REG_MODE, RTC_MODE_SET);
    EXPECT_EQ(rtc_ticks_to_next_toggle(r), 0u);
    advance(0);
    EXPECT_EQ(r.tick_accumulator, 1000u % RTC_HALF_PERIOD_SET);
}

TEST_F(RtcTest, AdjustStepsSelectedField) {
    struct Case {
        uint32_t selector;
        uint32_t time, date;
        uint32_t time_after, date_after;
    };
    const Case cases[] = {
        {0, 0x04000059, 0x00980101, 0x04000000, 0x00980101},  // no carry into minutes
        {0, 0x04000009, 0x00980101, 0x04000010, 0x00980101},
        {1, 0x04005900, 0x00980101, 0x04000000, 0x00980101},
        {1, 0x04001900, 0x00980101, 0x04002000, 0x00980101},
        {2, 0x04230000, 0x00980101, 0x04000000, 0x00980101},
        {2, 0x04190000, 0x00980101, 0x04200000, 0x00980101},
        {3, 0x07000000, 0x00980101, 0x01000000, 0x00980101},
        {3, 0x32000000, 0x00980101, 0x33000000, 0x00980101},  // bits 28-31 kept
        {4, 0x04000000, 0x00980131, 0x04000000, 0x00980100},  // 0x32 wraps to 00
        {4, 0x04000000, 0x00980109, 0x04000000, 0x00980110},
        {5, 0x04000000, 0x00981201, 0x04000000, 0x00980101},
        {5, 0x04000000, 0x00980901, 0x04000000, 0x00981001},
        {6, 0x04000000, 0x00990101, 0x04000000, 0x00000101},
        {6, 0x04000000, 0x00890101, 0x04000000, 0x00900101},
        {7, 0x04000000, 0x00980101, 0x04000000, 0x00980101},  // nothing selected
    };
    for (const Case& k : cases) {
        rtc_reset(r);
        store32(r, RTC_REG_MODE, k.selector << 1);
        store32(r, RTC_REG_TIME, k.time);
        store32(r, RTC_REG_DATE, k.date);
        adjust(1, 1);
        EXPECT_EQ(r.RTC_TIME, k.time_after) << "selector " << k.selector;
        EXPECT_EQ(r.RTC_DATE, k.date_after) << "selector " << k.selector;
        EXPECT_EQ(r.adjust_state, 0u);
    }
}

TEST_F(RtcTest, AdjustCommandStates) {
    adjust(1, 2);
    EXPECT_EQ(rtc_read(r, RTC_REG_ADJUST), 1);
    EXPECT_EQ(r.RTC_TIME, 0x04000000u);
    rtc_write(r, RTC_REG_ADJUST, 1);
    EXPECT_EQ(r.RTC_TIME, 0x04000001u);
    EXPECT_EQ(rtc_read(r, RTC_REG_ADJUST), 0);

    // A first byte other than 1 jams the command until reset.
    rtc_write(r, RTC_REG_ADJUST, 5);
    adjust(1, 1);
    EXPECT_EQ(rtc_read(r, RTC_REG_ADJUST), 5);
    EXPECT_EQ(r.RTC_TIME, 0x04000001u);
    rtc_reset(r);
    adjust(1, 1);
    EXPECT_EQ(r.RTC_TIME, 0x04000001u);
}

TEST_F(RtcTest, OnlyAdjustLowByteActs) {
    for (uint32_t off = RTC_REG_ADJUST + 1; off < RTC_REG_TIME; off++) rtc_write(r, off, 1);
    EXPECT_EQ(load32(r, RTC_REG_ADJUST), 0u);
}

TEST_F(RtcTest, RegistersTakeByteWrites) {
    rtc_write(r, RTC_REG_TIME + 1, 0x42);
    rtc_write(r, RTC_REG_DATE + 3, 0x7E);
    rtc_write(r, RTC_REG_MODE + 2, 0x11);
    EXPECT_EQ(load32(r, RTC_REG_TIME), 0x04004200u);
    EXPECT_EQ(load32(r, RTC_REG_DATE), 0x7E980101u);
    EXPECT_EQ(load32(r, RTC_REG_MODE), 0x00110000u);
    EXPECT_EQ(rtc_read(r, RTC_BLOCK_SIZE), 0);
}

TEST_F(RtcTest, SetDatetimeFormatsBcd) {
    EXPECT_TRUE(rtc_set_datetime(r, 2026, 2, 30, 12, 0, 0, 3));
    EXPECT_EQ(r.RTC_DATE, 0x00260230u);
    EXPECT_EQ(r.RTC_TIME, 0x03120000u);
    EXPECT_TRUE(rtc_set_datetime(r, 1999, 12, 31, 23, 59, 58, 7));
    EXPECT_EQ(r.RTC_DATE, 0x00991231u);
    EXPECT_EQ(r.RTC_TIME, 0x07235958u);
}

TEST_F(RtcTest, SetDatetimeRefusals) {
    struct Case {
        uint32_t y, mo, d, h, mi, s, w;
    };
    const Case bad[] = {
        {10000, 1, 1, 0, 0, 0, 1}, {2026, 0, 1, 0, 0, 0, 1},  {2026, 13, 1, 0, 0, 0, 1},
        {2026, 1, 0, 0, 0, 0, 1},  {2026, 1, 32, 0, 0, 0, 1}, {2026, 1, 1, 24, 0, 0, 1},
        {2026, 1, 1, 0, 60, 0, 1}, {2026, 1, 1, 0, 0, 60, 1}, {2026, 1, 1, 0, 0, 0, 0},
        {2026, 1, 1, 0, 0, 0, 8},
    };
    for (const Case& k : bad) {
        EXPECT_FALSE(rtc_set_datetime(r, k.y, k.mo, k.d, k.h, k.mi, k.s, k.w));
        EXPECT_EQ(r.RTC_TIME, RTC_TIME_RESET);
        EXPECT_EQ(r.RTC_DATE, RTC_DATE_RESET);
    }
    store32(r, RTC_REG_MODE, RTC_MODE_SET);
    EXPECT_FALSE(rtc_set_datetime(r, 2026, 1, 1, 0, 0, 0, 1));
    EXPECT_EQ(r.RTC_DATE, RTC_DATE_RESET);
}

TEST_F(RtcTest, RestoredHugeAccumulatorDoesNotWrap) {
    r.tick_accumulator = 0xFFFFFFF0;
    advance(0x100);
    EXPECT_LT(r.tick_accumulator, RTC_HALF_PERIOD);
    EXPECT_EQ(r.tick_accumulator, static_cast<uint32_t>((0xFFFFFFF0ull + 0x100) % RTC_HALF_PERIOD));
}

}  // namespace
