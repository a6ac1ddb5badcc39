// A 16 KB BIOS image the machine takes for the BIOS revision whose RAM keeps
// the century (machine_bios_recognized): zeros, with five bytes at the end
// chosen so that the image's FNV-1a hash is that revision's. It runs nothing
// useful; it lets the rules that hang on the recognised BIOS (the clock
// following the host's date) be tested without the real dump.
#pragma once
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> recognized_bios_image() {
    std::vector<uint8_t> rom(16384, 0);
    const uint8_t tail[5] = {0xAE, 0x8F, 0xB1, 0x2F, 0x00};
    for (int i = 0; i < 5; i++) rom[rom.size() - 5 + i] = tail[i];
    return rom;
}
