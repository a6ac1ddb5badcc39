/*
 * Emulates the serial port's register block. Byte reads and writes pick one of eight word
 * registers from the offset, and a written byte is merged into the stored word at its byte
 * position. The interrupt line is the latched causes that COM_CTRL1 enables; writes to COM_CTRL1
 * or COM_CTRL2 recompute it. update_line passes only changes of level to the interrupt controller,
 * so line_level must always match what that controller was last told.
 */
#include "devices/com.h"

#include "devices/intc.h"

namespace {

constexpr uint32_t COM_MODE_START = 0x2;
constexpr uint32_t COM_CAUSES = 0x3;

uint32_t merge_byte(uint32_t word, uint32_t shift, uint8_t value) {
    return (word & ~(0xFFu << shift)) | (uint32_t(value) << shift);
}

// Only bits 0-1 can be pending. For example, irq_sources 3 with COM_CTRL1 1 gives 1.
uint32_t pending_causes(const ComPort& com) { return com.irq_sources & com.COM_CTRL1 & COM_CAUSES; }

// The controller is told only about changes of the line.
void update_line(ComPort& com, IntController& intc) {
    bool level = pending_causes(com) != 0;
    if (level != com.line_level) {
        intc_set_line(intc, INT_COM, level);
        com.line_level = level;
    }
}

}  // namespace

void com_reset(ComPort& com) {
    // Value-initialisation zeroes every field, the booleans included, before the two 0xFF fields
    // are set.
    com = ComPort{};
    com.tx_data = 0xFF;
    com.reserved_word = 0xFF;
}

uint8_t com_read(ComPort& com, uint32_t offset) {
    offset &= 0x1F;
    uint32_t word = 0;
    // Clearing the low two bits selects the word, and the low two bits select the byte. For
    // example, offset 0x13 reads byte 3 of COM_CTRL1.
    switch (offset & ~3u) {
    case COM_REG_MODE: word = com.COM_MODE; break;
    case COM_REG_STAT1:
        word = (com.busy ? 2u : 0u) | (com.rx_ready ? 1u : 0u) | com.status_bits;
        break;
    case COM_REG_DATA:
        word = com.rx_data;
        // Only the byte at exactly 0x08 clears rx_ready; reads of 0x09-0x0B leave it set.
        if (offset == COM_REG_DATA) com.rx_ready = false;
        break;
    case COM_REG_CTRL1: word = com.COM_CTRL1; break;
    case COM_REG_STAT2: word = pending_causes(com); break;
    case COM_REG_CTRL2: word = com.COM_CTRL2; break;
    default: break;  // COM_NONE
    }
    return uint8_t(word >> (8 * (offset & 3)));
}

void com_write(ComPort& com, IntController& intc, uint32_t offset, uint8_t value) {
    offset &= 0x1F;
    uint32_t shift = 8 * (offset & 3);
    switch (offset & ~3u) {
    case COM_REG_MODE:
        com.COM_MODE = merge_byte(com.COM_MODE, shift, value);
        // The test is on the merged word, so any later byte write while bit 1 stays set starts a
        // transfer again.
        if (com.COM_MODE & COM_MODE_START) {
            com.transfer_started = true;
            com.rx_ready = false;
        }
        break;
    case COM_REG_DATA:
        // No console is attached: the byte goes nowhere.
        com.tx_data = merge_byte(com.tx_data, shift, value);
        break;
    case COM_REG_CTRL1:
        com.COM_CTRL1 = merge_byte(com.COM_CTRL1, shift, value);
        update_line(com, intc);
        break;
    case COM_REG_CTRL2:
        com.COM_CTRL2 = merge_byte(com.COM_CTRL2, shift, value);
        // The written byte is not shifted, so its bits 0-1 acknowledge causes at any of the four
        // offsets. Writing 0x01 at 0x19 still clears cause 0.
        com.irq_sources &= ~(uint32_t(value) & COM_CAUSES);
        update_line(com, intc);
        break;
    default: break;  // status registers and COM_NONE
    }
}
