// ARMv4T disassembly in GNU objdump's syntax (unified mnemonics: "movseq",
// "ldm", "push"; registers r0-r9, sl, fp, ip, sp, lr, pc; branch targets in
// bare hex). The class of each encoding comes from the core's classifier, so
// the text always describes what the core would execute.
#include "debug/disasm.h"

#include <cstdio>

#include "machine/cpu_internal.h"

namespace {

// Indexed straight by a register field; each lookup in this file masks that field to four or three
// bits first, so no index passes the sixteen entries.
constexpr const char* REGISTER_NAMES[16] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7",
                                            "r8", "r9", "sl", "fp", "ip", "sp", "lr", "pc"};
// Condition 15 (NV) never passes on this core; it is shown as its old name.
constexpr const char* CONDITION_NAMES[16] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                             "hi", "ls", "ge", "lt", "gt", "le", "",   "nv"};
// Indexed by the opcode field, bits 24-21 of a data-processing word; entries 8 to 11 are the
// comparisons, which write no destination register.
constexpr const char* DATA_NAMES[16] = {"and", "eor", "sub", "rsb", "add", "adc", "sbc", "rsc",
                                        "tst", "teq", "cmp", "cmn", "orr", "mov", "bic", "mvn"};
// Indexed by a two-bit shift type: bits 6-5 of an ARM register operand, bits 12-11 of a Thumb
// shift-immediate.
constexpr const char* SHIFT_NAMES[4] = {"lsl", "lsr", "asr", "ror"};

// Positions in DATA_NAMES: opcodes 8 to 11 form the comparison range tested below, and MOV and MVN
// are the two that take no Rn operand.
constexpr uint32_t DATA_TST = 8, DATA_CMN = 11, DATA_MOV = 13, DATA_MVN = 15;

// Bounded text building: appends what fits and always keeps a terminator.
struct Text {
    // The caller's buffer; only out[0] to out[size-1] is ever written.
    char* out;
    // Capacity including the terminator; with a size of zero nothing is written at all.
    size_t size;
    // Characters stored so far; it stays below size whenever size is nonzero, so out[length] is
    // always the terminator's slot.
    size_t length;
    size_t pad_to;  // blanks owed before the next text (the operand column)
};

// Copies s until it ends or only the terminator's byte is left, then rewrites the terminator. The
// owed padding is paid only by a nonempty string, so the empty suffixes passed for an absent
// condition or S flag never open the operand column early. Example: size 4 and s "abcdef" leave
// "abc" with length 3; the rest is dropped without error.
void text_put(Text& t, const char* s) {
    if (*s && t.pad_to) {
        while (t.length < t.pad_to && t.length + 1 < t.size) t.out[t.length++] = ' ';
        // The debt is cleared even when the buffer filled before the column was reached.
        t.pad_to = 0;
    }
    while (*s && t.length + 1 < t.size) t.out[t.length++] = *s++;
    if (t.size) t.out[t.length] = '\0';
}

template <typename... Args>
void text_format(Text& t, const char* format, Args... args) {
    // Each piece is formatted here first, so a single piece longer than 47 characters is cut
    // before text_put sees it; each format used in this file stays well under that.
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, format, args...);
    text_put(t, buffer);
}

// The mnemonic (joined from its parts); the operands that follow start at
// the operand column. A bare mnemonic gets no trailing blanks.
void text_mnemonic(Text& t, const char* a, const char* b = "", const char* c = "",
                   const char* d = "") {
    size_t start = t.length;
    text_put(t, a);
    text_put(t, b);
    text_put(t, c);
    text_put(t, d);
    // Operands start DISASM_MNEMONIC_WIDTH characters after the mnemonic began, or one blank after
    // a mnemonic that reaches that width. With the width of 8, "ldmfdeq" (7 characters) gets its
    // operands at column 8 and "undefined" (9 characters) at column 10.
    size_t column = start + DISASM_MNEMONIC_WIDTH;
    t.pad_to = t.length < column ? column : t.length + 1;
}

// Masks to four bits so any field value names a register.
void text_register(Text& t, uint32_t r) { text_put(t, REGISTER_NAMES[r & 15]); }

// Prints each set bit below count as its own name, in ascending order and without ranges, so bits
// 4 to 6 read "{r4, r5, r6}"; an empty list prints "{}". ARM callers scan 16 bits, the Thumb LDMIA
// and STMIA lists only 8.
void text_register_list(Text& t, uint32_t list, uint32_t count) {
    text_put(t, "{");
    bool first = true;
    for (uint32_t r = 0; r < count; ++r) {
        if (!(list & (1u << r))) continue;
        if (!first) text_put(t, ", ");
        text_register(t, r);
        first = false;
    }
    text_put(t, "}");
}

// The sign comes from the U bit, not the value, so a down offset of zero prints "#-0", which keeps
// it apart from an up offset of zero.
void text_signed(Text& t, bool up, uint32_t magnitude) {
    text_format(t, up ? "#%u" : "#-%u", magnitude);
}

// ------------------------------------------------------------------ ARM

const char* cond_of(uint32_t op) { return CONDITION_NAMES[op >> 28]; }

// An immediate shift of a register operand: LSL #0 is none, LSR and ASR #0
// mean #32, ROR #0 is RRX.
void text_immediate_shift(Text& t, uint32_t op) {
    // Type is bits 6-5 and the five-bit amount is bits 11-7.
    uint32_t type = (op >> 5) & 3, amount = (op >> 7) & 31;
    if (type == SHIFT_LSL && amount == 0) return;
    if (type == SHIFT_ROR && amount == 0) {
        text_put(t, ", rrx");
        return;
    }
    // Only LSR and ASR reach here with an amount of zero, which encodes 32: an LSR field of 0
    // prints "lsr #32".
    text_format(t, ", %s #%u", SHIFT_NAMES[type], amount ? amount : 32u);
}

// The second operand of a data-processing instruction.
void text_operand2(Text& t, uint32_t op) {
    // Bit 25 selects the immediate form: an 8-bit value rotated right by twice the 4-bit rotate
    // field. Example: rotate field 4 and value 0xFF give a rotation of 8 and 0xFF000000, printed
    // as #-16777216 because the value goes out as a signed int.
    if (op & op_bit(25)) {
        uint32_t rotate = ((op >> 8) & 15) * 2;
        uint32_t value = op & 0xFF;
        // The zero test keeps the left shift from reaching 32 bits, which C++ leaves undefined.
        if (rotate) value = (value >> rotate) | (value << (32 - rotate));
        text_format(t, "#%d", int32_t(value));
        return;
    }
    text_register(t, op & 15);
    // Bit 4 selects a shift by the register in bits 11-8; that form has none of the zero-amount
    // cases of the immediate shift.
    if (op & op_bit(4)) {
        text_format(t, ", %s ", SHIFT_NAMES[(op >> 5) & 3]);
        text_register(t, (op >> 8) & 15);
    } else {
        text_immediate_shift(t, op);
    }
}

void arm_data_processing_text(Text& t, uint32_t op) {
    uint32_t opcode = (op >> 21) & 15;
    bool s = op & op_bit(20);
    uint32_t rn = (op >> 16) & 15, rd = (op >> 12) & 15, rm = op & 15;
    // TST, TEQ, CMP and CMN write no Rd and always set flags, so they print neither Rd nor an "s"
    // suffix.
    bool test = opcode >= DATA_TST && opcode <= DATA_CMN;
    // Only this exact word prints as nop; the same move under another condition or with other
    // registers takes the paths below.
    if (op == 0xE1A00000) {
        text_mnemonic(t, "nop");
        return;
    }
    // MOV of a shifted register reads as the shift itself.
    if (opcode == DATA_MOV && !(op & op_bit(25))) {
        uint32_t type = (op >> 5) & 3, amount = (op >> 7) & 31;
        bool by_register = op & op_bit(4);
        // LSL #0 by an immediate is a plain move and falls through to print "mov"; any other shift
        // prints under its own name, e.g. "lsls r0, r1, #2" when S is set.
        if (by_register || type != SHIFT_LSL || amount != 0) {
            const char* name =
                (!by_register && type == SHIFT_ROR && amount == 0) ? "rrx" : SHIFT_NAMES[type];
            text_mnemonic(t, name, s ? "s" : "", cond_of(op));
            text_register(t, rd);
            text_put(t, ", ");
            text_register(t, rm);
            if (by_register) {
                text_put(t, ", ");
                text_register(t, (op >> 8) & 15);
            } else if (!(type == SHIFT_ROR && amount == 0)) {
                text_format(t, ", #%u", amount ? amount : 32u);
            }
            return;
        }
    }
    // The general form: mnemonic, then Rd unless a comparison, then Rn unless MOV or MVN, then the
    // second operand.
    text_mnemonic(t, DATA_NAMES[opcode], (s && !test) ? "s" : "", cond_of(op));
    if (!test) {
        text_register(t, rd);
        text_put(t, ", ");
    }
    if (opcode != DATA_MOV && opcode != DATA_MVN) {
        text_register(t, rn);
        text_put(t, ", ");
    }
    text_operand2(t, op);
}

// Multiply keeps Rd in bits 19-16 and the accumulate register in bits 15-12, the reverse of data
// processing; the text order is Rd, Rm, Rs, then Rn for MLA.
void arm_multiply_text(Text& t, uint32_t op) {
    bool accumulate = op & op_bit(21);
    uint32_t rd = (op >> 16) & 15, rn = (op >> 12) & 15, rs = (op >> 8) & 15, rm = op & 15;
    text_mnemonic(t, accumulate ? "mla" : "mul", (op & op_bit(20)) ? "s" : "", cond_of(op));
    text_format(t, "%s, %s, %s", REGISTER_NAMES[rd], REGISTER_NAMES[rm], REGISTER_NAMES[rs]);
    if (accumulate) text_format(t, ", %s", REGISTER_NAMES[rn]);
}

void arm_multiply_long_text(Text& t, uint32_t op) {
    // Indexed by bits 22-21: bit 21 adds the accumulate, bit 22 makes the product signed.
    static constexpr const char* NAMES[4] = {"umull", "umlal", "smull", "smlal"};
    uint32_t hi = (op >> 16) & 15, lo = (op >> 12) & 15, rs = (op >> 8) & 15, rm = op & 15;
    text_mnemonic(t, NAMES[(op >> 21) & 3], (op & op_bit(20)) ? "s" : "", cond_of(op));
    // RdLo (bits 15-12) prints before RdHi (bits 19-16).
    text_format(t, "%s, %s, %s, %s", REGISTER_NAMES[lo], REGISTER_NAMES[hi], REGISTER_NAMES[rm],
                REGISTER_NAMES[rs]);
}

void arm_swap_text(Text& t, uint32_t op) {
    // Bit 22 selects the byte swap; the operands read Rd, Rm, then Rn as the address.
    text_mnemonic(t, "swp", (op & op_bit(22)) ? "b" : "", cond_of(op));
    text_format(t, "%s, %s, [%s]", REGISTER_NAMES[(op >> 12) & 15], REGISTER_NAMES[op & 15],
                REGISTER_NAMES[(op >> 16) & 15]);
}

void arm_mrs_text(Text& t, uint32_t op) {
    text_mnemonic(t, "mrs", cond_of(op));
    // Bit 22 picks the saved status register over the current one.
    text_format(t, "%s, %s", REGISTER_NAMES[(op >> 12) & 15], (op & op_bit(22)) ? "SPSR" : "CPSR");
}

void arm_msr_text(Text& t, uint32_t op) {
    text_mnemonic(t, "msr", cond_of(op));
    // The field mask, bits 19-16, prints as letters in f, s, x, c order; a mask of zero leaves a
    // bare "CPSR_" or "SPSR_".
    text_put(t, (op & op_bit(22)) ? "SPSR_" : "CPSR_");
    if (op & op_bit(19)) text_put(t, "f");
    if (op & op_bit(18)) text_put(t, "s");
    if (op & op_bit(17)) text_put(t, "x");
    if (op & op_bit(16)) text_put(t, "c");
    text_put(t, ", ");
    // The source reuses the data-processing operand: a rotated immediate when bit 25 is set, else
    // a register.
    text_operand2(t, op);
}

void arm_bx_text(Text& t, uint32_t op) {
    text_mnemonic(t, "bx", cond_of(op));
    // Only the register field is shown; the rest of the word is not printed.
    text_register(t, op & 15);
}

// "[rn, #off]", "[rn, #off]!", "[rn], #off": `offset_text` writes the offset.
template <typename OffsetText>
void text_address(Text& t, uint32_t op, uint32_t rn, bool offset_is_zero, OffsetText offset_text) {
    bool pre = op & op_bit(24), up = op & op_bit(23), writeback = op & op_bit(21);
    text_put(t, "[");
    text_register(t, rn);
    if (pre) {
        // A pre-indexed zero offset that adds and writes nothing back collapses to "[rn]"; "#-0"
        // and "[rn, #0]!" keep the offset because they differ in U or writeback. Register callers
        // pass offset_is_zero false, so their offset always shows.
        if (!(offset_is_zero && up && !writeback)) {
            text_put(t, ", ");
            offset_text();
        }
        text_put(t, writeback ? "]!" : "]");
    } else {
        // Post-indexed always shows the offset, even zero.
        text_put(t, "], ");
        offset_text();
    }
}

// The address a PC-relative load or store reaches, as a comment.
void text_pc_relative(Text& t, uint32_t op, uint32_t pc, uint32_t offset) {
    // Only a pre-indexed access without writeback has a fixed address to show; other forms get no
    // comment.
    if (!(op & op_bit(24)) || (op & op_bit(21))) return;
    // The base is the instruction's address plus 8, as ARM state reads PC. Example: pc 0x1000, U
    // set and offset 0x10 print "@ 1018".
    uint32_t base = pc + 8;
    text_format(t, "  @ %x", (op & op_bit(23)) ? base + offset : base - offset);
}

void arm_single_transfer_text(Text& t, uint32_t op, uint32_t pc) {
    bool load = op & op_bit(20), byte = op & op_bit(22), reg = op & op_bit(25);
    bool pre = op & op_bit(24), up = op & op_bit(23), writeback = op & op_bit(21);
    uint32_t rn = (op >> 16) & 15, rd = (op >> 12) & 15, imm = op & 0xFFF;
    // A single-register push and pop.
    if (!reg && !byte && rn == 13 && imm == 4) {
        if (!load && pre && !up && writeback) {
            text_mnemonic(t, "push", cond_of(op));
            text_register_list(t, 1u << rd, 16);
            return;
        }
        if (load && !pre && up && !writeback) {
            text_mnemonic(t, "pop", cond_of(op));
            text_register_list(t, 1u << rd, 16);
            return;
        }
    }
    bool user = !pre && writeback;  // LDRT, STRT: user-mode access
    text_mnemonic(t, load ? "ldr" : "str", byte ? "b" : "", user ? "t" : "", cond_of(op));
    text_register(t, rd);
    text_put(t, ", ");
    if (reg) {
        // The register offset prints its sign before the register and then any immediate shift,
        // e.g. "[r1, -r2, lsl #2]".
        text_address(t, op, rn, false, [&] {
            if (!up) text_put(t, "-");
            text_register(t, op & 15);
            text_immediate_shift(t, op);
        });
        return;
    }
    text_address(t, op, rn, imm == 0, [&] { text_signed(t, up, imm); });
    // Only the immediate form with base pc gets an address comment; a register offset is unknown
    // until run time.
    if (rn == 15) text_pc_relative(t, op, pc, imm);
}

void arm_halfword_text(Text& t, uint32_t op, uint32_t pc) {
    bool load = op & op_bit(20), immediate = op & op_bit(22), up = op & op_bit(23);
    uint32_t rn = (op >> 16) & 15, rd = (op >> 12) & 15;
    // The 8-bit offset is split between bits 11-8 and bits 3-0: fields 0x3 and 0x4 join to 0x34,
    // printed #52.
    uint32_t imm = ((op >> 4) & 0xF0) | (op & 15);
    // Every store form of this space stores a halfword on this core.
    static constexpr const char* LOAD_NAMES[4] = {"ldrh", "ldrh", "ldrsb", "ldrsh"};
    // Stores always print strh; loads choose their name by bits 6-5.
    text_mnemonic(t, load ? LOAD_NAMES[(op >> 5) & 3] : "strh", cond_of(op));
    text_register(t, rd);
    text_put(t, ", ");
    if (immediate) {
        text_address(t, op, rn, imm == 0, [&] { text_signed(t, up, imm); });
        if (rn == 15) text_pc_relative(t, op, pc, imm);
    } else {
        // The register form has no shift, only a sign.
        text_address(t, op, rn, false, [&] {
            if (!up) text_put(t, "-");
            text_register(t, op & 15);
        });
    }
}

void arm_block_transfer_text(Text& t, uint32_t op) {
    // Indexed by bits 24-23 (P and U): increment-after is the default and gets no suffix.
    static constexpr const char* MODES[4] = {"da", "", "db", "ib"};
    bool load = op & op_bit(20), writeback = op & op_bit(21), user = op & op_bit(22);
    uint32_t mode = (op >> 23) & 3, rn = (op >> 16) & 15, list = op & 0xFFFF;
    uint32_t count = 0;
    // The register count decides between push/pop and the single-register names below.
    for (uint32_t r = 0; r < 16; ++r) count += (list >> r) & 1;
    // Full-descending stack on sp: push and pop, or the old names for one
    // register (objdump keeps push/pop for lists of two or more).
    bool stack = rn == 13 && writeback && !user && ((load && mode == 1) || (!load && mode == 2));
    if (stack) {
        if (count >= 2) {
            text_mnemonic(t, load ? "pop" : "push", cond_of(op));
            text_register_list(t, list, 16);
            return;
        }
        text_mnemonic(t, load ? "ldmfd" : "stmfd", cond_of(op));
    } else if (rn == 13 && writeback && !load && mode == 1) {
        text_mnemonic(t, "stmia", cond_of(op));  // objdump's name for an ascending push
    } else {
        text_mnemonic(t, load ? "ldm" : "stm", MODES[mode], cond_of(op));
    }
    text_register(t, rn);
    // Writeback shows as "!" after the base, and bit 22 as "^" after the list.
    if (writeback) text_put(t, "!");
    text_put(t, ", ");
    text_register_list(t, list, 16);
    if (user) text_put(t, "^");
}

void arm_branch_text(Text& t, uint32_t op, uint32_t pc) {
    // Sign-extends the 24-bit word offset and multiplies by 4 in one step, shifting left 8 then
    // arithmetically right 6. Example: offset field 0xFFFFFE gives -8, so the target pc + 8 - 8 is
    // the branch itself.
    uint32_t offset = uint32_t(int32_t(op << 8) >> 6);
    text_mnemonic(t, (op & op_bit(24)) ? "bl" : "b", cond_of(op));
    text_format(t, "%x", pc + 8 + offset);
}

void arm_swi_text(Text& t, uint32_t op) {
    text_mnemonic(t, "svc", cond_of(op));
    // The 24-bit comment field in eight hex digits.
    text_format(t, "0x%08x", op & 0xFFFFFF);
}

// CDP, MCR, MRC, LDC and STC, with the coprocessor as a bare number as
// objdump writes it for coprocessors it has no names for.
void arm_coprocessor_text(Text& t, uint32_t op) {
    uint32_t cp = (op >> 8) & 15, crd = (op >> 12) & 15, crn = (op >> 16) & 15, crm = op & 15;
    // Bits 27-25 of 110 mark LDC and STC; every other word here is CDP, MCR or MRC.
    if ((op & 0x0E000000) == 0x0C000000) {
        bool load = op & op_bit(20), pre = op & op_bit(24), up = op & op_bit(23);
        bool writeback = op & op_bit(21);
        // The 8-bit offset counts words and prints multiplied by 4.
        uint32_t imm = op & 0xFF;
        text_mnemonic(t, load ? "ldc" : "stc", (op & op_bit(22)) ? "l" : "", cond_of(op));
        text_format(t, "%u, cr%u, [%s", cp, crd, REGISTER_NAMES[crn]);
        if (pre) {
            // As for ARM loads, only a zero offset that adds without writeback is left out.
            if (imm || !up || writeback) {
                text_put(t, ", ");
                text_signed(t, up, imm * 4);
            }
            text_put(t, writeback ? "]!" : "]");
        } else if (writeback) {
            text_put(t, "], ");
            text_signed(t, up, imm * 4);
        } else {
            text_format(t, "], {%u}", imm);  // unindexed: the option byte
        }
        return;
    }
    uint32_t op2 = (op >> 5) & 7;
    // Bit 4 separates register transfers (MRC when bit 20 is set, MCR otherwise) from CDP; MRC and
    // MCR take a 3-bit opcode from bits 23-21, CDP a 4-bit one from bits 23-20, and both print
    // bits 7-5 in braces.
    if (op & op_bit(4)) {
        text_mnemonic(t, (op & op_bit(20)) ? "mrc" : "mcr", cond_of(op));
        text_format(t, "%u, %u, %s, cr%u, cr%u, {%u}", cp, (op >> 21) & 7, REGISTER_NAMES[crd], crn,
                    crm, op2);
        return;
    }
    text_mnemonic(t, "cdp", cond_of(op));
    text_format(t, "%u, %u, cr%u, cr%u, cr%u, {%u}", cp, (op >> 20) & 15, crd, crn, crm, op2);
}

void arm_undefined_text(Text& t, uint32_t op) {
    // The permanently undefined pattern that assemblers write as UDF.
    if ((op & 0xFFF000F0) == 0xE7F000F0) {
        text_mnemonic(t, "udf");
        // The 16-bit immediate is bits 19-8 above bits 3-0: fields 0x123 and 0x4 print #4660.
        text_format(t, "#%u", ((op >> 4) & 0xFFF0) | (op & 15));
        return;
    }
    text_mnemonic(t, "undefined");
    // Any other undefined word prints whole.
    text_format(t, "0x%08x", op);
}

// ------------------------------------------------------------------ Thumb

void thumb_low_registers(Text& t, uint32_t a, uint32_t b) {
    // Masks to three bits: these Thumb forms reach only r0-r7.
    text_format(t, "%s, %s", REGISTER_NAMES[a & 7], REGISTER_NAMES[b & 7]);
}

// "[rb, #imm]" with the offset always written, as objdump does for Thumb.
void thumb_immediate_address(Text& t, uint32_t rd, uint32_t rb, uint32_t offset) {
    text_format(t, "%s, [%s, #%u]", REGISTER_NAMES[rd], REGISTER_NAMES[rb], offset);
}

void thumb_one(Text& t, uint32_t op, uint32_t pc) {
    // Low-register fields shared by most formats: rd is bits 2-0, rs bits 5-3.
    uint32_t rd = op & 7, rs = (op >> 3) & 7;
    switch (thumb_classify(op)) {
    case ThumbClass::ShiftImmediate: {
        uint32_t type = (op >> 11) & 3, amount = (op >> 6) & 31;
        // LSL #0 is a flag-setting move and prints as movs.
        if (type == SHIFT_LSL && amount == 0) {
            text_mnemonic(t, "movs");
            thumb_low_registers(t, rd, rs);
            return;
        }
        text_mnemonic(t, SHIFT_NAMES[type], "s");
        thumb_low_registers(t, rd, rs);
        // An amount field of 0 with LSR or ASR means 32.
        text_format(t, ", #%u", amount ? amount : 32u);
        return;
    }
    case ThumbClass::AddSub: {
        uint32_t field = (op >> 6) & 7;
        text_mnemonic(t, (op & op_bit(9)) ? "subs" : "adds");
        thumb_low_registers(t, rd, rs);
        // Bit 10 makes the 3-bit field an immediate rather than a register.
        if (op & op_bit(10)) text_format(t, ", #%u", field);
        else text_format(t, ", %s", REGISTER_NAMES[field]);
        return;
    }
    case ThumbClass::Immediate: {
        static constexpr const char* NAMES[4] = {"movs", "cmp", "adds", "subs"};
        text_mnemonic(t, NAMES[(op >> 11) & 3]);
        // An 8-bit unsigned immediate into the register at bits 10-8.
        text_format(t, "%s, #%u", REGISTER_NAMES[(op >> 8) & 7], op & 0xFF);
        return;
    }
    case ThumbClass::Alu: {
        static constexpr const char* NAMES[16] = {"ands", "eors", "lsls", "lsrs", "asrs", "adcs",
                                                  "sbcs", "rors", "tst",  "negs", "cmp",  "cmn",
                                                  "orrs", "muls", "bics", "mvns"};
        // Bits 9-6 choose the operation, always on rd and rs.
        text_mnemonic(t, NAMES[(op >> 6) & 15]);
        thumb_low_registers(t, rd, rs);
        return;
    }
    case ThumbClass::HighRegister: {
        static constexpr const char* NAMES[4] = {"add", "cmp", "mov", "bx"};
        // Bit 7 supplies the fourth bit of the destination and bits 6-3 give the full source, so
        // r8-r15 are reachable.
        uint32_t hd = ((op >> 4) & 8) | rd, hs = (op >> 3) & 15, kind = (op >> 8) & 3;
        // Only this exact halfword prints as nop; traced through the fields it is kind 2 (mov)
        // with hd and hs both 8.
        if (op == 0x46C0) {
            text_mnemonic(t, "nop");
            return;
        }
        text_mnemonic(t, NAMES[kind]);
        // BX names only the source register.
        if (kind == 3) {
            text_register(t, hs);
            return;
        }
        text_format(t, "%s, %s", REGISTER_NAMES[hd], REGISTER_NAMES[hs]);
        return;
    }
    case ThumbClass::LoadPcRelative: {
        uint32_t offset = (op & 0xFF) * 4;
        text_mnemonic(t, "ldr");
        text_format(t, "%s, [pc, #%u]  @ %x", REGISTER_NAMES[(op >> 8) & 7], offset,
                    ((pc + 4) & ~3u) + offset);
        return;
    }
    case ThumbClass::RegisterOffset: {
        static constexpr const char* NAMES[8] = {"str", "strh", "strb", "ldrsb",
                                                 "ldr", "ldrh", "ldrb", "ldrsh"};
        text_mnemonic(t, NAMES[(op >> 9) & 7]);
        text_format(t, "%s, [%s, %s]", REGISTER_NAMES[rd], REGISTER_NAMES[rs],
                    REGISTER_NAMES[(op >> 6) & 7]);
        return;
    }
    case ThumbClass::ImmediateOffset: {
        bool byte = op & op_bit(12);
        // Bit 12 selects a byte access with an unscaled offset; word offsets are five bits times
        // 4.
        uint32_t offset = ((op >> 6) & 31) * (byte ? 1 : 4);
        text_mnemonic(t, (op & op_bit(11)) ? "ldr" : "str", byte ? "b" : "");
        thumb_immediate_address(t, rd, rs, offset);
        return;
    }
    case ThumbClass::HalfwordImmediate:
        text_mnemonic(t, (op & op_bit(11)) ? "ldrh" : "strh");
        // Halfword offsets are five bits times 2.
        thumb_immediate_address(t, rd, rs, ((op >> 6) & 31) * 2);
        return;
    case ThumbClass::SpRelative:
        text_mnemonic(t, (op & op_bit(11)) ? "ldr" : "str");
        // The base is always sp; the offset is eight bits times 4.
        thumb_immediate_address(t, (op >> 8) & 7, 13, (op & 0xFF) * 4);
        return;
    case ThumbClass::AddAddress: {
        bool sp = op & op_bit(11);
        uint32_t offset = (op & 0xFF) * 4;
        text_mnemonic(t, "add");
        text_format(t, "%s, %s, #%u", REGISTER_NAMES[(op >> 8) & 7], sp ? "sp" : "pc", offset);
        // Only the pc form shows an address, computed as for the PC-relative load.
        if (!sp) text_format(t, "  @ %x", ((pc + 4) & ~3u) + offset);
        return;
    }
    case ThumbClass::AdjustSp:
        text_mnemonic(t, (op & op_bit(7)) ? "sub" : "add");
        // Bit 7 chooses subtraction; the 7-bit field counts words.
        text_format(t, "sp, #%u", (op & 0x7F) * 4);
        return;
    case ThumbClass::PushPop: {
        bool pop = op & op_bit(11);
        uint32_t list = op & 0xFF;
        // Bit 8 adds lr to a push or pc to a pop.
        if (op & op_bit(8)) list |= pop ? (1u << 15) : (1u << 14);
        text_mnemonic(t, pop ? "pop" : "push");
        text_register_list(t, list, 16);
        return;
    }
    case ThumbClass::BlockTransfer: {
        bool load = op & op_bit(11);
        uint32_t rb = (op >> 8) & 7, list = op & 0xFF;
        text_mnemonic(t, load ? "ldmia" : "stmia");
        text_register(t, rb);
        // A load whose list holds the base leaves the loaded value there.
        if (!(load && (list & (1u << rb)))) text_put(t, "!");
        text_put(t, ", ");
        // Only the eight low registers can appear.
        text_register_list(t, list, 8);
        return;
    }
    case ThumbClass::Swi:
        text_mnemonic(t, "svc");
        // The 8-bit comment field, in decimal.
        text_format(t, "%u", op & 0xFF);
        return;
    case ThumbClass::Undefined:
        text_mnemonic(t, "udf");
        text_format(t, "#%u", op & 0xFF);
        return;
    case ThumbClass::ConditionalBranch:
        text_mnemonic(t, "b", CONDITION_NAMES[(op >> 8) & 15], ".n");
        // The condition from bits 11-8 joins the mnemonic, e.g. "beq.n"; the 8-bit offset is
        // sign-extended and doubled, so a low byte of 0xFE gives -4 and the target pc + 4 - 4 is
        // the branch itself.
        text_format(t, "%x", pc + 4 + uint32_t(int32_t(op << 24) >> 23));
        return;
    case ThumbClass::Branch:
        text_mnemonic(t, "b.n");
        // The 11-bit offset is sign-extended and doubled the same way.
        text_format(t, "%x", pc + 4 + uint32_t(int32_t(op << 21) >> 20));
        return;
    case ThumbClass::BranchLinkHigh:
        // Alone, the first half only sets LR: lr = pc + 4 + (offset << 12).
        text_mnemonic(t, "bl");
        text_format(t, "(first half) lr = %x", pc + 4 + (uint32_t(int32_t(op << 21) >> 9)));
        return;
    case ThumbClass::BranchLinkLow:
        text_mnemonic(t, "bl");
        // A lone second half prints only its own offset, since the LR it adds to was set by code
        // run earlier.
        text_format(t, "(second half) pc = lr + %u", (op & 0x7FF) * 2);
        return;
    case ThumbClass::BranchFault:
    case ThumbClass::MiscFault:
        text_mnemonic(t, "undefined");
        // Both fault classes print the raw halfword, as ARM does for undefined words.
        text_format(t, "0x%04x", op);
        return;
    }
}

bool thumb_bl_pair(uint32_t halfwords) {
    // A pair is a first half (top five bits 11110) in the low halfword followed by a second half
    // (top five bits 11111) in the high one; any other pairing is handled one halfword at a time.
    return (halfwords & 0xF800) == 0xF000 && (halfwords & 0xF8000000) == 0xF8000000;
}

uint32_t thumb_bl_target(uint32_t halfwords, uint32_t pc) {
    // The first half's 11 bits are sign-extended and shifted left 12 in one step; the second
    // half's 11 bits count halfwords. Example: 0xF802F000 gives 0 and 4, so the target is pc + 8.
    uint32_t high = uint32_t(int32_t(halfwords << 21) >> 9);
    uint32_t low = ((halfwords >> 16) & 0x7FF) * 2;
    return pc + 4 + high + low;
}

}  // namespace

size_t disasm_arm(uint32_t op, uint32_t pc, char* out, size_t size) {
    Text t{out, size, 0, 0};
    // Stores the terminator before anything else, so even a buffer too small for any text holds an
    // empty string.
    text_put(t, "");
    switch (arm_classify(op)) {
    case ArmClass::Bx: arm_bx_text(t, op); break;
    case ArmClass::Multiply: arm_multiply_text(t, op); break;
    case ArmClass::MultiplyLong: arm_multiply_long_text(t, op); break;
    case ArmClass::Swap: arm_swap_text(t, op); break;
    case ArmClass::HalfwordTransfer: arm_halfword_text(t, op, pc); break;
    case ArmClass::Mrs: arm_mrs_text(t, op); break;
    case ArmClass::Msr: arm_msr_text(t, op); break;
    case ArmClass::DataProcessing:
    case ArmClass::BxOrDataProcessing:
    // Both combined classes print through the data-processing path.
    case ArmClass::MrsOrDataProcessing: arm_data_processing_text(t, op); break;
    case ArmClass::Undefined: arm_undefined_text(t, op); break;
    case ArmClass::SingleTransfer: arm_single_transfer_text(t, op, pc); break;
    case ArmClass::BlockTransfer: arm_block_transfer_text(t, op); break;
    case ArmClass::Branch: arm_branch_text(t, op, pc); break;
    case ArmClass::Swi: arm_swi_text(t, op); break;
    case ArmClass::Coprocessor: arm_coprocessor_text(t, op); break;
    }
    // Every ARM instruction spans 4 bytes, whatever was printed.
    return 4;
}

size_t disasm_thumb(uint32_t halfwords, uint32_t pc, char* out, size_t size) {
    Text t{out, size, 0, 0};
    text_put(t, "");
    size_t bytes = 2;
    if (thumb_bl_pair(halfwords)) {
        text_mnemonic(t, "bl");
        text_format(t, "%x", thumb_bl_target(halfwords, pc));
        // Only a complete pair consumes 4 bytes.
        bytes = 4;
    } else {
        // Only the low halfword; the high one belongs to the next instruction.
        thumb_one(t, halfwords & 0xFFFF, pc);
    }
    return bytes;
}

bool disasm_branch_target(uint32_t code, uint32_t pc, bool thumb, uint32_t* target, bool* link) {
    if (!thumb) {
        // Only B and BL qualify, and a condition field of 15 is refused even when classified as a
        // branch. The target uses the same pc + 8 arithmetic as arm_branch_text, so the two must
        // change together.
        if (arm_classify(code) != ArmClass::Branch || (code >> 28) == 15) return false;
        *target = pc + 8 + uint32_t(int32_t(code << 8) >> 6);
        *link = (code & op_bit(24)) != 0;
        return true;
    }
    // A complete BL pair is a call to its joined target; lone BL halves fall to the default below
    // and report nothing.
    if (thumb_bl_pair(code)) {
        *target = thumb_bl_target(code, pc);
        *link = true;
        return true;
    }
    uint32_t op = code & 0xFFFF;
    switch (thumb_classify(op)) {
    case ThumbClass::Branch:
        *target = pc + 4 + uint32_t(int32_t(op << 21) >> 20);
        *link = false;
        return true;
    case ThumbClass::ConditionalBranch:
        *target = pc + 4 + uint32_t(int32_t(op << 24) >> 23);
        *link = false;
        return true;
    // Any other instruction, including BX and loads into pc, has no target known from the word
    // alone.
    default: return false;
    }
}
