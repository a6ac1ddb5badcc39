// Word access to a device's byte-wide registers as the bus makes it: a store
// writes bytes +0, +1, +2, +3 in that order and a load reads +3 down to +0.
// The device is reached through a callable, so one pair of helpers serves
// every device whatever its read and write functions take.
#pragma once
#include <cstdint>

template <typename WriteByte>
void store_register32(WriteByte write_byte, uint32_t offset, uint32_t value) {
    for (uint32_t i = 0; i < 4; i++) write_byte(offset + i, uint8_t(value >> (8 * i)));
}

template <typename ReadByte>
uint32_t load_register32(ReadByte read_byte, uint32_t offset) {
    uint32_t value = 0;
    for (uint32_t i = 4; i-- > 0;) value |= uint32_t(read_byte(offset + i)) << (8 * i);
    return value;
}
