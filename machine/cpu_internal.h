// Shared between the core and its two instruction sets: the instruction
// classes, their ordered classifiers and the dispatch tables built from them.
#pragma once
#include <cstdint>

#include "machine/cpu.h"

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
    BranchFault,       // 0xE800-0xEFFF
    BranchLinkHigh,    // BL first half
    BranchLinkLow,     // BL second half
    AddSub,
    ShiftImmediate,
    Immediate,         // MOV, CMP, ADD, SUB with 8-bit immediate
    Alu,
    HighRegister,      // ADD, CMP, MOV on any register, BX
    LoadPcRelative,
    RegisterOffset,
    ImmediateOffset,   // LDR, STR, LDRB, STRB
    HalfwordImmediate,
    SpRelative,
    AddAddress,        // ADD Rd, PC or SP
    AdjustSp,
    PushPop,
    MiscFault,         // unassigned 0xBxxx
    BlockTransfer,
    Swi,
    Undefined,
    ConditionalBranch,
};

// Table index of an ARM opcode: bits 27-20 and 7-4.
inline uint32_t arm_table_index(uint32_t op) {
    return ((op >> 16) & 0xFF0) | ((op >> 4) & 0xF);
}
// Table index of a Thumb opcode: bits 15-6.
inline uint32_t thumb_table_index(uint32_t op) {
    return (op >> 6) & 0x3FF;
}

// The ordered tests on the whole opcode; the first match decides.
ArmClass arm_classify(uint32_t op);
ThumbClass thumb_classify(uint32_t op);
// What the dispatch tables bind to a slot (may be one of the "Or" kinds).
ArmClass arm_slot_class(uint32_t index);
ThumbClass thumb_slot_class(uint32_t index);
// The class a slot's handler finally executes for this opcode.
ArmClass arm_resolve(ArmClass slot, uint32_t op);

// Execute one instruction at address a; r15 has already moved past it.
void arm_execute(Cpu& cpu, uint32_t op, uint32_t a);
void thumb_execute(Cpu& cpu, uint32_t op, uint32_t a);

// Refill charge after the PC changes to x: 2 x the access cost at x.
uint32_t cpu_refill_cost(const Cpu& cpu, uint32_t x, bool sequential);
