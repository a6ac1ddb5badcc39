// Shared by the fuzz targets: a little reader over the fuzzer's bytes, a
// per-process scratch file for readers that take a path, a machine that runs a
// tiny ROM loop, and the patch format that lets small inputs reach every field
// of a large, valid file.
#pragma once
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "snapshot/state.h"

namespace fuzz {

// Consumes the input from the front; reads past the end give zeros.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    Reader(const uint8_t* d, size_t n) : data(d), size(n) {}
    bool empty() const { return pos >= size; }
    size_t left() const { return pos < size ? size - pos : 0; }
    uint8_t u8() { return pos < size ? data[pos++] : 0; }
    uint32_t u16() {
        uint32_t v = u8();
        return v | static_cast<uint32_t>(u8()) << 8;
    }
    uint32_t u24() {
        uint32_t v = u16();
        return v | static_cast<uint32_t>(u8()) << 16;
    }
    uint32_t u32() {
        uint32_t v = u16();
        return v | u16() << 16;
    }
    uint64_t u64() {
        uint64_t v = u32();
        return v | static_cast<uint64_t>(u32()) << 32;
    }
    // Up to n bytes; returns how many were taken.
    size_t take(uint8_t* out, size_t n) {
        size_t k = n < left() ? n : left();
        if (k) std::memcpy(out, data + pos, k);
        pos += k;
        return k;
    }
    const uint8_t* rest() const { return data + (pos < size ? pos : size); }
};

// A directory of this process for readers that take a path: under $TMPDIR,
// else in memory (/dev/shm) when there is one, so the writers' flushes cost
// nothing. It is removed when the process ends.
inline std::string& scratch_path() {
    static std::string dir;
    return dir;
}
inline void remove_scratch() {
    const std::string& dir = scratch_path();
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(dir.c_str());
}
inline std::string scratch_dir() {
    std::string& dir = scratch_path();
    if (dir.empty()) {
        const char* base = std::getenv("TMPDIR");
        if (!base || !*base) base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        dir = std::string(base) + "/brevel-fuzz-" + std::to_string(getpid());
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) std::abort();
        std::atexit(remove_scratch);
    }
    return dir;
}

inline bool write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// The patch form used by the targets whose valid inputs are large:
//   u8 length op (0 keep, 1 cut k bytes off the end, 2 add k zero bytes)
//   u24 k
//   then records until the input ends: u24 offset (modulo the length), u8 n,
//   n bytes written there (cut at the end of the file).
inline std::vector<uint8_t> apply_patches(const std::vector<uint8_t>& base, Reader& r) {
    std::vector<uint8_t> out = base;
    uint8_t op = r.u8() % 3;
    uint32_t k = r.u24();
    if (op == 1) out.resize(k < out.size() ? out.size() - k : 0);
    if (op == 2) out.resize(out.size() + (k & 0xFFFF), 0);
    while (!r.empty() && !out.empty()) {
        size_t at = r.u24() % out.size();
        size_t n = r.u8();
        for (size_t i = 0; i < n && !r.empty(); i++) {
            uint8_t b = r.u8();
            if (at + i < out.size()) out[at + i] = b;
        }
    }
    return out;
}

// A BIOS whose first instructions store each frame's buttons into RAM and
// loop, so a machine holding it has a little state that changes every frame.
//   mov r0, #0x0A000000 ; mov r3, #0
// loop: ldr r1, [r0, #4] ; ldr r2, [r3] ; add r2, r2, r1 ; add r2, r2, #1
//       str r2, [r3] ; b loop
inline void install_loop_bios(Machine& m) {
    static const uint32_t prog[] = {0xE3A0040A, 0xE3A03000, 0xE5901004, 0xE5932000,
                                    0xE0822001, 0xE2822001, 0xE5832000, 0xEAFFFFF9};
    std::memset(m.bus.rom, 0, sizeof m.bus.rom);
    for (size_t i = 0; i < sizeof prog / sizeof prog[0]; i++)
        for (int k = 0; k < 4; k++) m.bus.rom[4 * i + k] = static_cast<uint8_t>(prog[i] >> (8 * k));
    m.bios_loaded = true;
}

inline Machine* make_loop_machine(int frames) {
    Machine* m = machine_create();
    if (!m) std::abort();
    install_loop_bios(*m);
    machine_reset(*m);
    for (int i = 0; i < frames; i++) {
        machine_set_buttons(*m, static_cast<uint32_t>(i * 7) & 0x1F);
        machine_run(*m, TICKS_PER_FRAME);
    }
    return m;
}

inline std::vector<uint8_t> blob_of(const Machine& m) {
    std::vector<uint8_t> b(machine_state_size(m));
    if (!machine_state_save(m, b.data(), b.size())) std::abort();
    return b;
}

}  // namespace fuzz
