/*
 * Keeps one 32-bit output register: any offset reads one of its bytes, and writes set, clear or
 * replace that byte according to the offset's word.
 */
#include "devices/io_port.h"

void io_port_reset(IoPort& port) { port.reg = 0; }

uint8_t io_port_read(const IoPort& port, uint32_t offset) {
    return uint8_t(port.reg >> (8 * (offset & 3)));
}

void io_port_write(IoPort& port, uint32_t offset, uint8_t value) {
    offset &= 0xF;
    uint32_t shift = 8 * (offset & 3);
    uint32_t bits = uint32_t(value) << shift;
    // Offset 0xD selects the merge word and byte 1 (bits 8-15).
    switch (offset & ~3u) {
    case PORT_SET: port.reg |= bits; break;
    case PORT_CLEAR: port.reg &= ~bits; break;
    case PORT_WRITE: port.reg = (port.reg & ~(0xFFu << shift)) | bits; break;
    default: break;  // offsets 0x0-0x3 only read
    }
}

bool io_port_speaker_off(const IoPort& port) { return (port.reg & IO_PORT_SPEAKER_OFF) != 0; }
