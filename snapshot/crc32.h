// CRC-32 as used by zip and PNG (reflected polynomial 0xEDB88320, initial
// value 0xFFFFFFFF, result complemented). Movies record the BIOS dump's CRC so
// that playback can warn when a different dump is loaded.
#pragma once
#include <cstddef>
#include <cstdint>

uint32_t crc32_bytes(const uint8_t* data, size_t size);
// Continues a running CRC: crc32_update(crc32_update(0, a), b) equals the CRC
// of a followed by b. Start from 0.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size);

// The identifier a new movie recording gets: a 64-bit mix of the performance
// counter, the process id and the wall-clock seconds. It only has to differ
// between recordings.
uint64_t movie_id_mix(uint64_t counter, uint64_t process_id, uint64_t seconds);
// movie_id_mix of the current monotonic clock, getpid() and time().
uint64_t movie_new_id();
