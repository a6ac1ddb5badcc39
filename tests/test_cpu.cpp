// The core: reset, banking, exception entry, the step's order (interrupts,
// fetch, aborts), the PC trace, the shared helpers and the dispatch tables.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <random>
#include <utility>

#include "cpu_test_rig.h"
#include "machine/cpu_internal.h"

namespace {

using namespace cpurig;

void raise(Rig& rig, uint32_t bits) {
    // The enable bit is set before the line is raised, so the controller reports the interrupt as
    // pending to the CPU.
    rig.intc.enable |= bits;
    intc_set_line(rig.intc, bits, true);
}

// ------------------------------------------------------------------ reset and banking

TEST(CpuReset, StartsInSupervisorModeAtTheGivenPc) {
    auto rig = make_rig();
    Cpu& cpu = rig->cpu;
    // Each of these fields is made nonzero so the checks below prove that cpu_reset clears it.
    cpu.r[3] = 7;
    cpu.banked_r13[1] = 9;
    cpu.r8_r12_fiq[2] = 4;
    cpu.spsr[3] = 5;
    cpu.faulted = true;
    cpu.stopped = true;
    cpu.pc_trace[17] = {1, 2};
    cpu.pc_trace_index = 33;
    cpu.instruction_count = 44;
    cpu_reset(cpu, ADDR_ROM);
    EXPECT_EQ(cpu.r[15], ADDR_ROM);
    EXPECT_EQ(cpu.r[3], 0u);
    EXPECT_EQ(cpu.banked_r13[1], 0u);
    EXPECT_EQ(cpu.r8_r12_fiq[2], 0u);
    EXPECT_EQ(cpu.spsr[3], 0u);
    EXPECT_EQ(cpu_cpsr(cpu), 0xD3u);
    EXPECT_FALSE(cpu.faulted);
    EXPECT_FALSE(cpu.stopped);
    EXPECT_EQ(cpu.pc_trace[17].pc, 0u);
    EXPECT_EQ(cpu.pc_trace_index, 0u);
    EXPECT_EQ(cpu.instruction_count, 0u);
    EXPECT_EQ(cpu.bus, &rig->bus);
}

TEST(CpuReset, FirstFetchIsArmFromTheRom) {
    auto rig = make_rig();
    cpu_reset(rig->cpu, ADDR_ROM);
    // The bytes are the ARM word 0xE3A00001 in little-endian order.
    const uint8_t mov_r0_1[] = {0x01, 0x00, 0xA0, 0xE3};
    for (int i = 0; i < 4; ++i) rig->bus.rom[i] = mov_r0_1[i];
    EXPECT_EQ(cpu_step(rig->cpu), 2u);  // an ARM fetch from the ROM costs 2
    EXPECT_EQ(rig->cpu.r[0], 1u);
    EXPECT_EQ(rig->cpu.r[15], ADDR_ROM + 4);
}

TEST(CpuBanking, SlotsOfModeNumbers) {
    // Only these five mode numbers have slots of their own; User, System and undefined numbers all
    // share the User slot.
    EXPECT_EQ(cpu_bank_slot(0x11), CPU_SLOT_FIQ);
    EXPECT_EQ(cpu_bank_slot(0x12), CPU_SLOT_IRQ);
    EXPECT_EQ(cpu_bank_slot(0x13), CPU_SLOT_SUPERVISOR);
    EXPECT_EQ(cpu_bank_slot(0x17), CPU_SLOT_ABORT);
    EXPECT_EQ(cpu_bank_slot(0x1B), CPU_SLOT_UNDEFINED);
    for (uint32_t m : {0x10u, 0x1Fu, 0x00u, 0x14u, 0x1Eu})
        EXPECT_EQ(cpu_bank_slot(m), CPU_SLOT_USER) << m;
}

TEST(CpuBanking, SwitchModeSwapsR13R14AndFiqRegisters) {
    auto rig = make_rig();
    Cpu& cpu = rig->cpu;
    // Supervisor's r8..r14 become 0x508..0x50E so that each swap can be traced.
    for (uint32_t i = 8; i <= 14; ++i) cpu.r[i] = 0x500 + i;  // Supervisor's
    switch_mode(cpu, CPU_MODE_FIQ);
    EXPECT_EQ(cpu_cpsr(cpu), 0xD1u);
    // FIQ has its own r8..r14, still zero since reset.
    for (uint32_t i = 8; i <= 14; ++i) EXPECT_EQ(cpu.r[i], 0u) << i;
    for (uint32_t i = 8; i <= 14; ++i) cpu.r[i] = 0xF00 + i;
    switch_mode(cpu, CPU_MODE_IRQ);
    // Leaving FIQ restores the shared r8..r12, while IRQ brings its own r13, still zero.
    for (uint32_t i = 8; i <= 12; ++i) EXPECT_EQ(cpu.r[i], 0x500 + i) << i;  // shared set back
    EXPECT_EQ(cpu.r[13], 0u);
    cpu.r[13] = 0x1213;
    switch_mode(cpu, CPU_MODE_SUPERVISOR);
    for (uint32_t i = 8; i <= 14; ++i) EXPECT_EQ(cpu.r[i], 0x500 + i) << i;
    // The values left behind are stored in the banks: IRQ's r13, FIQ's r8 in slot 0 of r8_r12_fiq,
    // and FIQ's r14.
    EXPECT_EQ(cpu.banked_r13[CPU_SLOT_IRQ], 0x1213u);
    EXPECT_EQ(cpu.r8_r12_fiq[0], 0xF08u);
    EXPECT_EQ(cpu.banked_r14[CPU_SLOT_FIQ], 0xF0Eu);

    // User and System share a slot, and so does an undefined mode number.
    switch_mode(cpu, CPU_MODE_USER);
    cpu.r[13] = 0x0D;
    switch_mode(cpu, CPU_MODE_SYSTEM);
    EXPECT_EQ(cpu.r[13], 0x0Du);
    // The undefined mode 0x15 shares System's r13, and the CPSR keeps 0x15 exactly as written.
    switch_mode(cpu, 0x15);
    EXPECT_EQ(cpu.r[13], 0x0Du);
    EXPECT_EQ(cpu_cpsr(cpu) & CPSR_MODE, 0x15u);
    // Switching to the current slot keeps the values.
    switch_mode(cpu, CPU_MODE_SYSTEM);
    EXPECT_EQ(cpu.r[13], 0x0Du);
    EXPECT_EQ(cpu_cpsr(cpu) & ~CPSR_MODE, 0xC0u);
}

TEST(CpuExceptions, EnterExceptionSavesCpsrAndClearsThumb) {
    auto rig = make_rig();
    Cpu& cpu = rig->cpu;
    cpu_set_cpsr(cpu, 0x60000030);  // User, Thumb, I and F clear
    enter_exception(cpu, CPU_MODE_UNDEFINED, CPU_VECTOR_UNDEFINED, 0x1234);
    EXPECT_EQ(cpu_cpsr(cpu), 0x6000009Bu);  // F untouched, I set, T clear
    EXPECT_EQ(cpu.spsr[CPU_SLOT_UNDEFINED], 0x60000030u);
    EXPECT_EQ(cpu.r[14], 0x1234u);
    EXPECT_EQ(cpu.r[15], CPU_VECTOR_UNDEFINED);
}

// ------------------------------------------------------------------ interrupts

TEST(CpuInterrupts, IrqWaitsForTheIBit) {
    auto rig = make_rig();
    Cpu& cpu = rig->cpu;
    cpu_reset(cpu, CODE);
    poke32(*rig, CODE, 0xE1A00000);  // nop
    raise(*rig, INT_TIMER0);
    EXPECT_EQ(cpu_step(cpu), 1u);
    EXPECT_EQ(cpu.r[15], CODE + 4);
    cpu_set_cpsr(cpu, 0x53);  // I clear
    EXPECT_EQ(cpu_step(cpu), 2u);
    EXPECT_EQ(cpu_cpsr(cpu), 0xD2u);
    EXPECT_EQ(cpu.r[15], CPU_VECTOR_IRQ);
    EXPECT_EQ(cpu.r[14], CODE + 8);
    EXPECT_EQ(cpu.spsr[CPU_SLOT_IRQ], 0x53u);
    // The entry records its own trace entry and counts as an instruction.
    EXPECT_EQ(cpu.instruction_count, 2u);
    EXPECT_EQ(cpu.pc_trace[1].pc, CODE + 4);
    EXPECT_EQ(cpu.pc_trace[1].cpsr, 0x53u);
}

TEST(CpuInterrupts, IrqFromThumbReturnsToNextPlus4) {
    auto rig = make_rig();
    Cpu& cpu = rig->cpu;
    cpu_reset(cpu, 0x02000100);
    cpu_set_cpsr(cpu, 0x30);  // User, Thumb
    raise(*rig, INT_FIRE);
    EXPECT_EQ(cpu_step(cpu), 2u);
    EXPECT_EQ(cpu.r[14], 0x02000104u);
    EXPECT_EQ(cpu.spsr[CPU_SLOT_IRQ], 0x30u);
    EXPECT_EQ(cpu_cpsr(cpu), 0x92u);
}

TEST(CpuInterrupts, FiqWinsOverIrqAndBringsItsRegisters) {
    auto rig = make_rig();
    Cpu& cpu = rig->cpu;
    cpu_reset(cpu, CODE);
    cpu_set_cpsr(cpu, 0x13);
    cpu.r[8] = 0x88;
    cpu.r8_r12_fiq[0] = 0xF8;
    raise(*rig, INT_TIMER0 | INT_TIMER2);
    EXPECT_EQ(cpu_step(cpu), 2u);
    EXPECT_EQ(cpu_cpsr(cpu), 0xD1u);  // FIQ mode, I and F set
    EXPECT_EQ(cpu.r[15], CPU_VECTOR_FIQ);
    EXPECT_EQ(cpu.r[14], CODE + 4);
    // r8 now reads FIQ's bank value 0xF8, and switching back to Supervisor brings back the 0x88
    // stored before.
    EXPECT_EQ(cpu.r[8], 0xF8u);
    switch_mode(cpu, CPU_MODE_SUPERVISOR);
    EXPECT_EQ(cpu.r[8], 0x88u);
}

TEST(CpuInterrupts, MaskedFiqLetsIrqThrough) {
    auto rig = make_rig();
    Cpu& cpu = rig->cpu;
    cpu_reset(cpu, CODE);
    cpu_set_cpsr(cpu, 0x53);  // F set, I clear
    raise(*rig, INT_COM | INT_RTC);
    cpu_step(cpu);
    EXPECT_EQ(cpu_cpsr(cpu), 0xD2u);  // IRQ entry leaves F as it was (set)
    EXPECT_EQ(cpu.r[15], CPU_VECTOR_IRQ);
}

// ------------------------------------------------------------------ fetch and aborts

TEST(CpuFetch, ArmFetchWithBit1SetInTheRomIsNotRealigned) {
    auto rig = make_rig();
    Cpu& cpu = rig->cpu;
    cpu_reset(cpu, ADDR_ROM + 2);
    // The ROM returns the halfword 0xE1A0 in both halves: mov r14, r0, lsr #3.
    rig->bus.rom[2] = 0xA0;
    rig->bus.rom[3] = 0xE1;
    cpu.r[0] = 0x80;
    EXPECT_EQ(cpu_step(cpu), 2u);
    // 0x80 >> 3 = 0x10, and the PC moves by 4 from the unaligned address, to ROM + 6.
    EXPECT_EQ(cpu.r[14], 0x10u);
    EXPECT_EQ(cpu.r[15], ADDR_ROM + 6);
}

TEST(CpuAborts, PrefetchAbortFromUnmappedFlash) {
    auto rig = make_rig();
    Cpu& cpu = rig->cpu;
    // After reset no bank maps the virtual window, so the very first fetch aborts.
    cpu_reset(cpu, ADDR_FLASH_VIRTUAL + 0x40);
    EXPECT_EQ(cpu_step(cpu), 2u + 2u);  // the fetch's cost, then the refill
    EXPECT_EQ(cpu_cpsr(cpu), 0xD7u);
    EXPECT_EQ(cpu.r[15], CPU_VECTOR_PREFETCH_ABORT);
    EXPECT_EQ(cpu.r[14], ADDR_FLASH_VIRTUAL + 0x44);
    // The saved CPSR is the reset value 0xD3, the mode is Abort (0xD7), and the core clears the
    // bus abort flag once it has handled it.
    EXPECT_EQ(cpu.spsr[CPU_SLOT_ABORT], 0xD3u);
    EXPECT_EQ(rig->bus.abort, 0u);
}

TEST(CpuAborts, DataAbortLeavesTheDestination) {
    auto rig = make_rig();
    Cpu& cpu = rig->cpu;
    cpu_reset(cpu, CODE);
    // ldr r0, [r1] reads from the unmapped virtual window, so the load aborts.
    poke32(*rig, CODE, 0xE5910000);  // ldr r0, [r1]
    cpu.r[0] = 0x1234;
    cpu.r[1] = ADDR_FLASH_VIRTUAL;
    EXPECT_EQ(cpu_step(cpu), 1u + 2u + 2u);  // fetch, the aborted read, the refill
    EXPECT_EQ(cpu.r[0], 0x1234u);
    EXPECT_EQ(cpu_cpsr(cpu), 0xD7u);
    EXPECT_EQ(cpu.r[15], CPU_VECTOR_DATA_ABORT);
    // r0 keeps its old value, and r14 is the aborting instruction's address plus 8.
    EXPECT_EQ(cpu.r[14], CODE + 8);
    EXPECT_EQ(rig->bus.abort, 0u);
}

TEST(CpuAborts, BlockLoadKeepsRegistersLoadedBeforeTheAbort) {
    auto rig = make_rig();
    Cpu& cpu = rig->cpu;
    // With only bank 0 mapped, 0x1FFC is the last readable word and 0x2000 aborts.
    rig->flash.F_BANK_FLG = 1;  // only virtual bank 0 (8 KB) is mapped
    rig->flash.F_BANK_VAL[0] = 0;
    rig->flash.data[0x1FFC] = 0x42;
    cpu_reset(cpu, CODE);
    poke32(*rig, CODE, 0xE8B00006);  // ldmia r0!, {r1, r2}
    cpu.r[0] = ADDR_FLASH_VIRTUAL + 0x1FFC;
    cpu.r[2] = 0x22;
    // The fetch, the good read and the aborted one from flash, then the refill.
    EXPECT_EQ(cpu_step(cpu), 1u + 2u + 2u + 2u);
    // r1 takes the word at 0x1FFC, whose low byte is 0x42. r2 is left at 0x22 and the base is not
    // written back despite the '!'.
    EXPECT_EQ(cpu.r[1], 0x42u);
    EXPECT_EQ(cpu.r[2], 0x22u);
    EXPECT_EQ(cpu.r[0], ADDR_FLASH_VIRTUAL + 0x1FFC);  // no write-back
    EXPECT_EQ(cpu.r[15], CPU_VECTOR_DATA_ABORT);
}

// ------------------------------------------------------------------ stopping and the trace

TEST(CpuStep, FaultedOrStoppedCpuTakesOneCycleAndRecordsNothing) {
    for (int which = 0; which < 2; ++which) {
        auto rig = make_rig();
        Cpu& cpu = rig->cpu;
        cpu_reset(cpu, CODE);
        poke32(*rig, CODE, 0xE3A00001);
        // Pass 0 sets faulted and pass 1 sets stopped; each gets a fresh rig.
        if (which == 0) cpu.faulted = true;
        else cpu.stopped = true;
        raise(*rig, INT_TIMER0);
        cpu_set_cpsr(cpu, 0x13);
        EXPECT_EQ(cpu_step(cpu), 1u);
        EXPECT_EQ(cpu.r[0], 0u);
        EXPECT_EQ(cpu.r[15], CODE);
        EXPECT_EQ(cpu.instruction_count, 0u);
        EXPECT_EQ(cpu.pc_trace_index, 0u);
    }
}

TEST(CpuStep, TraceHoldsTheLast8192StepsInOrder) {
    auto rig = make_rig();
    Cpu& cpu = rig->cpu;
    cpu_reset(cpu, 0x100);
    poke32(*rig, 0x100, 0xE2811001);  // add r1, r1, #1
    // 0xEAFFFFFD branches by -3 words: 0x104 + 8 - 12 = 0x100.
    poke32(*rig, 0x104, 0xEAFFFFFD);  // b 0x100
    // 101 steps beyond the ring's size force it to wrap, so the oldest entries are overwritten.
    constexpr uint32_t steps = CPU_TRACE_SIZE + 101;
    for (uint32_t i = 0; i < steps; ++i) cpu_step(cpu);
    EXPECT_EQ(cpu.instruction_count, steps);
    EXPECT_EQ(cpu.pc_trace_index, steps);
    for (uint32_t k = 0; k < CPU_TRACE_SIZE; ++k) {
        // pc_trace_index counts every step and is not wrapped; the slot is taken with
        // CPU_TRACE_MASK. Even step numbers ran at 0x100 and odd ones at 0x104.
        uint32_t step = steps - CPU_TRACE_SIZE + k;
        const CpuTraceEntry& e =
            cpu.pc_trace[(cpu.pc_trace_index - CPU_TRACE_SIZE + k) & CPU_TRACE_MASK];
        ASSERT_EQ(e.pc, step % 2 ? 0x104u : 0x100u) << k;
        ASSERT_EQ(e.cpsr, 0xD3u);
    }
    // Clearing the trace zeroes the ring and its index but leaves instruction_count alone.
    cpu_clear_trace(cpu);
    EXPECT_EQ(cpu.pc_trace_index, 0u);
    EXPECT_EQ(cpu.pc_trace[5].pc, 0u);
    EXPECT_EQ(cpu.instruction_count, steps);
}

// ------------------------------------------------------------------ shared helpers

TEST(CpuHelpers, ReadRegGivesPcAhead) {
    auto rig = make_rig();
    rig->cpu.r[4] = 44;
    EXPECT_EQ(read_reg(rig->cpu, 4, 0x100, false), 44u);
    // The PC reads as the instruction address plus 8 in ARM state and plus 4 when the last
    // argument is true.
    EXPECT_EQ(read_reg(rig->cpu, 15, 0x100, false), 0x108u);
    EXPECT_EQ(read_reg(rig->cpu, 15, 0x100, true), 0x104u);
}

TEST(CpuHelpers, ConditionCodes) {
    struct Case {
        uint32_t cond;
        uint32_t flags;  // NZCV nibble
        bool pass;
    };
    // The flags nibble is N=8, Z=4, C=2, V=1. For example, cond 0x8 passes with C set and Z clear
    // (0x2) but fails once Z is set (0x6). Cond 0xF never passes, even with all flags set.
    const Case cases[] = {
        {0x0, 0x4, true},  {0x0, 0x0, false}, {0x1, 0x0, true},  {0x2, 0x2, true},
        {0x3, 0x2, false}, {0x4, 0x8, true},  {0x5, 0x8, false}, {0x6, 0x1, true},
        {0x7, 0x1, false}, {0x8, 0x2, true},  {0x8, 0x6, false}, {0x9, 0x6, true},
        {0x9, 0x0, true},  {0x9, 0x2, false}, {0xA, 0x9, true},  {0xA, 0x8, false},
        {0xB, 0x1, true},  {0xB, 0x9, false}, {0xC, 0x9, true},  {0xC, 0xD, false},
        {0xD, 0x4, true},  {0xD, 0x8, true},  {0xD, 0x0, false}, {0xE, 0xF, true},
        {0xF, 0x0, false}, {0xF, 0xF, false},
    };
    auto rig = make_rig();
    for (const Case& c : cases) {
        // The flags go into bits 28..31 above the Supervisor value 0xD3.
        cpu_set_cpsr(rig->cpu, (c.flags << 28) | 0xD3);
        EXPECT_EQ(condition_passed(rig->cpu, c.cond), c.pass)
            << "cond " << c.cond << " flags " << c.flags;
    }
}

// The core keeps the flags apart from the rest of the CPSR; the word it gives
// back, the table-driven test and the tests fixed at compile time (Thumb's
// conditional branches) agree for every condition and every flags nibble.
template <uint32_t... Cond>
constexpr auto fixed_conditions(std::integer_sequence<uint32_t, Cond...>) {
    // Each condition gets its own compiled instance, and the array lets the test pick one by a
    // run-time index.
    return std::array<bool (*)(const Cpu&), sizeof...(Cond)>{condition_passed_fixed<Cond>...};
}

TEST(CpuHelpers, FlagsKeptApartReadBackAndTestAlike) {
    auto rig = make_rig();
    for (uint32_t nibble = 0; nibble < 16; ++nibble) {
        // The reserved bits and 0xF3 (T, I, F and mode 0x13) must all come back through cpu_cpsr
        // unchanged, even though the flags are held apart from the rest.
        const uint32_t cpsr = nibble << 28 | 0x0ABCDE00u | 0xF3;  // reserved bits kept too
        cpu_set_cpsr(rig->cpu, cpsr);
        ASSERT_EQ(cpu_cpsr(rig->cpu), cpsr);
        const auto fixed = fixed_conditions(std::make_integer_sequence<uint32_t, 16>());
        for (uint32_t cond = 0; cond < 16; ++cond)
            EXPECT_EQ(fixed[cond](rig->cpu), condition_passed(rig->cpu, cond))
                << "cond " << cond << " flags " << nibble;
    }
}

TEST(CpuHelpers, AddWithCarry) {
    struct Case {
        uint32_t a, b;
        bool carry_in;
        uint32_t sum;
        bool carry, overflow;
    };
    // Subtraction is a + ~b with carry in set, so carry out means no borrow. 0x80000000 - 1 gives
    // 0x7FFFFFFF with carry and overflow both set, since a negative minus a positive came out
    // positive.
    const Case cases[] = {
        {1, 2, false, 3, false, false},
        {0xFFFFFFFF, 1, false, 0, true, false},
        {0x7FFFFFFF, 1, false, 0x80000000, false, true},
        {0x80000000, 0x80000000, false, 0, true, true},
        {0xFFFFFFFF, 0xFFFFFFFF, true, 0xFFFFFFFF, true, false},
        {5, ~3u, true, 2, true, false},            // 5 - 3: no borrow
        {3, ~5u, true, 0xFFFFFFFE, false, false},  // 3 - 5: borrow
        {0x80000000, ~1u, true, 0x7FFFFFFF, true, true},
    };
    for (const Case& c : cases) {
        AddResult r = add_with_carry(c.a, c.b, c.carry_in);
        EXPECT_EQ(r.sum, c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(r.carry, c.carry) << c.a << " + " << c.b;
        EXPECT_EQ(r.overflow, c.overflow) << c.a << " + " << c.b;
    }
}

TEST(CpuHelpers, BarrelShifter) {
    struct Case {
        uint32_t value, type, amount;
        bool carry_in, immediate;
        uint32_t result;
        bool carry;
    };
    // Worked values: LSR #0 as #32 turns 0x80000001 into 0 with carry from bit 31, and RRX of 3
    // with carry in gives 0x80000001 with carry out 1. In register form, ROR 36 acts as ROR 4 and
    // carries out bit 31 of the result, as 8 becoming 0x80000000 shows.
    const Case cases[] = {
        // Immediate form: LSL #0 passes through, LSR/ASR #0 mean #32, ROR #0 is RRX.
        {0x80000001, SHIFT_LSL, 0, true, true, 0x80000001, true},
        {0x80000001, SHIFT_LSL, 1, false, true, 2, true},
        {0x80000001, SHIFT_LSR, 0, false, true, 0, true},
        {0x7FFFFFFF, SHIFT_LSR, 0, true, true, 0, false},
        {0x80000000, SHIFT_ASR, 0, false, true, 0xFFFFFFFF, true},
        {0x40000000, SHIFT_ASR, 0, true, true, 0, false},
        {0x00000003, SHIFT_ROR, 0, true, true, 0x80000001, true},
        {0x00000002, SHIFT_ROR, 0, false, true, 1, false},
        {0x000000F0, SHIFT_ROR, 4, false, true, 0x0000000F, false},
        {0x0000000F, SHIFT_ROR, 4, false, true, 0xF0000000, true},
        {0xF0000000, SHIFT_ASR, 4, false, true, 0xFF000000, false},
        // Register form: 0 passes value and carry through; 32 and above per type.
        {0x12345678, SHIFT_LSL, 0, true, false, 0x12345678, true},
        {0x12345678, SHIFT_ROR, 0, false, false, 0x12345678, false},
        {0x00000001, SHIFT_LSL, 32, false, false, 0, true},
        {0xFFFFFFFF, SHIFT_LSL, 33, true, false, 0, false},
        {0x80000000, SHIFT_LSR, 32, false, false, 0, true},
        {0xFFFFFFFF, SHIFT_LSR, 33, true, false, 0, false},
        {0x80000000, SHIFT_ASR, 32, false, false, 0xFFFFFFFF, true},
        {0x7FFFFFFF, SHIFT_ASR, 200, true, false, 0, false},
        {0x80000001, SHIFT_ROR, 32, false, false, 0x80000001, true},
        {0x00000001, SHIFT_ROR, 96, true, false, 1, false},
        {0x00000010, SHIFT_ROR, 36, false, false, 1, false},
        {0x00000008, SHIFT_ROR, 36, false, false, 0x80000000, true},
        {0x80000000, SHIFT_LSR, 31, false, false, 1, false},
        {0x40000000, SHIFT_LSR, 31, true, false, 0, true},
    };
    for (const Case& c : cases) {
        ShiftResult r = shift(c.value, c.type, c.amount, c.carry_in, c.immediate);
        EXPECT_EQ(r.value, c.result)
            << std::hex << c.value << " type " << c.type << " by " << std::dec << c.amount
            << (c.immediate ? " (immediate)" : " (register)");
        EXPECT_EQ(r.carry, c.carry)
            << std::hex << c.value << " type " << c.type << " by " << std::dec << c.amount
            << (c.immediate ? " (immediate)" : " (register)");
    }
}

// The block transfers count their register list inline (std::popcount is a
// library call on the plain x86-64 target).
TEST(CpuHelpers, ListCountCountsEveryList) {
    // All 65536 possible register lists are checked against std::popcount.
    for (uint32_t list = 0; list <= 0xFFFF; ++list)
        ASSERT_EQ(list_count(list), uint32_t(std::popcount(list))) << std::hex << list;
}

// ------------------------------------------------------------------ dispatch tables

TEST(CpuDispatch, OrderedArmTestsPickTheDocumentedClasses) {
    struct Case {
        uint32_t op;
        ArmClass cls;
    };
    // The tests run in a fixed order, so a word matching no earlier pattern, such as 0xE1200090,
    // falls through to data processing. An MRS shape with a nonzero low field is not taken as MRS.
    const Case cases[] = {
        {0xE12FFF10, ArmClass::Bx},
        {0xE12FFF30, ArmClass::Bx},  // ARMv5 BLX register
        {0xE0000291, ArmClass::Multiply},
        {0xE0810392, ArmClass::MultiplyLong},
        {0xE1020091, ArmClass::Swap},
        {0xE1D100B0, ArmClass::HalfwordTransfer},
        {0xE1C100D0, ArmClass::HalfwordTransfer},  // ARMv5 LDRD space
        {0xE10F0000, ArmClass::Mrs},
        {0xE14F0000, ArmClass::Mrs},
        {0xE128F000, ArmClass::Msr},
        {0xE321F010, ArmClass::Msr},
        {0xE1A00000, ArmClass::DataProcessing},
        {0xE1200090, ArmClass::DataProcessing},  // bits 7 and 4 set, falls through 1-7
        {0xE10F0001, ArmClass::DataProcessing},  // MRS shape with a nonzero low field
        {0xE7F000F0, ArmClass::Undefined},
        {0xE5910000, ArmClass::SingleTransfer},
        {0xE6910102, ArmClass::SingleTransfer},
        {0xE8B00003, ArmClass::BlockTransfer},
        {0xEA000000, ArmClass::Branch},
        {0xEB000000, ArmClass::Branch},
        {0xEF000000, ArmClass::Swi},
        {0xEE110F10, ArmClass::Coprocessor},
        {0xED900100, ArmClass::Coprocessor},
        {0xEC400000, ArmClass::Coprocessor},
    };
    for (const Case& c : cases) EXPECT_EQ(arm_classify(c.op), c.cls) << std::hex << c.op;
}

TEST(CpuDispatch, EveryArmSlotResolvesToTheOrderedClass) {
    // The seed is fixed, so every run checks the same words.
    std::mt19937 rng(12345);
    const uint32_t fixed_fills[] = {0, 0x000FFF0F, 0x0000F000, 0x000F0000, 0x000F0F0F, 0x0000F00F};
    for (uint32_t index = 0; index < 4096; ++index) {
        // The slot index sits in bits 20..27 (its upper eight bits) and bits 4..7 (its low four),
        // and arm_table_index must recover it from there.
        uint32_t base = ((index & 0xFF0) << 16) | ((index & 0xF) << 4);
        ASSERT_EQ(arm_table_index(base), index);
        ArmClass slot = arm_slot_class(index);
        auto check = [&](uint32_t fill) {
            // The fill touches only bits 0..3 and 8..19, which the index leaves out, and the
            // condition bits are random. arm_resolve on the slot's class must then agree with a
            // full classification of the word.
            uint32_t op = base | (fill & 0x000FFF0F) | (rng() & 0xF0000000);
            ASSERT_EQ(arm_resolve(slot, op), arm_classify(op))
                << std::hex << "slot " << index << " op " << op;
        };
        // The fixed fills set the register fields to all-zero or all-ones patterns, and then 32
        // random fills follow for each slot.
        for (uint32_t fill : fixed_fills) check(fill);
        for (int i = 0; i < 32; ++i) check(rng());
    }
}

TEST(CpuDispatch, EveryThumbOpcodeMatchesItsSlot) {
    for (uint32_t op = 0; op < 0x10000; ++op) {
        // Every 16-bit opcode is checked, so the class stored in a Thumb slot must match the full
        // classification for every opcode that maps to it.
        ASSERT_EQ(thumb_slot_class(thumb_table_index(op)), thumb_classify(op)) << std::hex << op;
    }
    struct Case {
        uint32_t op;
        ThumbClass cls;
    };
    // The cases sit on class boundaries: 0xE7FF and 0xE800, 0x17FF and 0x1800, the edges of the
    // miscellaneous fault ranges, and 0xDD00, 0xDE00 and 0xDF00.
    const Case cases[] = {
        {0xE7FF, ThumbClass::Branch},
        {0xE800, ThumbClass::BranchFault},
        {0xF000, ThumbClass::BranchLinkHigh},
        {0xF800, ThumbClass::BranchLinkLow},
        {0x1800, ThumbClass::AddSub},
        {0x17FF, ThumbClass::ShiftImmediate},
        {0x2000, ThumbClass::Immediate},
        {0x43FF, ThumbClass::Alu},
        {0x4400, ThumbClass::HighRegister},
        {0x4800, ThumbClass::LoadPcRelative},
        {0x5000, ThumbClass::RegisterOffset},
        {0x6000, ThumbClass::ImmediateOffset},
        {0x8000, ThumbClass::HalfwordImmediate},
        {0x9000, ThumbClass::SpRelative},
        {0xA000, ThumbClass::AddAddress},
        {0xB080, ThumbClass::AdjustSp},
        {0xB400, ThumbClass::PushPop},
        {0xBD00, ThumbClass::PushPop},
        {0xB100, ThumbClass::MiscFault},
        {0xB3FF, ThumbClass::MiscFault},
        {0xB600, ThumbClass::MiscFault},
        {0xBBFF, ThumbClass::MiscFault},
        {0xBE00, ThumbClass::MiscFault},
        {0xC000, ThumbClass::BlockTransfer},
        {0xDF00, ThumbClass::Swi},
        {0xDE00, ThumbClass::Undefined},
        {0xDD00, ThumbClass::ConditionalBranch},
    };
    for (const Case& c : cases) EXPECT_EQ(thumb_classify(c.op), c.cls) << std::hex << c.op;
}

}  // namespace
