#include "devices/flash.h"

#include <bit>
#include <cstring>

namespace {

constexpr uint32_t OFFSET_MASK = FLASH_ARRAY_SIZE - 1;
constexpr uint32_t BANK_SHIFT = 13;
constexpr uint32_t IN_BANK_MASK = FLASH_BANK_SIZE - 1;
constexpr uint32_t PAGE_MASK = OFFSET_MASK & ~(FLASH_PAGE_SIZE - 1);  // 0x1FF80

// Merge `value` into the byte of `word` selected by `shift`.
uint32_t merge_byte(uint32_t word, uint32_t shift, uint8_t value) {
    return (word & ~(0xFFu << shift)) | (uint32_t(value) << shift);
}

uint16_t merge_byte16(uint16_t half, uint32_t byte, uint8_t value) {
    return uint16_t(merge_byte(half, 8 * (byte & 1), value));
}

// Search the enabled physical banks for the one showing virtual bank v; the
// lowest-numbered bank wins when several claim it. Returns 16 when none does.
uint32_t find_bank(const Flash& f, uint32_t v) {
    uint32_t banks = f.F_BANK_FLG & 0xFFFF;
    while (banks != 0) {
        uint32_t i = uint32_t(std::countr_zero(banks));
        if ((f.F_BANK_VAL[i] & 0xF) == v) return i;
        banks &= banks - 1;
    }
    return FLASH_BANK_COUNT;
}

// An unclaimed virtual bank falls through to the physical bank as many banks
// further on as the lowest enabled bank's number, wrapping at 16.
uint32_t fall_through_bank(const Flash& f, uint32_t v) {
    uint32_t j = f.F_BANK_FLG == 0 ? 0 : uint32_t(std::countr_zero(f.F_BANK_FLG));
    return v + j;
}

uint32_t resolve(const Flash& f, uint32_t offset, bool& mapped) {
    uint32_t v = (offset >> BANK_SHIFT) & 0xF;
    uint32_t i = find_bank(f, v);
    if (i < FLASH_BANK_COUNT) {
        mapped = true;
        return (i << BANK_SHIFT) | (offset & IN_BANK_MASK);
    }
    uint32_t bank = fall_through_bank(f, v);
    mapped = bank <= 15 && ((f.F_BANK_FLG >> bank) & 1) != 0;
    return ((bank << BANK_SHIFT) | (offset & IN_BANK_MASK)) & OFFSET_MASK;
}

bool is_unlock_address(uint32_t c) { return c == FLASH_UNLOCK_A || c == FLASH_UNLOCK_B; }

// The address after each unlock address that is never written either.
bool is_unlock_shadow(uint32_t c) { return c == FLASH_UNLOCK_A + 1 || c == FLASH_UNLOCK_B + 1; }

void step_unlock(Flash& f, uint32_t c) {
    if (f.unlock_state == 0 && c == FLASH_UNLOCK_A) {
        f.unlock_state = 1;
    } else if (f.unlock_state == 1 && c == FLASH_UNLOCK_B) {
        f.unlock_state = 2;
    } else if (f.unlock_state == 2 && c == FLASH_UNLOCK_A) {
        f.unlock_state = 3;
    } else {
        f.unlock_state = 0;
    }
}

// After a complete unlock with F_PROG_CTRL bit 6 set, the first ten physical
// bytes address the ID registers. Returns false for any other offset.
bool write_id_register(Flash& f, uint32_t c, uint8_t value) {
    switch (c) {
    case 0:
    case 1: f.F_ID_LO = merge_byte16(f.F_ID_LO, c, value); return true;
    case 2:
    case 3: f.F_ID_HI = merge_byte16(f.F_ID_HI, c - 2, value); return true;
    case 8:
    case 9: f.F_ID_AUX = merge_byte16(f.F_ID_AUX, c - 8, value); return true;
    default: return false;
    }
}

}  // namespace

void flash_init(Flash& f) {
    std::memset(f.data, 0, sizeof f.data);
    f.generation++;
    f.F_ID_LO = uint16_t(FLASH_DEFAULT_HARDWARE_ID & 0xFFFF);
    f.F_ID_HI = uint16_t(FLASH_DEFAULT_HARDWARE_ID >> 16);
    f.F_ID_AUX = FLASH_DEFAULT_ID_AUX;
    flash_reset(f);
}

void flash_reset(Flash& f) {
    f.F_BANK_FLG = 0;
    f.F_GENERAL = 0;
    for (uint32_t& v : f.F_BANK_VAL) v = 0;
    f.unlock_state = 0;
    f.page_address = 0;
    f.page_count = 0;
    f.F_PROG_CTRL = 0;
}

uint32_t flash_map_virtual(const Flash& f, uint32_t offset) {
    bool mapped;
    return resolve(f, offset, mapped);
}

uint32_t flash_virtual_locate(const Flash& f, uint32_t offset, bool& mapped) {
    return resolve(f, offset, mapped);
}

uint8_t flash_virtual_read(const Flash& f, uint32_t offset, bool& mapped) {
    return f.data[resolve(f, offset, mapped)];
}

void flash_virtual_write(Flash& f, uint32_t offset, uint8_t value) {
    // The virtual view bypasses the command logic but still cannot store into
    // the unlock addresses or the bytes after them.
    uint32_t p = flash_map_virtual(f, offset);
    if (is_unlock_address(p) || is_unlock_shadow(p)) return;
    f.data[p] = value;
    f.generation++;
}

uint8_t flash_physical_read(const Flash& f, uint32_t offset) {
    return f.data[offset & OFFSET_MASK];
}

void flash_physical_write(Flash& f, uint32_t offset, uint8_t value) {
    uint32_t c = offset & OFFSET_MASK;

    if (f.page_count > 0) {
        if ((offset & PAGE_MASK) == f.page_address) {
            f.data[c] = value;
            f.generation++;
            f.page_count--;
            return;
        }
        // Leaving the page closes the program; the write is then an ordinary one.
        f.page_count = 0;
    }

    if (is_unlock_address(c)) {
        step_unlock(f, c);
        return;
    }
    if (is_unlock_shadow(c)) return;

    if (f.unlock_state == 3) {
        if (f.F_PROG_CTRL & F_PROG_CTRL_ID_WRITE) {
            if (write_id_register(f, c, value)) return;
        } else {
            // The byte that opens the page program is its first byte.
            f.page_address = offset & PAGE_MASK;
            f.page_count = FLASH_PAGE_SIZE - 1;
        }
    }
    f.unlock_state = 0;
    f.data[c] = value;
    f.generation++;
}

uint8_t flash_ctrl_read(const Flash& f, uint32_t offset) {
    offset &= FLASH_CTRL_SIZE - 1;
    uint32_t shift = 8 * (offset & 3);
    uint32_t word;
    if (offset < FLASH_CTRL_GENERAL_RO) {
        word = f.F_GENERAL | 1;
    } else if (offset >= FLASH_CTRL_BANK_FLG && offset < FLASH_CTRL_GENERAL_RO2) {
        word = f.F_BANK_FLG;
    } else if (offset >= FLASH_CTRL_PROG_CTRL && offset < FLASH_CTRL_PROG_CTRL + 4) {
        word = 4;
    } else if (offset < FLASH_CTRL_MIRROR_END) {
        word = f.F_GENERAL;
    } else if (offset < FLASH_CTRL_BANK_VAL_END) {
        word = f.F_BANK_VAL[(offset - FLASH_CTRL_BANK_VAL) / 4];
    } else if (offset >= FLASH_CTRL_ID_LO && offset < FLASH_CTRL_ID_LO + 4) {
        word = (uint32_t(f.F_ID_HI) << 16) | f.F_ID_LO;
    } else if (offset >= FLASH_CTRL_ID_AUX && offset < FLASH_CTRL_ID_AUX + 2) {
        word = f.F_ID_AUX;
    } else {
        word = 0;
    }
    return uint8_t(word >> shift);
}

void flash_ctrl_write(Flash& f, uint32_t offset, uint8_t value) {
    offset &= FLASH_CTRL_SIZE - 1;
    uint32_t shift = 8 * (offset & 3);
    if (offset < FLASH_CTRL_GENERAL_RO) {
        f.F_GENERAL = merge_byte(f.F_GENERAL, shift, value);
    } else if (offset >= FLASH_CTRL_BANK_FLG && offset < FLASH_CTRL_GENERAL_RO2) {
        f.F_BANK_FLG = merge_byte(f.F_BANK_FLG, shift, value);
    } else if (offset >= FLASH_CTRL_PROG_CTRL && offset < FLASH_CTRL_PROG_CTRL + 4) {
        f.F_PROG_CTRL = merge_byte(f.F_PROG_CTRL, shift, value);
    } else if (offset >= FLASH_CTRL_BANK_VAL && offset < FLASH_CTRL_BANK_VAL_END) {
        uint32_t& word = f.F_BANK_VAL[(offset - FLASH_CTRL_BANK_VAL) / 4];
        word = merge_byte(word, shift, value);
    } else if (offset >= FLASH_CTRL_ID_LO && offset < FLASH_CTRL_ID_HI) {
        f.F_ID_LO = merge_byte16(f.F_ID_LO, offset, value);
    } else if (offset >= FLASH_CTRL_ID_HI && offset < FLASH_CTRL_ID_HI + 2) {
        f.F_ID_HI = merge_byte16(f.F_ID_HI, offset, value);
    } else if (offset >= FLASH_CTRL_ID_AUX && offset < FLASH_CTRL_ID_AUX + 2) {
        f.F_ID_AUX = merge_byte16(f.F_ID_AUX, offset, value);
    }
    // Everything else is read-only or unassigned.
}

void flash_set_hardware_id(Flash& f, uint32_t id) {
    f.F_ID_LO = uint16_t(id & 0xFFFF);
    f.F_ID_HI = uint16_t(id >> 16);
}

uint32_t flash_hardware_id(const Flash& f) { return (uint32_t(f.F_ID_HI) << 16) | f.F_ID_LO; }
