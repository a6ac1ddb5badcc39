// The ARM7TDMI core (ARMv4T): register file with the banked registers of the
// privileged modes, the step that takes interrupts and exceptions and runs one
// instruction, the operations the ARM and Thumb instruction sets share, and
// two diagnostics: a ring of the last executed PCs and a fault flag for
// opcodes the core does not implement.
#pragma once
#include <cstddef>
#include <cstdint>

struct Bus;

// CPSR bits.
constexpr uint32_t CPSR_N = 1u << 31;
constexpr uint32_t CPSR_Z = 1u << 30;
constexpr uint32_t CPSR_C = 1u << 29;
constexpr uint32_t CPSR_V = 1u << 28;
constexpr uint32_t CPSR_I = 1u << 7;  // IRQs disabled
constexpr uint32_t CPSR_F = 1u << 6;  // FIQs disabled
constexpr uint32_t CPSR_T = 1u << 5;  // Thumb state
constexpr uint32_t CPSR_MODE = 0x1F;

// Processor modes (CPSR bits 4-0).
constexpr uint32_t CPU_MODE_USER = 0x10;
constexpr uint32_t CPU_MODE_FIQ = 0x11;
constexpr uint32_t CPU_MODE_IRQ = 0x12;
constexpr uint32_t CPU_MODE_SUPERVISOR = 0x13;
constexpr uint32_t CPU_MODE_ABORT = 0x17;
constexpr uint32_t CPU_MODE_UNDEFINED = 0x1B;
constexpr uint32_t CPU_MODE_SYSTEM = 0x1F;

// Bank slots of r13, r14 and the SPSR.
constexpr uint32_t CPU_SLOT_FIQ = 0;
constexpr uint32_t CPU_SLOT_IRQ = 1;
constexpr uint32_t CPU_SLOT_SUPERVISOR = 2;
constexpr uint32_t CPU_SLOT_ABORT = 3;
constexpr uint32_t CPU_SLOT_UNDEFINED = 4;
constexpr uint32_t CPU_SLOT_USER = 5;  // User, System and undefined mode numbers
constexpr uint32_t CPU_SLOT_COUNT = 6;

// Exception vectors; all lie in RAM, where the BIOS installs its handlers.
constexpr uint32_t CPU_VECTOR_UNDEFINED = 0x04;
constexpr uint32_t CPU_VECTOR_SWI = 0x08;
constexpr uint32_t CPU_VECTOR_PREFETCH_ABORT = 0x0C;
constexpr uint32_t CPU_VECTOR_DATA_ABORT = 0x10;
constexpr uint32_t CPU_VECTOR_IRQ = 0x18;
constexpr uint32_t CPU_VECTOR_FIQ = 0x1C;

constexpr uint32_t CPU_RESET_CPSR = 0xD3;  // Supervisor, I and F set, ARM state
constexpr uint32_t CPU_TRACE_SIZE = 8192;
constexpr uint32_t CPU_TRACE_MASK = CPU_TRACE_SIZE - 1;

// Shifter types (bits 6-5 of an ARM register operand).
constexpr uint32_t SHIFT_LSL = 0;
constexpr uint32_t SHIFT_LSR = 1;
constexpr uint32_t SHIFT_ASR = 2;
constexpr uint32_t SHIFT_ROR = 3;

// The condition flags as one word: the nibble NZCV, N in bit 3 down to V in
// bit 0, every other bit clear. An instruction builds it from its result and
// the host's flags with a few additions (one host instruction each) and
// stores it whole: the next step reads it back at once (its trace entry, a
// condition), and a read of a word just stored in parts cannot take its
// value from the host's store buffer; it waits until the stores reach the
// cache.
inline uint32_t cpu_flags_nzcv(uint32_t n, uint32_t z, uint32_t c, uint32_t v) {
    return ((n * 2 + z) * 2 + c) * 2 + v;
}

struct CpuTraceEntry {
    uint32_t pc;
    uint32_t cpsr;
};

struct Cpu {
    uint32_t r[16];  // r0-r15 as visible in the current mode
    // The CPSR is kept in two parts: bits 27-0 here (31-28 always clear) and
    // the condition flags below. cpu_cpsr and cpu_set_cpsr read and write it
    // whole.
    uint32_t cpsr_rest;
    uint32_t flags;  // cpu_flags_nzcv
    uint32_t banked_r13[CPU_SLOT_COUNT];  // r13 of each slot while not current
    uint32_t banked_r14[CPU_SLOT_COUNT];  // r14 of each slot while not current
    uint32_t spsr[CPU_SLOT_COUNT];
    uint32_t r8_r12_other[5];  // non-FIQ r8-r12 while in FIQ mode
    uint32_t r8_r12_fiq[5];    // FIQ r8-r12 while in another mode
    Bus* bus;
    bool stopped;                            // set only by a state load
    bool faulted;                            // an unimplemented opcode was met
    // PC and CPSR at the start of recent steps. Inside a machine the entries
    // of skipped idle iterations may still be owed: read it after
    // machine_settle_trace (run.h).
    CpuTraceEntry pc_trace[CPU_TRACE_SIZE];
    uint32_t pc_trace_index;                 // entries ever written; wraps
    uint64_t instruction_count;
};

// The register file, r through r8_r12_fiq, is one run of 32-bit words inside
// Cpu, so it is copied and compared whole (the idle-loop skip does).
constexpr size_t CPU_REGISTER_FILE_OFFSET = offsetof(Cpu, r);
constexpr size_t CPU_REGISTER_FILE_SIZE =
    offsetof(Cpu, r8_r12_fiq) + sizeof(Cpu::r8_r12_fiq) - CPU_REGISTER_FILE_OFFSET;
static_assert(CPU_REGISTER_FILE_SIZE == sizeof(uint32_t) * (16 + 2 + 3 * CPU_SLOT_COUNT + 5 + 5),
              "the register file is the registers alone, without gaps");

inline uint32_t cpu_cpsr(const Cpu& cpu) {
    return cpu.cpsr_rest | cpu.flags << 28;
}
inline void cpu_set_cpsr(Cpu& cpu, uint32_t cpsr) {
    cpu.cpsr_rest = cpsr & 0x0FFFFFFFu;
    cpu.flags = cpsr >> 28;
}

inline const uint8_t* cpu_register_file(const Cpu& cpu) {
    return reinterpret_cast<const uint8_t*>(&cpu) + CPU_REGISTER_FILE_OFFSET;
}

struct AddResult {
    uint32_t sum;
    bool carry;
    bool overflow;
};

struct ShiftResult {
    uint32_t value;
    bool carry;
};

// Links the core to the bus and resets it with PC 0 (machine creation).
void cpu_init(Cpu& cpu, Bus& bus);
// Registers, banks and trace cleared, r15 = start_pc, CPSR 0xD3. Keeps the bus link.
void cpu_reset(Cpu& cpu, uint32_t start_pc);
// Takes a pending FIQ/IRQ or executes one instruction; returns its cycles.
uint32_t cpu_step(Cpu& cpu);
// Clears every trace entry and pc_trace_index (after a state load).
void cpu_clear_trace(Cpu& cpu);

void switch_mode(Cpu& cpu, uint32_t mode);
void enter_exception(Cpu& cpu, uint32_t mode, uint32_t vector, uint32_t return_address);

// The helpers below run on every instruction and are defined here so that the
// instruction sets can inline them.

// Bank slot of a mode number: FIQ 0, IRQ 1, Supervisor 2, Abort 3, Undefined 4,
// anything else (User, System, undefined numbers) 5.
inline uint32_t cpu_bank_slot(uint32_t mode) {
    switch (mode & CPSR_MODE) {
    case CPU_MODE_FIQ: return CPU_SLOT_FIQ;
    case CPU_MODE_IRQ: return CPU_SLOT_IRQ;
    case CPU_MODE_SUPERVISOR: return CPU_SLOT_SUPERVISOR;
    case CPU_MODE_ABORT: return CPU_SLOT_ABORT;
    case CPU_MODE_UNDEFINED: return CPU_SLOT_UNDEFINED;
    default: return CPU_SLOT_USER;
    }
}

// r[n], except that r15 reads as the instruction address + 8 (ARM) or + 4 (Thumb).
inline uint32_t read_reg(const Cpu& cpu, uint32_t n, uint32_t address, bool thumb) {
    if (n == 15) return address + (thumb ? 4u : 8u);
    return cpu.r[n];
}

// Whether condition `cond` passes with these flags.
constexpr bool cpu_condition_holds(uint32_t cond, bool n, bool z, bool c, bool v) {
    switch (cond & 0xF) {
    case 0x0: return z;             // EQ
    case 0x1: return !z;            // NE
    case 0x2: return c;             // CS
    case 0x3: return !c;            // CC
    case 0x4: return n;             // MI
    case 0x5: return !n;            // PL
    case 0x6: return v;             // VS
    case 0x7: return !v;            // VC
    case 0x8: return c && !z;       // HI
    case 0x9: return !c || z;       // LS
    case 0xA: return n == v;        // GE
    case 0xB: return n != v;        // LT
    case 0xC: return !z && n == v;  // GT
    case 0xD: return z || n != v;   // LE
    case 0xE: return true;          // AL
    default: return false;          // NV never passes on this core
    }
}

// For each condition code, bit f is set when the condition passes with the
// flags nibble NZCV = f.
constexpr uint16_t cpu_condition_table_entry(uint32_t cond) {
    uint16_t bits = 0;
    for (uint32_t f = 0; f < 16; ++f)
        if (cpu_condition_holds(cond, f & 8, f & 4, f & 2, f & 1)) bits = uint16_t(bits | (1u << f));
    return bits;
}

inline constexpr uint16_t CPU_CONDITION_TABLE[16] = {
    cpu_condition_table_entry(0x0), cpu_condition_table_entry(0x1), cpu_condition_table_entry(0x2),
    cpu_condition_table_entry(0x3), cpu_condition_table_entry(0x4), cpu_condition_table_entry(0x5),
    cpu_condition_table_entry(0x6), cpu_condition_table_entry(0x7), cpu_condition_table_entry(0x8),
    cpu_condition_table_entry(0x9), cpu_condition_table_entry(0xA), cpu_condition_table_entry(0xB),
    cpu_condition_table_entry(0xC), cpu_condition_table_entry(0xD), cpu_condition_table_entry(0xE),
    cpu_condition_table_entry(0xF),
};

inline bool condition_passed(const Cpu& cpu, uint32_t cond) {
    if (cond == 0xE) return true;
    return (CPU_CONDITION_TABLE[cond & 0xF] >> cpu.flags) & 1;
}

// A condition known when the handler is compiled tests the bits alone.
template <uint32_t Cond>
inline bool condition_passed_fixed(const Cpu& cpu) {
    const uint32_t f = cpu.flags;
    return cpu_condition_holds(Cond, (f >> 3) & 1, (f >> 2) & 1, (f >> 1) & 1, f & 1);
}

inline void set_nz(Cpu& cpu, uint32_t result) {
    cpu.flags = cpu_flags_nzcv(result >> 31, result == 0, 0, 0) | (cpu.flags & 3);
}

inline void cpu_set_nzcv(Cpu& cpu, uint32_t result, bool carry, bool overflow) {
    cpu.flags = cpu_flags_nzcv(result >> 31, result == 0, carry, overflow);
}

inline void cpu_set_nzc(Cpu& cpu, uint32_t result, bool carry) {
    cpu.flags = cpu_flags_nzcv(result >> 31, result == 0, carry, 0) | (cpu.flags & 1);
}

// a + b + carry_in; subtraction is a + NOT b + 1, so carry means "no borrow".
inline AddResult add_with_carry(uint32_t a, uint32_t b, bool carry_in) {
    // With the carry known when the handler is compiled (ADD, CMN; SUB, CMP,
    // RSB as a + NOT b + 1), the host's own carry and overflow flags answer.
    if (__builtin_constant_p(carry_in)) {
        uint32_t sum;
        int32_t signed_sum;
        if (!carry_in) {
            const bool carry = __builtin_add_overflow(a, b, &sum);
            const bool overflow = __builtin_add_overflow(int32_t(a), int32_t(b), &signed_sum);
            return {sum, carry, overflow};
        }
        const uint32_t subtrahend = ~b;
        const bool borrow = __builtin_sub_overflow(a, subtrahend, &sum);
        const bool overflow =
            __builtin_sub_overflow(int32_t(a), int32_t(subtrahend), &signed_sum);
        return {sum, !borrow, overflow};
    }
    uint64_t wide = uint64_t(a) + uint64_t(b) + (carry_in ? 1u : 0u);
    uint32_t sum = uint32_t(wide);
    return {sum, (wide >> 32) != 0, (((a ^ sum) & (b ^ sum)) >> 31) != 0};
}

// The barrel shifter. The immediate form reads LSR/ASR #0 as #32 and ROR #0 as
// RRX; the register form passes an amount of 0 through untouched.
inline ShiftResult shift(uint32_t value, uint32_t type, uint32_t amount, bool carry_in,
                         bool immediate_form) {
    if (amount == 0) {
        if (!immediate_form) return {value, carry_in};
        switch (type & 3) {
        case SHIFT_LSL: return {value, carry_in};
        case SHIFT_LSR: return {0, (value >> 31) != 0};
        case SHIFT_ASR: return {uint32_t(int32_t(value) >> 31), (value >> 31) != 0};
        default: return {(carry_in ? 0x80000000u : 0) | (value >> 1), (value & 1) != 0};  // RRX
        }
    }
    switch (type & 3) {
    case SHIFT_LSL:
        if (amount < 32) return {value << amount, ((value >> (32 - amount)) & 1) != 0};
        if (amount == 32) return {0, (value & 1) != 0};
        return {0, false};
    case SHIFT_LSR:
        if (amount < 32) return {value >> amount, ((value >> (amount - 1)) & 1) != 0};
        if (amount == 32) return {0, (value >> 31) != 0};
        return {0, false};
    case SHIFT_ASR:
        if (amount < 32)
            return {uint32_t(int32_t(value) >> amount), ((value >> (amount - 1)) & 1) != 0};
        return {uint32_t(int32_t(value) >> 31), (value >> 31) != 0};
    default: {
        uint32_t r = amount & 31;
        if (r == 0) return {value, (value >> 31) != 0};
        uint32_t result = (value >> r) | (value << (32 - r));
        return {result, ((value >> (r - 1)) & 1) != 0};
    }
    }
}
