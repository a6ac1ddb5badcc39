// Thumb instruction set: tables of single-instruction cases per class, and the
// multi-step and memory-map cases (BL pairs, code in the ROM, aborts).
// The tables here keep one entry a line, aligned by hand: clang-format leaves
// this file as it is.
// clang-format off
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "cpu_test_rig.h"

namespace {

using namespace cpurig;

constexpr uint32_t SVC_T = 0xF3;  // Supervisor, I and F set, Thumb

// Writes op at address at and executes one instruction, returning the cycles cpu_step reports. It
// does not move r15, so the caller must already have entered the CPU with r15 at at, as the
// half-word bx test does with CODE + 2.
uint32_t run_one(Rig& rig, uint16_t op, uint32_t at = CODE) {
    poke16(rig, at, op);
    return cpu_step(rig.cpu);
}

// One table row, filled by position in the order text, op, cpsr, in, mem_in, out, mem_out, cycles,
// faulted. A row that gives a cycle count must therefore write empty braces for every list before
// it.
struct ThumbCase {
    const char* text;
    uint16_t op;
    uint32_t cpsr = SVC_T;
    std::vector<RegValue> in = {};
    std::vector<MemValue> mem_in = {};
    std::vector<RegValue> out = {};  // r15 is checked as CODE + 2 unless listed
    std::vector<MemValue> mem_out = {};
    // Expected cycles for the single step. In these tables a taken branch, bx or write to r15
    // through mov or add expects 3, and a not-taken branch expects 1.
    uint32_t cycles = 1;
    // Set only by rows whose opcode is expected to fault instead of executing. Those rows list no
    // register or memory changes and expect 1 cycle.
    bool faulted = false;
};

void run_cases(const std::vector<ThumbCase>& cases) {
    for (const ThumbCase& c : cases) run_table_case(c);
}

// F(0) is SVC_T with N, Z, C and V all clear. The top nibble holds N, Z, C, V from bit 31 down, so
// F(0x60000000) is SVC_T plus Z and C.
constexpr uint32_t F(uint32_t flags) { return flags | SVC_T; }  // flags on top of SVC_T

TEST(ThumbArithmetic, ShiftsAddSubAndImmediates) {
    // Flag traces: 0x7FFFFFFF + 1 gives 0x80000000 with N and V (0x90000000). 3 - 5 gives
    // 0xFFFFFFFE with N set and C clear, because C here means no borrow. lsls #1 of 0x80000001
    // moves bit 31 into C. A shift field of 0 on lsrs or asrs means 32, so bit 31 of 0x80000000
    // becomes C and the result is 0 or all ones. movs #0 and lsls #0 keep the C and V already set
    // in the starting CPSR.
    run_cases({
        {"adds r0, r1, r2 overflow", 0x1888, SVC_T, {{1, 0x7FFFFFFF}, {2, 1}}, {}, {{0, 0x80000000}, {REG_CPSR, F(0x90000000)}}},
        {"subs r0, r1, r2 borrow", 0x1A88, SVC_T, {{1, 3}, {2, 5}}, {}, {{0, 0xFFFFFFFE}, {REG_CPSR, F(0x80000000)}}},
        {"adds r0, r1, #7", 0x1DC8, SVC_T, {{1, 1}}, {}, {{0, 8}, {REG_CPSR, F(0)}}},
        {"subs r0, r1, #1 to zero", 0x1E48, SVC_T, {{1, 1}}, {}, {{0, 0}, {REG_CPSR, F(0x60000000)}}},
        {"lsls #1", 0x0048, SVC_T, {{1, 0x80000001}}, {}, {{0, 2}, {REG_CPSR, F(0x20000000)}}},
        {"lsrs #32 (encoded #0)", 0x0808, SVC_T, {{1, 0x80000000}}, {}, {{0, 0}, {REG_CPSR, F(0x60000000)}}},
        {"asrs #32 (encoded #0)", 0x1008, SVC_T, {{1, 0x80000000}}, {}, {{0, 0xFFFFFFFF}, {REG_CPSR, F(0xA0000000)}}},
        {"lsls #0 keeps C and V", 0x0008, F(0x30000000), {{1, 0}}, {}, {{0, 0}, {REG_CPSR, F(0x70000000)}}},
        {"movs #0 sets N and Z only", 0x2000, F(0x30000000), {{0, 9}}, {}, {{0, 0}, {REG_CPSR, F(0x70000000)}}},
        {"cmp #5", 0x2805, SVC_T, {{0, 5}}, {}, {{0, 5}, {REG_CPSR, F(0x60000000)}}},
        {"adds #1 wraps", 0x3001, SVC_T, {{0, 0xFFFFFFFF}}, {}, {{0, 0}, {REG_CPSR, F(0x60000000)}}},
        {"subs #1 borrows", 0x3801, SVC_T, {{0, 0}}, {}, {{0, 0xFFFFFFFF}, {REG_CPSR, F(0x80000000)}}},
    });
}

// adcs adds the incoming C: 1 + 1 + 1 = 3. sbcs with C clear computes 5 - 3 - 1 = 1 and sets C
// because nothing borrowed. negs of 0 gives 0 with Z and C. For muls the expected cycles follow
// the value in Rd, not Rm: 0x12345 expects 4, while 0xFFFFFFF0 (all ones above its low byte)
// expects 2.
TEST(ThumbArithmetic, AluOperations) {
    // Register-specified shifts take 2 cycles. Shifting 1 left by 32 gives 0 with C taken from bit
    // 0. Shifting right by 33 gives 0 and clears a C that was set. ror by 0 changes neither the
    // value nor C. cmn of 0xFFFFFFFF and 1 wraps to 0 and sets Z and C.
    run_cases({
        {"ands keeps C and V", 0x4008, F(0x30000000), {{0, 0xF0}, {1, 0x3C}}, {}, {{0, 0x30}, {REG_CPSR, F(0x30000000)}}},
        {"eors", 0x4048, SVC_T, {{0, 0xFF}, {1, 0xFF}}, {}, {{0, 0}, {REG_CPSR, F(0x40000000)}}},
        {"lsls by 32", 0x4088, SVC_T, {{0, 1}, {1, 32}}, {}, {{0, 0}, {REG_CPSR, F(0x60000000)}}, {}, 2},
        {"lsrs by 33", 0x40C8, F(0x20000000), {{0, 0x80000000}, {1, 33}}, {}, {{0, 0}, {REG_CPSR, F(0x40000000)}}, {}, 2},
        {"asrs by 31", 0x4108, SVC_T, {{0, 0x80000000}, {1, 31}}, {}, {{0, 0xFFFFFFFF}, {REG_CPSR, F(0x80000000)}}, {}, 2},
        {"rors by 4", 0x41C8, SVC_T, {{0, 0x10}, {1, 4}}, {}, {{0, 1}, {REG_CPSR, F(0)}}, {}, 2},
        {"rors by 0 keeps C", 0x41C8, F(0x20000000), {{0, 0x10}, {1, 0}}, {}, {{0, 0x10}, {REG_CPSR, F(0x20000000)}}, {}, 2},
        {"adcs", 0x4148, F(0x20000000), {{0, 1}, {1, 1}}, {}, {{0, 3}, {REG_CPSR, F(0)}}},
        {"sbcs", 0x4188, SVC_T, {{0, 5}, {1, 3}}, {}, {{0, 1}, {REG_CPSR, F(0x20000000)}}},
        {"tst", 0x4208, SVC_T, {{0, 1}, {1, 2}}, {}, {{0, 1}, {REG_CPSR, F(0x40000000)}}},
        {"negs", 0x4248, SVC_T, {{1, 1}}, {}, {{0, 0xFFFFFFFF}, {REG_CPSR, F(0x80000000)}}},
        {"negs zero", 0x4248, SVC_T, {{0, 7}, {1, 0}}, {}, {{0, 0}, {REG_CPSR, F(0x60000000)}}},
        {"cmp", 0x4288, SVC_T, {{0, 1}, {1, 2}}, {}, {{0, 1}, {REG_CPSR, F(0x80000000)}}},
        {"cmn", 0x42C8, SVC_T, {{0, 0xFFFFFFFF}, {1, 1}}, {}, {{0, 0xFFFFFFFF}, {REG_CPSR, F(0x60000000)}}},
        {"orrs", 0x4308, SVC_T, {{0, 0x80000000}, {1, 1}}, {}, {{0, 0x80000001}, {REG_CPSR, F(0x80000000)}}},
        {"bics", 0x4388, SVC_T, {{0, 0xFF}, {1, 0x0F}}, {}, {{0, 0xF0}, {REG_CPSR, F(0)}}},
        {"mvns", 0x43C8, SVC_T, {{1, 0}}, {}, {{0, 0xFFFFFFFF}, {REG_CPSR, F(0x80000000)}}},
        {"muls, cycles from Rd = 0x12345", 0x4348, SVC_T, {{0, 0x12345}, {1, 2}}, {}, {{0, 0x2468A}}, {}, 4},
        {"muls keeps C and V, cycles from Rd = 0xFFFFFFF0", 0x4348, F(0x30000000), {{0, 0xFFFFFFF0}, {1, 0x10000000}}, {}, {{0, 0}, {REG_CPSR, F(0x70000000)}}, {}, 2},
    });
}

TEST(ThumbHighRegisters, AddCmpMovAndBx) {
    // The PC reads as the instruction address plus 4, so add r0, pc gives CODE + 4 and add pc, r0
    // lands at CODE + 4 + 0x10. bx picks the state from bit 0 of the target. With bit 0 clear it
    // leaves Thumb: CPSR becomes 0xD3 (SVC_T without bit 5) and the target is aligned down to a
    // word, 0x302 to 0x300. mov pc only clears bit 0 and stays in Thumb. High-register add and mov
    // leave the flags as they were.
    run_cases({
        {"add r0, r8", 0x4440, F(0x30000000), {{0, 1}, {8, 2}}, {}, {{0, 3}, {REG_CPSR, F(0x30000000)}}},
        {"add r8, r0", 0x4480, SVC_T, {{0, 1}, {8, 2}}, {}, {{8, 3}}},
        {"cmp r8, r0", 0x4580, SVC_T, {{0, 5}, {8, 5}}, {}, {{REG_CPSR, F(0x60000000)}}},
        {"mov r8, r0", 0x4680, SVC_T, {{0, 7}}, {}, {{8, 7}}},
        {"low registers execute as well", 0x4608, SVC_T, {{1, 7}}, {}, {{0, 7}, {REG_CPSR, SVC_T}}},
        {"add r0, pc reads a + 4", 0x4478, SVC_T, {{0, 0}}, {}, {{0, CODE + 4}}},
        {"mov pc, r0 clears bit 0 and stays in Thumb", 0x4687, SVC_T, {{0, 0x201}}, {}, {{15, 0x200}, {REG_CPSR, SVC_T}}, {}, 3},
        {"add pc, r0", 0x4487, SVC_T, {{0, 0x10}}, {}, {{15, CODE + 4 + 0x10}}, {}, 3},
        {"bx to Thumb", 0x4700, SVC_T, {{0, 0x301}}, {}, {{15, 0x300}, {REG_CPSR, SVC_T}}, {}, 3},
        {"bx to ARM aligns to a word", 0x4700, SVC_T, {{0, 0x302}}, {}, {{15, 0x300}, {REG_CPSR, 0xD3}}, {}, 3},
        {"bx with H1 set acts as bx", 0x4780, SVC_T, {{0, 0x300}}, {}, {{15, 0x300}, {REG_CPSR, 0xD3}}, {}, 3},
        {"bx pc at a word address", 0x4778, SVC_T, {}, {}, {{15, CODE + 4}, {REG_CPSR, 0xD3}}, {}, 3},
    });
}

// At CODE + 2 the PC reads CODE + 6. Leaving Thumb aligns that down to the word CODE + 4, which is
// the half-word right after the bx, because CODE itself is word aligned.
TEST(ThumbHighRegisters, BxPcAtAHalfwordAddressContinuesAtAPlus2) {
    auto rig = make_rig();
    enter(*rig, SVC_T, CODE + 2);
    EXPECT_EQ(run_one(*rig, 0x4778, CODE + 2), 3u);
    EXPECT_EQ(rig->cpu.r[15], CODE + 4);
    EXPECT_EQ(cpu_cpsr(rig->cpu) & CPSR_T, 0u);
}

// The pc-relative ldr with imm 1 reads (CODE + 4) + 4 = CODE + 8. The sp-relative and add-to-sp
// forms scale their immediates by 4, so 0x9002 reaches 0x108 and 0xB004 adds 16. Adding to pc or
// sp leaves the flags as they were.
TEST(ThumbLoadStore, AccessRules) {
    // Stored little-endian: byte 0x100 holds 0x11 and byte 0x103 holds 0x44, which is what the
    // ldrb at 0x103 reads.
    const MemValue bytes = {0x100, 0x44332211};
    // Unaligned loads rotate. A word read from 0x102 is rotated right by 16 to 0x22114433. ldrh at
    // 0x101 rotates the half-word 0x2211 right by 8 to 0x11000022. ldsh at an odd address
    // sign-extends only the byte, so 0x80 at 0x101 becomes 0xFFFFFF80. Stores align down instead:
    // str to 0x103 writes the word at 0x100, and strb puts 0xAB in that word's top byte. Immediate
    // offsets scale by access size, so imm 1 means 4 bytes for str, 2 for strh and 1 for strb.
    run_cases({
        {"ldr pc-relative", 0x4801, SVC_T, {}, {{CODE + 8, 0xDEAD}}, {{0, 0xDEAD}}, {}, 3},
        {"str register offset aligns down", 0x5088, SVC_T, {{0, 0xCAFE}, {1, 0x100}, {2, 3}}, {}, {}, {{0x100, 0xCAFE}}, 2},
        {"strb register offset", 0x5488, SVC_T, {{0, 0x1AB}, {1, 0x100}, {2, 3}}, {}, {}, {{0x100, 0xAB000000}}, 2},
        {"ldr unaligned rotates", 0x5888, SVC_T, {{1, 0x100}, {2, 2}}, {bytes}, {{0, 0x22114433}}, {}, 3},
        {"ldrb", 0x5C88, SVC_T, {{1, 0x100}, {2, 3}}, {bytes}, {{0, 0x44}}, {}, 3},
        {"strh odd address aligns down", 0x5288, SVC_T, {{0, 0x5678}, {1, 0x101}, {2, 0}}, {}, {}, {{0x100, 0x5678}}, 2},
        {"ldsb", 0x5688, SVC_T, {{1, 0x100}, {2, 1}}, {{0x100, 0x8000}}, {{0, 0xFFFFFF80}}, {}, 3},
        {"ldrh odd address rotates", 0x5A88, SVC_T, {{1, 0x101}, {2, 0}}, {bytes}, {{0, 0x11000022}}, {}, 3},
        {"ldsh odd address loads the byte", 0x5E88, SVC_T, {{1, 0x101}, {2, 0}}, {{0x100, 0x8000}}, {{0, 0xFFFFFF80}}, {}, 3},
        {"ldsh even", 0x5E88, SVC_T, {{1, 0x100}, {2, 0}}, {{0x100, 0x8001}}, {{0, 0xFFFF8001}}, {}, 3},
        {"str immediate", 0x6048, SVC_T, {{0, 0x77}, {1, 0x100}}, {}, {}, {{0x104, 0x77}}, 2},
        {"ldr immediate unaligned", 0x6808, SVC_T, {{1, 0x102}}, {bytes}, {{0, 0x22114433}}, {}, 3},
        {"strb immediate", 0x7048, SVC_T, {{0, 0x99}, {1, 0x100}}, {}, {}, {{0x100, 0x9900}}, 2},
        {"ldrb immediate", 0x7848, SVC_T, {{1, 0x100}}, {bytes}, {{0, 0x22}}, {}, 3},
        {"strh immediate", 0x8048, SVC_T, {{0, 0xABCD}, {1, 0x100}}, {}, {}, {{0x100, 0xABCD0000}}, 2},
        {"ldrh immediate at an odd base", 0x8808, SVC_T, {{1, 0x101}}, {bytes}, {{0, 0x11000022}}, {}, 3},
        {"str sp-relative", 0x9002, SVC_T, {{0, 0x55}, {13, 0x100}}, {}, {}, {{0x108, 0x55}}, 2},
        {"ldr sp-relative", 0x9802, SVC_T, {{13, 0x100}}, {{0x108, 0x66}}, {{0, 0x66}}, {}, 3},
        {"add r0, pc, #8", 0xA002, SVC_T, {}, {}, {{0, CODE + 4 + 8}}},
        {"add r0, sp, #8", 0xA802, F(0x30000000), {{13, 0x100}}, {}, {{0, 0x108}, {REG_CPSR, F(0x30000000)}}},
        {"add sp, #16", 0xB004, SVC_T, {{13, 0x100}}, {}, {{13, 0x110}}},
        {"sub sp, #16", 0xB084, SVC_T, {{13, 0x100}}, {}, {{13, 0xF0}}},
    });
}

TEST(ThumbLoadStore, PushPopAndMultiple) {
    // Push pre-decrements and puts lower registers at lower addresses: {r0, lr} from 0x800 stores
    // r0 at 0x7F8 and lr at 0x7FC. Popping pc drops bit 0 and stays in Thumb. In stmia, a base
    // that is the lowest listed register stores its original value, while a later base stores the
    // written-back value. ldmia with the base in its list keeps the loaded value. An empty list
    // moves r15 alone (stored as a + 6, loaded as the new pc) and moves the base by 0x40. An
    // aborted ldmia changes neither loaded registers nor base.
    run_cases({
        {"push {r0, lr}", 0xB501, SVC_T, {{0, 1}, {14, 2}, {13, 0x800}}, {}, {{13, 0x7F8}}, {{0x7F8, 1}, {0x7FC, 2}}, 3},
        {"pop {r0, pc} stays in Thumb", 0xBD01, SVC_T, {{13, 0x7F8}}, {{0x7F8, 5}, {0x7FC, 0x04000001}}, {{0, 5}, {13, 0x800}, {15, 0x04000000}, {REG_CPSR, SVC_T}}, {}, 6},
        {"push {r0-r2}", 0xB407, SVC_T, {{0, 1}, {1, 2}, {2, 3}, {13, 0x110}}, {}, {{13, 0x104}}, {{0x104, 1}, {0x108, 2}, {0x10C, 3}}, 4},
        {"pop {r1, r2}", 0xBC06, SVC_T, {{13, 0x100}}, {{0x100, 7}, {0x104, 8}}, {{1, 7}, {2, 8}, {13, 0x108}}, {}, 4},
        {"stmia r0!, {r0, r1}: lowest base stores its value", 0xC003, SVC_T, {{0, 0x100}, {1, 9}}, {}, {{0, 0x108}}, {{0x100, 0x100}, {0x104, 9}}, 3},
        {"stmia r1!, {r0, r1}: later base stores the final value", 0xC103, SVC_T, {{0, 1}, {1, 0x100}}, {}, {{1, 0x108}}, {{0x100, 1}, {0x104, 0x108}}, 3},
        {"ldmia r0!, {r0, r1}: no write-back", 0xC803, SVC_T, {{0, 0x100}}, {{0x100, 7}, {0x104, 8}}, {{0, 7}, {1, 8}}, {}, 4},
        {"ldmia r0!, {r1, r2}", 0xC806, SVC_T, {{0, 0x100}}, {{0x100, 7}, {0x104, 8}}, {{0, 0x108}, {1, 7}, {2, 8}}, {}, 4},
        {"stmia r0!, {} stores a + 6", 0xC000, SVC_T, {{0, 0x100}}, {}, {{0, 0x140}}, {{0x100, CODE + 6}}, 2},
        {"ldmia r0!, {} loads pc", 0xC800, SVC_T, {{0, 0x100}}, {{0x100, 0x301}}, {{0, 0x140}, {15, 0x300}}, {}, 5},
        {"ldmia r0!, {r1} that aborts writes neither r1 nor r0", 0xC802, SVC_T, {{0, ADDR_FLASH_VIRTUAL}, {1, 0x11}}, {}, {{0, ADDR_FLASH_VIRTUAL}, {1, 0x11}, {15, CPU_VECTOR_DATA_ABORT}, {14, CODE + 8}, {REG_CPSR, 0xD7}}, {}, 5},
        {"ldmia r0!, {} that aborts keeps the base", 0xC800, SVC_T, {{0, ADDR_FLASH_VIRTUAL}}, {}, {{0, ADDR_FLASH_VIRTUAL}, {15, CPU_VECTOR_DATA_ABORT}}, {}, 5},
    });
}

// PUSH and POP with the stack in RAM and nothing watching move their words in
// one pass; with a debugger's watch attached the same instruction goes word
// by word through the bus. Both must leave the same registers, memory,
// cycles and count of stored bytes, for stacks that run off either end of
// RAM, unaligned stack pointers and the protected byte among the words.
TEST(ThumbLoadStore, PushPopOnePassMatchesWordByWord) {
    // The fixed seed replays the same 4000 cases on every run.
    std::mt19937 rng(0x5AC4);
    auto below = [&](uint32_t n) { return uint32_t(rng() % n); };
    // Both rigs persist across iterations. On each use the setup lambda rewrites r0 to r14, all of
    // RAM, the opcode and the protected index.
    auto fast = make_rig(), watched = make_rig();
    for (int i = 0; i < 4000; ++i) {
        // push/pop {list}, with lr or pc by bit 8
        const uint32_t op = 0xB400 | (below(2) << 11) | (below(2) << 8) | (rng() & 0xFF);
        uint32_t sp;
        // Half the cases put sp near an end of the address space. Case 0 spans RAM_SIZE - 0x20 to
        // RAM_SIZE + 0x27. Case 1 wraps, so below returning 8 gives 0xFFFFFFF8 and accesses cross
        // address 0. Any case may leave sp unaligned.
        switch (below(4)) {
        case 0: sp = RAM_SIZE - 0x20 + below(0x48); break;  // across the end of RAM
        case 1: sp = 0u - below(0x48); break;               // below address 0
        default: sp = below(RAM_SIZE); break;
        }
        // Half the cases put the protected byte at a random RAM index. The rest use
        // RAM_NO_PROTECTED_INDEX.
        const uint32_t protected_index = below(2) ? below(RAM_SIZE) : RAM_NO_PROTECTED_INDEX;
        uint32_t regs[15];
        for (uint32_t& r : regs) r = rng();
        uint8_t ram[RAM_SIZE];
        for (uint8_t& byte : ram) byte = uint8_t(rng());
        char what[80];
        // Attached to every failure below, so with the fixed seed a failing case can be found
        // again from op, sp and protected index.
        std::snprintf(what, sizeof what, "op %04X sp %08X protected %u", op, sp, protected_index);
        SCOPED_TRACE(what);

        expect_fast_path_matches_watched(*fast, *watched, [&](Rig& rig) {
            enter(rig, SVC_T);
            for (uint32_t r = 0; r < 15; ++r) rig.cpu.r[r] = regs[r];
            rig.cpu.r[13] = sp;
            std::memcpy(rig.bus.ram, ram, RAM_SIZE);
            poke16(rig, CODE, uint16_t(op));
            rig.bus.protected_index = protected_index;
        });
        // Stops at the first failing case instead of reporting up to 4000 of them.
        if (HasFailure()) return;
    }
}

TEST(ThumbBranches, BranchesExceptionsAndFaults) {
    run_cases({
        {"beq taken", 0xD00E, F(0x40000000), {}, {}, {{15, CODE + 4 + 0x1C}}, {}, 3},
        {"beq not taken costs nothing", 0xD00E, SVC_T, {}, {}, {}, {}, 1},
        {"bne backwards", 0xD1FC, SVC_T, {}, {}, {{15, CODE - 4}}, {}, 3},
        {"b", 0xE07E, SVC_T, {}, {}, {{15, CODE + 0x100}}, {}, 3},
        {"lone BL second half uses r14", 0xF810, SVC_T, {{14, 0x200}}, {}, {{15, 0x220}, {14, CODE + 3}}, {}, 3},
        {"swi", 0xDF05, 0x30, {}, {}, {{15, 0x08}, {14, CODE + 2}, {REG_CPSR, 0x93}, {REG_SPSR, 0x30}}, {}, 3},
        {"0xDE00 is undefined", 0xDE00, SVC_T, {}, {}, {{15, 0x04}, {14, CODE + 2}, {REG_CPSR, 0xDB}, {REG_SPSR, SVC_T}}, {}, 4},
        {"0xE800 faults", 0xE800, SVC_T, {}, {}, {}, {}, 1, true},
        {"0xB100 faults", 0xB100, SVC_T, {}, {}, {}, {}, 1, true},
        {"0xB600 faults", 0xB600, SVC_T, {}, {}, {}, {}, 1, true},
        {"0xBE00 faults", 0xBE00, SVC_T, {}, {}, {}, {}, 1, true},
    });
}

// The first half, 0xF000, costs 1 cycle and leaves CODE + 4 in r14. The second half adds its 0x20
// to that, branching to CODE + 0x24, and sets r14 to the return address CODE + 4 with bit 0 set.
TEST(ThumbBranches, BranchWithLinkPair) {
    auto rig = make_rig();
    enter(*rig, SVC_T);
    poke16(*rig, CODE, 0xF000);
    poke16(*rig, CODE + 2, 0xF810);
    EXPECT_EQ(cpu_step(rig->cpu), 1u);
    EXPECT_EQ(rig->cpu.r[14], CODE + 4);
    EXPECT_EQ(cpu_step(rig->cpu), 3u);
    EXPECT_EQ(rig->cpu.r[15], CODE + 0x24);
    EXPECT_EQ(rig->cpu.r[14], (CODE + 4) | 1);
}

TEST(ThumbBranches, TakenBranchIntoTheRomAddsTwo) {
    auto rig = make_rig();
    enter(*rig, SVC_T, ADDR_ROM);
    // Little-endian, these bytes form 0xD006: an offset of 6 half-words from ADDR_ROM + 4, ending
    // at ADDR_ROM + 0x10.
    rig->bus.rom[0] = 0x06;  // beq .+0x10
    rig->bus.rom[1] = 0xD0;
    // Sets Z so the beq is taken.
    rig->cpu.flags |= cpu_flags_nzcv(0, 1, 0, 0);
    EXPECT_EQ(cpu_step(rig->cpu), 1u + 2u);  // fetch16 from the ROM costs 1
    EXPECT_EQ(rig->cpu.r[15], ADDR_ROM + 0x10);
}

TEST(ThumbAborts, PopRestoresSpAndKeepsLoadedRegisters) {
    auto rig = make_rig();
    // Map virtual bank 0 only: 0x02001FFC reads, 0x02002000 aborts.
    rig->flash.F_BANK_FLG = 1;
    rig->flash.F_BANK_VAL[0] = 0;
    rig->flash.data[0x1FFC] = 0x42;
    enter(*rig, SVC_T);
    rig->cpu.r[13] = 0x02001FFC;
    // The first word comes from mapped bank 0 and gives r0 the byte 0x42. The second word falls at
    // 0x02002000 and aborts.
    run_one(*rig, 0xBC03);  // pop {r0, r1}
    EXPECT_EQ(rig->cpu.r[0], 0x42u);
    EXPECT_EQ(rig->cpu.r[1], 0u);
    EXPECT_EQ(cpu_cpsr(rig->cpu) & CPSR_MODE, CPU_MODE_ABORT);
    EXPECT_EQ(rig->cpu.r[15], CPU_VECTOR_DATA_ABORT);
    EXPECT_EQ(rig->cpu.r[14], CODE + 8);
    // The CPU is now in abort mode, so the supervisor sp is read from its banked slot. It must
    // hold the value from before the pop, not the incremented one.
    EXPECT_EQ(rig->cpu.banked_r13[CPU_SLOT_SUPERVISOR], 0x02001FFCu);
}

TEST(ThumbAborts, LoadThatAbortsLeavesTheDestination) {
    auto rig = make_rig();
    enter(*rig, SVC_T);
    rig->cpu.r[0] = 0x1234;
    rig->cpu.r[1] = 0x02000000;
    // The read at 0x02000000 is expected to abort without writing r0.
    run_one(*rig, 0x6808);  // ldr r0, [r1, #0]
    EXPECT_EQ(rig->cpu.r[0], 0x1234u);
    EXPECT_EQ(rig->cpu.r[15], CPU_VECTOR_DATA_ABORT);
    EXPECT_EQ(rig->cpu.spsr[CPU_SLOT_ABORT], SVC_T);
    EXPECT_EQ(cpu_cpsr(rig->cpu), 0xD7u);
}

}  // namespace
// clang-format on
