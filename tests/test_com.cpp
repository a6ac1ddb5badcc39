// COM port with nothing attached: registers, the transfer flag and the
// interrupt line that only a restored state can raise.
#include <gtest/gtest.h>

#include "devices/com.h"
#include "devices/intc.h"
#include "register_access.h"

namespace {

// Writes take the interrupt controller because a write can change the port's interrupt line; reads
// do not take it.
struct ComTest : ::testing::Test {
    ComPort com;
    IntController intc;
    void SetUp() override {
        com_reset(com);
        intc_reset(intc);
    }
    void store32(uint32_t offset, uint32_t v) {
        // Each byte of the word goes through com_write, as a bus store would send it.
        store_register32([&](uint32_t o, uint8_t b) { com_write(com, intc, o, b); }, offset, v);
    }
    // A word read touches +3 down to +0: the data register's byte 0 is read last.
    uint32_t load32(uint32_t offset) {
        return load_register32([&](uint32_t o) { return com_read(com, o); }, offset);
    }
};

TEST_F(ComTest, ResetValues) {
    // Fields are set nonzero first, so the checks below show what com_reset clears.
    com.COM_MODE = 7;
    com.rx_ready = true;
    com.irq_sources = 3;
    com.line_level = true;
    com_reset(com);
    // tx_data and reserved_word reset to 0xFF, yet all eight register slots read as zero.
    EXPECT_EQ(com.tx_data, 0xFFu);
    EXPECT_EQ(com.reserved_word, 0xFFu);
    EXPECT_EQ(com.COM_MODE, 0u);
    EXPECT_EQ(com.irq_sources, 0u);
    EXPECT_FALSE(com.rx_ready);
    EXPECT_FALSE(com.line_level);
    for (uint32_t reg : {COM_REG_MODE, COM_REG_STAT1, COM_REG_DATA, COM_REG_NONE1, COM_REG_CTRL1,
                         COM_REG_STAT2, COM_REG_CTRL2, COM_REG_NONE2})
        EXPECT_EQ(load32(reg), 0u) << reg;
}

TEST_F(ComTest, Stat1ShowsFlagsAndStatusBits) {
    com.rx_ready = true;
    com.busy = true;
    com.status_bits = 0x100;
    // rx_ready is bit 0 and busy is bit 1, on top of status_bits: 0x100 | 2 | 1 = 0x103.
    EXPECT_EQ(load32(COM_REG_STAT1), 0x103u);
    com_read(com, COM_REG_DATA + 1);  // only byte 0x08 itself acknowledges
    EXPECT_TRUE(com.rx_ready);
    com.rx_data = 0xA5;
    // The data byte is returned before rx_ready is cleared, so the word read still sees 0xA5 and
    // STAT1 afterwards drops bit 0 to give 0x102.
    EXPECT_EQ(load32(COM_REG_DATA), 0xA5u);  // the word read includes byte 0x08
    EXPECT_FALSE(com.rx_ready);
    EXPECT_EQ(load32(COM_REG_STAT1), 0x102u);
}

TEST_F(ComTest, ModeStartBitMarksATransfer) {
    com.rx_ready = true;
    // Bit 1 in byte 0 of the mode register starts a transfer and drops any pending received byte.
    com_write(com, intc, COM_REG_MODE, 0x02);
    EXPECT_TRUE(com.transfer_started);
    EXPECT_FALSE(com.rx_ready);
    // Clearing the bit does not end the transfer, and the mode register reads as zero either way.
    com_write(com, intc, COM_REG_MODE, 0x00);
    EXPECT_TRUE(com.transfer_started);
    EXPECT_EQ(load32(COM_REG_MODE), 0u);

    com_reset(com);
    // The start bit is checked only in byte 0; the same value written to byte 1 just stores bit 9.
    com_write(com, intc, COM_REG_MODE + 1, 0x02);  // bit 9, not bit 1
    EXPECT_FALSE(com.transfer_started);
    EXPECT_EQ(com.COM_MODE, 0x200u);
}

TEST_F(ComTest, TransmittedBytesGoNowhere) {
    // The whole word is kept in tx_data, but nothing is received and no interrupt is raised.
    store32(COM_REG_DATA, 0x12345678);
    EXPECT_EQ(com.tx_data, 0x12345678u);
    EXPECT_EQ(load32(COM_REG_DATA), 0u);
    EXPECT_FALSE(com.rx_ready);
    EXPECT_EQ(intc.hold, 0u);
    EXPECT_EQ(intc.status, 0u);
}

TEST_F(ComTest, EnablingCausesAloneRaisesNothing) {
    // The enable bits read back as written, yet with no latched cause STAT2 stays zero and the
    // line stays low.
    store32(COM_REG_CTRL1, 3);
    EXPECT_EQ(load32(COM_REG_CTRL1), 3u);
    EXPECT_EQ(load32(COM_REG_STAT2), 0u);
    EXPECT_EQ(intc.hold, 0u);
    EXPECT_FALSE(com.line_level);
}

TEST_F(ComTest, RestoredCauseRaisesAndAcknowledgeLowersTheLine) {
    // A latched cause 1 under enable bit 1 drives the line high, which sets the COM bit in both
    // the controller's status and hold.
    com.irq_sources = 1;  // as a restored state may hold
    store32(COM_REG_CTRL1, 1);
    EXPECT_TRUE(com.line_level);
    EXPECT_EQ(intc.status & INT_COM, INT_COM);
    EXPECT_EQ(intc.hold & INT_COM, INT_COM);
    EXPECT_EQ(load32(COM_REG_STAT2), 1u);

    // Writing 1 to CTRL2 clears cause 1, keeps the value written in COM_CTRL2, and drops the line
    // in the controller.
    store32(COM_REG_CTRL2, 1);
    EXPECT_EQ(com.irq_sources, 0u);
    EXPECT_EQ(com.COM_CTRL2, 1u);
    EXPECT_FALSE(com.line_level);
    EXPECT_EQ(intc.status & INT_COM, 0u);
    EXPECT_EQ(intc.hold & INT_COM, 0u);
}

TEST_F(ComTest, DisablingTheCauseLowersTheLine) {
    com.irq_sources = 2;
    store32(COM_REG_CTRL1, 2);
    EXPECT_EQ(intc.status & INT_COM, INT_COM);
    // A second write keeping the level leaves the controller alone.
    uint32_t changes = intc.change_count;
    // 0x55 in byte 1 does not touch enable bit 1, so the line's level holds and the controller
    // sees no change.
    com_write(com, intc, COM_REG_CTRL1 + 1, 0x55);
    EXPECT_EQ(intc.change_count, changes);
    com_write(com, intc, COM_REG_CTRL1, 0);
    EXPECT_FALSE(com.line_level);
    EXPECT_EQ(intc.status & INT_COM, 0u);
    EXPECT_EQ(com.irq_sources, 2u);  // still latched, just not enabled
}

TEST_F(ComTest, AcknowledgeTakesTheCausesFromEachWrittenByte) {
    com.irq_sources = 3;
    // Written bits clear the matching causes: 0x02 takes cause 3 down to 1.
    com_write(com, intc, COM_REG_CTRL2, 0x02);
    EXPECT_EQ(com.irq_sources, 1u);
    // Every byte of the register acknowledges by its own low two bits.
    com_write(com, intc, COM_REG_CTRL2 + 1, 0x01);
    EXPECT_EQ(com.irq_sources, 0u);
    EXPECT_EQ(com.COM_CTRL2, 0x0102u);
    com.irq_sources = 3;
    // 0xFC has both low bits clear, so it acknowledges nothing.
    com_write(com, intc, COM_REG_CTRL2 + 2, 0xFC);
    EXPECT_EQ(com.irq_sources, 3u);
}

TEST_F(ComTest, StatusAndReservedSlotsIgnoreWrites) {
    // The port is copied before the writes so that every field can be compared afterwards.
    ComPort before = com;
    for (uint32_t reg : {COM_REG_STAT1, COM_REG_NONE1, COM_REG_STAT2, COM_REG_NONE2})
        store32(reg, 0xFFFFFFFF);
    EXPECT_EQ(com.COM_MODE, before.COM_MODE);
    EXPECT_EQ(com.status_bits, before.status_bits);
    EXPECT_EQ(com.COM_CTRL1, before.COM_CTRL1);
    EXPECT_EQ(com.COM_CTRL2, before.COM_CTRL2);
    EXPECT_EQ(com.tx_data, before.tx_data);
    EXPECT_EQ(com.irq_sources, before.irq_sources);
    EXPECT_EQ(com.busy, before.busy);
    EXPECT_EQ(load32(COM_REG_NONE1), 0u);
    EXPECT_EQ(load32(COM_REG_NONE2), 0u);
}

}  // namespace
