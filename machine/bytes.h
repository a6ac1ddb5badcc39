// Little-endian loads and stores on byte buffers: the PocketStation's own byte
// order, and the order of every binary file and message the program writes.
// Byte by byte, so any alignment is fine; compilers turn each into one move.
// A leaf header with no dependencies, so the devices below the machine use it
// too.
#pragma once
#include <cstdint>

inline uint16_t load_le16(const uint8_t* p) { return uint16_t(p[0] | (uint32_t(p[1]) << 8)); }

inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint64_t load_le64(const uint8_t* p) {
    return uint64_t(load_le32(p)) | (uint64_t(load_le32(p + 4)) << 32);
}

inline void store_le16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline void store_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline void store_le64(uint8_t* p, uint64_t v) {
    store_le32(p, uint32_t(v));
    store_le32(p + 4, uint32_t(v >> 32));
}
