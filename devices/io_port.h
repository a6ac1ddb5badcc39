// A small general-purpose output port. Bit 5 switches the speaker off; the
// other bits are stored only. After every write in the port's range the bus
// copies io_port_speaker_off() into the DAC's speaker_off.
#pragma once
#include <cstdint>

// Register offsets (from 0x0D800000); every offset reads the port register
// shifted right by 8 x (offset mod 4).
constexpr uint32_t PORT_READ = 0x0;   // writes ignored
constexpr uint32_t PORT_SET = 0x4;    // writes OR the byte in
constexpr uint32_t PORT_CLEAR = 0x8;  // writes clear the byte's bits
constexpr uint32_t PORT_WRITE = 0xC;  // writes merge the byte
constexpr uint32_t IO_PORT_BLOCK_SIZE = 0x10;
constexpr uint32_t IO_PORT_SPEAKER_OFF = 0x20;

struct IoPort {
    uint32_t reg;
};

// Creation and machine-reset value: 0.
void io_port_reset(IoPort& port);

// Offset 0-0xF within 0x0D800000.
uint8_t io_port_read(const IoPort& port, uint32_t offset);
void io_port_write(IoPort& port, uint32_t offset, uint8_t value);

bool io_port_speaker_off(const IoPort& port);
