// The PocketStation's 128 KB flash: the memory card's sixteen 8 KB blocks and
// the code of the apps that run from it. The bus shows it twice (a physical
// view, byte for byte, and a banked virtual view in which an app sees its own
// blocks as one image) and has a small control block at 0x06000000 that holds
// the bank mapping, a programming control word and the hardware ID.
#pragma once
#include <cstdint>

constexpr uint32_t FLASH_ARRAY_SIZE = 0x20000;  // 131072 bytes
constexpr uint32_t FLASH_BANK_SIZE = 0x2000;    // 8 KB per bank
constexpr uint32_t FLASH_BANK_COUNT = 16;
constexpr uint32_t FLASH_APP_OFFSET = 0x2000;  // a single app is placed from block 1 on
constexpr uint32_t FLASH_APP_MAX = 0x1E000;    // bytes from there to the end of the array
constexpr uint32_t FLASH_CTRL_SIZE = 0x400;    // bytes of the control block

constexpr uint32_t FLASH_DEFAULT_HARDWARE_ID = 0x410000D3;
constexpr uint16_t FLASH_DEFAULT_ID_AUX = 0x001A;

// Control block offsets (from 0x06000000). Reads return the selected 32-bit
// word shifted right by 8 x (offset mod 4); writes merge the byte at that
// position.
constexpr uint32_t FLASH_CTRL_GENERAL = 0x000;     // F_GENERAL (R/W), reads with bit 0 forced to 1
constexpr uint32_t FLASH_CTRL_GENERAL_RO = 0x004;  // F_GENERAL mirror (R), writes ignored
constexpr uint32_t FLASH_CTRL_BANK_FLG =
    0x008;  // F_BANK_FLG (R/W): physical banks taking part in the mapping
constexpr uint32_t FLASH_CTRL_GENERAL_RO2 = 0x00C;  // F_GENERAL mirror (R), writes ignored
constexpr uint32_t FLASH_CTRL_PROG_CTRL = 0x010;  // reads the constant 4; writes go to F_PROG_CTRL
constexpr uint32_t FLASH_CTRL_MIRROR_END =
    0x100;  // 0x014-0x0FF: F_GENERAL mirror (R), writes ignored
constexpr uint32_t FLASH_CTRL_BANK_VAL =
    0x100;  // 0x100-0x13F: F_BANK_VAL[0..15] (R/W), virtual bank of each physical bank
constexpr uint32_t FLASH_CTRL_BANK_VAL_END = 0x140;
constexpr uint32_t FLASH_CTRL_ID_LO = 0x300;  // F_ID_LO (R/W, 16 bits): low half of the hardware ID
constexpr uint32_t FLASH_CTRL_ID_HI =
    0x302;  // F_ID_HI (R/W, 16 bits): high half of the hardware ID
constexpr uint32_t FLASH_CTRL_ID_AUX = 0x308;  // F_ID_AUX (R/W, 16 bits): third ID word
// Everything else in the block reads 0 and ignores writes.

constexpr uint32_t F_PROG_CTRL_ID_WRITE = 0x40;  // after an unlock, writes reach the ID registers

// Physical offsets of the unlock command sequence.
constexpr uint32_t FLASH_UNLOCK_A = 0x55AA;
constexpr uint32_t FLASH_UNLOCK_B = 0x2A54;
constexpr uint32_t FLASH_PAGE_SIZE = 128;

struct Flash {
    uint8_t data[FLASH_ARRAY_SIZE];         // physical order
    uint32_t F_BANK_FLG;                    // bit i: physical bank i takes part in the mapping
    uint32_t F_GENERAL;                     // stored, no effect
    uint32_t F_BANK_VAL[FLASH_BANK_COUNT];  // low 4 bits: virtual bank shown by physical bank i
    uint16_t F_ID_LO;
    uint16_t F_ID_HI;
    uint16_t F_ID_AUX;
    uint8_t unlock_state;   // 0-3, progress through 0x55AA, 0x2A54, 0x55AA
    uint32_t page_address;  // 128-byte-aligned physical offset of the open page program
    uint8_t page_count;     // bytes the open page program still accepts (0: none open)
    uint32_t F_PROG_CTRL;
    // Changes whenever `data` may have changed (every store into the array,
    // a whole-array load, a state load). Not part of the machine's state: it
    // lets a caller that keeps a copy of the array skip comparing it.
    uint64_t generation;
};

// Creation values: array all zero, every register 0, hardware ID 0x410000D3,
// F_ID_AUX 0x001A.
void flash_init(Flash& f);
// Machine reset of the controller: bank mapping, F_GENERAL, F_PROG_CTRL, the
// unlock sequence and the page program are cleared; the array and the three
// ID words are kept.
void flash_reset(Flash& f);

// Virtual view (offset 0-0x1FFFF within 0x02000000).
uint32_t flash_map_virtual(const Flash& f, uint32_t offset);  // -> physical offset
// data[map_virtual(offset)]; `mapped` receives whether an enabled bank shows
// the offset (the bus turns false into an abort). One bank search serves both
// answers on the path every instruction fetched from flash takes.
uint8_t flash_virtual_read(const Flash& f, uint32_t offset, bool& mapped);
// The physical offset the virtual view shows at `offset`, and in `mapped`
// whether an enabled bank shows it. Banks are 8 KB, so the bytes of an
// aligned word share the answer: the bus looks a word up once.
uint32_t flash_virtual_locate(const Flash& f, uint32_t offset, bool& mapped);
void flash_virtual_write(Flash& f, uint32_t offset, uint8_t value);

// Physical view (offset 0-0x1FFFF within 0x08000000).
uint8_t flash_physical_read(const Flash& f, uint32_t offset);
void flash_physical_write(Flash& f, uint32_t offset, uint8_t value);

// Control block (offset 0-0x3FF within 0x06000000).
uint8_t flash_ctrl_read(const Flash& f, uint32_t offset);
void flash_ctrl_write(Flash& f, uint32_t offset, uint8_t value);

// F_ID_HI:F_ID_LO as one word.
void flash_set_hardware_id(Flash& f, uint32_t id);
uint32_t flash_hardware_id(const Flash& f);
