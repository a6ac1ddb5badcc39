// Shared between the core and its two instruction sets: the instruction
// classes, their ordered classifiers, the dispatch tables built from them and
// the small helpers every instruction handler uses.
#pragma once
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "devices/intc.h"
#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/run.h"

// ARM classes, in the order the dispatch tests them. The two "Or" kinds bind
// table slots whose choice depends on opcode bits outside the table index
// (bits 19-8 and 3-0): the handler finishes the test at run time.
enum class ArmClass : uint8_t {
    Bx,
    Multiply,
    MultiplyLong,
    Swap,
    HalfwordTransfer,
    Mrs,
    Msr,
    DataProcessing,
    Undefined,
    SingleTransfer,
    BlockTransfer,
    Branch,
    Swi,
    Coprocessor,
    BxOrDataProcessing,
    MrsOrDataProcessing,
};

enum class ThumbClass : uint8_t {
    Branch,
    BranchFault,     // 0xE800-0xEFFF
    BranchLinkHigh,  // BL first half
    BranchLinkLow,   // BL second half
    AddSub,
    ShiftImmediate,
    Immediate,  // MOV, CMP, ADD, SUB with 8-bit immediate
    Alu,
    HighRegister,  // ADD, CMP, MOV on any register, BX
    LoadPcRelative,
    RegisterOffset,
    ImmediateOffset,  // LDR, STR, LDRB, STRB
    HalfwordImmediate,
    SpRelative,
    AddAddress,  // ADD Rd, PC or SP
    AdjustSp,
    PushPop,
    MiscFault,  // unassigned 0xBxxx
    BlockTransfer,
    Swi,
    Undefined,
    ConditionalBranch,
};

// Table index of an ARM opcode: bits 27-20 and 7-4.
inline uint32_t arm_table_index(uint32_t op) { return ((op >> 16) & 0xFF0) | ((op >> 4) & 0xF); }
// Table index of a Thumb opcode: bits 15-6.
inline uint32_t thumb_table_index(uint32_t op) { return (op >> 6) & 0x3FF; }

// The ordered tests on the whole opcode; the first match decides.
ArmClass arm_classify(uint32_t op);
ThumbClass thumb_classify(uint32_t op);
// What the dispatch tables bind to a slot (may be one of the "Or" kinds).
ArmClass arm_slot_class(uint32_t index);
ThumbClass thumb_slot_class(uint32_t index);
// The class a slot's handler finally executes for this opcode.
ArmClass arm_resolve(ArmClass slot, uint32_t op);

// Refill charge after the PC changes to x: 2 x the access cost at x.
inline uint32_t cpu_refill_cost(const Cpu& cpu, uint32_t x, bool sequential) {
    return 2 * bus_access_cost(*cpu.bus, x, sequential);
}

// ------------------------------------------------------------ handler helpers

// Opcode bit n as a mask.
constexpr uint32_t op_bit(uint32_t n) { return 1u << n; }

inline bool cpu_thumb_state(const Cpu& cpu) { return (cpu.cpsr_rest & CPSR_T) != 0; }
inline bool cpu_carry(const Cpu& cpu) { return (cpu.flags >> 1) & 1; }

// Internal cycles on top of the fetch and the data accesses.
inline void cpu_add_cycles(Cpu& cpu, uint32_t n) { bus_add_cycles(*cpu.bus, n); }

// The bus flagged a read of unmapped virtual flash during this instruction;
// the step turns it into a data abort.
inline bool cpu_aborted(const Cpu& cpu) { return cpu.bus->abort != 0; }

// Internal multiply cycles from the multiplier's significant bytes: MUL, MLA,
// SMULL, SMLAL and Thumb MUL stop early on leading ones as well as zeros.
inline uint32_t cpu_multiply_cycles_signed(uint32_t rs) {
    if (rs < 0x100 || rs >= 0xFFFFFF00) return 1;
    if (rs < 0x10000 || rs >= 0xFFFF0000) return 2;
    if (rs < 0x1000000 || rs >= 0xFF000000) return 3;
    return 4;
}

// UMULL and UMLAL stop early on leading zeros only.
inline uint32_t cpu_multiply_cycles_unsigned(uint32_t rs) {
    if (rs < 0x100) return 1;
    if (rs < 0x10000) return 2;
    if (rs < 0x1000000) return 3;
    return 4;
}

// ------------------------------------------------------------ dispatch tables

// Executes one instruction: the opcode and its address a.
using InstructionHandler = void (*)(Cpu& cpu, uint32_t op, uint32_t a);

// A class and a handler per table slot, built at compile time.
template <typename Class, size_t N>
struct DispatchTable {
    std::array<Class, N> classes;
    std::array<InstructionHandler, N> handlers;
};

// Binds every slot to the class the ordered tests pick for it and to that
// class's handler.
template <typename Class, size_t N>
constexpr DispatchTable<Class, N> build_dispatch_table(Class (*slot_class)(uint32_t index),
                                                       InstructionHandler (*handler_for)(Class)) {
    DispatchTable<Class, N> t{};
    for (uint32_t i = 0; i < N; ++i) {
        t.classes[i] = slot_class(i);
        t.handlers[i] = handler_for(t.classes[i]);
    }
    return t;
}

// Registers in a list of 16. std::popcount is a library call on the plain
// x86-64 the build targets; this is a few instructions inline.
constexpr uint32_t list_count(uint32_t list) {
    list = list - ((list >> 1) & 0x5555);
    list = (list & 0x3333) + ((list >> 2) & 0x3333);
    list = (list + (list >> 4)) & 0x0F0F;
    return (list + (list >> 8)) & 0x1F;
}

// ------------------------------------------------------------ the step, inline

// The handler of every table slot (arm.cpp, thumb.cpp).
extern const std::array<InstructionHandler, 4096> ARM_HANDLERS;
extern const std::array<InstructionHandler, 1024> THUMB_HANDLERS;

[[gnu::always_inline]] inline void arm_execute_inline(Cpu& cpu, uint32_t op, uint32_t a) {
    // A failing condition costs only the fetch; NV never passes.
    if (!condition_passed(cpu, op >> 28)) return;
    ARM_HANDLERS[arm_table_index(op)](cpu, op, a);
}

[[gnu::always_inline]] inline void thumb_execute_inline(Cpu& cpu, uint32_t op, uint32_t a) {
    THUMB_HANDLERS[thumb_table_index(op)](cpu, op, a);
}

// An opcode the core does not implement stops the CPU for good. The run loop
// looks for a stopped or faulted CPU only between planned events, so the
// fault also ends the current stretch there.
inline void cpu_fault(Cpu& cpu) {
    cpu.faulted = true;
    if (cpu.bus && cpu.bus->machine) run_replan(*cpu.bus->machine);
}

// An exception taken by the step: the entry and the pipeline refill at its
// vector. Returns the step's cycles.
inline uint64_t step_exception(Cpu& cpu, Bus& bus, uint32_t mode, uint32_t vector,
                               uint32_t return_address) {
    enter_exception(cpu, mode, vector, return_address);
    bus_add_cycles(bus, cpu_refill_cost(cpu, vector, false));
    return bus.cycles;
}

// A fetch or a data access the bus refused: the abort is consumed and taken.
inline uint64_t step_abort(Cpu& cpu, Bus& bus, uint32_t vector, uint32_t return_address) {
    bus.abort = 0;
    return step_exception(cpu, bus, CPU_MODE_ABORT, vector, return_address);
}

// One step of a CPU that has neither stopped nor faulted: the interrupt entry
// or one instruction; returns its cycles. The run loop passes the bus and the
// interrupt controller it already holds (intc may be null for a bare core, or
// for a stretch of the run loop in which no request is both held and
// enabled). The bus's abort flag must be clear on entry. A data abort is left
// flagged in bus.abort for the caller to take (step_abort with
// CPU_VECTOR_DATA_ABORT); the run loop takes it where it catches up.
// The step writes its trace entry at `trace_index` and counts it there; the
// caller stands for cpu.pc_trace_index and the instruction count (the run
// loop keeps both in a register and writes them back when anyone may look).
[[gnu::always_inline]] inline uint64_t cpu_step_body(Cpu& cpu, Bus& bus,
                                                     const IntController* intc,
                                                     uint32_t& trace_index) {
    // Each word read as it was written (see cpu_flags_nzcv).
    const uint32_t index = trace_index;
    CpuTraceEntry& entry = cpu.pc_trace[index & CPU_TRACE_MASK];
    entry.pc = cpu.r[15];
    entry.cpsr = cpu_cpsr(cpu);
    trace_index = index + 1;

    // Interrupts are sampled at the instruction boundary, FIQ first. The entry
    // takes the place of the instruction in this step.
    // Mostly no request is both held and enabled: one test then.
    if (intc && intc_any_pending(*intc)) [[unlikely]] {
        bus.cycles = 0;
        if (!(cpu.cpsr_rest & CPSR_F) && intc_fiq_pending(*intc)) [[unlikely]] {
            const uint64_t cycles =
                step_exception(cpu, bus, CPU_MODE_FIQ, CPU_VECTOR_FIQ, cpu.r[15] + 4);
            cpu.cpsr_rest |= CPSR_F;
            return cycles;
        }
        if (!(cpu.cpsr_rest & CPSR_I) && intc_irq_pending(*intc)) [[unlikely]]
            return step_exception(cpu, bus, CPU_MODE_IRQ, CPU_VECTOR_IRQ, cpu.r[15] + 4);
    }

    // Set here, after the interrupt test, the compiler folds it into the
    // fetch's own cycle count.
    bus.cycles = 0;
    const uint32_t a = cpu.r[15];
    if (cpu.cpsr_rest & CPSR_T) {
        uint32_t op;
        if (!bus_fetch16_ok(bus, a & ~1u, op)) [[unlikely]]
            return step_abort(cpu, bus, CPU_VECTOR_PREFETCH_ABORT, a + 4);
        cpu.r[15] = a + 2;
        thumb_execute_inline(cpu, op, a);
    } else {
        // An ARM fetch is not realigned: the bus decides what a misaligned
        // word address returns.
        uint32_t op;
        if (!bus_fetch32_ok(bus, a, op)) [[unlikely]]
            return step_abort(cpu, bus, CPU_VECTOR_PREFETCH_ABORT, a + 4);
        cpu.r[15] = a + 4;
        arm_execute_inline(cpu, op, a);
    }
    return bus.cycles;
}

// The whole step: as cpu_step_body, with a data abort taken at once.
[[gnu::always_inline]] inline uint32_t cpu_step_running(Cpu& cpu, Bus& bus,
                                                        const IntController* intc) {
    bus.abort = 0;
    const uint32_t a = cpu.r[15];
    cpu.instruction_count += 1;
    const uint32_t cycles = cpu_step_body(cpu, bus, intc, cpu.pc_trace_index);
    if (bus.abort) [[unlikely]]
        return step_abort(cpu, bus, CPU_VECTOR_DATA_ABORT, a + 8);
    return cycles;
}

// cpu_step, for the run loop to inline; cpu_step itself is this out of line.
[[gnu::always_inline]] inline uint32_t cpu_step_inline(Cpu& cpu) {
    if (cpu.stopped || cpu.faulted) [[unlikely]]
        return 1;
    return cpu_step_running(cpu, *cpu.bus, cpu.bus->intc);
}
