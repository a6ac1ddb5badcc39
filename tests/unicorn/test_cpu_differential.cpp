// Differential test of the core against libunicorn's ARMv4T model (TI925T):
// random ARM and Thumb instruction streams run on both from the same state,
// then the registers, flags and RAM are compared.
//
// The generators stay inside the architecturally defined space where this
// core deliberately behaves as the ARM7TDMI rather than as a generic model:
// r15 is never an operand or destination, every access is aligned and lands
// in RAM, no exceptions are raised, and cycles are not compared (unicorn has
// none). Everything else (flags, shifter edge cases, multiplies, halfword and
// signed loads, block transfers, conditional execution, forward branches) is
// free to vary.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "machine/bus.h"
#include "machine/cpu.h"

namespace {

constexpr uint32_t CODE = 0x600;       // streams live at 0x600-0x7FF
constexpr uint32_t DATA_BASE = 0x200;  // r12 (ARM) or r7 (Thumb) points here
constexpr uint32_t STACK = 0x400;      // Thumb r13
constexpr uint32_t STREAM_LENGTH = 24;
constexpr int STREAMS = 4000;

struct Rig {
    Bus bus;
    Cpu cpu;
};

struct Unicorn {
    uc_engine* uc = nullptr;
    ~Unicorn() {
        if (uc) uc_close(uc);
    }
};

const int UC_REGS[15] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                         UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                         UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                         UC_ARM_REG_R12, UC_ARM_REG_R13, UC_ARM_REG_R14};

class Differential : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &unicorn.uc), UC_ERR_OK);
        ASSERT_EQ(uc_ctl_set_cpu_model(unicorn.uc, UC_CPU_ARM_TI925T), UC_ERR_OK);
        ASSERT_EQ(uc_mem_map(unicorn.uc, 0, 0x1000, UC_PROT_ALL), UC_ERR_OK);
        rig = std::make_unique<Rig>();
        bus_init(rig->bus);
        cpu_init(rig->cpu, rig->bus);
    }

    // Runs `code` from the same registers, flags and RAM on both, then
    // compares. Returns false (after reporting) on a mismatch.
    bool run_both(const std::vector<uint8_t>& code, const uint32_t (&regs)[15], uint32_t cpsr,
                  const uint8_t (&ram)[RAM_SIZE], const std::string& listing) {
        uint32_t end = CODE + uint32_t(code.size());
        bool thumb = cpsr & CPSR_T;

        std::memcpy(rig->bus.ram, ram, RAM_SIZE);
        std::memcpy(rig->bus.ram + CODE, code.data(), code.size());
        cpu_reset(rig->cpu, CODE);
        cpu_set_cpsr(rig->cpu, cpsr);
        for (int i = 0; i < 15; ++i) rig->cpu.r[i] = regs[i];
        int steps = 0;
        while (rig->cpu.r[15] != end && steps < 200 && !rig->cpu.faulted) {
            cpu_step(rig->cpu);
            ++steps;
        }

        uc_engine* uc = unicorn.uc;
        uc_mem_write(uc, 0, ram, RAM_SIZE);
        uc_mem_write(uc, CODE, code.data(), code.size());
        uc_ctl_remove_cache(uc, CODE, end);
        uint32_t uc_cpsr = cpsr & ~CPSR_T;
        uc_reg_write(uc, UC_ARM_REG_CPSR, &uc_cpsr);
        for (int i = 0; i < 15; ++i) uc_reg_write(uc, UC_REGS[i], &regs[i]);
        uc_err err = uc_emu_start(uc, CODE | (thumb ? 1 : 0), end, 0, 200);
        if (err != UC_ERR_OK) {
            uint32_t pc = 0;
            uc_reg_read(uc, UC_ARM_REG_PC, &pc);
            ADD_FAILURE() << "unicorn: " << uc_strerror(err) << " at " << std::hex << pc << "\n"
                          << listing;
            return false;
        }

        bool same = true;
        std::string report;
        char line[128];
        uint32_t uc_pc = 0;
        uc_reg_read(uc, UC_ARM_REG_PC, &uc_pc);
        if (rig->cpu.r[15] != end || uc_pc != end || rig->cpu.faulted) {
            std::snprintf(line, sizeof line, "stopped at %08X (unicorn %08X)%s\n", rig->cpu.r[15],
                          uc_pc, rig->cpu.faulted ? " faulted" : "");
            report += line;
            same = false;
        }
        for (int i = 0; i < 15; ++i) {
            uint32_t v = 0;
            uc_reg_read(uc, UC_REGS[i], &v);
            if (v != rig->cpu.r[i]) {
                std::snprintf(line, sizeof line, "r%d: %08X, unicorn %08X\n", i, rig->cpu.r[i], v);
                report += line;
                same = false;
            }
        }
        uint32_t ucpsr = 0;
        uc_reg_read(uc, UC_ARM_REG_CPSR, &ucpsr);
        const uint32_t compared = 0xF0000000 | CPSR_T;
        if ((ucpsr & compared) != (cpu_cpsr(rig->cpu) & compared)) {
            std::snprintf(line, sizeof line, "cpsr: %08X, unicorn %08X\n", cpu_cpsr(rig->cpu), ucpsr);
            report += line;
            same = false;
        }
        uint8_t uc_ram[RAM_SIZE];
        uc_mem_read(uc, 0, uc_ram, RAM_SIZE);
        for (uint32_t a = 0; a < RAM_SIZE; ++a) {
            if (uc_ram[a] != rig->bus.ram[a]) {
                std::snprintf(line, sizeof line, "ram[%03X]: %02X, unicorn %02X\n", a,
                              rig->bus.ram[a], uc_ram[a]);
                report += line;
                same = false;
                break;
            }
        }
        if (!same) ADD_FAILURE() << report << listing;
        return same;
    }

    Unicorn unicorn;
    std::unique_ptr<Rig> rig;
};

// ------------------------------------------------------------------ ARM streams

struct ArmGenerator {
    std::mt19937& rng;
    uint32_t below(uint32_t n) { return uint32_t(rng() % n); }
    uint32_t reg() { return below(12); }  // r0-r11; r12 is the data pointer
    uint32_t cond() { return below(10) < 7 ? 0xE : below(14); }

    uint32_t data_processing() {
        uint32_t opcode = below(16);
        // TST, TEQ, CMP and CMN without S belong to the status-register space.
        uint32_t s = (opcode >= 8 && opcode <= 11) ? 1 : below(2);
        // Compares have no Rd and moves no Rn: those fields should be zero.
        uint32_t rn = (opcode == 13 || opcode == 15) ? 0 : reg();
        uint32_t rd = (opcode >= 8 && opcode <= 11) ? 0 : reg();
        uint32_t op = (cond() << 28) | (opcode << 21) | (s << 20) | (rn << 16) | (rd << 12);
        switch (below(3)) {
        case 0: return op | (1u << 25) | (below(16) << 8) | below(256);
        case 1: return op | (below(32) << 7) | (below(4) << 5) | reg();
        default: return op | (reg() << 8) | (below(4) << 5) | (1u << 4) | reg();
        }
    }

    uint32_t multiply() {
        uint32_t rd = reg(), rm;
        do rm = reg();
        while (rm == rd);
        uint32_t accumulate = below(2);
        uint32_t rn = accumulate ? reg() : 0;  // should be zero for MUL
        return (cond() << 28) | (accumulate << 21) | (below(2) << 20) | (rd << 16) | (rn << 12) |
               (reg() << 8) | 0x90 | rm;
    }

    uint32_t multiply_long() {
        uint32_t lo = reg(), hi, rm;
        do hi = reg();
        while (hi == lo);
        do rm = reg();
        while (rm == lo || rm == hi);
        return (cond() << 28) | 0x00800090 | (below(2) << 22) | (below(2) << 21) |
               (below(2) << 20) | (hi << 16) | (lo << 12) | (reg() << 8) | rm;
    }

    uint32_t single_transfer() {
        bool byte = below(2);
        uint32_t offset = byte ? below(256) : below(64) * 4;
        return (cond() << 28) | 0x05000000 | (below(2) << 23) | (uint32_t(byte) << 22) |
               (below(2) << 20) | (12u << 16) | (reg() << 12) | offset;
    }

    uint32_t halfword_transfer() {
        bool load = below(2);
        uint32_t sh = load ? 1 + below(3) : 1;  // LDRH, LDRSB, LDRSH; STRH
        uint32_t offset = (sh == 2) ? below(256) : below(128) * 2;
        return (cond() << 28) | 0x01400090 | (below(2) << 23) | (uint32_t(load) << 20) |
               (12u << 16) | (reg() << 12) | ((offset & 0xF0) << 4) | (sh << 5) | (offset & 0xF);
    }

    uint32_t block_transfer() {
        uint32_t list = 0;
        while (list == 0) list = rng() & 0x0FFF;
        return (cond() << 28) | 0x08000000 | (below(4) << 23) | (below(2) << 20) | (12u << 16) |
               list;
    }

    uint32_t swap() {
        return (cond() << 28) | 0x01000090 | (below(2) << 22) | (12u << 16) | (reg() << 12) | reg();
    }

    uint32_t msr_flags() {
        if (below(2))
            return (cond() << 28) | 0x0328F000 | (below(16) << 8) | below(256);  // msr cpsr_f, #imm
        return (cond() << 28) | 0x0128F000 | reg();                              // msr cpsr_f, rm
    }

    uint32_t instruction() {
        switch (below(16)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5: return data_processing();
        case 6: return multiply();
        case 7: return multiply_long();
        case 8:
        case 9: return single_transfer();
        case 10:
        case 11: return halfword_transfer();
        case 12: return block_transfer();
        case 13: return swap();
        default: return msr_flags();
        }
    }
};

TEST_F(Differential, RandomArmStreams) {
    std::mt19937 rng(0xA7A7);
    ArmGenerator gen{rng};
    for (int stream = 0; stream < STREAMS; ++stream) {
        std::vector<uint32_t> words(STREAM_LENGTH);
        for (uint32_t i = 0; i < STREAM_LENGTH; ++i) {
            if (gen.below(10) == 0) {
                // A forward branch over up to two instructions, never past the end.
                uint32_t skip = gen.below(3);
                if (i + 1 + skip > STREAM_LENGTH) skip = STREAM_LENGTH - i - 1;
                uint32_t bl = gen.below(2);
                words[i] = (gen.cond() << 28) | 0x0A000000 | (bl << 24) | ((skip - 1) & 0xFFFFFF);
            } else {
                words[i] = gen.instruction();
            }
        }
        std::vector<uint8_t> code;
        std::string listing = "stream " + std::to_string(stream) + ":\n";
        for (uint32_t w : words) {
            for (int b = 0; b < 4; ++b) code.push_back(uint8_t(w >> (8 * b)));
            char line[32];
            std::snprintf(line, sizeof line, "  %08X\n", w);
            listing += line;
        }
        uint32_t regs[15];
        for (int i = 0; i < 15; ++i) {
            // Small values often, to reach the shifter's 0, 32 and above cases.
            regs[i] = gen.below(4) == 0 ? gen.below(70) : uint32_t(rng());
        }
        regs[12] = DATA_BASE;
        uint8_t ram[RAM_SIZE];
        for (uint8_t& b : ram) b = uint8_t(rng());
        uint32_t cpsr = (uint32_t(rng()) & 0xF0000000) | 0xD3;
        if (!run_both(code, regs, cpsr, ram, listing)) return;
    }
}

// ------------------------------------------------------------------ Thumb streams

struct ThumbGenerator {
    std::mt19937& rng;
    uint32_t below(uint32_t n) { return uint32_t(rng() % n); }
    uint32_t dst() { return below(6); }  // r0-r5: r6 is the offset, r7 the data pointer
    uint32_t src() { return below(8); }

    uint16_t instruction() {
        switch (below(15)) {
        case 0:
            return uint16_t((below(3) << 11) | (below(32) << 6) | (src() << 3) | dst());  // shifts
        case 1:
            return uint16_t(0x1800 | (below(4) << 9) | (src() << 6) | (src() << 3) |
                            dst());                                                      // add/sub
        case 2: return uint16_t(0x2000 | (below(4) << 11) | (dst() << 8) | below(256));  // imm8
        case 3:
        case 4: {
            uint32_t op = below(16), d = dst(), s = src();
            if (op == 0xD)
                while (s == d) s = src();  // MUL with Rd = Rm is unpredictable
            return uint16_t(0x4000 | (op << 6) | (s << 3) | d);
        }
        case 5: {  // high-register ADD, CMP, MOV (never r13-r15, never both low)
            static const uint32_t dsts[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12};
            uint32_t hd, hs;
            do {
                hd = dsts[below(11)];
                hs = below(13);
            } while (hd < 8 && hs < 8);
            return uint16_t(0x4400 | (below(3) << 8) | ((hd & 8) << 4) | (hs << 3) | (hd & 7));
        }
        case 6: {  // register offset, base r7, offset r6 (= 8)
            uint32_t kind = below(8);
            bool load = kind == 2 || kind == 3 || kind >= 5;
            uint32_t rd = load ? dst() : src();
            return uint16_t(0x5000 | ((kind >> 2) << 9) | ((kind & 3) << 10) | (6u << 6) |
                            (7u << 3) | rd);
        }
        case 7: {  // word and byte immediate offsets
            bool load = below(2);
            return uint16_t(0x6000 | (below(2) << 12) | (uint32_t(load) << 11) | (below(32) << 6) |
                            (7u << 3) | (load ? dst() : src()));
        }
        case 8: {
            bool load = below(2);
            return uint16_t(0x8000 | (uint32_t(load) << 11) | (below(32) << 6) | (7u << 3) |
                            (load ? dst() : src()));
        }
        case 9: {  // SP-relative, kept well clear of the code
            bool load = below(2);
            return uint16_t(0x9000 | (uint32_t(load) << 11) | ((load ? dst() : src()) << 8) |
                            below(0x20));
        }
        case 10:
            return uint16_t(0xA000 | (below(2) << 11) | (dst() << 8) |
                            below(256));                                // add rd, pc/sp
        case 11: return uint16_t(0xB000 | (below(2) << 7) | below(4));  // add sp, #±imm
        case 12: {  // push/pop of up to four low registers; PUSH may add lr
            uint32_t list = 0;
            for (int i = 0; i < 4; ++i) list |= 1u << below(6);
            bool pop = below(2);
            return uint16_t(0xB400 | (uint32_t(pop) << 11) | (pop ? 0 : below(2) << 8) | list);
        }
        case 13: {  // ldmia/stmia r7! of low registers r0-r5
            uint32_t list = 0;
            while (list == 0) list = rng() & 0x3F;
            return uint16_t(0xC000 | (below(2) << 11) | (7u << 8) | list);
        }
        default: return uint16_t(0x4000 | (below(16) << 6) | (src() << 3) | dst());
        }
    }
};

TEST_F(Differential, RandomThumbStreams) {
    std::mt19937 rng(0x7B7B);
    ThumbGenerator gen{rng};
    for (int stream = 0; stream < STREAMS; ++stream) {
        std::vector<uint16_t> halves(STREAM_LENGTH);
        for (uint32_t i = 0; i < STREAM_LENGTH; ++i) {
            if (gen.below(10) == 0) {
                // A forward branch over up to two instructions, never past the end.
                uint32_t skip = gen.below(3);
                if (i + 1 + skip > STREAM_LENGTH) skip = STREAM_LENGTH - i - 1;
                uint32_t offset = (skip - 1) & 0xFF;
                if (gen.below(3) == 0) halves[i] = uint16_t(0xE000 | ((skip - 1) & 0x7FF));
                else halves[i] = uint16_t(0xD000 | (gen.below(14) << 8) | offset);
            } else {
                halves[i] = gen.instruction();
            }
        }
        std::vector<uint8_t> code;
        std::string listing = "stream " + std::to_string(stream) + ":\n";
        for (uint16_t h : halves) {
            code.push_back(uint8_t(h));
            code.push_back(uint8_t(h >> 8));
            char line[32];
            std::snprintf(line, sizeof line, "  %04X\n", h);
            listing += line;
        }
        uint32_t regs[15];
        for (int i = 0; i < 15; ++i) regs[i] = gen.below(4) == 0 ? gen.below(70) : uint32_t(rng());
        regs[6] = 8;
        regs[7] = DATA_BASE;
        regs[13] = STACK;
        uint8_t ram[RAM_SIZE];
        for (uint8_t& b : ram) b = uint8_t(rng());
        uint32_t cpsr = (uint32_t(rng()) & 0xF0000000) | 0xD3 | CPSR_T;
        if (!run_both(code, regs, cpsr, ram, listing)) return;
    }
}

}  // namespace
