// The Thumb (16-bit) instruction set of the ARM7TDMI.
//
// Dispatch by a table indexed by opcode bits 15-6, built at compile time from
// thumb_classify_ordered; every class test looks only at those bits.
#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/cpu_internal.h"

namespace {

// Classifies by bits 15-13 first, then by ordered range tests inside each group, so each test
// assumes the earlier ones failed. Example: 0xB510 has bits 15-13 = 5, is not below 0xB000, its
// high byte is 0xB5 rather than 0xB0, and 0xB510 & 0xF600 = 0xB400, so it is PushPop. 0xB610 gives
// 0xB600 instead and falls to MiscFault.
constexpr ThumbClass thumb_classify_ordered(uint32_t op) {
    // Only the low halfword is classified, so a caller may pass a wider value.
    op &= 0xFFFF;
    switch (op >> 13) {
    // 0xE000-0xE7FF is Branch, 0xE800-0xEFFF faults, 0xF000-0xF7FF is the first half of BL and
    // 0xF800-0xFFFF the second.
    case 7:
        if (op < 0xE800) return ThumbClass::Branch;
        if (op < 0xF000) return ThumbClass::BranchFault;
        if (op < 0xF800) return ThumbClass::BranchLinkHigh;
        return ThumbClass::BranchLinkLow;
    case 0:
        // Bits 12-11 both set select add/subtract; the values 0-2 in those bits are the three
        // shift types.
        if ((op & 0x1800) == 0x1800) return ThumbClass::AddSub;
        return ThumbClass::ShiftImmediate;
    case 1: return ThumbClass::Immediate;
    case 2:
        // 0x4000-0x43FF is Alu, 0x4400-0x47FF HighRegister, 0x4800-0x4FFF the PC-relative load and
        // 0x5000-0x5FFF the register-offset transfers.
        if (op < 0x4400) return ThumbClass::Alu;
        if (op < 0x4800) return ThumbClass::HighRegister;
        if (op < 0x5000) return ThumbClass::LoadPcRelative;
        return ThumbClass::RegisterOffset;
    case 3: return ThumbClass::ImmediateOffset;
    case 4:
        // 0x8000-0x8FFF is the halfword immediate form and 0x9000-0x9FFF the SP-relative one.
        if (op < 0x9000) return ThumbClass::HalfwordImmediate;
        return ThumbClass::SpRelative;
    case 5:
        if (op < 0xB000) return ThumbClass::AddAddress;
        if ((op & 0xFF00) == 0xB000) return ThumbClass::AdjustSp;
        if ((op & 0xF600) == 0xB400) return ThumbClass::PushPop;
        return ThumbClass::MiscFault;
    default:
        // Group 6 (0xC000-0xDFFF): below 0xD000 is the block transfer. High bytes 0xDF and 0xDE
        // are taken out, so conditional branches only ever carry conditions 0-13.
        if (op < 0xD000) return ThumbClass::BlockTransfer;
        if ((op & 0xFF00) == 0xDF00) return ThumbClass::Swi;
        if ((op & 0xFF00) == 0xDE00) return ThumbClass::Undefined;
        return ThumbClass::ConditionalBranch;
    }
}

// The access rules shared by every Thumb load and store.
inline uint32_t load_word(Bus& bus, uint32_t address) {
    // A literal from the ROM or an interrupt controller register, the loads
    // outside RAM made most, without the bus's decoder.
    uint32_t value;
    // When bus_load32_quick answers, its value is returned as it comes, with no rotation applied
    // here. Otherwise the full load is rotated right by 8 bits per byte of misalignment: an
    // address ending in 2 rotates by 16.
    if (bus_load32_quick(bus, address, value)) return value;
    return std::rotr(bus_load32(bus, address), 8 * (address & 3));
}
inline uint32_t load_half(Bus& bus, uint32_t address) {
    // The address is aligned down and an odd address rotates the halfword by 8, so 0x1234 read at
    // an odd address becomes 0x34000012.
    return std::rotr(uint32_t(bus_load16(bus, address & ~1u)), 8 * (address & 1));
}
inline uint32_t load_signed_byte(Bus& bus, uint32_t address) {
    // The byte is sign-extended through int8_t, so 0x80 becomes 0xFFFFFF80.
    return uint32_t(int32_t(int8_t(bus_load8(bus, address))));
}
inline uint32_t load_signed_half(Bus& bus, uint32_t address) {
    // A signed halfword at an odd address loads and sign-extends only the byte at that address.
    if (address & 1) return load_signed_byte(bus, address);
    return uint32_t(int32_t(int16_t(bus_load16(bus, address))));
}
inline void store_word(Bus& bus, uint32_t address, uint32_t value) {
    // Stores align the address down and never rotate the value.
    bus_store32(bus, address & ~3u, value);
}
inline void store_half(Bus& bus, uint32_t address, uint32_t value) {
    // Only the low 16 bits of the register are stored.
    bus_store16(bus, address & ~1u, uint16_t(value));
}

// A load writes its register only when the bus did not abort.
inline void finish_load(Cpu& cpu, uint32_t rd, uint32_t value) {
    // On an abort the destination register keeps its old value and no internal cycle is counted;
    // otherwise the single added cycle is the load's internal one.
    if (cpu_aborted(cpu)) return;
    cpu.r[rd] = value;
    cpu_add_cycles(cpu, 1);
}

// Fixes at compile time which extension and rotation rules a load uses.
enum class Load { Word, Byte, Half, SignedByte, SignedHalf };

template <Load K>
inline uint32_t load_value(Bus& bus, uint32_t address) {
    // K is a template constant, so each instantiation keeps a single case.
    switch (K) {
    case Load::Word: return load_word(bus, address);
    case Load::Byte: return bus_load8(bus, address);
    case Load::Half: return load_half(bus, address);
    case Load::SignedByte: return load_signed_byte(bus, address);
    case Load::SignedHalf: return load_signed_half(bus, address);
    }
    return 0;
}

// The whole way: any address, a debugger watch, an abort.
template <Load K>
[[gnu::noinline]] void load_full(Cpu& cpu, uint32_t rd, uint32_t address) {
    finish_load(cpu, rd, load_value<K>(*cpu.bus, address));
}

// A load into rd. From RAM with no debugger watching, the access takes the
// bus's inline path, costs one cycle and cannot abort (nothing earlier in the
// step left an abort standing: a fetch that aborts never gets here), so it is
// answered without a call and the handler needs no stack frame; anything
// else goes the whole way in a call of its own.
template <Load K>
inline void load_into(Cpu& cpu, uint32_t rd, uint32_t address) {
    Bus& bus = *cpu.bus;
    // Because the address is unsigned, anything at or above RAM_SIZE - 1 takes the full path. The
    // bound keeps address + 1 inside RAM for the even-address halfword read at ram + address.
    if (address < RAM_SIZE - 1 && !bus.watch) [[likely]] {
        // The same rules as load_value on the bus's RAM path.
        const uint8_t* ram = bus.ram;
        uint32_t value;
        switch (K) {
        // This is the same rotation as load_word: address 0x101 reads the word at 0x100 rotated
        // right by 8.
        case Load::Word: value = std::rotr(load_le32(ram + (address & ~3u)), 8 * (address & 3)); break;
        case Load::Byte: value = ram[address]; break;
        case Load::Half:
            value = std::rotr(uint32_t(load_le16(ram + (address & ~1u))), 8 * (address & 1));
            break;
        case Load::SignedByte: value = uint32_t(int32_t(int8_t(ram[address]))); break;
        case Load::SignedHalf:
            value = (address & 1) ? uint32_t(int32_t(int8_t(ram[address])))
                                  : uint32_t(int32_t(int16_t(load_le16(ram + address))));
            break;
        }
        cpu.r[rd] = value;
        bus.cycles += 2;  // the access and the load's internal cycle
        return;
    }
    load_full<K>(cpu, rd, address);
}

// ------------------------------------------------------------------ branches

void thumb_branch(Cpu& cpu, uint32_t op, uint32_t a) {
    // Shifting left by 21 and arithmetically back sign-extends the 11-bit field, which is then
    // doubled. For 0xE7FE the field 0x7FE becomes -2, giving a + 4 - 4 = a, a branch to itself.
    uint32_t target = a + 4 + (uint32_t(int32_t(op << 21) >> 21) << 1);
    cpu.r[15] = target;
    // The true argument prices the refill in Thumb state.
    cpu_add_cycles(cpu, cpu_refill_cost(cpu, target, true));
}

// No instruction of ARMv4T lives here (BLX is ARMv5).
void thumb_fault(Cpu& cpu, uint32_t, uint32_t) { cpu_fault(cpu); }

void thumb_branch_link_high(Cpu& cpu, uint32_t op, uint32_t a) {
    // The sign-extended 11-bit field is shifted by 12, so 0x7FF gives r14 = a + 4 - 4096. The low
    // half then adds its own 11 bits doubled, which makes a 23-bit reach in all.
    cpu.r[14] = a + 4 + (uint32_t(int32_t(op << 21) >> 21) << 12);
}

void thumb_branch_link_low(Cpu& cpu, uint32_t op, uint32_t a) {
    // Uses whatever r14 holds, so a lone second half still branches.
    uint32_t target = cpu.r[14] + ((op & 0x7FF) << 1);
    // The return address is the next instruction with bit 0 set, so a later BX through r14 stays
    // in Thumb state.
    cpu.r[14] = (a + 2) | 1;
    cpu.r[15] = target;
    cpu_add_cycles(cpu, cpu_refill_cost(cpu, target, true));
}

template <uint32_t V>  // bits 11-8: the condition
void thumb_conditional_branch_fixed(Cpu& cpu, uint32_t op, uint32_t a) {
    // V comes from bits 11-8. The table only ever binds conditions 0-13, because 0xDE and 0xDF are
    // classified earlier.
    if (!condition_passed_fixed<V>(cpu)) return;
    // The 8-bit offset is sign-extended and doubled: 0xFE gives -4 and a branch to a.
    uint32_t target = a + 4 + (uint32_t(int32_t(int8_t(op & 0xFF))) << 1);
    cpu.r[15] = target;
    cpu_add_cycles(cpu, cpu_refill_cost(cpu, target, true));
}

void thumb_swi(Cpu& cpu, uint32_t, uint32_t a) {
    // a + 2 is the address of the instruction after this 2-byte one.
    enter_exception(cpu, CPU_MODE_SUPERVISOR, CPU_VECTOR_SWI, a + 2);
    cpu_add_cycles(cpu, 2);
}

void thumb_undefined(Cpu& cpu, uint32_t, uint32_t a) {
    enter_exception(cpu, CPU_MODE_UNDEFINED, CPU_VECTOR_UNDEFINED, a + 2);
    cpu_add_cycles(cpu, 3);
}

// ------------------------------------------------------------------ arithmetic

template <uint32_t V>  // bits 10-9: immediate, subtract
void thumb_add_sub_fixed(Cpu& cpu, uint32_t op, uint32_t) {
    // With V bit 1 set, the 3-bit field is used as the number 0-7 itself rather than as a register
    // number.
    uint32_t rd = op & 7, rs = (op >> 3) & 7, field = (op >> 6) & 7;
    uint32_t operand = (V & 2) ? field : cpu.r[field];
    constexpr bool subtract = (V & 1) != 0;
    // Subtraction is computed as x + ~y + 1, so carry means no borrow: 5 - 3 = 5 + 0xFFFFFFFC + 1
    // leaves carry set.
    AddResult sum = subtract ? add_with_carry(cpu.r[rs], ~operand, true)
                             : add_with_carry(cpu.r[rs], operand, false);
    cpu.r[rd] = sum.sum;
    cpu_set_nzcv(cpu, sum.sum, sum.carry, sum.overflow);
}

template <uint32_t V>  // bits 12-11: shift type
void thumb_shift_immediate_fixed(Cpu& cpu, uint32_t op, uint32_t) {
    uint32_t rd = op & 7, rs = (op >> 3) & 7;
    // The type is V (0-2, since 3 goes to AddSub) and the amount is bits 10-6. The true flag marks
    // an immediate amount, unlike the register form in thumb_alu_fixed.
    ShiftResult sr = shift(cpu.r[rs], V, (op >> 6) & 0x1F, cpu_carry(cpu), true);
    cpu.r[rd] = sr.value;
    cpu_set_nzc(cpu, sr.value, sr.carry);
}

template <uint32_t V>  // bits 12-11: MOV, CMP, ADD, SUB
void thumb_immediate_fixed(Cpu& cpu, uint32_t op, uint32_t) {
    // The immediate is 0-255 and zero-extended, so MOV never sets N.
    uint32_t rd = (op >> 8) & 7, imm = op & 0xFF;
    AddResult sum;
    switch (V) {
    case 0:  // MOV
        cpu.r[rd] = imm;
        set_nz(cpu, imm);
        return;
    case 1:  // CMP
        // CMP sets the flags and discards the difference.
        sum = add_with_carry(cpu.r[rd], ~imm, true);
        cpu_set_nzcv(cpu, sum.sum, sum.carry, sum.overflow);
        return;
    case 2:  // ADD
        sum = add_with_carry(cpu.r[rd], imm, false);
        break;
    default:  // SUB
        sum = add_with_carry(cpu.r[rd], ~imm, true);
        break;
    }
    cpu.r[rd] = sum.sum;
    cpu_set_nzcv(cpu, sum.sum, sum.carry, sum.overflow);
}

template <uint32_t V>  // bits 9-6: the operation
void thumb_alu_fixed(Cpu& cpu, uint32_t op, uint32_t) {
    // Both operands are read before anything is written, so rd == rs works: EOR r0, r0 yields 0.
    const uint32_t rd = op & 7, rs = (op >> 3) & 7;
    const uint32_t d = cpu.r[rd], s = cpu.r[rs];
    AddResult sum;
    switch (V) {
    case 0x0:  // AND
        cpu.r[rd] = d & s;
        set_nz(cpu, d & s);
        return;
    case 0x1:  // EOR
        cpu.r[rd] = d ^ s;
        set_nz(cpu, d ^ s);
        return;
    case 0x2:
    case 0x3:
    case 0x4:
    case 0x7: {  // LSL, LSR, ASR, ROR
        constexpr uint32_t type = V == 0x2   ? SHIFT_LSL
                                  : V == 0x3 ? SHIFT_LSR
                                  : V == 0x4 ? SHIFT_ASR
                                             : SHIFT_ROR;
        // Only the low byte of rs is the amount, so it can exceed 31; 0x120 shifts by 0x20. The
        // register-specified shift adds one cycle.
        ShiftResult sr = shift(d, type, s & 0xFF, cpu_carry(cpu), false);
        cpu.r[rd] = sr.value;
        cpu_set_nzc(cpu, sr.value, sr.carry);
        cpu_add_cycles(cpu, 1);
        return;
    }
    case 0x5: sum = add_with_carry(d, s, cpu_carry(cpu)); break;   // ADC
    case 0x6: sum = add_with_carry(d, ~s, cpu_carry(cpu)); break;  // SBC
    case 0x8: set_nz(cpu, d & s); return;                          // TST
    // NEG computes 0 - s as 0 + ~s + 1.
    case 0x9: sum = add_with_carry(0, ~s, true); break;            // NEG
    case 0xA:                                                      // CMP
        sum = add_with_carry(d, ~s, true);
        cpu_set_nzcv(cpu, sum.sum, sum.carry, sum.overflow);
        return;
    case 0xB:  // CMN
        sum = add_with_carry(d, s, false);
        cpu_set_nzcv(cpu, sum.sum, sum.carry, sum.overflow);
        return;
    case 0xC:  // ORR
        cpu.r[rd] = d | s;
        set_nz(cpu, d | s);
        return;
    case 0xD:  // MUL
        // The cycle count is derived from the old rd value d, not from s.
        cpu.r[rd] = s * d;
        set_nz(cpu, s * d);
        cpu_add_cycles(cpu, cpu_multiply_cycles_signed(d));
        return;
    case 0xE:  // BIC
        cpu.r[rd] = d & ~s;
        set_nz(cpu, d & ~s);
        return;
    default:  // MVN
        cpu.r[rd] = ~s;
        set_nz(cpu, ~s);
        return;
    }
    cpu.r[rd] = sum.sum;
    cpu_set_nzcv(cpu, sum.sum, sum.carry, sum.overflow);
}

template <uint32_t V>  // bits 9-8: ADD, CMP, MOV, BX
void thumb_high_register_fixed(Cpu& cpu, uint32_t op, uint32_t a) {
    // H1 and H2 are not checked: low-register combinations execute as well.
    uint32_t hs = (op >> 3) & 0xF, hd = ((op >> 4) & 8) | (op & 7);
    uint32_t s = read_reg(cpu, hs, a, true);
    uint32_t value;
    switch (V) {
    case 0: value = read_reg(cpu, hd, a, true) + s; break;  // ADD
    case 1: {                                               // CMP
        AddResult sum = add_with_carry(read_reg(cpu, hd, a, true), ~s, true);
        cpu_set_nzcv(cpu, sum.sum, sum.carry, sum.overflow);
        return;
    }
    case 2: value = s; break;  // MOV
    default:                   // BX (H1 ignored)
        // Bit 0 set stays in Thumb state at s & ~1, so 0x08000101 runs Thumb code at 0x08000100.
        // Bit 0 clear clears CPSR_T and aligns to a word, so 0x08000102 runs ARM code at
        // 0x08000100.
        if (s & 1) {
            cpu.r[15] = s & ~1u;
        } else {
            cpu.cpsr_rest &= ~CPSR_T;
            cpu.r[15] = s & ~3u;
        }
        // The refill is priced in whichever state the lines above left.
        cpu_add_cycles(cpu, cpu_refill_cost(cpu, cpu.r[15], cpu_thumb_state(cpu)));
        return;
    }
    // ADD or MOV into r15 acts as a branch that stays in Thumb state and clears bit 0.
    if (hd == 15) {
        cpu.r[15] = value & ~1u;
        cpu_add_cycles(cpu, cpu_refill_cost(cpu, cpu.r[15], true));
    } else {
        cpu.r[hd] = value;
    }
}

void thumb_add_address(Cpu& cpu, uint32_t op, uint32_t a) {
    uint32_t rd = (op >> 8) & 7, offset = (op & 0xFF) << 2;
    // Bit 11 chooses SP; otherwise the PC is read as a + 4 aligned down, so a = 0x0802 gives
    // 0x0804. The offset is 0-1020 and the flags are untouched.
    cpu.r[rd] = ((op & op_bit(11)) ? cpu.r[13] : ((a + 4) & ~3u)) + offset;
}

void thumb_adjust_sp(Cpu& cpu, uint32_t op, uint32_t) {
    // The 7-bit field times 4 gives 0-508, and bit 7 subtracts it.
    uint32_t offset = (op & 0x7F) << 2;
    cpu.r[13] = (op & op_bit(7)) ? cpu.r[13] - offset : cpu.r[13] + offset;
}

// ------------------------------------------------------------------ loads and stores

void thumb_load_pc_relative(Cpu& cpu, uint32_t op, uint32_t a) {
    // For a = 0x1002 the base is 0x1006 & ~3 = 0x1004. The address is always word-aligned, so
    // load_into never rotates here.
    uint32_t address = ((a + 4) & ~3u) + ((op & 0xFF) << 2);
    load_into<Load::Word>(cpu, (op >> 8) & 7, address);  // word-aligned: no rotation
}

template <uint32_t V>  // bits 9 (sign/halfword), 11-10 (load, byte)
void thumb_register_offset_fixed(Cpu& cpu, uint32_t op, uint32_t) {
    uint32_t rd = op & 7, rb = (op >> 3) & 7, ro = (op >> 6) & 7;
    // V bits 1-0 are opcode bits 11-10 and V bit 2 is bit 9, which matches the case order below.
    uint32_t address = cpu.r[rb] + cpu.r[ro];
    Bus& bus = *cpu.bus;
    switch (V) {
    case 0: store_word(bus, address, cpu.r[rd]); return;                    // STR
    case 1: bus_store8(bus, address, uint8_t(cpu.r[rd])); return;           // STRB
    case 2: load_into<Load::Word>(cpu, rd, address); return;               // LDR
    case 3: load_into<Load::Byte>(cpu, rd, address); return;               // LDRB
    case 4: store_half(bus, address, cpu.r[rd]); return;                    // STRH
    case 5: load_into<Load::SignedByte>(cpu, rd, address); return;         // LDSB
    case 6: load_into<Load::Half>(cpu, rd, address); return;               // LDRH
    default: load_into<Load::SignedHalf>(cpu, rd, address); return;        // LDSH
    }
}

// The busiest classes come in variants fixed by opcode bits 12-11 (or 10-9)
// at compile time; the table binds each slot to its variant.
template <uint32_t V>  // bits 12-11: byte, load
void thumb_immediate_offset_fixed(Cpu& cpu, uint32_t op, uint32_t) {
    uint32_t rd = op & 7, rb = (op >> 3) & 7, imm = (op >> 6) & 0x1F;
    constexpr bool byte = (V & 2) != 0, load = (V & 1) != 0;
    // The word form scales the 5-bit immediate by 4 (0-124); the byte form uses 0-31 as is. V is 0
    // STR, 1 LDR, 2 STRB, 3 LDRB.
    uint32_t address = cpu.r[rb] + (byte ? imm : imm << 2);
    Bus& bus = *cpu.bus;
    if (load) load_into<byte ? Load::Byte : Load::Word>(cpu, rd, address);
    else if (byte) bus_store8(bus, address, uint8_t(cpu.r[rd]));
    else store_word(bus, address, cpu.r[rd]);
}

template <bool LOAD>  // bit 11
void thumb_halfword_immediate_fixed(Cpu& cpu, uint32_t op, uint32_t) {
    uint32_t rd = op & 7, rb = (op >> 3) & 7;
    // The 5-bit field is doubled, which gives offsets 0-62.
    uint32_t address = cpu.r[rb] + (((op >> 6) & 0x1F) << 1);
    if (LOAD) load_into<Load::Half>(cpu, rd, address);
    else store_half(*cpu.bus, address, cpu.r[rd]);
}

template <bool LOAD>  // bit 11
void thumb_sp_relative_fixed(Cpu& cpu, uint32_t op, uint32_t) {
    uint32_t rd = (op >> 8) & 7;
    // The offset is 0-1020 and is added to SP as it stands.
    uint32_t address = cpu.r[13] + ((op & 0xFF) << 2);
    if (LOAD) load_into<Load::Word>(cpu, rd, address);
    else store_word(*cpu.bus, address, cpu.r[rd]);
}

void thumb_push_pop(Cpu& cpu, uint32_t op, uint32_t) {
    uint32_t list = op & 0xFF;
    bool extra = op & op_bit(8);  // LR for PUSH, PC for POP
    Bus& bus = *cpu.bus;
    const bool push = !(op & op_bit(11));
    // For PUSH {r4-r7, lr}, list is 0xF0 and extra is set, so count is 5 and bytes is 20.
    const uint32_t count = list_count(list) + (extra ? 1 : 0);
    const uint32_t bytes = 4 * count;
    // The stack in RAM, nobody watching, nothing pending: the words are moved
    // in one pass with the results of the word-by-word loops below (one cycle
    // and, for a store, four counted bytes per word).
    const uint32_t first = (push ? cpu.r[13] - bytes : cpu.r[13]) & ~3u;
    // bytes <= RAM_SIZE - first tests that the block fits without forming first + bytes. The
    // unsigned protected_index - first wraps to a large value when protected_index lies below
    // first, so a push is refused only when protected_index falls inside [first, first + bytes).
    if (count != 0 && first < RAM_SIZE && bytes <= RAM_SIZE - first && !bus.watch &&
        bus.abort == 0 && (!push || bus.protected_index - first >= bytes)) [[likely]] {
        uint8_t* word = bus.ram + first;
        // Each word counts one cycle.
        bus.cycles += count;
        if (push) {
            cpu.r[13] -= bytes;
            bus.io_access_count += bytes;
            // rest &= rest - 1 drops the lowest set bit and countr_zero names it, so registers go
            // lowest first to the lowest address. For 0xF0 that is r4-r7, then lr at first + 16.
            for (uint32_t rest = list; rest != 0; rest &= rest - 1, word += 4)
                store_le32(word, cpu.r[std::countr_zero(rest)]);
            if (extra) store_le32(word, cpu.r[14]);
            return;
        }
        for (uint32_t rest = list; rest != 0; rest &= rest - 1, word += 4)
            cpu.r[std::countr_zero(rest)] = load_le32(word);
        cpu.r[13] += bytes;
        if (extra) {
            // POP {pc} on ARMv4T never leaves Thumb state.
            cpu.r[15] = load_le32(word) & ~1u;
            // Both POP endings add the one internal cycle; a POP that includes PC adds its refill
            // on top.
            cpu_add_cycles(cpu, cpu_refill_cost(cpu, cpu.r[15], true) + 1);
        } else {
            cpu_add_cycles(cpu, 1);
        }
        return;
    }
    if (push) {
        cpu.r[13] -= bytes;
        // The slow path lowers SP first and then stores upward from the new SP, lowest register
        // first, through the bus.
        uint32_t address = cpu.r[13];
        for (uint32_t k = 0; k < 8; ++k) {
            if (!(list & op_bit(k))) continue;
            bus_store32(bus, address, cpu.r[k]);
            address += 4;
        }
        if (extra) bus_store32(bus, address, cpu.r[14]);
        return;
    }
    // If a pop aborts partway, SP is restored from this copy, while registers already loaded keep
    // their new values.
    uint32_t original_sp = cpu.r[13];
    for (uint32_t k = 0; k < 8; ++k) {
        if (!(list & op_bit(k))) continue;
        uint32_t value = bus_load32(bus, cpu.r[13] & ~3u);
        if (cpu_aborted(cpu)) {
            cpu.r[13] = original_sp;  // registers already popped keep their values
            return;
        }
        cpu.r[k] = value;
        cpu.r[13] += 4;
    }
    if (extra) {
        uint32_t value = bus_load32(bus, cpu.r[13] & ~3u);
        if (cpu_aborted(cpu)) {
            cpu.r[13] = original_sp;
            return;
        }
        cpu.r[13] += 4;
        // POP {pc} on ARMv4T never leaves Thumb state.
        cpu.r[15] = value & ~1u;
        cpu_add_cycles(cpu, cpu_refill_cost(cpu, cpu.r[15], true) + 1);
    } else {
        cpu_add_cycles(cpu, 1);
    }
}

void thumb_block_transfer(Cpu& cpu, uint32_t op, uint32_t a) {
    uint32_t rb = (op >> 8) & 7, list = op & 0xFF;
    bool load = op & op_bit(11);
    Bus& bus = *cpu.bus;
    uint32_t base = cpu.r[rb];
    if (list == 0) {
        // An empty list transfers r15 alone and moves the base by 64 bytes.
        if (load) {
            uint32_t value = bus_load32(bus, base & ~3u);
            if (cpu_aborted(cpu)) return;
            cpu.r[15] = value & ~1u;
            cpu_add_cycles(cpu, cpu_refill_cost(cpu, cpu.r[15], true) + 1);
        } else {
            bus_store32(bus, base & ~3u, a + 6);
        }
        cpu.r[rb] = base + 64;
        return;
    }
    // For list 0x0B (r0, r1, r3) and base 0x100, final_base is 0x10C.
    uint32_t final_base = base + 4 * uint32_t(std::popcount(list));
    uint32_t lowest = uint32_t(std::countr_zero(list));
    uint32_t address = base;
    for (uint32_t k = 0; k < 8; ++k) {
        if (!(list & op_bit(k))) continue;
        if (load) {
            uint32_t value = bus_load32(bus, address & ~3u);
            if (cpu_aborted(cpu)) return;  // no write-back
            cpu.r[k] = value;
        } else {
            // When rb is stored and is not the lowest register in the list, the written-back base
            // is stored. STMIA r1!, {r0, r1} at 0x100 stores 0x108 for r1.
            uint32_t value = (k == rb && k != lowest) ? final_base : cpu.r[k];
            bus_store32(bus, address & ~3u, value);
        }
        address += 4;
    }
    // A load whose list includes rb keeps the loaded value instead of the written-back base.
    if (!load || !(list & op_bit(rb))) cpu.r[rb] = final_base;
    if (load) cpu_add_cycles(cpu, 1);
}

// Each variant class maps to its first variant here; build_thumb_tables then overwrites those
// slots with the variant selected by each slot's bits.
constexpr InstructionHandler thumb_handler_for(ThumbClass c) {
    switch (c) {
    case ThumbClass::Branch: return thumb_branch;
    case ThumbClass::BranchFault: return thumb_fault;
    case ThumbClass::BranchLinkHigh: return thumb_branch_link_high;
    case ThumbClass::BranchLinkLow: return thumb_branch_link_low;
    case ThumbClass::AddSub: return thumb_add_sub_fixed<0>;  // variants bound below
    case ThumbClass::ShiftImmediate: return thumb_shift_immediate_fixed<0>;
    case ThumbClass::Immediate: return thumb_immediate_fixed<0>;
    case ThumbClass::Alu: return thumb_alu_fixed<0>;
    case ThumbClass::HighRegister: return thumb_high_register_fixed<0>;
    case ThumbClass::LoadPcRelative: return thumb_load_pc_relative;
    case ThumbClass::RegisterOffset: return thumb_register_offset_fixed<0>;
    case ThumbClass::ImmediateOffset: return thumb_immediate_offset_fixed<0>;
    case ThumbClass::HalfwordImmediate: return thumb_halfword_immediate_fixed<false>;
    case ThumbClass::SpRelative: return thumb_sp_relative_fixed<false>;
    case ThumbClass::AddAddress: return thumb_add_address;
    case ThumbClass::AdjustSp: return thumb_adjust_sp;
    case ThumbClass::PushPop: return thumb_push_pop;
    case ThumbClass::MiscFault: return thumb_fault;
    case ThumbClass::BlockTransfer: return thumb_block_transfer;
    case ThumbClass::Swi: return thumb_swi;
    case ThumbClass::Undefined: return thumb_undefined;
    case ThumbClass::ConditionalBranch: return thumb_conditional_branch_fixed<0>;
    }
    return thumb_fault;
}

// Slot index is opcode bits 15-6, so slot 0x2D4 classifies 0xB500 as PushPop.
constexpr ThumbClass thumb_slot_class_ordered(uint32_t index) {
    return thumb_classify_ordered(index << 6);
}

// The variant handlers of the busiest classes, by opcode bits 12-11 (10-9).
constexpr InstructionHandler IMMEDIATE_OFFSET_FIXED[4] = {
    thumb_immediate_offset_fixed<0>, thumb_immediate_offset_fixed<1>,
    thumb_immediate_offset_fixed<2>, thumb_immediate_offset_fixed<3>};
constexpr InstructionHandler ADD_SUB_FIXED[4] = {thumb_add_sub_fixed<0>, thumb_add_sub_fixed<1>,
                                                 thumb_add_sub_fixed<2>, thumb_add_sub_fixed<3>};
constexpr InstructionHandler SHIFT_IMMEDIATE_FIXED[4] = {
    thumb_shift_immediate_fixed<0>, thumb_shift_immediate_fixed<1>, thumb_shift_immediate_fixed<2>,
    thumb_shift_immediate_fixed<3>};
constexpr InstructionHandler IMMEDIATE_FIXED[4] = {
    thumb_immediate_fixed<0>, thumb_immediate_fixed<1>, thumb_immediate_fixed<2>,
    thumb_immediate_fixed<3>};

template <uint32_t... V>
constexpr std::array<InstructionHandler, sizeof...(V)> alu_fixed(
    std::integer_sequence<uint32_t, V...>) {
    return {thumb_alu_fixed<V>...};
}
template <uint32_t... V>
constexpr std::array<InstructionHandler, sizeof...(V)> conditional_branch_fixed(
    std::integer_sequence<uint32_t, V...>) {
    return {thumb_conditional_branch_fixed<V>...};
}
template <uint32_t... V>
constexpr std::array<InstructionHandler, sizeof...(V)> high_register_fixed(
    std::integer_sequence<uint32_t, V...>) {
    return {thumb_high_register_fixed<V>...};
}
template <uint32_t... V>
constexpr std::array<InstructionHandler, sizeof...(V)> register_offset_fixed(
    std::integer_sequence<uint32_t, V...>) {
    return {thumb_register_offset_fixed<V>...};
}
// By opcode bits 9-6, 11-8, 9-8 and 9 with 11-10.
constexpr auto ALU_FIXED = alu_fixed(std::make_integer_sequence<uint32_t, 16>());
constexpr auto CONDITIONAL_BRANCH_FIXED =
    conditional_branch_fixed(std::make_integer_sequence<uint32_t, 16>());
constexpr auto HIGH_REGISTER_FIXED = high_register_fixed(std::make_integer_sequence<uint32_t, 4>());
constexpr auto REGISTER_OFFSET_FIXED =
    register_offset_fixed(std::make_integer_sequence<uint32_t, 8>());
constexpr InstructionHandler HALFWORD_IMMEDIATE_FIXED[2] = {thumb_halfword_immediate_fixed<false>,
                                                            thumb_halfword_immediate_fixed<true>};
constexpr InstructionHandler SP_RELATIVE_FIXED[2] = {thumb_sp_relative_fixed<false>,
                                                     thumb_sp_relative_fixed<true>};

// After the generic table is built, each variant slot is rebound using the slot index i, where
// opcode bit n is bit n - 6 of i.
constexpr DispatchTable<ThumbClass, 1024> build_thumb_tables() {
    auto t = build_dispatch_table<ThumbClass, 1024>(thumb_slot_class_ordered, thumb_handler_for);
    for (uint32_t i = 0; i < 1024; ++i) {
        // Opcode bits 12-11 are i bits 6-5, and bits 10-9 are i bits 4-3.
        const uint32_t bits_12_11 = (i >> 5) & 3, bits_10_9 = (i >> 3) & 3;
        switch (t.classes[i]) {
        case ThumbClass::ImmediateOffset: t.handlers[i] = IMMEDIATE_OFFSET_FIXED[bits_12_11]; break;
        case ThumbClass::AddSub: t.handlers[i] = ADD_SUB_FIXED[bits_10_9]; break;
        case ThumbClass::ShiftImmediate: t.handlers[i] = SHIFT_IMMEDIATE_FIXED[bits_12_11]; break;
        case ThumbClass::Immediate: t.handlers[i] = IMMEDIATE_FIXED[bits_12_11]; break;
        // Opcode bits 9-6 are i bits 3-0.
        case ThumbClass::Alu: t.handlers[i] = ALU_FIXED[i & 0xF]; break;
        // Opcode bits 9-8 are i bits 3-2.
        case ThumbClass::HighRegister: t.handlers[i] = HIGH_REGISTER_FIXED[(i >> 2) & 3]; break;
        case ThumbClass::RegisterOffset:
            // Opcode bit 9 (i bit 3) becomes V bit 2 and bits 11-10 (i bits 5-4) become V bits
            // 1-0. For 0x5A00 that is 4 | 2 = 6, LDRH.
            t.handlers[i] = REGISTER_OFFSET_FIXED[(((i >> 3) & 1) << 2) | ((i >> 4) & 3)];
            break;
        case ThumbClass::HalfwordImmediate:
            // The load bit, opcode bit 11, is i bit 5.
            t.handlers[i] = HALFWORD_IMMEDIATE_FIXED[(i >> 5) & 1];
            break;
        case ThumbClass::SpRelative: t.handlers[i] = SP_RELATIVE_FIXED[(i >> 5) & 1]; break;
        case ThumbClass::ConditionalBranch:
            // The condition, opcode bits 11-8, is i bits 5-2.
            t.handlers[i] = CONDITIONAL_BRANCH_FIXED[(i >> 2) & 0xF];
            break;
        default: break;
        }
    }
    return t;
}

// Built once at compile time; the classes and handlers below are read from it.
constexpr auto THUMB_TABLES = build_thumb_tables();

}  // namespace

ThumbClass thumb_classify(uint32_t op) { return thumb_classify_ordered(op); }

// The index is masked to 10 bits, so any value maps to a slot.
ThumbClass thumb_slot_class(uint32_t index) { return THUMB_TABLES.classes[index & 0x3FF]; }

const std::array<InstructionHandler, 1024> THUMB_HANDLERS = THUMB_TABLES.handlers;
