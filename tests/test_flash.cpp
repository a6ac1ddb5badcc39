// Flash: control block, bank mapping, the unlock command sequence, page
// programs and the two views, driven byte by byte as the bus does.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "devices/flash.h"
#include "register_access.h"

namespace {

// Every test gets a fresh Flash from SetUp, and `f` is a reference to the heap-allocated device
// that `owner` holds, so tests can write `f.field` directly.
struct FlashTest : ::testing::Test {
    std::unique_ptr<Flash> owner = std::make_unique<Flash>();
    Flash& f = *owner;

    void SetUp() override {
        // Initialising first and then overwriting the array gives each test known registers over a
        // non-zero array. For example, byte 0x2123 holds (0x2123 >> 13) * 16 + 3 = 0x13. A later
        // write of 0x00 that was wrongly stored therefore shows up, except at the few bytes whose
        // pattern value is already 0.
        flash_init(f);
        // A recognisable pattern: every byte knows its bank and position.
        for (uint32_t i = 0; i < FLASH_ARRAY_SIZE; i++)
            f.data[i] = uint8_t((i >> 13) * 16 + (i & 0xF));
    }

    // The bus stores a word as bytes +0, +1, +2, +3 and loads it +3 down to +0.
    void ctrl_store32(uint32_t offset, uint32_t v) {
        // The lambda adapts the device's single-byte control write to the helper, which splits the
        // word into bytes. The device only ever sees byte accesses, as on the bus.
        store_register32([&](uint32_t o, uint8_t b) { flash_ctrl_write(f, o, b); }, offset, v);
    }
    uint32_t ctrl_load32(uint32_t offset) {
        return load_register32([&](uint32_t o) { return flash_ctrl_read(f, o); }, offset);
    }
    // Three physical writes in the order 0x55AA, 0x2A54, 0x55AA move unlock_state to 3. The data
    // values play no part, as UnlockSequenceSteps shows by using 0xFF.
    void unlock() {
        flash_physical_write(f, 0x55AA, 0xAA);
        flash_physical_write(f, 0x2A54, 0x55);
        flash_physical_write(f, 0x55AA, 0xA0);
    }
    // Bank values are stored before the flags word. Callers that pass an empty list, such as
    // MappingTable, set the flags first and the values afterwards, which gives the same result
    // because the mapping is worked out on each access.
    void map(uint32_t flags, std::initializer_list<std::pair<uint32_t, uint32_t>> vals) {
        for (auto [bank, v] : vals) ctrl_store32(FLASH_CTRL_BANK_VAL + 4 * bank, v);
        ctrl_store32(FLASH_CTRL_BANK_FLG, flags);
    }
};

TEST_F(FlashTest, CreationValues) {
    // Calling init a second time wipes the SetUp pattern, which proves that init zeroes the whole
    // array and does not just set the registers.
    flash_init(f);
    for (uint32_t i = 0; i < FLASH_ARRAY_SIZE; i++) ASSERT_EQ(f.data[i], 0) << i;
    EXPECT_EQ(flash_hardware_id(f), 0x410000D3u);
    EXPECT_EQ(f.F_ID_LO, 0x00D3);
    EXPECT_EQ(f.F_ID_HI, 0x4100);
    EXPECT_EQ(f.F_ID_AUX, 0x001A);
    EXPECT_EQ(f.F_BANK_FLG, 0u);
    EXPECT_EQ(f.F_PROG_CTRL, 0u);
    EXPECT_EQ(f.unlock_state, 0);
    EXPECT_EQ(f.page_count, 0);
    // The ID as the control block shows it, byte by byte.
    EXPECT_EQ(ctrl_load32(FLASH_CTRL_ID_LO), 0x410000D3u);
    EXPECT_EQ(ctrl_load32(FLASH_CTRL_ID_AUX), 0x0000001Au);
}

TEST_F(FlashTest, ResetKeepsArrayAndIdClearsController) {
    flash_set_hardware_id(f, 0x12345678);
    f.F_ID_AUX = 0x7777;
    map(0x0006, {{1, 0}, {2, 1}});
    ctrl_store32(FLASH_CTRL_GENERAL, 0x10);
    ctrl_store32(FLASH_CTRL_PROG_CTRL, 0x40);
    unlock();
    // This write lands outside the ID bytes, so it is stored and drops unlock_state back to 0. The
    // second unlock() then leaves the controller in state 3 just before the reset.
    flash_physical_write(f, 0x100, 0x5A);  // still a plain write: ID mode misses offset 0x100
    unlock();
    std::vector<uint8_t> before(f.data, f.data + FLASH_ARRAY_SIZE);

    flash_reset(f);

    // Reset must keep both the array and every ID register, while the controller registers, the
    // sequence state and the page state all return to zero.
    EXPECT_EQ(0, std::memcmp(before.data(), f.data, FLASH_ARRAY_SIZE));
    EXPECT_EQ(f.data[0x100], 0x5A);
    EXPECT_EQ(flash_hardware_id(f), 0x12345678u);
    EXPECT_EQ(f.F_ID_AUX, 0x7777);
    EXPECT_EQ(f.F_BANK_FLG, 0u);
    EXPECT_EQ(f.F_GENERAL, 0u);
    EXPECT_EQ(f.F_PROG_CTRL, 0u);
    for (uint32_t v : f.F_BANK_VAL) EXPECT_EQ(v, 0u);
    EXPECT_EQ(f.unlock_state, 0);
    EXPECT_EQ(f.page_count, 0);
    EXPECT_EQ(f.page_address, 0u);
}

// ---------------------------------------------------------------- control block

TEST_F(FlashTest, ControlReadTable) {
    ctrl_store32(FLASH_CTRL_GENERAL, 0xA1B2C3D4);
    ctrl_store32(FLASH_CTRL_BANK_FLG, 0x0000F00F);
    ctrl_store32(FLASH_CTRL_PROG_CTRL, 0x12345678);
    for (uint32_t i = 0; i < FLASH_BANK_COUNT; i++)
        ctrl_store32(FLASH_CTRL_BANK_VAL + 4 * i, 0x100 + i);
    flash_set_hardware_id(f, 0xCAFEBABE);
    f.F_ID_AUX = 0x9876;

    struct Case {
        uint32_t offset;
        uint32_t word;
    };
    // The pairs show the read layout. GENERAL reads at 0x000 with bit 0 forced to 1, and its plain
    // value appears at 0x004, 0x00C, 0x014 and 0x0FC. The bank flags read at 0x008 and a constant
    // 4 at 0x010. The sixteen bank values sit at 0x100 to 0x13C, and the ID and auxiliary ID at
    // 0x300 and 0x308. Other offsets read 0.
    const Case cases[] = {
        {0x000, 0xA1B2C3D5},  // bit 0 always reads 1
        {0x004, 0xA1B2C3D4}, {0x008, 0x0000F00F}, {0x00C, 0xA1B2C3D4},
        {0x010, 0x00000004},  // a constant, whatever F_PROG_CTRL holds
        {0x014, 0xA1B2C3D4}, {0x0FC, 0xA1B2C3D4}, {0x100, 0x100},
        {0x13C, 0x10F},      {0x140, 0},          {0x2FC, 0},
        {0x300, 0xCAFEBABE}, {0x304, 0},          {0x308, 0x9876},
        {0x30C, 0},          {0x3FC, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ctrl_load32(c.offset), c.word) << std::hex << c.offset;
    // The write to 0x010 still reaches F_PROG_CTRL even though reads there return the constant.
    EXPECT_EQ(f.F_PROG_CTRL, 0x12345678u);
}

TEST_F(FlashTest, GeneralReadsOddAfterWritingZero) {
    flash_ctrl_write(f, 0x000, 0x00);
    // Even a written 0 reads back with bit 0 set.
    EXPECT_EQ(flash_ctrl_read(f, 0x000), 0x01);
    flash_ctrl_write(f, 0x010, 0xFF);
    EXPECT_EQ(flash_ctrl_read(f, 0x010), 4);
    EXPECT_EQ(flash_ctrl_read(f, 0x011), 0);
}

TEST_F(FlashTest, ControlWritesMergeSingleBytes) {
    ctrl_store32(FLASH_CTRL_BANK_VAL + 4 * 3, 0x11223344);
    // A single byte at +2 replaces only bits 16 to 23, turning 0x11223344 into 0x11EE3344.
    flash_ctrl_write(f, FLASH_CTRL_BANK_VAL + 4 * 3 + 2, 0xEE);
    EXPECT_EQ(f.F_BANK_VAL[3], 0x11EE3344u);
    flash_ctrl_write(f, FLASH_CTRL_BANK_FLG + 1, 0x80);
    EXPECT_EQ(f.F_BANK_FLG, 0x8000u);

    // Byte 0x301 replaces the high byte of ID_LO (0x00D3 becomes 0x12D3), byte 0x302 replaces the
    // low byte of ID_HI (0x4100 becomes 0x4134), and byte 0x309 replaces the high byte of AUX
    // (0x001A becomes 0x561A).
    flash_ctrl_write(f, 0x301, 0x12);
    flash_ctrl_write(f, 0x302, 0x34);
    flash_ctrl_write(f, 0x309, 0x56);
    EXPECT_EQ(f.F_ID_LO, 0x12D3);
    EXPECT_EQ(f.F_ID_HI, 0x4134);
    EXPECT_EQ(f.F_ID_AUX, 0x561A);
}

TEST_F(FlashTest, ReadOnlyAndUnassignedControlOffsetsIgnoreWrites) {
    Flash before = f;
    for (uint32_t off :
         {0x004u, 0x007u, 0x00Cu, 0x014u, 0x0FFu, 0x140u, 0x2FFu, 0x304u, 0x307u, 0x30Au, 0x3FFu})
        flash_ctrl_write(f, off, 0xFF);
    // The whole struct is compared byte for byte, so a write to any of these offsets must leave
    // every field and every array byte unchanged.
    EXPECT_EQ(0, std::memcmp(&before, &f, sizeof f));
}

// ---------------------------------------------------------------- bank mapping

TEST_F(FlashTest, NoBanksIsIdentityButUnmapped) {
    for (uint32_t o : {0u, 0x1234u, 0x1FFFFu}) {
        // With no bank enabled the offset maps to itself, yet the read still reports that it is
        // not mapped.
        EXPECT_EQ(flash_map_virtual(f, o), o);
        bool mapped = true;
        EXPECT_EQ(flash_virtual_read(f, o, mapped), f.data[o]);
        EXPECT_FALSE(mapped);
    }
}

TEST_F(FlashTest, MappingTable) {
    struct Case {
        const char* what;
        uint32_t flags;
        std::vector<std::pair<uint32_t, uint32_t>> vals;  // physical bank -> F_BANK_VAL
        uint32_t virtual_offset;
        uint32_t physical;
        bool mapped;
    };
    // Each bank spans 0x2000 bytes. Example: with flags 0x0006, bank 1 claims virtual bank 0, so
    // 0x0123 maps to 0x2123. No bank claims virtual bank 2 (0x4010), so it moves up by the lowest
    // enabled bank, 1, to bank 3 (0x6010). Bank 3 is disabled, so the access counts as unmapped.
    const Case cases[] = {
        {"bank 1 shows virtual 0", 0x0006, {{1, 0}, {2, 1}}, 0x0123, 0x2123, true},
        {"bank 2 shows virtual 1", 0x0006, {{1, 0}, {2, 1}}, 0x3FFF, 0x5FFF, true},
        {"virtual 2 falls through to disabled bank 3",
         0x0006,
         {{1, 0}, {2, 1}},
         0x4010,
         0x6010,
         false},
        {"fall-through onto an enabled bank counts as mapped",
         0x000A,
         {{1, 0}, {3, 7}},
         0x4000,
         0x6000,
         true},
        {"lowest claiming bank wins", 0x0030, {{4, 5}, {5, 5}}, 0xA000 + 0x42, 0x8042, true},
        {"only the low four bits of F_BANK_VAL count", 0x0004, {{2, 0xFFF3}}, 0x6001, 0x4001, true},
        {"fall-through wraps at 16", 0x8000, {{15, 0}}, 0x2005, 0x0005, false},
        {"fall-through distance is the lowest enabled bank",
         0x000C,
         {{2, 0}, {3, 0}},
         0x2345,
         0x6345,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Re-initialising clears the bank values left by the previous case, since map() only
        // overwrites the banks it is given.
        flash_init(f);
        map(c.flags, {});
        for (auto [bank, v] : c.vals) ctrl_store32(FLASH_CTRL_BANK_VAL + 4 * bank, v);
        EXPECT_EQ(flash_map_virtual(f, c.virtual_offset), c.physical);
        // The flag starts as the opposite of the expected answer, which proves the read really
        // sets it.
        bool mapped = !c.mapped;
        // A marker byte is planted at the expected physical address so the read proves it followed
        // the mapping.
        f.data[c.physical] = 0x77;
        EXPECT_EQ(flash_virtual_read(f, c.virtual_offset, mapped), 0x77);
        EXPECT_EQ(mapped, c.mapped);
    }
}

TEST_F(FlashTest, ControlBitsAboveBank15DoNotMapAnything) {
    // Bit 16 lies above the sixteen bank bits, so no bank is enabled. It still sets the
    // fall-through distance to 16, which lands back on the same bank.
    map(0x00010000, {});
    bool mapped = true;
    (void)flash_virtual_read(f, 0x0000, mapped);
    EXPECT_FALSE(mapped);
    // The fall-through distance is 16 banks: the same bank again.
    EXPECT_EQ(flash_map_virtual(f, 0x4567), 0x4567u);
}

TEST_F(FlashTest, VirtualWriteGoesThroughMapping) {
    map(0x0006, {{1, 0}, {2, 1}});
    // Virtual 0x0010 is in virtual bank 0, which bank 1 claims, so the byte goes to 0x2010.
    flash_virtual_write(f, 0x0010, 0xAB);
    EXPECT_EQ(f.data[0x2010], 0xAB);
    EXPECT_NE(f.data[0x0010], 0xAB);
    // Unmapped offsets still write the byte map_virtual selects.
    flash_virtual_write(f, 0x4010, 0xCD);
    EXPECT_EQ(f.data[0x6010], 0xCD);
}

TEST_F(FlashTest, VirtualWritesToUnlockAddressesAreDropped) {
    // Virtual bank 0 shows physical bank 2 (0x4000-0x5FFF), which holds 0x55AA.
    map(0x0004, {{2, 0}});
    for (uint32_t p : {0x55AAu, 0x55ABu}) {
        uint8_t old = f.data[p];
        flash_virtual_write(f, p - 0x4000, 0x00);
        EXPECT_EQ(f.data[p], old);
    }
    map(0x0002, {{1, 0}});  // physical bank 1 holds 0x2A54
    for (uint32_t p : {0x2A54u, 0x2A55u}) {
        uint8_t old = f.data[p];
        flash_virtual_write(f, p - 0x2000, 0x00);
        EXPECT_EQ(f.data[p], old);
    }
    flash_virtual_write(f, 0x0A56, 0x99);
    EXPECT_EQ(f.data[0x2A56], 0x99);
}

TEST_F(FlashTest, VirtualWritesNeverTouchTheCommandLogic) {
    flash_physical_write(f, 0x55AA, 0);
    flash_physical_write(f, 0x2A54, 0);
    EXPECT_EQ(f.unlock_state, 2);
    // The same offset through the physical view would be an ordinary write and would reset the
    // sequence. Through the virtual view, state 2 survives, so the next 0x55AA can complete the
    // unlock.
    flash_virtual_write(f, 0x0100, 1);  // identity mapping
    EXPECT_EQ(f.unlock_state, 2);
    flash_physical_write(f, 0x55AA, 0);
    EXPECT_EQ(f.unlock_state, 3);
}

// ---------------------------------------------------------------- physical view

TEST_F(FlashTest, PlainPhysicalWritesStore) {
    // The last array byte, 0x1FFFF, accepts a plain store.
    flash_physical_write(f, 0x1FFFF, 0x42);
    EXPECT_EQ(flash_physical_read(f, 0x1FFFF), 0x42);
    flash_physical_write(f, 0x0000, 0x43);
    EXPECT_EQ(f.data[0], 0x43);
    EXPECT_EQ(f.unlock_state, 0);
}

TEST_F(FlashTest, UnlockAddressesNeverStoreOutsideAPageProgram) {
    // The expected values are taken from the SetUp pattern before the writes, so the test does not
    // depend on what that pattern holds.
    const uint8_t a = f.data[0x55AA], b = f.data[0x2A54], c = f.data[0x55AB], d = f.data[0x2A55];
    flash_physical_write(f, 0x55AA, 0x00);
    flash_physical_write(f, 0x2A54, 0x00);
    flash_physical_write(f, 0x55AB, 0x00);
    flash_physical_write(f, 0x2A55, 0x00);
    EXPECT_EQ(f.data[0x55AA], a);
    EXPECT_EQ(f.data[0x2A54], b);
    EXPECT_EQ(f.data[0x55AB], c);
    EXPECT_EQ(f.data[0x2A55], d);
}

TEST_F(FlashTest, UnlockSequenceSteps) {
    struct Case {
        std::vector<uint32_t> writes;
        uint8_t state;
    };
    // Only the exact order 0x55AA, 0x2A54, 0x55AA reaches state 3. Any other unlock address, or
    // any ordinary write, resets the state to 0. 0x55AB and 0x2A55 leave the state exactly as it
    // was.
    const Case cases[] = {
        {{0x55AA}, 1},
        {{0x55AA, 0x2A54}, 2},
        {{0x55AA, 0x2A54, 0x55AA}, 3},
        {{0x2A54}, 0},          // out of order
        {{0x55AA, 0x55AA}, 0},  // repeated first step
        {{0x55AA, 0x2A54, 0x2A54}, 0},
        {{0x55AA, 0x2A54, 0x55AA, 0x55AA}, 0},  // any unlock address in state 3
        {{0x55AA, 0x2A54, 0x55AA, 0x2A54}, 0},
        {{0x55AA, 0x0100}, 0},  // an ordinary write breaks it
        {{0x55AA, 0x55AB}, 1},  // the ignored neighbours do not
        {{0x55AA, 0x2A54, 0x2A55, 0x55AA}, 3},
    };
    for (const Case& c : cases) {
        // Resetting before each case starts every sequence from state 0.
        flash_reset(f);
        for (uint32_t w : c.writes) flash_physical_write(f, w, 0xFF);
        EXPECT_EQ(f.unlock_state, c.state)
            << c.writes.size() << " writes ending at " << std::hex << c.writes.back();
    }
}

TEST_F(FlashTest, UnlockThenIdWrite) {
    ctrl_store32(FLASH_CTRL_PROG_CTRL, F_PROG_CTRL_ID_WRITE);
    const uint8_t d0 = f.data[0], d3 = f.data[3], d9 = f.data[9];
    unlock();
    // In ID-write mode, offsets 0 and 1 go to ID_LO, 2 and 3 to ID_HI, and 8 and 9 to AUX. Each
    // write replaces one byte: 0x11 at offset 0 turns 0x00D3 into 0x0011. The array byte itself is
    // not stored.
    flash_physical_write(f, 0, 0x11);
    EXPECT_EQ(f.F_ID_LO, 0x0011);
    EXPECT_EQ(f.data[0], d0);
    EXPECT_EQ(f.unlock_state, 3);  // stays unlocked for the next ID byte
    flash_physical_write(f, 3, 0x22);
    flash_physical_write(f, 9, 0x33);
    EXPECT_EQ(f.F_ID_HI, 0x2200);
    EXPECT_EQ(f.F_ID_AUX, 0x331A);
    EXPECT_EQ(f.data[3], d3);
    EXPECT_EQ(f.data[9], d9);
    // Control byte 0x303 is the top byte of the ID word, which is the byte the write to offset 3
    // just set.
    EXPECT_EQ(flash_ctrl_read(f, 0x303), 0x22);

    // Offsets outside the ID bytes end the sequence with an ordinary store.
    flash_physical_write(f, 4, 0x44);
    EXPECT_EQ(f.data[4], 0x44);
    EXPECT_EQ(f.unlock_state, 0);
    EXPECT_EQ(f.page_count, 0);
    // Because the sequence has ended, offset 1 is now a plain array store and ID_LO is left alone.
    flash_physical_write(f, 1, 0x55);
    EXPECT_EQ(f.data[1], 0x55);
    EXPECT_EQ(f.F_ID_LO, 0x0011);
}

TEST_F(FlashTest, IdBytesAreOrdinaryWithoutUnlock) {
    ctrl_store32(FLASH_CTRL_PROG_CTRL, F_PROG_CTRL_ID_WRITE);
    // Without the unlock, ID-write mode has no effect and the byte is stored.
    flash_physical_write(f, 0, 0x11);
    EXPECT_EQ(f.data[0], 0x11);
    EXPECT_EQ(flash_hardware_id(f), 0x410000D3u);
}

TEST_F(FlashTest, PageProgramAcceptsAWholePageIncludingUnlockAddresses) {
    unlock();
    // Page 0x2A00-0x2A7F holds 0x2A54 and 0x2A55.
    for (uint32_t i = 0; i < FLASH_PAGE_SIZE; i++) {
        // After an unlock, the first store opens the 128-byte page containing it and sets
        // page_count to 127. Every later write inside the page is stored, even at 0x2A54 and
        // 0x2A55, and uses up one count.
        flash_physical_write(f, 0x2A00 + i, uint8_t(0x80 + i));
        if (i == 0) {
            EXPECT_EQ(f.page_address, 0x2A00u);
            EXPECT_EQ(f.page_count, 127);
        }
    }
    for (uint32_t i = 0; i < FLASH_PAGE_SIZE; i++)
        ASSERT_EQ(f.data[0x2A00 + i], uint8_t(0x80 + i)) << i;
    EXPECT_EQ(f.page_count, 0);
    // The 129th write is an ordinary one again: 0x2A54 steps the sequence.
    const uint8_t old = f.data[0x2A54];
    // Once the count reaches 0 the program has ended, so 0x2A54 is treated as an unlock step again
    // and is not stored.
    flash_physical_write(f, 0x2A54, 0x00);
    EXPECT_EQ(f.data[0x2A54], old);
}

TEST_F(FlashTest, PageProgramInAnyOrderAndEndedByAWriteOutside) {
    unlock();
    flash_physical_write(f, 0x55D0, 0x01);  // opens page 0x5580-0x55FF
    EXPECT_EQ(f.page_address, 0x5580u);
    flash_physical_write(f, 0x55AA, 0x02);  // inside the page: stored
    flash_physical_write(f, 0x5580, 0x03);
    EXPECT_EQ(f.data[0x55AA], 0x02);
    EXPECT_EQ(f.data[0x5580], 0x03);
    // Three stores so far, so the count is 128 - 3 = 125. Writes inside the page can come in any
    // order.
    EXPECT_EQ(f.page_count, 125);

    flash_physical_write(f, 0x55AA, 0x04);  // still inside
    EXPECT_EQ(f.data[0x55AA], 0x04);

    // Outside: the program ends and the write is handled as an ordinary one.
    flash_physical_write(f, 0x0100, 0x05);
    EXPECT_EQ(f.page_count, 0);
    EXPECT_EQ(f.data[0x0100], 0x05);
    const uint8_t old = f.data[0x55AA];
    flash_physical_write(f, 0x55AA, 0x06);
    EXPECT_EQ(f.data[0x55AA], old);
    // 0x55AA is now outside any program, so it starts a new sequence instead of being stored.
    EXPECT_EQ(f.unlock_state, 1);
}

TEST_F(FlashTest, LeavingAPageWithAnUnlockAddressStartsANewSequence) {
    unlock();
    // This store opens page 0x0000 to 0x007F. The write at 0x55AA lies outside that page, so it
    // both ends the program and takes the first unlock step.
    flash_physical_write(f, 0x0000, 0x01);
    flash_physical_write(f, 0x55AA, 0x02);
    EXPECT_EQ(f.page_count, 0);
    EXPECT_EQ(f.unlock_state, 1);
}

}  // namespace
