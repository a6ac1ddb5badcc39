// DAC sample ring and the I/O port whose bit 5 silences it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "devices/dac.h"
#include "devices/io_port.h"
#include "register_access.h"

namespace {

// Each test gets a freshly reset converter and I/O port. Register helpers split 32-bit values into
// byte calls in little-endian order: writing 0xA0 at CTRL+3 reads back as 0xA0000000.
struct DacTest : ::testing::Test {
    std::unique_ptr<Dac> owner = std::make_unique<Dac>();
    Dac& dac = *owner;
    IoPort port;

    void SetUp() override {
        dac_reset(dac);
        io_port_reset(port);
    }
    void store32(uint32_t offset, uint32_t v) {
        store_register32([&](uint32_t o, uint8_t b) { dac_write(dac, o, b); }, offset, v);
    }
    uint32_t load32(uint32_t offset) {
        return load_register32([&](uint32_t o) { return dac_read(dac, o); }, offset);
    }
    // What the bus does for every byte written to the port's range.
    void port_write(uint32_t offset, uint8_t v) {
        io_port_write(port, offset, v);
        dac.speaker_off = io_port_speaker_off(port);
    }
    void port_store32(uint32_t offset, uint32_t v) {
        store_register32([&](uint32_t o, uint8_t b) { port_write(o, b); }, offset, v);
    }
    uint32_t port_load32(uint32_t offset) {
        return load_register32([&](uint32_t o) { return io_port_read(port, o); }, offset);
    }
    // Sizes the buffer to max, then shrinks it to the count dac_take_samples reports. A short
    // result means the ring held fewer samples than requested.
    std::vector<int16_t> take(uint32_t max) {
        std::vector<int16_t> out(max);
        out.resize(dac_take_samples(dac, out.data(), max));
        return out;
    }
    // Advances exactly one sample period and expects the ring to hold exactly one sample. This
    // assumes the ring was empty beforehand. If nothing arrives, INT16_MIN is returned so the
    // value comparison fails too.
    int16_t one_sample() {
        dac_advance(dac, DAC_TICKS_PER_SAMPLE);
        std::vector<int16_t> s = take(10);
        EXPECT_EQ(s.size(), 1u);
        return s.empty() ? INT16_MIN : s[0];
    }
};

// The sample is the low halfword with bits 0-5 cleared, read as int16. For example, 0x1234FFFF
// gives 0xFFFF, masked to 0xFFC0, which is -64. 0x00008000 gives -32768.
TEST_F(DacTest, SampleValueComesFromBitsSixToFifteen) {
    store32(DAC_REG_CTRL, DAC_CTRL_ON);
    struct Case {
        uint32_t reg;
        int16_t sample;
    };
    const Case cases[] = {
        {0x0000FFC0, -64},   {0x00008000, -32768},
        {0x00007FC0, 32704}, {0xFFFF003F, 0},  // bits 0-5 and 16-31 never matter
        {0x1234FFFF, -64},   {0x00000040, 64},
    };
    for (const Case& c : cases) {
        store32(DAC_REG_SAMPLE, c.reg);
        EXPECT_EQ(dac.current_sample, c.sample) << std::hex << c.reg;
        EXPECT_EQ(load32(DAC_REG_SAMPLE), c.reg);
        EXPECT_EQ(one_sample(), c.sample) << std::hex << c.reg;
    }
}

// Writing one byte recomputes current_sample at once. 0x80 in byte 1 alone gives 0x8000 (-32768),
// then 0xC0 in byte 0 gives 0x80C0. Bits 6 and 7 survive the mask.
TEST_F(DacTest, SampleIsRecomputedAfterEveryByte) {
    dac_write(dac, DAC_REG_SAMPLE + 1, 0x80);
    EXPECT_EQ(dac.current_sample, -32768);
    dac_write(dac, DAC_REG_SAMPLE, 0xC0);
    EXPECT_EQ(dac.current_sample, -32768 + 0xC0);
    dac_write(dac, DAC_REG_SAMPLE + 2, 0xFF);  // upper half: stored, no effect
    EXPECT_EQ(dac.current_sample, -32768 + 0xC0);
    EXPECT_EQ(dac.DAC_SAMPLE, 0x00FF80C0u);
}

// Writes merge per byte into CTRL. Offsets 0x8 and 0xC ignore writes and read as zero.
TEST_F(DacTest, RegistersMergeAndUpperOffsetsReadZero) {
    dac_write(dac, DAC_REG_CTRL + 3, 0xA0);
    EXPECT_EQ(load32(DAC_REG_CTRL), 0xA0000000u);
    store32(0x8, 0xFFFFFFFF);
    store32(0xC, 0xFFFFFFFF);
    EXPECT_EQ(load32(0x8), 0u);
    EXPECT_EQ(load32(0xC), 0u);
    EXPECT_EQ(dac.DAC_CTRL, 0xA0000000u);
}

// Only CTRL bit 0 enables output. While it is off, samples still enter the ring, but as 0, which
// is why one_sample still finds exactly one.
TEST_F(DacTest, ConverterOffGivesSilence) {
    store32(DAC_REG_SAMPLE, 0x7FC0);
    EXPECT_EQ(one_sample(), 0);
    store32(DAC_REG_CTRL, 0xFE);  // everything but bit 0
    EXPECT_EQ(one_sample(), 0);
    store32(DAC_REG_CTRL, 1);
    EXPECT_EQ(one_sample(), 32704);
}

// 132 ticks make one sample, and the remainder carries over in tick_accumulator. 33000 / 132 = 250
// samples. 7*132+5 = 929 adds 7 samples and leaves 5.
TEST_F(DacTest, OneSamplePer132Ticks) {
    dac_advance(dac, 131);
    EXPECT_EQ(dac.count, 0u);
    dac_advance(dac, 1);
    EXPECT_EQ(dac.count, 1u);
    EXPECT_EQ(dac.tick_accumulator, 0u);
    dac_advance(dac, 33000);  // one frame: 250 samples
    EXPECT_EQ(dac.count, 251u);
    dac_advance(dac, 7 * 132 + 5);
    EXPECT_EQ(dac.count, 258u);
    EXPECT_EQ(dac.tick_accumulator, 5u);
}

// Once count reaches DAC_RING_SIZE, new samples are discarded, but ticks still drain into the
// accumulator. 10*132+7 loses ten samples and leaves 7.
TEST_F(DacTest, FullRingDropsSamplesButKeepsCounting) {
    store32(DAC_REG_CTRL, 1);
    store32(DAC_REG_SAMPLE, 0x0040);
    dac_advance(dac, uint64_t(DAC_RING_SIZE) * 132);
    EXPECT_EQ(dac.count, DAC_RING_SIZE);
    store32(DAC_REG_SAMPLE, 0x0080);
    dac_advance(dac, 10 * 132 + 7);  // ten samples lost
    EXPECT_EQ(dac.count, DAC_RING_SIZE);
    EXPECT_EQ(dac.tick_accumulator, 7u);

    std::vector<int16_t> s = take(3);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0], 64);
    dac_advance(dac, 125);  // 7 + 125 = 132: one sample into the freed room
    // Taking 3 frees room, so count drops to RING-3. The single new sample then brings it to
    // RING-2.
    EXPECT_EQ(dac.count, DAC_RING_SIZE - 2);
    s = take(DAC_RING_SIZE);
    ASSERT_EQ(s.size(), DAC_RING_SIZE - 2);
    // The first RING-3 entries are the older 64s, the last of which sits at index RING-4. Only the
    // final entry carries 128.
    EXPECT_EQ(s[DAC_RING_SIZE - 4], 64);
    EXPECT_EQ(s.back(), 128);
}

TEST_F(DacTest, HugeAdvanceIsBounded) {
    // An idle-loop skip may jump a long way at once.
    dac_advance(dac, ~uint64_t(0) - 200);
    // Even a near-maximal tick count leaves the ring merely full, with the remainder below one
    // period.
    EXPECT_EQ(dac.count, DAC_RING_SIZE);
    EXPECT_LT(dac.tick_accumulator, DAC_TICKS_PER_SAMPLE);
}

// 40 rounds of 250 samples total 10000 samples. Both indices wrap modulo DAC_RING_SIZE and meet
// again once each round is drained.
TEST_F(DacTest, TakeSamplesWrapsAroundTheRing) {
    store32(DAC_REG_CTRL, 1);
    for (int round = 0; round < 40; round++) {
        store32(DAC_REG_SAMPLE, uint32_t(round) << 6);
        dac_advance(dac, 250 * 132);
        std::vector<int16_t> s = take(1024);
        ASSERT_EQ(s.size(), 250u);  // 1024 requested, 250 waiting
        for (int16_t v : s) ASSERT_EQ(v, round * 64);
        EXPECT_EQ(dac.count, 0u);
    }
    EXPECT_EQ(dac.read_index, (40u * 250u) % DAC_RING_SIZE);
    EXPECT_EQ(dac.write_index, dac.read_index);
}

TEST_F(DacTest, TakeSamplesLeavesTheRest) {
    dac_advance(dac, 1500 * 132);
    EXPECT_EQ(take(1024).size(), 1024u);
    EXPECT_EQ(dac.count, 476u);
    EXPECT_EQ(take(0).size(), 0u);
    // A null buffer returns 0 and consumes nothing.
    EXPECT_EQ(dac_take_samples(dac, nullptr, 5), 0u);
    EXPECT_EQ(dac.count, 476u);
}

// Reset clears the ring indices, count, accumulator, current sample, speaker flag and CTRL.
TEST_F(DacTest, ResetEmptiesTheRing) {
    store32(DAC_REG_CTRL, 1);
    store32(DAC_REG_SAMPLE, 0xFFC0);
    dac.speaker_off = true;
    dac_advance(dac, 1000);
    dac_reset(dac);
    EXPECT_EQ(dac.count, 0u);
    EXPECT_EQ(dac.read_index, 0u);
    EXPECT_EQ(dac.write_index, 0u);
    EXPECT_EQ(dac.tick_accumulator, 0u);
    EXPECT_EQ(dac.current_sample, 0);
    EXPECT_FALSE(dac.speaker_off);
    EXPECT_EQ(load32(DAC_REG_CTRL), 0u);
}

// ---------------------------------------------------------------- I/O port

TEST_F(DacTest, PortRegisterWrites) {
    // Each step gives the byte written and the whole register expected afterwards.
    struct Step {
        uint32_t offset;
        uint8_t value;
        uint32_t reg;
    };
    // SET ORs the byte in, CLEAR removes its bits, WRITE replaces that byte, and READ offsets drop
    // writes. All four 32-bit offsets return the same register.
    const Step steps[] = {
        {PORT_SET, 0x21, 0x21},
        {PORT_SET + 2, 0x80, 0x800021},
        {PORT_READ, 0xFF, 0x800021},  // ignored
        {PORT_READ + 3, 0xFF, 0x800021},
        {PORT_CLEAR, 0x01, 0x800020},
        {PORT_CLEAR + 2, 0xFF, 0x000020},
        {PORT_WRITE + 1, 0x12, 0x001220},
        {PORT_WRITE, 0x03, 0x001203},  // a merge replaces the whole byte
        {PORT_WRITE + 3, 0xF0, 0xF0001203},
    };
    for (const Step& s : steps) {
        io_port_write(port, s.offset, s.value);
        EXPECT_EQ(port.reg, s.reg) << std::hex << s.offset;
        // Every offset reads the same register.
        for (uint32_t base : {0u, 4u, 8u, 12u}) EXPECT_EQ(port_load32(base), s.reg);
    }
}

// Port bit 5 forces silence regardless of CTRL and the sample register. Clearing it restores the
// held sample.
TEST_F(DacTest, PortBitFiveSilencesTheSpeaker) {
    store32(DAC_REG_CTRL, 1);
    store32(DAC_REG_SAMPLE, 0x1000);
    EXPECT_EQ(one_sample(), 0x1000);

    port_write(PORT_SET, IO_PORT_SPEAKER_OFF);
    EXPECT_TRUE(dac.speaker_off);
    EXPECT_EQ(one_sample(), 0);
    port_write(PORT_CLEAR, IO_PORT_SPEAKER_OFF);
    EXPECT_FALSE(dac.speaker_off);
    EXPECT_EQ(one_sample(), 0x1000);
    port_store32(PORT_WRITE, 0x20);
    EXPECT_TRUE(dac.speaker_off);
    EXPECT_EQ(one_sample(), 0);
    port_write(PORT_READ, 0x00);  // ignored: the port still says off
    EXPECT_TRUE(dac.speaker_off);
    // 0x20 in byte 1 sets bit 13 (0x2000). The following WRITE of 0 to byte 0 clears bit 5, which
    // leaves reg at 0x2000.
    port_write(PORT_SET + 1, 0x20);  // bit 13, not bit 5
    port_write(PORT_WRITE, 0x00);
    EXPECT_FALSE(dac.speaker_off);
    EXPECT_EQ(port.reg, 0x2000u);
}

// Reset zeroes the whole register, so the speaker-off bit reads clear.
TEST_F(DacTest, PortResetsToZero) {
    port.reg = 0xFFFFFFFF;
    io_port_reset(port);
    EXPECT_EQ(port.reg, 0u);
    EXPECT_FALSE(io_port_speaker_off(port));
}

}  // namespace
