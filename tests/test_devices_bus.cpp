// Flash, LCD, COM, IrDA and DAC reached through a real machine's bus, with the
// machine's own interrupt controller.
#include <gtest/gtest.h>

#include "machine/bus.h"
#include "machine/machine.h"
#include "machine_fixture.h"
#include "snapshot_fixture.h"

namespace {

struct DevicesBusTest : MachineFixture {
    void enable(uint32_t bits) { bus_store32(m->bus, ADDR_INTC + INT_REG_ENABLE, bits); }
};

TEST_F(DevicesBusTest, MappedVirtualFlashReadsWithoutAbort) {
    // Physical bank 1 shows virtual bank 0.
    bus_store32(m->bus, ADDR_FLASH_CTRL + FLASH_CTRL_BANK_VAL + 4, 0);
    bus_store32(m->bus, ADDR_FLASH_CTRL + FLASH_CTRL_BANK_FLG, 0x0002);
    bus_store32(m->bus, ADDR_FLASH_PHYSICAL + 0x2010, 0x44332211);
    m->bus.abort = 0;
    EXPECT_EQ(bus_load32(m->bus, ADDR_FLASH_VIRTUAL + 0x0010), 0x44332211u);
    EXPECT_EQ(m->bus.abort, 0u);
    // Virtual bank 1 falls through to bank 2, which is not enabled.
    (void)bus_load8(m->bus, ADDR_FLASH_VIRTUAL + 0x2000);
    EXPECT_NE(m->bus.abort, 0u);
    // A virtual store lands in the mapped bank.
    bus_store8(m->bus, ADDR_FLASH_VIRTUAL + 0x0011, 0xEE);
    EXPECT_EQ(machine_flash(*m)[0x2011], 0xEE);
}

TEST_F(DevicesBusTest, HardwareIdThroughTheUnlockSequence) {
    bus_store32(m->bus, ADDR_FLASH_CTRL + FLASH_CTRL_PROG_CTRL, F_PROG_CTRL_ID_WRITE);
    bus_store8(m->bus, ADDR_FLASH_PHYSICAL + FLASH_UNLOCK_A, 0xAA);
    bus_store8(m->bus, ADDR_FLASH_PHYSICAL + FLASH_UNLOCK_B, 0x55);
    bus_store8(m->bus, ADDR_FLASH_PHYSICAL + FLASH_UNLOCK_A, 0xA0);
    bus_store16(m->bus, ADDR_FLASH_PHYSICAL + 0, 0xBEEF);
    EXPECT_EQ(machine_hardware_id(*m), 0x4100BEEFu);
    EXPECT_EQ(bus_load32(m->bus, ADDR_FLASH_CTRL + FLASH_CTRL_ID_LO), 0x4100BEEFu);
    EXPECT_EQ(machine_flash(*m)[0], 0);
    EXPECT_EQ(machine_flash(*m)[1], 0);
}

TEST_F(DevicesBusTest, LcdWordStoresReachTheDisplayImage) {
    bus_store32(m->bus, ADDR_LCD_VRAM + 4 * 2, 0x80000001);  // row 2: columns 0 and 31
    const uint8_t* image = machine_display_image(*m);
    EXPECT_EQ(image[8], 0x01);
    EXPECT_EQ(image[11], 0x80);
    bus_store32(m->bus, ADDR_LCD_CTRL, LCD_CTRL_ON | LCD_CTRL_ROTATE);
    EXPECT_EQ(image[4 * 29], 0x01);  // mirrored: columns 31 and 0 of row 29
    EXPECT_EQ(image[4 * 29 + 3], 0x80);
    EXPECT_EQ(image[8], 0);
    EXPECT_EQ(bus_load32(m->bus, ADDR_LCD_VRAM + 8), 0x80000001u);
    EXPECT_EQ(bus_load32(m->bus, ADDR_LCD_CTRL), 0xC0u);
}

TEST_F(DevicesBusTest, ComCauseBecomesAnFiq) {
    enable(INT_COM);
    m->com.irq_sources = 1;  // as restored from a state
    bus_store32(m->bus, ADDR_COM + COM_REG_CTRL1, 1);
    EXPECT_TRUE(intc_fiq_pending(m->intc));
    EXPECT_FALSE(intc_irq_pending(m->intc));
    bus_store32(m->bus, ADDR_COM + COM_REG_CTRL2, 1);
    EXPECT_FALSE(intc_fiq_pending(m->intc));
}

TEST_F(DevicesBusTest, InfraredEdgesBothWays) {
    // Transmit: the program blinks the LED; the link takes the edges in µs.
    bus_store32(m->bus, ADDR_IRDA + IRDA_REG_MODE, 1);
    irda_advance(m->irda, 1056, m->intc);
    bus_store32(m->bus, ADDR_IRDA + IRDA_REG_DATA, 1);
    IrEdge e;
    ASSERT_TRUE(machine_ir_take_edge(*m, e));
    EXPECT_EQ(e.time, 1000u);
    EXPECT_EQ(e.level, 1);
    EXPECT_FALSE(machine_ir_take_edge(*m, e));

    // Receive: an edge due at 2000 µs raises the IrDA request 52 ticks later.
    bus_store32(m->bus, ADDR_IRDA + IRDA_REG_MODE, 0);  // also switches the LED off
    ASSERT_TRUE(machine_ir_take_edge(*m, e));
    EXPECT_EQ(e.level, 0);
    enable(INT_IRDA);
    machine_ir_put_edge(*m, 2000, 1);
    irda_advance(m->irda, 2112 + 51 - m->irda.ir_clock, m->intc);
    EXPECT_FALSE(intc_irq_pending(m->intc));
    EXPECT_EQ(bus_load8(m->bus, ADDR_IRDA + IRDA_REG_DATA), 1);
    irda_advance(m->irda, 1, m->intc);
    EXPECT_TRUE(intc_irq_pending(m->intc));
    EXPECT_EQ(bus_load8(m->bus, ADDR_IRDA + IRDA_REG_DATA), 0);
    EXPECT_EQ(machine_ir_time_us(*m), (2112u + 52u) * 1000000u / 1056000u);
}

TEST_F(DevicesBusTest, DacSamplesReachTakeSamples) {
    bus_store32(m->bus, ADDR_DAC + DAC_REG_SAMPLE, 0xFFC0);
    bus_store32(m->bus, ADDR_DAC + DAC_REG_CTRL, 1);
    dac_advance(m->dac, 2 * DAC_TICKS_PER_SAMPLE);
    bus_store8(m->bus, ADDR_IO_PORT + PORT_SET, IO_PORT_SPEAKER_OFF);
    dac_advance(m->dac, DAC_TICKS_PER_SAMPLE);
    int16_t out[8] = {};
    ASSERT_EQ(take_samples(*m, out, 8), 3u);
    EXPECT_EQ(out[0], -64);
    EXPECT_EQ(out[1], -64);
    EXPECT_EQ(out[2], 0);
}

// A word to a device register is four byte accesses in a fixed order: the
// word paths of the blocks a frame touches most must leave exactly what the
// byte path leaves (state, access count, sound) and read what it reads.
TEST(DevicesBusWordTest, WordAccessesAreFourByteAccesses) {
    struct Case {
        uint32_t address;
        uint32_t value;
    };
    const Case cases[] = {
        {ADDR_INTC + INT_REG_HOLD, 0xFFFFFFFF},   {ADDR_INTC + INT_REG_STATUS, 0x12345678},
        {ADDR_INTC + INT_REG_ENABLE, 0x00000FFF}, {ADDR_INTC + INT_REG_MASK, 0x00000F0F},
        {ADDR_INTC + INT_REG_ACK, 0x000003F5},    {ADDR_LCD_VRAM, 0x80000001},
        {ADDR_LCD_VRAM + 64, 0xDEADBEEF},         {ADDR_LCD_VRAM + LCD_VRAM_SIZE - 4, 0x0F0F0F0F},
        {ADDR_DAC + DAC_REG_SAMPLE, 0x0000E000},  {ADDR_DAC + DAC_REG_CTRL, 1},
        {ADDR_DAC + 8, 0xA5A5A5A5},               {ADDR_DAC + 12, 0x00010203},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.address);
        MachinePtr word = make_machine(), bytes = make_machine();
        ASSERT_TRUE(word && bytes);
        for (Machine* m : {word.get(), bytes.get()}) {
            m->intc.hold = 0x2A5;  // requests standing, so an acknowledge clears some
            m->intc.enable = 0x0F0;
            bus_write8(m->bus, ADDR_DAC + DAC_REG_CTRL, 1);
        }
        bus_write_word(word->bus, c.address, c.value);
        for (uint32_t i = 0; i < 4; ++i)
            bus_write8(bytes->bus, c.address + i, uint8_t(c.value >> (8 * i)));
        EXPECT_EQ(word->bus.io_access_count, bytes->bus.io_access_count);
        EXPECT_EQ(word->intc.change_count, bytes->intc.change_count);
        EXPECT_TRUE(snapfix::blob_of(*word) == snapfix::blob_of(*bytes)) << "the machines differ after the store";

        // Reads: the highest byte first.
        const uint32_t w = c.address & ~3u;
        const uint32_t read = bus_read_word(word->bus, w);
        uint32_t composed = 0;
        for (int i = 3; i >= 0; --i) composed |= uint32_t(bus_read8(bytes->bus, w + uint32_t(i))) << (8 * i);
        EXPECT_EQ(read, composed);
        EXPECT_EQ(word->bus.io_access_count, bytes->bus.io_access_count);
        EXPECT_TRUE(snapfix::blob_of(*word) == snapfix::blob_of(*bytes)) << "the machines differ after the read";
    }
}

}  // namespace
