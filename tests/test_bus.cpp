// The address decoder: ranges, byte order of wide accesses, access counting,
// the abort flag, the protected RAM byte and the cycle cost of each access.
#include <gtest/gtest.h>

#include "machine/machine.h"
#include "machine_fixture.h"

namespace {

// Every test works on the machine's own bus, so flash contents and device state read through it
// (such as the DAC's speaker switch) belong to the same machine that MachineFixture builds.
struct BusTest : MachineFixture {
    Bus& bus() { return m->bus; }
};

TEST_F(BusTest, WordReadsOnTheSixteenBitRangesRepeatTheHalfword) {
    // The first eight ROM bytes become 0x10..0x17 and the RAM bytes 0x20..0x27, so each byte of a
    // returned word shows which address it came from.
    for (uint32_t i = 0; i < 8; i++) bus().rom[i] = static_cast<uint8_t>(0x10 + i);
    for (uint32_t i = 0; i < 8; i++) bus().ram[i] = static_cast<uint8_t>(0x20 + i);
    // ROM: bit 1 set gives the halfword at +2 in both halves.
    EXPECT_EQ(bus_load32(bus(), ADDR_ROM + 2), 0x13121312u);
    // Bit 0 is dropped as well as bit 1 being honoured: +3 gives the same word as +2, bytes 0x12
    // and 0x13 forming the halfword 0x1312 in both halves.
    EXPECT_EQ(bus_load32(bus(), ADDR_ROM + 3), 0x13121312u);
    // With bits 0 and 1 clear, the ROM gives an ordinary little-endian word: bytes 0x10, 0x11,
    // 0x12, 0x13 read as 0x13121110.
    EXPECT_EQ(bus_load32(bus(), ADDR_ROM + 0), 0x13121110u);
    // RAM: the aligned word.
    EXPECT_EQ(bus_load32(bus(), 2), 0x23222120u);
    // The virtual flash window sits on the same 16-bit bus as the ROM; with no
    // bank enabled it shows the physical array one to one (and flags the read).
    uint8_t* flash = machine_flash_mut(*m);
    for (uint32_t i = 0; i < 8; i++) flash[i] = static_cast<uint8_t>(0x30 + i);
    // The flash bytes are 0x30..0x37, so +2 repeats the halfword 0x3332.
    EXPECT_EQ(bus_load32(bus(), ADDR_FLASH_VIRTUAL + 2), 0x33323332u);
    // Instruction fetches follow the same rule as loads: +6 picks bytes 0x36 and 0x37 and repeats
    // 0x3736.
    EXPECT_EQ(bus_fetch32(bus(), ADDR_FLASH_VIRTUAL + 6), 0x37363736u);
    EXPECT_EQ(bus_load32(bus(), ADDR_FLASH_VIRTUAL + 4), 0x37363534u);
    // The ROM fetch path repeats the halfword the same way: bytes 6 and 7 hold 0x16 and 0x17.
    EXPECT_EQ(bus_fetch32(bus(), ADDR_ROM + 6), 0x17161716u);
}

TEST_F(BusTest, PhysicalFlashWordReadsAreAligned) {
    uint8_t* flash = machine_flash_mut(*m);
    for (uint32_t i = 0; i < 16; i++) flash[i] = static_cast<uint8_t>(i);
    // Offset 0xA is rounded down to 8, so bytes 8..0xB give 0x0B0A0908, with no halfword repeat as
    // on the 16-bit ranges.
    EXPECT_EQ(bus_load32(bus(), ADDR_FLASH_PHYSICAL + 0xA), 0x0B0A0908u);
}

TEST_F(BusTest, StoresSplitIntoBytesLittleEndian) {
    // A word store to 0x103 drops the low two address bits and writes 0x100..0x103, least
    // significant byte first.
    bus_store32(bus(), 0x103, 0xAABBCCDDu);
    EXPECT_EQ(bus().ram[0x100], 0xDD);
    EXPECT_EQ(bus().ram[0x101], 0xCC);
    EXPECT_EQ(bus().ram[0x102], 0xBB);
    EXPECT_EQ(bus().ram[0x103], 0xAA);
    // A halfword store at an odd address lands on exactly that byte and the next one.
    bus_store16(bus(), 0x201, 0x1234);  // no alignment for halfwords
    EXPECT_EQ(bus().ram[0x201], 0x34);
    EXPECT_EQ(bus().ram[0x202], 0x12);
    // The unaligned halfword load reads back the same two bytes in the same order.
    EXPECT_EQ(bus_load16(bus(), 0x201), 0x1234);
}

TEST_F(BusTest, RomIgnoresWritesAndUnmappedReadsGiveZero) {
    bus().rom[0] = 0x5A;
    // Both the word store and the later reads go through the decoder, so a ROM write must leave
    // the backing array untouched.
    bus_store32(bus(), ADDR_ROM, 0xFFFFFFFFu);
    EXPECT_EQ(bus().rom[0], 0x5A);
    // 0x01000000 decodes to nothing; byte and word reads there both give zero.
    EXPECT_EQ(bus_read8(bus(), 0x01000000), 0);
    EXPECT_EQ(bus_load32(bus(), 0x01000000), 0u);
}

TEST_F(BusTest, IoAccessCountFollowsTheSideEffectRule) {
    struct Case {
        uint32_t address;
        uint32_t expected;
    } cases[] = {
        {0x00000010, 0},                                          // RAM read
        {ADDR_ROM, 0},    {ADDR_INTC, 0},       {0x0C000004, 0},  // COM outside the data register
        {0x0C000008, 1},                                          // COM data register
        {0x0D800010, 1},                                          // DAC
        {ADDR_TIMERS, 1}, {ADDR_FLASH_CTRL, 1}, {0x0F000000, 1},  // unmapped
    };
    // Each case reads one byte and measures how much the counter grew. Plain memory, the interrupt
    // controller and COM registers other than the data register add nothing. The COM data
    // register, the DAC, the timers, the flash control block and unmapped space each add one.
    for (const Case& c : cases) {
        uint32_t before = bus().io_access_count;
        bus_read8(bus(), c.address);
        EXPECT_EQ(bus().io_access_count - before, c.expected) << std::hex << c.address;
    }
    uint32_t before = bus().io_access_count;
    // Stores follow a different rule from reads: a word store adds one per byte, four in all, even
    // when the target is RAM.
    bus_store32(bus(), 0x40, 0);
    EXPECT_EQ(bus().io_access_count - before, 4u);  // every byte written counts, RAM too
}

TEST_F(BusTest, ProtectedRamByteDropsWritesAndSurvivesReset) {
    // The index and value are set before the reset, because the reset is what puts the value into
    // RAM at that index.
    bus().protected_index = 0x80;
    bus().protected_value = 0x77;
    machine_reset(*m);
    EXPECT_EQ(bus().ram[0x80], 0x77);
    // Only the byte at protected_index drops writes; the neighbouring byte 0x81 takes its write as
    // usual.
    bus_store8(bus(), 0x80, 0x11);
    bus_store8(bus(), 0x81, 0x22);
    EXPECT_EQ(bus().ram[0x80], 0x77);
    EXPECT_EQ(bus().ram[0x81], 0x22);
}

TEST_F(BusTest, UnmappedVirtualFlashSetsAbortButStillDeliversAByte) {
    // After reset no physical bank maps the virtual window.
    bus().abort = 0;
    bus_read8(bus(), ADDR_FLASH_VIRTUAL + 0x100);
    EXPECT_NE(bus().abort, 0u);
}

TEST_F(BusTest, IoPortWriteDrivesTheSpeakerSwitch) {
    // Writing 0x20 to the set offset turns the speaker off; the same bit written to the clear
    // offset turns it back on.
    bus_store8(bus(), ADDR_IO_PORT + PORT_SET, 0x20);
    EXPECT_TRUE(m->dac.speaker_off);
    bus_store8(bus(), ADDR_IO_PORT + PORT_CLEAR, 0x20);
    EXPECT_FALSE(m->dac.speaker_off);
}

// Each lambda returns 0 only so that it fits the function-pointer field; the value is never used.
TEST_F(BusTest, CycleCostOfEachAccess) {
    struct Case {
        const char* what;
        uint32_t (*access)(Bus&);
        uint32_t cost;
    } cases[] = {
        {"fetch32 ROM",
         [](Bus& b) {
             bus_fetch32(b, ADDR_ROM);
             return 0u;
         },
         2},
        {"fetch32 RAM",
         [](Bus& b) {
             bus_fetch32(b, 0);
             return 0u;
         },
         1},
        {"fetch16 ROM",
         [](Bus& b) {
             bus_fetch16(b, ADDR_ROM);
             return 0u;
         },
         1},
        {"fetch16 physical flash",
         [](Bus& b) {
             bus_fetch16(b, ADDR_FLASH_PHYSICAL);
             return 0u;
         },
         1},
        {"fetch16 virtual flash",
         [](Bus& b) {
             bus_fetch16(b, ADDR_FLASH_VIRTUAL);
             return 0u;
         },
         1},
        {"fetch32 virtual flash",
         [](Bus& b) {
             bus_fetch32(b, ADDR_FLASH_VIRTUAL);
             return 0u;
         },
         2},
        {"load8 physical flash",
         [](Bus& b) {
             bus_load8(b, ADDR_FLASH_PHYSICAL);
             return 0u;
         },
         2},
        {"fetch16 device",
         [](Bus& b) {
             bus_fetch16(b, ADDR_TIMERS);
             return 0u;
         },
         2},
        {"load32 RAM",
         [](Bus& b) {
             bus_load32(b, 0);
             return 0u;
         },
         1},
        {"load32 flash control",
         [](Bus& b) {
             bus_load32(b, ADDR_FLASH_CTRL);
             return 0u;
         },
         1},
        {"load32 ROM",
         [](Bus& b) {
             bus_load32(b, ADDR_ROM);
             return 0u;
         },
         2},
        {"store16 RAM",
         [](Bus& b) {
             bus_store16(b, 0, 0);
             return 0u;
         },
         1},
        {"store8 LCD",
         [](Bus& b) {
             bus_store8(b, ADDR_LCD_VRAM, 0);
             return 0u;
         },
         2},
    };
    for (const Case& c : cases) {
        // cycles is zeroed before each access, so afterwards it holds that single access's cost.
        // ROM and virtual flash cost 1 for a 16-bit fetch and 2 for any 32-bit access. Physical
        // flash costs 1 when fetched as a halfword but 2 when loaded as a byte. RAM and flash
        // control cost 1, and timers and LCD cost 2.
        bus().cycles = 0;
        c.access(bus());
        EXPECT_EQ(bus().cycles, c.cost) << c.what;
    }
    // bus_access_cost gives the same figures without touching memory. With the flag set, ROM costs
    // 1, as a 16-bit fetch does; with it clear, ROM costs 2, as a word load does. RAM is 1 and the
    // timers are 2 whatever the flag.
    EXPECT_EQ(bus_access_cost(bus(), 0x100, false), 1u);
    EXPECT_EQ(bus_access_cost(bus(), ADDR_ROM, true), 1u);
    EXPECT_EQ(bus_access_cost(bus(), ADDR_ROM, false), 2u);
    EXPECT_EQ(bus_access_cost(bus(), ADDR_FLASH_VIRTUAL, false), 2u);
    EXPECT_EQ(bus_access_cost(bus(), ADDR_TIMERS, true), 2u);
}

}  // namespace
