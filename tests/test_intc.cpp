// Interrupt controller: register latches, line operations and the pending
// queries, driven byte by byte the way the bus delivers accesses.
#include <gtest/gtest.h>

#include "devices/intc.h"
#include "register_access.h"

namespace {

// The bus splits a word store into bytes +0..+3, a halfword into +0, +1.
void store32(IntController& c, uint32_t offset, uint32_t v) {
    // store_register32 hands each byte of v to intc_write at its own offset, in the order the
    // comment above gives. The top byte therefore arrives last, and the tests below show that this
    // last byte is the one that commits a latched register.
    store_register32([&](uint32_t o, uint8_t b) { intc_write(c, o, b); }, offset, v);
}

uint32_t load32(const IntController& c, uint32_t offset) {
    return load_register32([&](uint32_t o) { return intc_read(c, o); }, offset);
}

class IntcTest : public ::testing::Test {
protected:
    // Every test starts from a freshly reset controller. ResetClearsEveryField shows that a reset
    // zeroes all eight fields.
    void SetUp() override { intc_reset(c); }
    IntController c;
};

TEST_F(IntcTest, ResetClearsEveryField) {
    // Each of the eight fields gets a distinct nonzero value, so any field that intc_reset leaves
    // alone shows up as a mismatch.
    c = IntController{1, 2, 3, 4, 5, 6, 7, 8};
    intc_reset(c);
    EXPECT_EQ(c.hold, 0u);
    EXPECT_EQ(c.status, 0u);
    EXPECT_EQ(c.enable, 0u);
    EXPECT_EQ(c.last_mask, 0u);
    EXPECT_EQ(c.enable_latch, 0u);
    EXPECT_EQ(c.mask_latch, 0u);
    EXPECT_EQ(c.ack_latch, 0u);
    EXPECT_EQ(c.change_count, 0u);
}

TEST_F(IntcTest, WordWriteToEnableActsAtOnce) {
    store32(c, INT_REG_ENABLE, 0x00001080);
    EXPECT_EQ(c.enable, 0x1080u);
    EXPECT_EQ(load32(c, INT_REG_ENABLE), 0x1080u);
}

// Enable bytes collect in enable_latch, and only the write to byte +3 moves them into enable. Here
// 0x80 at +0 and 0x10 at +1 give 0x1080 once +3 arrives, even though +3 itself carries zero.
TEST_F(IntcTest, EnableCommitsOnlyOnTopByteWithWholeLatch) {
    intc_write(c, INT_REG_ENABLE + 0, 0x80);
    EXPECT_EQ(c.enable, 0u);
    intc_write(c, INT_REG_ENABLE + 1, 0x10);
    EXPECT_EQ(c.enable, 0u);
    intc_write(c, INT_REG_ENABLE + 3, 0x00);
    EXPECT_EQ(c.enable, 0x1080u);
}

// Enable only adds bits: 0x0001 and then 0x0200 leaves 0x0201. Turning a bit off takes the mask
// register.
TEST_F(IntcTest, EnableOrsIntoExistingBits) {
    store32(c, INT_REG_ENABLE, 0x0001);
    store32(c, INT_REG_ENABLE, 0x0200);
    EXPECT_EQ(c.enable, 0x0201u);
}

TEST_F(IntcTest, MaskClearsEnableBitsAndRemembersWord) {
    store32(c, INT_REG_ENABLE, 0x3FFF);
    // A halfword store does not reach the top byte: only the latch moves.
    intc_write(c, INT_REG_MASK + 0, 0x80);
    intc_write(c, INT_REG_MASK + 1, 0x00);
    EXPECT_EQ(c.enable, 0x3FFFu);
    EXPECT_EQ(c.last_mask, 0u);
    store32(c, INT_REG_MASK, 0x2001);
    // The committed mask clears its bits from enable, 0x3FFF & ~0x2001 = 0x1FFE, and is also kept
    // in last_mask.
    EXPECT_EQ(c.enable, 0x3FFFu & ~0x2001u);
    EXPECT_EQ(c.last_mask, 0x2001u);
}

// Bytes from earlier partial writes stay in mask_latch. The +1 byte 0x20 becomes 0x2000 in the
// latch, and the +3 write commits the whole latch: 0x3FFF & ~0x2000 = 0x1FFF.
TEST_F(IntcTest, LatchLeftoversJoinTheCommittingWrite) {
    store32(c, INT_REG_ENABLE, 0x3FFF);
    intc_write(c, INT_REG_MASK + 1, 0x20);  // bit 13 sits in the latch
    intc_write(c, INT_REG_MASK + 3, 0x00);  // commit: latch is 0x00002000
    EXPECT_EQ(c.enable, 0x1FFFu);
}

// Hold is 0x0180 with both timers latched. The ack byte 0x80 covers only the 0x0080 bit and takes
// effect only on the +3 commit, leaving 0x0100.
TEST_F(IntcTest, AckClearsLatchedHold) {
    store32(c, INT_REG_ENABLE, 0x3FFF);
    intc_set_line(c, INT_TIMER0 | INT_TIMER1, true);
    EXPECT_EQ(c.hold, 0x0180u);
    intc_write(c, INT_REG_ACK, 0x80);
    EXPECT_EQ(c.hold, 0x0180u) << "ack must wait for its top byte";
    intc_write(c, INT_REG_ACK + 3, 0x00);
    EXPECT_EQ(c.hold, 0x0100u);
}

// Status is set by hand to include bit 7, which no line drives. The ack clears that bit from
// status, but bit 9 stays because its line still owns it. Hold loses both bits.
TEST_F(IntcTest, AckDropsOnlyNonLevelBitsFromStatus) {
    c.status = 0x0280;  // bit 7 cannot come from a line, bit 9 can
    c.hold = 0x0280;
    store32(c, INT_REG_ACK, 0x0280);
    EXPECT_EQ(c.status, 0x0200u);
    EXPECT_EQ(c.hold, 0u);
}

// The loop spans offsets 0x0C through 0x13, the eight bytes of the mask and ack registers. Both
// read zero even though their latches were left partly filled.
TEST_F(IntcTest, WriteOnlyRegistersReadZero) {
    store32(c, INT_REG_MASK, 0xFFFFFFFF);
    store32(c, INT_REG_ACK, 0xFFFFFFFF);
    intc_write(c, INT_REG_MASK + 1, 0x55);
    intc_write(c, INT_REG_ACK + 2, 0xAA);
    for (uint32_t off = 0x0C; off < 0x14; off++)
        EXPECT_EQ(intc_read(c, off), 0) << "offset " << off;
}

TEST_F(IntcTest, HoldAndStatusIgnoreWrites) {
    intc_set_line(c, INT_RTC, true);
    store32(c, INT_REG_HOLD, 0);
    store32(c, INT_REG_STATUS, 0xFFFFFFFF);
    EXPECT_EQ(c.hold, INT_RTC);
    EXPECT_EQ(c.status, INT_RTC);
}

// Registers read back little-endian. Hold sits at 0x00, so 0x00 reads 0x44 and 0x03 reads 0x11.
// Status sits at 0x04, so 0x05 reads 0x77. Enable sits at 0x08, so 0x0A reads 0xAA.
TEST_F(IntcTest, RegistersReadBackBytewise) {
    c.hold = 0x11223344;
    c.status = 0x55667788;
    c.enable = 0x99AABBCC;
    EXPECT_EQ(intc_read(c, 0x00), 0x44);
    EXPECT_EQ(intc_read(c, 0x03), 0x11);
    EXPECT_EQ(intc_read(c, 0x05), 0x77);
    EXPECT_EQ(intc_read(c, 0x0A), 0xAA);
    EXPECT_EQ(intc_read(c, 0x14), 0) << "past the block";
}

// For a button, hold follows status & enable. An ack cannot clear it, a mask removes it from hold
// at once, re-enabling restores it, and a falling line clears both hold and status.
TEST_F(IntcTest, ButtonIsPureLevelRequest) {
    store32(c, INT_REG_ENABLE, INT_UP);
    intc_set_line(c, INT_UP, true);
    EXPECT_EQ(c.hold & INT_UP, INT_UP);

    store32(c, INT_REG_ACK, INT_UP);
    EXPECT_EQ(c.hold & INT_UP, INT_UP) << "a held button cannot be acknowledged";

    store32(c, INT_REG_MASK, INT_UP);
    EXPECT_EQ(c.hold & INT_UP, 0u) << "disabling drops it from hold at once";

    store32(c, INT_REG_ENABLE, INT_UP);
    EXPECT_EQ(c.hold & INT_UP, INT_UP);

    intc_set_line(c, INT_UP, false);
    EXPECT_EQ(c.hold & INT_UP, 0u);
    EXPECT_EQ(c.status & INT_UP, 0u);
}

// Status shows the pressed button whatever enable holds. Hold shows it only once the enable write
// commits on byte +3.
TEST_F(IntcTest, DisabledButtonShowsInStatusOnly) {
    intc_set_line(c, INT_FIRE, true);
    EXPECT_EQ(c.status, INT_FIRE);
    EXPECT_EQ(c.hold, 0u);
    intc_write(c, INT_REG_ENABLE + 0, 0x01);
    EXPECT_EQ(c.hold, 0u);
    intc_write(c, INT_REG_ENABLE + 3, 0x00);
    EXPECT_EQ(c.hold, INT_FIRE) << "enabling a pressed button makes it appear immediately";
}

// Timer lines set hold directly and leave status untouched.
TEST_F(IntcTest, TimerPulsesNeverReachStatus) {
    for (uint32_t bit : {INT_TIMER0, INT_TIMER1, INT_TIMER2}) {
        intc_set_line(c, bit, true);
        EXPECT_EQ(c.status, 0u);
        EXPECT_EQ(c.hold & bit, bit);
    }
}

// RTC status follows the line, but its hold bit stays latched after the line falls and clears only
// on an ack.
TEST_F(IntcTest, RtcLatchSurvivesFallingLine) {
    intc_set_line(c, INT_RTC, true);
    intc_set_line(c, INT_RTC, false);
    EXPECT_EQ(c.status & INT_RTC, 0u);
    EXPECT_EQ(c.hold & INT_RTC, INT_RTC);
    store32(c, INT_REG_ACK, INT_RTC);
    EXPECT_EQ(c.hold & INT_RTC, 0u);
}

// COM appears in hold even though the reset left enable at zero. Both hold and status follow the
// line.
TEST_F(IntcTest, ComLineFollowsCondition) {
    intc_set_line(c, INT_COM, true);
    EXPECT_EQ(c.status, INT_COM);
    EXPECT_EQ(c.hold, INT_COM);
    intc_set_line(c, INT_COM, false);
    EXPECT_EQ(c.status, 0u);
    EXPECT_EQ(c.hold, 0u);
}

// With intc_set_line_any_edge, status tracks the level while hold latches on either edge.
TEST_F(IntcTest, IrdaLatchesOnEitherEdge) {
    intc_set_line_any_edge(c, INT_IRDA, true);
    EXPECT_EQ(c.status, INT_IRDA);
    intc_set_line_any_edge(c, INT_IRDA, false);
    EXPECT_EQ(c.status, 0u);
    EXPECT_EQ(c.hold, INT_IRDA);

    intc_reset(c);
    intc_set_line_any_edge(c, INT_IRDA, false);
    EXPECT_EQ(c.status, 0u);
    EXPECT_EQ(c.hold, INT_IRDA) << "a falling edge alone latches too";
}

// intc_clear_status drops the button's hold together with its status, but the edge-latched IrDA
// hold bit remains.
TEST_F(IntcTest, ClearStatusLeavesLatchedHold) {
    store32(c, INT_REG_ENABLE, INT_IRDA | INT_LEFT);
    intc_set_line_any_edge(c, INT_IRDA, true);
    intc_set_line(c, INT_LEFT, true);
    intc_clear_status(c, INT_IRDA | INT_LEFT);
    EXPECT_EQ(c.status, 0u);
    EXPECT_EQ(c.hold, INT_IRDA) << "button hold follows status, the IrDA latch stays";
}

// Each row gives, for one enabled bit, which of irq, fiq and wake it raises. COM and TIMER2 go to
// fiq, all others go to irq, and only FIRE and RTC wake.
TEST_F(IntcTest, PendingGroups) {
    struct Case {
        uint32_t bit;
        bool irq, fiq, wake;
    };
    const Case cases[] = {
        {INT_FIRE, true, false, true},    {INT_RIGHT, true, false, false},
        {INT_LEFT, true, false, false},   {INT_DOWN, true, false, false},
        {INT_UP, true, false, false},     {0x0020, true, false, false},
        {INT_COM, false, true, false},    {INT_TIMER0, true, false, false},
        {INT_TIMER1, true, false, false}, {INT_RTC, true, false, true},
        {0x0400, true, false, false},     {0x0800, true, false, false},
        {INT_IRDA, true, false, false},   {INT_TIMER2, false, true, false},
    };
    for (const Case& k : cases) {
        intc_reset(c);
        intc_set_line(c, k.bit, true);
        // No pending query reports a disabled bit, even COM, which already shows in hold.
        EXPECT_FALSE(intc_irq_pending(c) || intc_fiq_pending(c)) << "disabled bit " << k.bit;
        EXPECT_FALSE(intc_pending_in(c, INT_WAKE_BITS));
        store32(c, INT_REG_ENABLE, k.bit);
        EXPECT_EQ(intc_irq_pending(c), k.irq) << "bit " << k.bit;
        EXPECT_EQ(intc_fiq_pending(c), k.fiq) << "bit " << k.bit;
        EXPECT_EQ(intc_pending_in(c, INT_WAKE_BITS), k.wake) << "bit " << k.bit;
    }
}

// change_count grows by one for each change to hold, status or enable. Latch-only writes, an
// enable that is already set, a repeated line, line zero, reads and clearing an absent status bit
// leave it unchanged.
TEST_F(IntcTest, ChangeCountTracksVisibleChangesOnly) {
    uint32_t n = c.change_count;
    intc_write(c, INT_REG_ENABLE, 0x01);  // latch only
    EXPECT_EQ(c.change_count, n);
    intc_write(c, INT_REG_ENABLE + 3, 0x00);
    EXPECT_EQ(c.change_count, ++n);
    store32(c, INT_REG_ENABLE, 0x01);  // already enabled
    EXPECT_EQ(c.change_count, n);

    intc_set_line(c, INT_TIMER0, true);
    EXPECT_EQ(c.change_count, ++n);
    intc_set_line(c, INT_TIMER0, true);  // already latched
    EXPECT_EQ(c.change_count, n);
    intc_set_line(c, 0, true);
    EXPECT_EQ(c.change_count, n);

    (void)intc_read(c, INT_REG_HOLD);
    EXPECT_EQ(c.change_count, n);

    store32(c, INT_REG_ACK, INT_TIMER0);
    EXPECT_EQ(c.change_count, ++n);
    intc_clear_status(c, INT_RTC);  // nothing to clear
    EXPECT_EQ(c.change_count, n);
    // The lone falling IrDA edge still latches hold, so this call counts as a change.
    intc_set_line_any_edge(c, INT_IRDA, false);
    EXPECT_EQ(c.change_count, ++n);
}

}  // namespace
