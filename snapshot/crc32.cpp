/*
 * Computes the zip/PNG CRC-32 from a 256-entry table built at compile time, and makes movie
 * identifiers by mixing the monotonic clock, the process id and the wall-clock seconds through one
 * xor-shift-multiply round.
 */
#include "snapshot/crc32.h"

#include <ctime>
#include <unistd.h>

namespace {

struct Crc32Table {
    uint32_t entry[256];
    constexpr Crc32Table() : entry{} {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[i] = c;
        }
    }
};

constexpr Crc32Table kTable;

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size) {
    // Complementing on entry and on exit lets a finished CRC be passed back in: starting from 0
    // gives the required initial value 0xFFFFFFFF.
    uint32_t c = ~crc;
    for (size_t i = 0; i < size; i++) c = kTable.entry[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

uint32_t crc32_bytes(const uint8_t* data, size_t size) { return crc32_update(0, data, size); }

uint64_t movie_id_mix(uint64_t counter, uint64_t process_id, uint64_t seconds) {
    uint64_t x = counter ^ process_id ^ (seconds << 32);
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    return x ^ (x >> 33);
}

uint64_t movie_new_id() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t counter =
        static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
    uint64_t pid = static_cast<uint32_t>(getpid());
    return movie_id_mix(counter, pid, static_cast<uint64_t>(time(nullptr)));
}
