// ARM instruction set: one table of single-instruction cases per class, plus
// the mode-dependent forms that need more set-up than a table row.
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

// Writes one instruction word at CODE and executes exactly that instruction; the value returned is
// what cpu_step reports, which the tests compare with expected cycle counts (3 for movs pc, lr to
// a RAM target).
uint32_t run_one(Rig& rig, uint32_t op) {
    poke32(rig, CODE, op);
    return cpu_step(rig.cpu);
}

constexpr uint32_t SVC = 0xD3;

// One table row: the instruction and its starting CPSR, registers and memory words, then the
// registers and memory expected afterwards. Every field after op has a default, so a short row
// such as {"name", op} is valid; REG_CPSR and REG_SPSR entries in the register lists address the
// status registers.
struct ArmCase {
    const char* text;
    uint32_t op;
    uint32_t cpsr = SVC;
    std::vector<RegValue> in = {};
    std::vector<MemValue> mem_in = {};
    std::vector<RegValue> out = {};  // r15 is checked as CODE + 4 unless listed
    std::vector<MemValue> mem_out = {};
    // Defaults to 1, the cost of a plain data-processing step with no memory access and no refill.
    uint32_t cycles = 1;
    // Whether the step must leave cpu.faulted set.
    bool faulted = false;
};

// Hands each row to the rig's run_table_case in table order.
void run_cases(const std::vector<ArmCase>& cases) {
    for (const ArmCase& c : cases) run_table_case(c);
}

// Flags follow the ARM layout N = bit 31, Z = 30, C = 29, V = 28 above the 0xD3 mode byte. adds
// 0x7FFFFFFF + 1 = 0x80000000 sets N and V, giving 0x900000D3; adds 0xFFFFFFFF + 1 wraps to 0 with
// a carry, giving Z and C, 0x600000D3. For subtraction C means no borrow, so 5 - 3 sets C
// (0x200000D3) while 3 - 5 clears it and sets N.
TEST(ArmDataProcessing, ArithmeticFlags) {
    run_cases({
        {"movs r0, #0", 0xE3B00000, SVC, {{0, 5}}, {}, {{0, 0}, {REG_CPSR, 0x400000D3}}},
        {"adds overflow", 0xE0910002, SVC, {{1, 0x7FFFFFFF}, {2, 1}}, {}, {{0, 0x80000000}, {REG_CPSR, 0x900000D3}}},
        {"adds carry", 0xE0910002, SVC, {{1, 0xFFFFFFFF}, {2, 1}}, {}, {{0, 0}, {REG_CPSR, 0x600000D3}}},
        {"subs no borrow", 0xE0510002, SVC, {{1, 5}, {2, 3}}, {}, {{0, 2}, {REG_CPSR, 0x200000D3}}},
        {"subs borrow", 0xE0510002, SVC, {{1, 3}, {2, 5}}, {}, {{0, 0xFFFFFFFE}, {REG_CPSR, 0x800000D3}}},
        {"subs overflow", 0xE0510002, SVC, {{1, 0x80000000}, {2, 1}}, {}, {{0, 0x7FFFFFFF}, {REG_CPSR, 0x300000D3}}},
        {"adcs with carry", 0xE0B10002, 0x200000D3, {{1, 1}, {2, 2}}, {}, {{0, 4}, {REG_CPSR, 0xD3}}},
        {"sbcs with borrow", 0xE0D10002, SVC, {{1, 5}, {2, 3}}, {}, {{0, 1}, {REG_CPSR, 0x200000D3}}},
        {"rscs", 0xE0F10002, 0x200000D3, {{1, 3}, {2, 5}}, {}, {{0, 2}, {REG_CPSR, 0x200000D3}}},
        {"rsbs", 0xE0710002, SVC, {{1, 5}, {2, 3}}, {}, {{0, 0xFFFFFFFE}, {REG_CPSR, 0x800000D3}}},
        {"cmp writes nothing", 0xE1510002, SVC, {{0, 7}, {1, 1}, {2, 2}}, {}, {{0, 7}, {REG_CPSR, 0x800000D3}}},
        {"cmn", 0xE1710002, SVC, {{1, 0xFFFFFFFF}, {2, 1}}, {}, {{REG_CPSR, 0x600000D3}}},
        {"add without S keeps flags", 0xE0810002, 0xF00000D3, {{1, 1}, {2, 2}}, {}, {{0, 3}, {REG_CPSR, 0xF00000D3}}},
    });
}

// Logical operations set N and Z from the result and C from the shifter's carry-out, keeping V:
// lsls #1 of 0x80000000 gives 0 with C and Z, and the starting V survives, so 0x100000D3 becomes
// 0x700000D3. An immediate shift field of 0 means a shift by 32 for lsr and asr and rrx for ror. A
// rotated immediate sets C from bit 31 of the value (0x02 rotated by 2 is 0x80000000, so C = 1);
// an unrotated one keeps C.
TEST(ArmDataProcessing, LogicalFlagsComeFromTheShifter) {
    run_cases({
        {"ands", 0xE0110002, 0x300000D3, {{1, 0xFF00}, {2, 0x0FF0}}, {}, {{0, 0x0F00}, {REG_CPSR, 0x300000D3}}},
        {"eors", 0xE0310002, SVC, {{1, 0xFF}, {2, 0xFF}}, {}, {{0, 0}, {REG_CPSR, 0x400000D3}}},
        {"orrs", 0xE1910002, SVC, {{1, 0x80000000}, {2, 1}}, {}, {{0, 0x80000001}, {REG_CPSR, 0x800000D3}}},
        {"bics", 0xE1D10002, SVC, {{1, 0xFF}, {2, 0x0F}}, {}, {{0, 0xF0}, {REG_CPSR, 0xD3}}},
        {"mvns", 0xE1F00001, SVC, {{1, 0}}, {}, {{0, 0xFFFFFFFF}, {REG_CPSR, 0x800000D3}}},
        {"tst", 0xE1110002, SVC, {{0, 7}, {1, 0xF0}, {2, 0x0F}}, {}, {{0, 7}, {REG_CPSR, 0x400000D3}}},
        {"teq", 0xE1310002, SVC, {{1, 5}, {2, 5}}, {}, {{REG_CPSR, 0x400000D3}}},
        {"lsls #1 keeps V", 0xE1B00081, 0x100000D3, {{1, 0x80000000}}, {}, {{0, 0}, {REG_CPSR, 0x700000D3}}},
        {"lsrs #32 (encoded #0)", 0xE1B00021, SVC, {{1, 0x80000001}}, {}, {{0, 0}, {REG_CPSR, 0x600000D3}}},
        {"asrs #32 (encoded #0)", 0xE1B00041, SVC, {{1, 0x80000000}}, {}, {{0, 0xFFFFFFFF}, {REG_CPSR, 0xA00000D3}}},
        {"rrxs", 0xE1B00061, 0x200000D3, {{1, 3}}, {}, {{0, 0x80000001}, {REG_CPSR, 0xA00000D3}}},
        {"rors #4", 0xE1B00261, SVC, {{1, 0xF}}, {}, {{0, 0xF0000000}, {REG_CPSR, 0xA00000D3}}},
        {"movs rotated immediate sets C", 0xE3B00102, SVC, {}, {}, {{0, 0x80000000}, {REG_CPSR, 0xA00000D3}}},
        {"movs unrotated immediate keeps C", 0xE3B00001, 0x200000D3, {}, {}, {{0, 1}, {REG_CPSR, 0x200000D3}}},
    });
}

// A register-specified shift costs one extra cycle, so every row expects 2. Amounts of 32 and more
// follow the ARM rules: lsl 32 gives 0 with C from bit 0, lsl 33 gives 0 with C clear, a ror by a
// multiple of 32 keeps the value and sets C from bit 31, and ror 36 acts as ror 4, turning 0x10
// into 1 with C clear. Only bits 7-0 of Rs count, so 0x100 shifts by 0 and keeps C.
TEST(ArmDataProcessing, RegisterShiftAmountsTakeACycle) {
    run_cases({
        {"lsl 32", 0xE1B00211, SVC, {{1, 1}, {2, 32}}, {}, {{0, 0}, {REG_CPSR, 0x600000D3}}, {}, 2},
        {"lsl 33", 0xE1B00211, 0x200000D3, {{1, 0xFFFFFFFF}, {2, 33}}, {}, {{0, 0}, {REG_CPSR, 0x400000D3}}, {}, 2},
        {"lsr 32", 0xE1B00231, SVC, {{1, 0x80000000}, {2, 32}}, {}, {{0, 0}, {REG_CPSR, 0x600000D3}}, {}, 2},
        {"lsr 33", 0xE1B00231, 0x200000D3, {{1, 0x80000000}, {2, 33}}, {}, {{0, 0}, {REG_CPSR, 0x400000D3}}, {}, 2},
        {"asr 40", 0xE1B00251, SVC, {{1, 0x80000000}, {2, 40}}, {}, {{0, 0xFFFFFFFF}, {REG_CPSR, 0xA00000D3}}, {}, 2},
        {"ror 32", 0xE1B00271, SVC, {{1, 0x80000001}, {2, 32}}, {}, {{0, 0x80000001}, {REG_CPSR, 0xA00000D3}}, {}, 2},
        {"ror 64", 0xE1B00271, SVC, {{1, 0x80000001}, {2, 64}}, {}, {{0, 0x80000001}, {REG_CPSR, 0xA00000D3}}, {}, 2},
        {"ror 36", 0xE1B00271, SVC, {{1, 0x10}, {2, 36}}, {}, {{0, 1}, {REG_CPSR, 0xD3}}, {}, 2},
        {"lsl 0 keeps C", 0xE1B00211, 0x200000D3, {{1, 5}, {2, 0}}, {}, {{0, 5}, {REG_CPSR, 0x200000D3}}, {}, 2},
        {"only the low byte of Rs counts", 0xE1B00211, SVC, {{1, 0}, {2, 0x100}}, {}, {{0, 0}, {REG_CPSR, 0x400000D3}}, {}, 2},
    });
}

// The pc reads as the instruction address plus 8, plus 12 when a register-specified shift or a
// store of pc is involved, and plus 4 in the forms whose row says so. A pc write costs a refill: 3
// cycles in RAM, and 1 + 2 + 2 = 5 in ROM at 2 cycles per access. The REG_SPSR rows check which
// saved status a mode reaches, slot 5 for System and for the undefined mode number 0x15.
TEST(ArmDataProcessing, ProgramCounterOperands) {
    run_cases({
        {"add r0, pc, #0 reads a + 8", 0xE28F0000, SVC, {}, {}, {{0, CODE + 8}}},
        {"add r0, pc, r1, lsl r2 reads a + 12", 0xE08F0211, SVC, {{1, 0}, {2, 0}}, {}, {{0, CODE + 12}}, {}, 2},
        {"add r0, r1, pc, lsl r2 reads a + 12", 0xE081021F, SVC, {{1, 0}, {2, 0}}, {}, {{0, CODE + 12}}, {}, 2},
        {"mov pc, r0 is not aligned", 0xE1A0F000, SVC, {{0, 0x203}}, {}, {{15, 0x203}}, {}, 3},
        {"mov pc into the ROM refills at 2 per access", 0xE1A0F000, SVC, {{0, 0x04000100}}, {}, {{15, 0x04000100}}, {}, 5},
        {"cmp with Rd = 15 in User mode sets the flags", 0xE151F002, 0x10, {{1, 2}, {2, 2}}, {}, {{REG_CPSR, 0x60000010}}},
        {"cmp with Rd = 15 in a privileged mode copies the SPSR", 0xE151F002, SVC, {{1, 2}, {2, 2}, {REG_SPSR, 0x20000010}}, {}, {{REG_CPSR, 0x20000010}}},
        {"subs pc, lr, #4 in an undefined mode number copies slot 5's SPSR", 0xE25EF004, 0x15, {{14, 0x204}, {REG_SPSR, 0x20000010}}, {}, {{15, 0x200}, {REG_CPSR, 0x20000010}}, {}, 3},
        {"register shift amount from pc reads a + 8", 0xE0810F12, SVC, {{1, 0}, {2, 1}}, {}, {{0, 1u << ((CODE + 8) & 0xFF)}}, {}, 2},
        {"ldr register offset pc reads a + 8", 0xE791000F, SVC, {{1, 0x100 - (CODE + 8)}}, {{0x100, 0x77}}, {{0, 0x77}}, {}, 3},
        {"ldr post-indexed from pc is not written back", 0xE49F0004, SVC, {}, {{CODE + 8, 0x1234}}, {{0, 0x1234}}, {}, 3},
        {"ldrh register offset pc reads a + 4", 0xE19100BF, SVC, {{1, 0x100 - (CODE + 4)}}, {{0x100, 0xBBBBAAAA}}, {{0, 0xAAAA}}, {}, 3},
        {"strh pc stores a + 12", 0xE1C0F0B0, SVC, {{0, 0x100}}, {}, {}, {{0x100, CODE + 12}}, 2},
        {"mul operand pc reads a + 4", 0xE000019F, SVC, {{1, 1}}, {}, {{0, CODE + 4}}, {}, 2},
        {"swp stores pc as a + 4", 0xE101009F, SVC, {{1, 0x100}}, {{0x100, 0x11}}, {{0, 0x11}}, {{0x100, CODE + 4}}, 4},
        {"swp base pc reads a + 8", 0xE10F0091, SVC, {{1, 0x66}}, {{CODE + 8, 0x55}}, {{0, 0x55}}, {{CODE + 8, 0x66}}, 4},
        {"ldm base pc reads a + 4", 0xE89F0001, SVC, {}, {{CODE + 4, 0x99}}, {{0, 0x99}}, {}, 3},
        {"mrs spsr in System mode reads slot 5", 0xE14F0000, 0x1F, {{REG_SPSR, 0xABCD0010}}, {}, {{0, 0xABCD0010}}},
    });
}

// movs pc, lr in IRQ mode copies SPSR_irq into the CPSR; the change to User mode saves the live
// r14 into IRQ's bank and makes r13 read the User copy 0x1234. The cost of 3 is the step plus a
// two-access refill in RAM.
TEST(ArmDataProcessing, MovsPcRestoresTheSpsrInPrivilegedModes) {
    auto rig = make_rig();
    Cpu& cpu = rig->cpu;
    enter(*rig, 0xD3);
    cpu.banked_r13[CPU_SLOT_USER] = 0x1234;
    switch_mode(cpu, CPU_MODE_IRQ);
    cpu.r[14] = 0x200;
    cpu.spsr[CPU_SLOT_IRQ] = 0x20000010;
    EXPECT_EQ(run_one(*rig, 0xE1B0F00E), 3u);  // movs pc, lr
    EXPECT_EQ(cpu_cpsr(cpu), 0x20000010u);
    EXPECT_EQ(cpu.r[15], 0x200u);
    EXPECT_EQ(cpu.r[13], 0x1234u);
    EXPECT_EQ(cpu.banked_r14[CPU_SLOT_IRQ], 0x200u);
}

// User and System have no SPSR, so movs pc there sets flags from the result instead of restoring
// status: 0x80000200 is negative, giving N with the mode unchanged. The target is unmapped, so the
// refill costs 2 cycles per access, 1 + 4.
TEST(ArmDataProcessing, MovsPcInUserOrSystemModeSetsFlags) {
    for (uint32_t mode : {CPU_MODE_USER, CPU_MODE_SYSTEM}) {
        auto rig = make_rig();
        enter(*rig, mode);
        rig->cpu.r[14] = 0x80000200;
        EXPECT_EQ(run_one(*rig, 0xE1B0F00E), 1u + 4u);  // unmapped target: 2 per access
        EXPECT_EQ(cpu_cpsr(rig->cpu), 0x80000000u | mode);
        EXPECT_EQ(rig->cpu.r[15], 0x80000200u);
    }
}

// Multiplies take one extra cycle per significant byte of Rs; for mul, mla and the signed long
// forms a top run of all-ones bytes also stops the count. So 0xFFFFFF80 adds 1, 0x12345 adds 3 and
// 0x12345678 adds 4; mla adds one more and the long forms one more again, which is why umull by
// 0xFFFFFFFF takes 1 + 4 + 1 = 6 while smull by -1 takes 3. With S only N and Z change; C and V
// are kept.
TEST(ArmMultiply, ResultsFlagsAndCycles) {
    run_cases({
        {"muls, Rs = 0xFFFFFF80 adds 1", 0xE0100291, 0x300000D3, {{1, 3}, {2, 0xFFFFFF80}}, {}, {{0, 0xFFFFFE80}, {REG_CPSR, 0xB00000D3}}, {}, 2},
        {"muls, Rs = 0x00012345 adds 3", 0xE0100291, SVC, {{1, 2}, {2, 0x12345}}, {}, {{0, 0x2468A}, {REG_CPSR, 0xD3}}, {}, 4},
        {"muls zero", 0xE0100291, SVC, {{1, 2}, {2, 0}}, {}, {{0, 0}, {REG_CPSR, 0x400000D3}}, {}, 2},
        {"muls, Rs = 0x12345678 adds 4", 0xE0100291, SVC, {{1, 1}, {2, 0x12345678}}, {}, {{0, 0x12345678}}, {}, 5},
        {"mla adds one more", 0xE0203291, SVC, {{1, 2}, {2, 0x10000}, {3, 5}}, {}, {{0, 0x20005}}, {}, 5},
        {"umull", 0xE0810392, SVC, {{2, 0xFFFFFFFF}, {3, 0xFFFFFFFF}}, {}, {{0, 1}, {1, 0xFFFFFFFE}}, {}, 6},
        {"smull, -1 x -1", 0xE0C10392, SVC, {{2, 0xFFFFFFFF}, {3, 0xFFFFFFFF}}, {}, {{0, 1}, {1, 0}}, {}, 3},
        {"umlals keeps C and V", 0xE0B10392, 0x300000D3, {{0, 0xFFFFFFFF}, {1, 0}, {2, 1}, {3, 1}}, {}, {{0, 0}, {1, 1}, {REG_CPSR, 0x300000D3}}, {}, 4},
        {"umlals zero", 0xE0B10392, SVC, {{0, 0}, {1, 0}, {2, 0}, {3, 5}}, {}, {{REG_CPSR, 0x400000D3}}, {}, 4},
        {"smlal", 0xE0E10392, SVC, {{0, 0}, {1, 0}, {2, 0xFFFFFFFE}, {3, 3}}, {}, {{0, 0xFFFFFFFA}, {1, 0xFFFFFFFF}}, {}, 4},
        {"umull with RdLo = RdHi keeps the high word", 0xE0800392, SVC, {{2, 0x10000}, {3, 0x10000}}, {}, {{0, 1}}, {}, 5},
        {"umull, Rs = 0xFFFFFF00 counts as 4 bytes unsigned", 0xE0810392, SVC, {{2, 1}, {3, 0xFFFFFF00}}, {}, {{0, 0xFFFFFF00}, {1, 0}}, {}, 6},
        {"smull, Rs = 0xFFFFFF00 counts as 1 byte signed", 0xE0C10392, SVC, {{2, 1}, {3, 0xFFFFFF00}}, {}, {{0, 0xFFFFFF00}, {1, 0xFFFFFFFF}}, {}, 3},
    });
}

// swp takes 4 cycles. An unaligned address rotates the loaded word as ldr does (0x44332211 read at
// 0x101 becomes 0x11443322) while the store goes to the aligned word; swpb swaps only the
// addressed byte, returning 0x22 and storing 0xDD in its place.
TEST(ArmSwap, WordAndByte) {
    run_cases({
        {"swp", 0xE1020091, SVC, {{1, 0xAABBCCDD}, {2, 0x100}}, {{0x100, 0x44332211}}, {{0, 0x44332211}}, {{0x100, 0xAABBCCDD}}, 4},
        {"swp unaligned rotates the load", 0xE1020091, SVC, {{1, 0xAABBCCDD}, {2, 0x101}}, {{0x100, 0x44332211}}, {{0, 0x11443322}}, {{0x100, 0xAABBCCDD}}, 4},
        {"swpb", 0xE1420091, SVC, {{1, 0xAABBCCDD}, {2, 0x101}}, {{0x100, 0x44332211}}, {{0, 0x22}}, {{0x100, 0x4433DD11}}, 4},
    });
}

// At an odd address ldrh rotates the aligned halfword right by 8 (0x2211 at 0x101 becomes
// 0x11000022), and ldrsh loads and sign-extends the single byte. Stores align the address down.
// Loads cost 3 and stores 2; a load into pc adds the two-access refill, 5. When base and
// destination are the same register, the written-back address is what remains.
TEST(ArmHalfwordTransfer, LoadsStoresAndAddressing) {
    run_cases({
        {"ldrh odd address rotates", 0xE1D100B0, SVC, {{1, 0x101}}, {{0x100, 0x00002211}}, {{0, 0x11000022}}, {}, 3},
        {"ldrsh odd address loads the byte", 0xE1D100F0, SVC, {{1, 0x101}}, {{0x100, 0x00008000}}, {{0, 0xFFFFFF80}}, {}, 3},
        {"ldrsh even", 0xE1D100F0, SVC, {{1, 0x100}}, {{0x100, 0x00008001}}, {{0, 0xFFFF8001}}, {}, 3},
        {"ldrsb", 0xE1D100D0, SVC, {{1, 0x102}}, {{0x100, 0x00800000}}, {{0, 0xFFFFFF80}}, {}, 3},
        {"strh odd address aligns down", 0xE1C100B0, SVC, {{0, 0x12345678}, {1, 0x103}}, {}, {}, {{0x100, 0x56780000}}, 2},
        {"ldrh pre-indexed write-back", 0xE1F100B2, SVC, {{1, 0x100}}, {{0x100, 0xBBBBAAAA}}, {{0, 0xBBBB}, {1, 0x102}}, {}, 3},
        {"ldrh post-indexed", 0xE05100B2, SVC, {{1, 0x102}}, {{0x100, 0xBBBBAAAA}}, {{0, 0xBBBB}, {1, 0x100}}, {}, 3},
        {"ldrh register offset", 0xE19100B2, SVC, {{1, 0x100}, {2, 2}}, {{0x100, 0xBBBBAAAA}}, {{0, 0xBBBB}, {1, 0x100}}, {}, 3},
        {"strh negative register offset", 0xE10100B2, SVC, {{0, 0x1234}, {1, 0x104}, {2, 2}}, {}, {{1, 0x104}}, {{0x100, 0x12340000}}, 2},
        {"store with bits 6-5 = 10 stores a halfword", 0xE1C100D0, SVC, {{0, 0xFFFF5678}, {1, 0x100}}, {}, {}, {{0x100, 0x00005678}}, 2},
        {"ldrh base = destination: write-back wins", 0xE1F110B2, SVC, {{1, 0x100}}, {{0x100, 0xBBBBAAAA}}, {{1, 0x102}}, {}, 3},
        {"ldrh into pc", 0xE1D1F0B0, SVC, {{1, 0x100}}, {{0x100, 0x00000200}}, {{15, 0x200}}, {}, 5},
    });
}

// An unaligned ldr rotates the aligned word right by 8 times the low two address bits. A loaded pc
// keeps bit 0 while the CPU stays in ARM state. str pc stores the instruction address plus 12, and
// strb stores only the low byte of Rd in the addressed lane, here 0xAB in byte 3 of the word,
// giving 0xAB000000.
TEST(ArmSingleTransfer, LoadsStoresAndAddressing) {
    run_cases({
        {"ldr unaligned rotates", 0xE5910000, SVC, {{1, 0x101}}, {{0x100, 0x44332211}}, {{0, 0x11443322}}, {}, 3},
        {"ldrb", 0xE5D10001, SVC, {{1, 0x100}}, {{0x100, 0x44332211}}, {{0, 0x22}}, {}, 3},
        {"str pc stores a + 12", 0xE580F000, SVC, {{0, 0x100}}, {}, {}, {{0x100, CODE + 12}}, 2},
        {"strb", 0xE5C01003, SVC, {{0, 0x100}, {1, 0x1AB}}, {}, {}, {{0x100, 0xAB000000}}, 2},
        {"str unaligned aligns down", 0xE5810000, SVC, {{0, 0xCAFEF00D}, {1, 0x103}}, {}, {}, {{0x100, 0xCAFEF00D}}, 2},
        {"ldr base = destination: write-back wins", 0xE5B00004, SVC, {{0, 0x100}}, {{0x104, 0x5555}}, {{0, 0x104}}, {}, 3},
        {"ldr post-indexed scaled register", 0xE6910102, SVC, {{1, 0x100}, {2, 1}}, {{0x100, 0x77}}, {{0, 0x77}, {1, 0x104}}, {}, 3},
        {"ldr pc keeps bit 0, stays in ARM", 0xE591F000, SVC, {{1, 0x100}}, {{0x100, 0x201}}, {{15, 0x201}, {REG_CPSR, SVC}}, {}, 5},
        {"str pre-indexed write-back", 0xE5210004, SVC, {{0, 0xCAFE}, {1, 0x104}}, {}, {{1, 0x100}}, {{0x100, 0xCAFE}}, 2},
        {"ldr pc-relative reads a + 8", 0xE51F0004, SVC, {}, {{CODE + 4, 0x12345678}}, {{0, 0x12345678}}, {}, 3},
    });
}

// An ldm that loads its own base keeps the loaded value over the write-back; an stm with
// write-back stores the old base when the base is the lowest listed register and the final base
// otherwise. An empty list transfers pc alone and moves the base by 64 bytes, as sixteen registers
// would. Each word address is aligned down. An stm of n words costs 1 + n and an ldm 2 + n, plus 2
// for the refill when pc is loaded: {r1, pc} costs 2 + 2 + 2 = 6.
TEST(ArmBlockTransfer, AddressingModesAndBaseRules) {
    run_cases({
        {"ldmia r0!, {r0, r1}: the loaded base stays", 0xE8B00003, SVC, {{0, 0x100}}, {{0x100, 0xAAAA}, {0x104, 0xBBBB}}, {{0, 0xAAAA}, {1, 0xBBBB}}, {}, 4},
        {"stmia r0!, {r0, r1}: lowest base stores its old value", 0xE8A00003, SVC, {{0, 0x100}, {1, 0x77}}, {}, {{0, 0x108}}, {{0x100, 0x100}, {0x104, 0x77}}, 3},
        {"stmia r1!, {r0-r2}: later base stores the final value", 0xE8A10007, SVC, {{0, 1}, {1, 0x100}, {2, 3}}, {}, {{1, 0x10C}}, {{0x100, 1}, {0x104, 0x10C}, {0x108, 3}}, 4},
        {"stmdb r0!", 0xE9200006, SVC, {{0, 0x108}, {1, 1}, {2, 2}}, {}, {{0, 0x100}}, {{0x100, 1}, {0x104, 2}}, 3},
        {"ldmib", 0xE9900006, SVC, {{0, 0xFC}}, {{0x100, 1}, {0x104, 2}}, {{0, 0xFC}, {1, 1}, {2, 2}}, {}, 4},
        {"ldmda", 0xE8100006, SVC, {{0, 0x104}}, {{0x100, 1}, {0x104, 2}}, {{1, 1}, {2, 2}}, {}, 4},
        {"stmda r0!", 0xE8200006, SVC, {{0, 0x104}, {1, 1}, {2, 2}}, {}, {{0, 0xFC}}, {{0x100, 1}, {0x104, 2}}, 3},
        {"ldmia r0!, {} loads pc and moves 64", 0xE8B00000, SVC, {{0, 0x100}}, {{0x100, 0x200}}, {{0, 0x140}, {15, 0x200}}, {}, 5},
        {"stmdb r0!, {} stores a + 12 at base - 64", 0xE9200000, SVC, {{0, 0x140}}, {}, {{0, 0x100}}, {{0x100, CODE + 12}}, 2},
        {"unaligned base aligns each word", 0xE8900002, SVC, {{0, 0x102}}, {{0x100, 9}}, {{1, 9}}, {}, 3},
        {"stmia {pc} stores a + 12", 0xE8808000, SVC, {{0, 0x100}}, {}, {}, {{0x100, CODE + 12}}, 2},
        {"ldmia with pc", 0xE8908002, SVC, {{0, 0x100}}, {{0x100, 5}, {0x104, 0x300}}, {{1, 5}, {15, 0x300}}, {}, 6},
    });
}

// With S set and no pc in the list, the transfer uses the User-mode registers: from IRQ mode stm
// stores the User r13 and r14 banks, not the live 0x1313 and 0x1414. In FIQ mode ldm also loads r8
// into r8_r12_other and r13 into the User bank, leaving the live FIQ registers as they were.
TEST(ArmBlockTransfer, UserBankWithSBit) {
    auto rig = make_rig();
    Cpu& cpu = rig->cpu;
    enter(*rig, 0xD2);  // IRQ mode
    cpu.r[13] = 0x1313;
    cpu.r[14] = 0x1414;
    cpu.banked_r13[CPU_SLOT_USER] = 0xAAAA;
    cpu.banked_r14[CPU_SLOT_USER] = 0xBBBB;
    cpu.r[0] = 0x100;
    EXPECT_EQ(run_one(*rig, 0xE8C06000), 3u);  // stmia r0, {r13, r14}^
    EXPECT_EQ(peek32(*rig, 0x100), 0xAAAAu);
    EXPECT_EQ(peek32(*rig, 0x104), 0xBBBBu);

    // In FIQ mode r8-r12 come from the other copy as well.
    enter(*rig, 0xD1);
    cpu.r[0] = 0x100;
    cpu.r[8] = 0x88;
    cpu.r[13] = 0x1313;
    EXPECT_EQ(run_one(*rig, 0xE8D02100), 4u);  // ldmia r0, {r8, r13}^
    EXPECT_EQ(cpu.r[8], 0x88u);
    EXPECT_EQ(cpu.r[13], 0x1313u);
    EXPECT_EQ(cpu.r8_r12_other[0], 0xAAAAu);
    EXPECT_EQ(cpu.banked_r13[CPU_SLOT_USER], 0xBBBBu);
}

// With pc in the list and S set, ldm restores SPSR_irq into the CPSR after the write-back, so r0
// ends at 0x108 and the new mode is User with Thumb and Z set. The loaded pc 0x301 is kept as
// loaded, r13 then reads the User bank, and IRQ's bank holds the r14 that was live before.
TEST(ArmBlockTransfer, LdmWithPcAndSRestoresTheSpsr) {
    auto rig = make_rig();
    Cpu& cpu = rig->cpu;
    enter(*rig, 0xD2);
    cpu.spsr[CPU_SLOT_IRQ] = 0x40000030;  // User, Thumb, Z
    cpu.banked_r13[CPU_SLOT_USER] = 0x5555;
    cpu.r[0] = 0x100;
    poke32(*rig, 0x100, 7);
    poke32(*rig, 0x104, 0x301);
    // ldmia r0!, {r1, pc}^: write-back first, then the mode change.
    EXPECT_EQ(run_one(*rig, 0xE8F08002), 1u + 2u + 2u + 1u);
    EXPECT_EQ(cpu_cpsr(cpu), 0x40000030u);
    EXPECT_EQ(cpu.r[15], 0x301u);
    EXPECT_EQ(cpu.r[1], 7u);
    EXPECT_EQ(cpu.r[13], 0x5555u);
    EXPECT_EQ(cpu.banked_r14[CPU_SLOT_IRQ], 0u);
    // r0 is shared between IRQ and User mode.
    EXPECT_EQ(cpu.r[0], 0x108u);
}

// The common LDM/STM (every word in RAM, nothing watching) is answered in one
// pass; with a debugger's watch attached the same instruction goes word by
// word through the bus. Both must leave the same registers, memory, cycles
// and count of stored bytes for every addressing mode, list, base and mode,
// including transfers that run off either end of RAM or cover the protected
// byte.
TEST(ArmBlockTransfer, OnePassMatchesWordByWord) {
    // A fixed seed draws the same 4000 cases on every run, so a failure reproduces from its traced
    // description.
    std::mt19937 rng(0xB10C);
    auto below = [&](uint32_t n) { return uint32_t(rng() % n); };
    // The seven ARM mode numbers: User, FIQ, IRQ, Supervisor, Abort, Undefined and System.
    static const uint32_t modes[] = {0x10, 0x11, 0x12, 0x13, 0x17, 0x1B, 0x1F};
    // The two rigs are reused for every case; the setup lambda overwrites their registers, banks,
    // RAM, instruction and protected index each time.
    auto fast = make_rig(), watched = make_rig();
    for (int i = 0; i < 4000; ++i) {
        const uint32_t rn = below(16);
        uint32_t list = rng() & 0xFFFF;
        // Biases the 16-bit list towards cases with extra rules: a sparse list, the base among the
        // listed registers, or pc among them; then one case in 16 is made empty.
        switch (below(4)) {
        case 0: list &= rng(); break;        // a few registers
        case 1: list |= 1u << rn; break;     // the base among them
        case 2: list |= 0x8000; break;       // r15 among them
        default: break;
        }
        if (below(16) == 0) list = 0;
        // Bits 24-20 take all 32 combinations of P, U, S, W and L over the block-transfer class,
        // so every addressing mode, write-back, S-bit form and direction comes up.
        const uint32_t op = 0xE8000000 | (below(32) << 20) | (rn << 16) | list;
        uint32_t base;
        // The base lies across the last 0x40 bytes of RAM into what follows, at or just below
        // address 0, or anywhere in RAM, with its low two bits left random.
        switch (below(4)) {
        case 0: base = RAM_SIZE - 0x40 + below(0x60); break;  // across the end of RAM
        case 1: base = 0u - below(0x60); break;               // below address 0
        default: base = below(RAM_SIZE); break;
        }
        const uint32_t cpsr = (rng() & 0xF0000000) | 0xC0 | modes[below(7)];
        // Half the cases place the protected byte somewhere in RAM; the rest have none.
        const uint32_t protected_index = below(2) ? below(RAM_SIZE) : RAM_NO_PROTECTED_INDEX;
        // Enough random words for r0-r14, four per bank slot (r13, r14, SPSR flags, SPSR mode) and
        // the two sets of five r8-r12 copies.
        uint32_t words[15 + 4 * CPU_SLOT_COUNT + 10];
        for (uint32_t& w : words) w = rng();
        uint8_t ram[RAM_SIZE];
        for (uint8_t& byte : ram) byte = uint8_t(rng());
        char what[96];
        std::snprintf(what, sizeof what, "op %08X base %08X cpsr %08X protected %u", op, base,
                      cpsr, protected_index);
        SCOPED_TRACE(what);

        // The lambda builds the starting state for both rigs, so it reads only values drawn above
        // and never rng; a draw inside it would give the two rigs different states.
        expect_fast_path_matches_watched(*fast, *watched, [&](Rig& rig) {
            enter(rig, cpsr);
            Cpu& cpu = rig.cpu;
            const uint32_t* w = words;
            for (uint32_t r = 0; r < 15; ++r) cpu.r[r] = *w++;
            // A base of r15 is not overwritten here, so those cases use the pc the instruction
            // runs at.
            if (rn != 15) cpu.r[rn] = base;
            for (uint32_t s = 0; s < CPU_SLOT_COUNT; ++s) {
                cpu.banked_r13[s] = *w++;
                cpu.banked_r14[s] = *w++;
                // Only the flags and T (0x20) are kept, with a mode from the table, so a restore
                // through ldm with pc and S always enters one of the seven modes.
                const uint32_t flags = *w++ & 0xF0000020;
                cpu.spsr[s] = flags | modes[*w++ % 7];
            }
            for (uint32_t r = 0; r < 5; ++r) cpu.r8_r12_other[r] = *w++;
            for (uint32_t r = 0; r < 5; ++r) cpu.r8_r12_fiq[r] = *w++;
            std::memcpy(rig.bus.ram, ram, RAM_SIZE);
            poke32(rig, CODE, op);
            rig.bus.protected_index = protected_index;
        });
        // Stops at the first failing case so its trace is not buried under repeats.
        if (HasFailure()) return;
    }
}

// msr writes only the fields that mask bits 19-16 select. A register operand with a nonzero shift
// field is shifted, so lsr #32 of 0xF0000000 gives 0 and clears every flag. Writing 0 to spsr_c
// keeps the flags and stores 0x10 in the control byte. In User mode only the CPSR flag field
// changes, and an SPSR write lands in slot 5.
TEST(ArmStatusRegisters, MrsAndMsr) {
    run_cases({
        {"mrs cpsr", 0xE10F0000, 0x600000D3, {}, {}, {{0, 0x600000D3}}},
        {"mrs spsr", 0xE14F0000, SVC, {{REG_SPSR, 0x1234}}, {}, {{0, 0x1234}}},
        {"msr cpsr_f, r0", 0xE128F000, SVC, {{0, 0xF0000000}}, {}, {{REG_CPSR, 0xF00000D3}}},
        {"msr cpsr_f, r0, lsr #32 (a nonzero shift field shifts)", 0xE128F020, 0xF00000D3, {{0, 0xF0000000}}, {}, {{REG_CPSR, 0xD3}}},
        {"msr spsr_c, #0 stores 0x10", 0xE361F000, SVC, {{REG_SPSR, 0xF00000FF}}, {}, {{REG_SPSR, 0xF0000010}}},
        {"msr spsr_fc in User mode reaches slot 5", 0xE169F000, 0x10, {{0, 0xFFFFFFFF}}, {}, {{REG_SPSR, 0xF00000FF}}},
        {"msr cpsr_fsxc in User mode changes only the flags", 0xE32FF01F, 0xF0000010, {}, {}, {{REG_CPSR, 0x10}}},
        {"msr cpsr_c can set T", 0xE321F033, SVC, {}, {}, {{REG_CPSR, 0x33}}},
    });
}

// A mode change through msr swaps banked registers: leaving Supervisor saves r13 (0x5D) to its
// bank and loads the User copy 0x0D; entering FIQ moves r8 into r8_r12_other and loads r8 from the
// FIQ copy.
TEST(ArmStatusRegisters, MsrModeChangeBanksRegisters) {
    auto rig = make_rig();
    Cpu& cpu = rig->cpu;
    enter(*rig, SVC);
    cpu.r[13] = 0x5D;
    cpu.banked_r13[CPU_SLOT_USER] = 0x0D;
    run_one(*rig, 0xE321F010);  // msr cpsr_c, #0x10
    EXPECT_EQ(cpu_cpsr(cpu), 0x10u);
    EXPECT_EQ(cpu.r[13], 0x0Du);
    EXPECT_EQ(cpu.banked_r13[CPU_SLOT_SUPERVISOR], 0x5Du);

    enter(*rig, SVC);
    cpu.r[8] = 8;
    cpu.r8_r12_fiq[0] = 0xF8;
    run_one(*rig, 0xE321F0D1);  // msr cpsr_c, #0xD1 (FIQ)
    EXPECT_EQ(cpu_cpsr(cpu), 0xD1u);
    EXPECT_EQ(cpu.r[8], 0xF8u);
    EXPECT_EQ(cpu.r8_r12_other[0], 8u);
}

// Branch offsets are words from the instruction address plus 8: 0x3E words is 0xF8 bytes, and CODE
// + 8 + 0xF8 = CODE + 0x100; bl by -4 words reaches CODE - 8 and leaves CODE + 4 in r14. bx with
// bit 0 set enters Thumb and clears bit 0, while an ARM target keeps bit 1. The blx register
// encoding runs as bx and leaves r14 alone. A refill costs 3 in RAM and 5 in the flash window.
TEST(ArmBranch, BranchesAndExchange) {
    run_cases({
        {"b forward", 0xEA00003E, SVC, {}, {}, {{15, CODE + 0x100}}, {}, 3},
        {"bl backward", 0xEBFFFFFC, SVC, {}, {}, {{15, CODE - 8}, {14, CODE + 4}}, {}, 3},
        {"b into the flash window refills at 2 per access", 0xEA7FFEFE, SVC, {}, {}, {{15, 0x02000000}}, {}, 5},
        {"bx to Thumb", 0xE12FFF10, SVC, {{0, 0x201}}, {}, {{15, 0x200}, {REG_CPSR, SVC | CPSR_T}}, {}, 3},
        {"bx keeps bit 1 of an ARM target", 0xE12FFF10, SVC, {{0, 0x02000102}}, {}, {{15, 0x02000102}, {REG_CPSR, SVC}}, {}, 5},
        {"ARMv5 blx register acts as bx", 0xE12FFF30, SVC, {{0, 0x200}, {14, 0xE}}, {}, {{15, 0x200}, {14, 0xE}}, {}, 3},
        {"bx ignores bits 19-16 and 11-8", 0xE120F010, SVC, {{0, 0x200}}, {}, {{15, 0x200}}, {}, 3},
        {"bx slot without bits 15-12 is data processing", 0xE12F0F10, SVC, {{0, 0x200}}, {}, {{REG_CPSR, SVC}}, {}, 2},
    });
}

TEST(ArmExceptions, SwiUndefinedAndCoprocessor) {
    run_cases({
        {"swi from User", 0xEF000012, 0x10, {}, {}, {{15, 0x08}, {14, CODE + 4}, {REG_CPSR, 0x93}, {REG_SPSR, 0x10}}, {}, 3},
        {"undefined space", 0xE7F000F0, SVC, {}, {}, {{15, 0x04}, {14, CODE + 4}, {REG_CPSR, 0xDB}, {REG_SPSR, SVC}}, {}, 4},
        {"mrc faults", 0xEE110F10, SVC, {{0, 3}}, {}, {{0, 3}}, {}, 1, true},
        {"mrc with failing condition is skipped", 0x0E110F10, SVC, {}, {}, {}, {}, 1, false},
        {"cdp faults", 0xEE000100, SVC, {}, {}, {}, {}, 1, true},
        {"ldc faults", 0xED900100, SVC, {}, {}, {}, {}, 1, true},
        {"failing condition costs only the fetch", 0x03A00001, SVC, {{0, 9}}, {}, {{0, 9}}},
        {"NV never executes", 0xF3A00001, SVC, {{0, 9}}, {}, {{0, 9}}},
        {"swp from unmapped flash aborts before its store", 0xE1020091, SVC, {{0, 0x1234}, {1, 0x5678}, {2, ADDR_FLASH_VIRTUAL}}, {}, {{0, 0x1234}, {15, CPU_VECTOR_DATA_ABORT}, {14, CODE + 8}, {REG_CPSR, 0xD7}, {REG_SPSR, SVC}}, {}, 5},
    });
}

// Once faulted, cpu_step returns 1 without executing: pc stays at CODE + 4, where the faulting
// step left it, and instruction_count does not grow.
TEST(ArmExceptions, FaultedCpuStaysStopped) {
    auto rig = make_rig();
    enter(*rig, SVC);
    run_one(*rig, 0xEE110F10);
    ASSERT_TRUE(rig->cpu.faulted);
    uint64_t count = rig->cpu.instruction_count;
    EXPECT_EQ(cpu_step(rig->cpu), 1u);
    EXPECT_EQ(rig->cpu.r[15], CODE + 4);
    EXPECT_EQ(rig->cpu.instruction_count, count);
}

}  // namespace
// clang-format on
