// The serial port to the console the PocketStation plugs into. Nothing is ever
// attached here: the port keeps its registers so that the BIOS and apps can
// program it, swallows transmitted bytes and never receives anything. Its
// interrupt (FIQ request bit 6) can only be raised by state restored from a
// snapshot.
#pragma once
#include <cstdint>

struct IntController;

// Register offsets (from 0x0C000000); the register is chosen by
// (offset >> 2) & 7, reads give it shifted right by 8 x (offset mod 4).
constexpr uint32_t COM_REG_MODE = 0x00;   // COM_MODE (R/W): bit 1 starts a transfer
constexpr uint32_t COM_REG_STAT1 = 0x04;  // COM_STAT1 (R): bit 0 rx ready, bit 1 busy, status bits
constexpr uint32_t COM_REG_DATA =
    0x08;  // COM_DATA: reads rx_data (byte 0x08 clears rx ready), writes tx_data
constexpr uint32_t COM_REG_NONE1 = 0x0C;  // COM_NONE: reads 0
constexpr uint32_t COM_REG_CTRL1 = 0x10;  // COM_CTRL1 (R/W): bits 0-1 enable the two causes
constexpr uint32_t COM_REG_STAT2 = 0x14;  // COM_STAT2 (R): enabled pending causes
constexpr uint32_t COM_REG_CTRL2 = 0x18;  // COM_CTRL2 (R/W): writing acknowledges causes
constexpr uint32_t COM_REG_NONE2 = 0x1C;  // COM_NONE: reads 0
constexpr uint32_t COM_BLOCK_SIZE = 0x20;

struct ComPort {
    uint32_t COM_MODE;
    uint32_t status_bits;  // ORed into COM_STAT1
    uint32_t COM_CTRL1;
    uint32_t COM_CTRL2;
    uint32_t rx_data;
    uint32_t tx_data;        // 0xFF after reset
    uint32_t reserved_word;  // 0xFF after reset
    bool rx_ready;
    bool transfer_started;
    bool reserved_flag_a;
    bool busy;
    bool reserved_flag_b;
    uint32_t irq_sources;  // latched causes, bits 0-1
    bool line_level;       // last level given to the interrupt controller
};

// Creation and machine-reset values: all 0 except tx_data and reserved_word 0xFF.
void com_reset(ComPort& com);

// Offset 0-0x1F within 0x0C000000. Reading offset 0x08 clears rx_ready.
uint8_t com_read(ComPort& com, uint32_t offset);
// Writes to COM_CTRL1 and COM_CTRL2 re-evaluate the interrupt line.
void com_write(ComPort& com, IntController& intc, uint32_t offset, uint8_t value);
