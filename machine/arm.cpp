// The ARM (32-bit) instruction set of the ARM7TDMI.
//
// Dispatch: the condition first, then a table indexed by opcode bits 27-20 and
// 7-4. The table is built at compile time from arm_classify_ordered, which
// applies the class tests in their fixed order; slots whose choice depends on
// bits outside the index finish the test in their handler.
#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/cpu_internal.h"

namespace {

constexpr ArmClass arm_classify_ordered(uint32_t op) {
    if ((op & 0x0FF0F090) == 0x0120F010) return ArmClass::Bx;
    if ((op & 0x0FC000F0) == 0x00000090) return ArmClass::Multiply;
    if ((op & 0x0F8000F0) == 0x00800090) return ArmClass::MultiplyLong;
    if ((op & 0x0FB000F0) == 0x01000090) return ArmClass::Swap;
    if ((op & 0x0E000090) == 0x00000090 && (op & 0x60) != 0) return ArmClass::HalfwordTransfer;
    if ((op & 0x0FBF0FFF) == 0x010F0000) return ArmClass::Mrs;
    if ((op & 0x0DB00000) == 0x01200000 && (op & 0x02000010) != 0x00000010) return ArmClass::Msr;
    if ((op & 0x0C000000) == 0) return ArmClass::DataProcessing;
    if ((op & 0x0E000010) == 0x06000010) return ArmClass::Undefined;
    if ((op & 0x0C000000) == 0x04000000) return ArmClass::SingleTransfer;
    if ((op & 0x0E000000) == 0x08000000) return ArmClass::BlockTransfer;
    if ((op & 0x0E000000) == 0x0A000000) return ArmClass::Branch;
    if ((op & 0x0F000000) == 0x0F000000) return ArmClass::Swi;
    return ArmClass::Coprocessor;  // LDC, STC, CDP, MCR, MRC
}

// Opcode bits that the table index does not see.
constexpr uint32_t ARM_NON_INDEX_BITS = 0x000FFF0F;

constexpr uint32_t arm_index_opcode(uint32_t index) {
    return ((index & 0xFF0) << 16) | ((index & 0xF) << 4);
}

// Marks a slot the two guarded kinds cannot express; no slot may hold it.
constexpr ArmClass ARM_SLOT_AMBIGUOUS = ArmClass(0xFF);

// The rest of the BX and MRS tests, on the bits outside the table index.
constexpr bool bx_fields_match(uint32_t op) { return (op & 0x0000F000) == 0x0000F000; }
constexpr bool mrs_fields_match(uint32_t op) { return (op & 0x000F0FFF) == 0x000F0000; }

constexpr ArmClass arm_slot_class_ordered(uint32_t index) {
    uint32_t base = arm_index_opcode(index);
    // The only tests that look outside the index are BX (bits 15-12 all set)
    // and MRS (bits 19-16 set, 11-0 clear); these fills reach both.
    constexpr uint32_t fills[] = {0, ARM_NON_INDEX_BITS, 0x0000F000, 0x000F0000};
    ArmClass first = arm_classify_ordered(base);
    bool same = true, bx = false, mrs = false, other = false;
    for (uint32_t fill : fills) {
        ArmClass c = arm_classify_ordered(base | fill);
        if (c != first) same = false;
        if (c == ArmClass::Bx) bx = true;
        else if (c == ArmClass::Mrs) mrs = true;
        else if (c != ArmClass::DataProcessing) other = true;
    }
    if (same) return first;
    if (other || (bx && mrs)) return ARM_SLOT_AMBIGUOUS;
    return bx ? ArmClass::BxOrDataProcessing : ArmClass::MrsOrDataProcessing;
}

inline bool user_or_system(uint32_t cpsr) {
    uint32_t mode = cpsr & CPSR_MODE;
    return mode == CPU_MODE_USER || mode == CPU_MODE_SYSTEM;
}

// Return from an exception: the current slot's SPSR becomes the CPSR.
inline void restore_cpsr_from_spsr(Cpu& cpu) {
    uint32_t spsr = cpu.spsr[cpu_bank_slot(cpu.cpsr_rest)];
    switch_mode(cpu, spsr);
    cpu_set_cpsr(cpu, spsr);
}

// ------------------------------------------------------------------ BX

void arm_bx(Cpu& cpu, uint32_t op, uint32_t a) {
    uint32_t target = read_reg(cpu, op & 0xF, a, false);
    // An ARM target keeps bit 1: the core does not realign it.
    if (target & 1) {
        cpu.cpsr_rest |= CPSR_T;
        cpu.r[15] = target & ~1u;
    } else {
        cpu.cpsr_rest &= ~CPSR_T;
        cpu.r[15] = target;
    }
    cpu_add_cycles(cpu, cpu_refill_cost(cpu, cpu.r[15], cpu_thumb_state(cpu)));
}

// ------------------------------------------------------------------ multiplies

void arm_multiply(Cpu& cpu, uint32_t op, uint32_t) {
    uint32_t rd = (op >> 16) & 0xF, rn = (op >> 12) & 0xF, rs = (op >> 8) & 0xF, rm = op & 0xF;
    bool accumulate = op & op_bit(21);
    // Multiplies read the register file directly (r15 is a + 4).
    uint32_t rs_value = cpu.r[rs];
    uint32_t result = cpu.r[rm] * rs_value;
    if (accumulate) result += cpu.r[rn];
    cpu.r[rd] = result;
    if (op & op_bit(20)) set_nz(cpu, result);
    cpu_add_cycles(cpu, cpu_multiply_cycles_signed(rs_value) + (accumulate ? 1 : 0));
}

void arm_multiply_long(Cpu& cpu, uint32_t op, uint32_t) {
    uint32_t rdhi = (op >> 16) & 0xF, rdlo = (op >> 12) & 0xF, rs = (op >> 8) & 0xF, rm = op & 0xF;
    bool is_signed = op & op_bit(22), accumulate = op & op_bit(21);
    uint32_t rs_value = cpu.r[rs];
    uint64_t product;
    uint32_t m;
    if (is_signed) {
        product = uint64_t(int64_t(int32_t(cpu.r[rm])) * int64_t(int32_t(rs_value)));
        m = cpu_multiply_cycles_signed(rs_value);
    } else {
        product = uint64_t(cpu.r[rm]) * uint64_t(rs_value);
        m = cpu_multiply_cycles_unsigned(rs_value);
    }
    if (accumulate) product += (uint64_t(cpu.r[rdhi]) << 32) | cpu.r[rdlo];
    // RdLo first, so RdHi wins when both name one register.
    cpu.r[rdlo] = uint32_t(product);
    cpu.r[rdhi] = uint32_t(product >> 32);
    if (op & op_bit(20)) {
        cpu.flags = cpu_flags_nzcv(uint32_t(product >> 63), product == 0, 0, 0) | (cpu.flags & 3);
    }
    cpu_add_cycles(cpu, m + 1 + (accumulate ? 1 : 0));
}

// ------------------------------------------------------------------ SWP

void arm_swap(Cpu& cpu, uint32_t op, uint32_t a) {
    uint32_t rn = (op >> 16) & 0xF, rd = (op >> 12) & 0xF, rm = op & 0xF;
    uint32_t address = read_reg(cpu, rn, a, false);
    uint32_t source = cpu.r[rm];
    Bus& bus = *cpu.bus;
    if (op & op_bit(22)) {
        uint8_t old = bus_load8(bus, address);
        if (cpu_aborted(cpu)) return;
        bus_store8(bus, address, uint8_t(source));
        cpu.r[rd] = old;
    } else {
        uint32_t old = bus_load32(bus, address);
        if (cpu_aborted(cpu)) return;
        bus_store32(bus, address, source);
        cpu.r[rd] = std::rotr(old, 8 * (address & 3));
    }
    cpu_add_cycles(cpu, 1);
}

// ------------------------------------------------------------------ loads and stores

struct Addressing {
    uint32_t address;  // where the access goes
    uint32_t written_back;
    bool write_back;
};

inline Addressing compute_addressing(uint32_t op, uint32_t rn, uint32_t base, uint32_t offset) {
    bool pre = op & op_bit(24), up = op & op_bit(23), w = op & op_bit(21);
    uint32_t offset_address = up ? base + offset : base - offset;
    // Post-indexed forms always write back; r15 is never written back.
    return {pre ? offset_address : base, offset_address, !(pre && !w) && rn != 15};
}

// Finishes a load: destination first, then the base, so a loaded base is
// overwritten by the write-back.
inline void finish_load(Cpu& cpu, uint32_t rd, uint32_t rn, uint32_t value, const Addressing& ad) {
    cpu.r[rd] = value;
    if (ad.write_back) cpu.r[rn] = ad.written_back;
    if (rd == 15) cpu_add_cycles(cpu, cpu_refill_cost(cpu, cpu.r[15], cpu_thumb_state(cpu)) + 1);
    else cpu_add_cycles(cpu, 1);
}

void arm_halfword_transfer(Cpu& cpu, uint32_t op, uint32_t a) {
    uint32_t rn = (op >> 16) & 0xF, rd = (op >> 12) & 0xF;
    uint32_t offset = (op & op_bit(22)) ? (((op >> 4) & 0xF0) | (op & 0xF)) : cpu.r[op & 0xF];
    Addressing ad = compute_addressing(op, rn, read_reg(cpu, rn, a, false), offset);
    Bus& bus = *cpu.bus;
    uint32_t address = ad.address;
    if (op & op_bit(20)) {
        uint32_t value;
        switch ((op >> 5) & 3) {
        case 1:  // LDRH: an odd address rotates the aligned halfword
            value = std::rotr(uint32_t(bus_load16(bus, address & ~1u)), 8 * (address & 1));
            break;
        case 2:  // LDRSB
            value = uint32_t(int32_t(int8_t(bus_load8(bus, address))));
            break;
        default:  // LDRSH: an odd address loads the byte alone
            if (address & 1) value = uint32_t(int32_t(int8_t(bus_load8(bus, address))));
            else value = uint32_t(int32_t(int16_t(bus_load16(bus, address))));
            break;
        }
        if (cpu_aborted(cpu)) return;
        finish_load(cpu, rd, rn, value, ad);
    } else {
        // Every store form of this space stores a halfword.
        uint32_t value = (rd == 15) ? a + 12 : cpu.r[rd];
        bus_store16(bus, address & ~1u, uint16_t(value));
        if (ad.write_back) cpu.r[rn] = ad.written_back;
    }
}

// The offset of LDR, STR, LDRB, STRB: a 12-bit immediate or a register
// shifted by an immediate amount.
template <uint32_t F>
inline uint32_t single_transfer_offset(const Cpu& cpu, uint32_t op, uint32_t a) {
    constexpr uint32_t fixed = F << 20;
    if constexpr ((fixed & op_bit(25)) != 0) {
        uint32_t rm = op & 0xF;
        return shift(read_reg(cpu, rm, a, false), (op >> 5) & 3, (op >> 7) & 0x1F, cpu_carry(cpu),
                     true)
            .value;
    } else {
        return op & 0xFFF;
    }
}

// LDR, STR, LDRB, STRB with opcode bits 25-20 (register offset, pre-index,
// up, byte, write-back, load) fixed at compile time: one variant per table
// slot kind. The whole way: any address, any register.
template <uint32_t F>
[[gnu::noinline]] void arm_single_transfer_full(Cpu& cpu, uint32_t op, uint32_t a) {
    constexpr uint32_t fixed = F << 20;  // the fixed bits where the opcode has them
    uint32_t rn = (op >> 16) & 0xF, rd = (op >> 12) & 0xF;
    const uint32_t offset = single_transfer_offset<F>(cpu, op, a);
    Addressing ad = compute_addressing(fixed, rn, read_reg(cpu, rn, a, false), offset);
    Bus& bus = *cpu.bus;
    uint32_t address = ad.address;
    constexpr bool byte = (fixed & op_bit(22)) != 0;
    if constexpr ((fixed & op_bit(20)) != 0) {
        uint32_t value;
        if constexpr (byte) value = bus_load8(bus, address);
        // A literal from the ROM or an interrupt controller register, which
        // come here most often, without the bus's decoder.
        else if (bus_load32_quick(bus, address, value)) {}
        else value = std::rotr(bus_load32(bus, address), 8 * (address & 3));
        if (cpu_aborted(cpu)) return;
        // A word loaded into r15 is taken as is: bit 0 does not select Thumb.
        finish_load(cpu, rd, rn, value, ad);
    } else {
        uint32_t value = (rd == 15) ? a + 12 : cpu.r[rd];
        if constexpr (byte) bus_store8(bus, address, uint8_t(value));
        else bus_store32(bus, address & ~3u, value);
        if (ad.write_back) cpu.r[rn] = ad.written_back;
    }
}

// A load from RAM into r0-r14 with no debugger watching takes the bus's
// inline path (one cycle, no abort; none is standing when a handler runs):
// answered here, the handler needs no stack frame. Everything else, and
// every store, goes the whole way.
template <uint32_t F>
void arm_single_transfer_fixed(Cpu& cpu, uint32_t op, uint32_t a) {
    constexpr uint32_t fixed = F << 20;
    if constexpr ((fixed & op_bit(20)) != 0) {
        const uint32_t rn = (op >> 16) & 0xF, rd = (op >> 12) & 0xF;
        const Addressing ad = compute_addressing(fixed, rn, read_reg(cpu, rn, a, false),
                                                 single_transfer_offset<F>(cpu, op, a));
        Bus& bus = *cpu.bus;
        const uint32_t address = ad.address;
        if (address < RAM_SIZE && rd != 15 && !bus.watch) [[likely]] {
            constexpr bool byte = (fixed & op_bit(22)) != 0;
            cpu.r[rd] = byte ? bus.ram[address]
                             : std::rotr(load_le32(bus.ram + (address & ~3u)), 8 * (address & 3));
            // The destination first, then the base: a loaded base is
            // overwritten by the write-back.
            if (ad.write_back) cpu.r[rn] = ad.written_back;
            bus.cycles += 2;  // the access and the load's internal cycle
            return;
        }
    }
    arm_single_transfer_full<F>(cpu, op, a);
}

template <size_t... F>
constexpr std::array<InstructionHandler, sizeof...(F)> make_single_transfer_handlers(
    std::index_sequence<F...>) {
    return {arm_single_transfer_fixed<F>...};
}

// By opcode bits 25-20.
constexpr auto SINGLE_TRANSFER_HANDLERS = make_single_transfer_handlers(std::make_index_sequence<64>());

// User-bank view of register k, for LDM/STM with the S bit.
inline uint32_t* user_register(Cpu& cpu, uint32_t k) {
    uint32_t slot = cpu_bank_slot(cpu.cpsr_rest);
    if (k >= 8 && k <= 12 && slot == CPU_SLOT_FIQ) return &cpu.r8_r12_other[k - 8];
    if (k == 13 && slot != CPU_SLOT_USER) return &cpu.banked_r13[CPU_SLOT_USER];
    if (k == 14 && slot != CPU_SLOT_USER) return &cpu.banked_r14[CPU_SLOT_USER];
    return &cpu.r[k];
}

// LDM and STM in full: any list, any address, the user-bank form. The
// handlers below keep their common case to themselves and leave the rest here.
void arm_block_transfer(Cpu& cpu, uint32_t op, uint32_t a) {
    bool pre = op & op_bit(24), up = op & op_bit(23), s = op & op_bit(22), w = op & op_bit(21),
         load = op & op_bit(20);
    uint32_t rn = (op >> 16) & 0xF;
    uint32_t list = op & 0xFFFF;
    uint32_t base = cpu.r[rn];  // read from the register file: r15 is a + 4
    bool write_back = w && rn != 15;
    Bus& bus = *cpu.bus;

    if (list == 0) {
        // An empty list transfers r15 alone and moves the base by 64 bytes.
        uint32_t address = up ? (pre ? base + 4 : base) : (pre ? base - 64 : base - 60);
        if (load) {
            uint32_t value = bus_load32(bus, address & ~3u);
            if (cpu_aborted(cpu)) return;
            cpu.r[15] = value;
            if (write_back) cpu.r[rn] = up ? base + 64 : base - 64;
            cpu_add_cycles(cpu, cpu_refill_cost(cpu, cpu.r[15], cpu_thumb_state(cpu)) + 1);
        } else {
            bus_store32(bus, address & ~3u, a + 12);
            if (write_back) cpu.r[rn] = up ? base + 64 : base - 64;
        }
        return;
    }

    uint32_t count = uint32_t(std::popcount(list));
    uint32_t final_base = up ? base + 4 * count : base - 4 * count;
    uint32_t lowest = uint32_t(std::countr_zero(list));
    bool has_pc = list & op_bit(15);
    bool user_bank = s && !has_pc;
    uint32_t current = base;

    for (uint32_t i = 0; i < 16; ++i) {
        uint32_t k = up ? i : 15 - i;
        if (!(list & op_bit(k))) continue;
        uint32_t address = pre ? (up ? current + 4 : current - 4) : current;
        current = up ? current + 4 : current - 4;
        address &= ~3u;
        uint32_t* reg = user_bank ? user_register(cpu, k) : &cpu.r[k];
        if (load) {
            uint32_t value = bus_load32(bus, address);
            if (cpu_aborted(cpu)) return;  // registers loaded so far keep their values
            *reg = value;
        } else {
            uint32_t value;
            if (k == 15) value = a + 12;
            else if (w && k == rn && k != lowest) value = final_base;
            else value = *reg;
            bus_store32(bus, address, value);
        }
    }

    if (write_back && !(load && (list & op_bit(rn)))) cpu.r[rn] = final_base;

    if (load) {
        if (s && has_pc && !user_or_system(cpu.cpsr_rest)) restore_cpsr_from_spsr(cpu);
        if (has_pc) cpu_add_cycles(cpu, cpu_refill_cost(cpu, cpu.r[15], cpu_thumb_state(cpu)) + 1);
        else cpu_add_cycles(cpu, 1);
    }
}

// LDM and STM with opcode bits 24-20 (pre-index, up, S, write-back, load)
// fixed at compile time, one variant per table slot kind. Stacking a few
// registers in RAM, as every interrupt handler does on entry and exit, is
// answered here in one pass over the set bits: every word of the transfer in
// RAM, no debugger watching, no pending abort, on a store the protected byte
// outside the words written, and no user-bank form. The result is the one the
// word-by-word loop gives: the same words, registers, base write-back,
// cycles (one per word) and count of bytes stored. Everything else goes to
// arm_block_transfer.
template <uint32_t F>
void arm_block_transfer_fixed(Cpu& cpu, uint32_t op, uint32_t a) {
    constexpr uint32_t fixed = F << 20;
    constexpr bool pre = (fixed & op_bit(24)) != 0, up = (fixed & op_bit(23)) != 0,
                   s = (fixed & op_bit(22)) != 0, w = (fixed & op_bit(21)) != 0,
                   load = (fixed & op_bit(20)) != 0;
    const uint32_t list = op & 0xFFFF;
    const bool has_pc = (list & op_bit(15)) != 0;
    // With S, only LDM with r15 (the return from an exception) stays here.
    if constexpr (s) {
        if (!load || !has_pc) return arm_block_transfer(cpu, op, a);
    }
    Bus& bus = *cpu.bus;
    const uint32_t rn = (op >> 16) & 0xF;
    const uint32_t base = cpu.r[rn];  // read from the register file: r15 is a + 4
    const uint32_t bytes = 4 * list_count(list);
    const uint32_t final_base = up ? base + bytes : base - bytes;
    // The lowest register goes to the lowest address; each word is aligned.
    const uint32_t first =
        (up ? (pre ? base + 4 : base) : (pre ? final_base : final_base + 4)) & ~3u;
    bool simple = list != 0 && first < RAM_SIZE && bytes <= RAM_SIZE - first && !bus.watch &&
                  bus.abort == 0;
    if constexpr (!load) simple = simple && bus.protected_index - first >= bytes;
    if (!simple) [[unlikely]]
        return arm_block_transfer(cpu, op, a);

    uint8_t* word = bus.ram + first;
    bus.cycles += bytes / 4;
    if constexpr (load) {
        for (uint32_t rest = list; rest != 0; rest &= rest - 1, word += 4)
            cpu.r[std::countr_zero(rest)] = load_le32(word);
        // Write-back, unless the base was loaded: the loaded value stays.
        if (w && rn != 15 && !(list & op_bit(rn))) cpu.r[rn] = final_base;
        if constexpr (s) {
            if (!user_or_system(cpu.cpsr_rest)) restore_cpsr_from_spsr(cpu);
        }
        if (has_pc) cpu_add_cycles(cpu, cpu_refill_cost(cpu, cpu.r[15], cpu_thumb_state(cpu)) + 1);
        else cpu_add_cycles(cpu, 1);
    } else {
        bus.io_access_count += bytes;  // one per byte, as for any RAM store
        for (uint32_t rest = list; rest != 0; rest &= rest - 1, word += 4)
            store_le32(word, cpu.r[std::countr_zero(rest)]);
        // With write-back a base that is not the lowest register stores the
        // final base; r15 stores a + 12 and is always the highest word.
        if (w && (list & op_bit(rn)) && rn != uint32_t(std::countr_zero(list))) {
            const uint32_t below = list_count(list & (op_bit(rn) - 1));
            store_le32(bus.ram + first + 4 * below, final_base);
        }
        if (has_pc) store_le32(bus.ram + first + bytes - 4, a + 12);
        if (w && rn != 15) cpu.r[rn] = final_base;
    }
}

template <size_t... F>
constexpr std::array<InstructionHandler, sizeof...(F)> make_block_transfer_handlers(
    std::index_sequence<F...>) {
    return {arm_block_transfer_fixed<F>...};
}

// By opcode bits 24-20.
constexpr auto BLOCK_TRANSFER_HANDLERS =
    make_block_transfer_handlers(std::make_index_sequence<32>());

// ------------------------------------------------------------------ status registers

void arm_mrs(Cpu& cpu, uint32_t op, uint32_t) {
    uint32_t rd = (op >> 12) & 0xF;
    cpu.r[rd] = (op & op_bit(22)) ? cpu.spsr[cpu_bank_slot(cpu.cpsr_rest)] : cpu_cpsr(cpu);
}

void arm_msr(Cpu& cpu, uint32_t op, uint32_t a) {
    uint32_t operand;
    if (op & op_bit(25)) {
        operand = std::rotr(op & 0xFF, 2 * ((op >> 8) & 0xF));
    } else {
        operand = shift(read_reg(cpu, op & 0xF, a, false), (op >> 5) & 3, (op >> 7) & 0x1F,
                        cpu_carry(cpu), true)
                      .value;
    }
    // Only the flags byte (f) and the control byte (c) exist on this core.
    uint32_t mask = ((op & op_bit(19)) ? 0xFF000000u : 0) | ((op & op_bit(16)) ? 0x000000FFu : 0);
    if (op & op_bit(22)) {
        uint32_t& spsr = cpu.spsr[cpu_bank_slot(cpu.cpsr_rest)];
        uint32_t m = mask & 0xF00000FF;
        spsr = (spsr & ~m) | (operand & m) | 0x10;
        return;
    }
    if ((cpu.cpsr_rest & CPSR_MODE) == CPU_MODE_USER) mask = (op & op_bit(19)) ? 0xFF000000u : 0;
    uint32_t new_mode = (operand & CPSR_MODE) | 0x10;
    if ((mask & 0xFF) && new_mode != (cpu.cpsr_rest & CPSR_MODE)) switch_mode(cpu, new_mode);
    uint32_t m = mask & 0xF00000FF;
    cpu_set_cpsr(cpu, (cpu_cpsr(cpu) & ~m) | ((operand | 0x10) & m));
}

// ------------------------------------------------------------------ data processing

enum : uint32_t {
    DP_AND,
    DP_EOR,
    DP_SUB,
    DP_RSB,
    DP_ADD,
    DP_ADC,
    DP_SBC,
    DP_RSC,
    DP_TST,
    DP_TEQ,
    DP_CMP,
    DP_CMN,
    DP_ORR,
    DP_MOV,
    DP_BIC,
    DP_MVN,
};

// Data processing with the operation, the S bit and the operand's form fixed
// at compile time, one handler per table slot kind, so the common ALU
// instructions skip the decoding above. Forms: 0-3 a register shifted by an
// immediate (LSL, LSR, ASR, ROR), 4-7 a register shifted by a register, 8 a
// rotated immediate.
constexpr uint32_t DP_FORM_IMMEDIATE = 8;
constexpr uint32_t DP_FORMS = 9;

// ToPc: the destination is r15 (known to the compiler either way, so the
// common handler carries neither the mode change nor the refill).
template <uint32_t Opcode, bool SetFlags, uint32_t Form, bool ToPc>
[[gnu::always_inline]] inline void arm_dp_body(Cpu& cpu, uint32_t op, uint32_t a) {
    const bool carry = cpu_carry(cpu);
    const uint32_t rn = (op >> 16) & 0xF;
    const uint32_t rd = ToPc ? 15 : (op >> 12) & 0xF;
    if (!ToPc && rd == 15) __builtin_unreachable();
    uint32_t operand;
    bool shifter_carry;
    uint32_t pc_value = a + 8;
    if constexpr (Form == DP_FORM_IMMEDIATE) {
        const uint32_t rotate = 2 * ((op >> 8) & 0xF);
        operand = std::rotr(op & 0xFF, rotate);
        shifter_carry = rotate ? (operand >> 31) != 0 : carry;
    } else if constexpr (Form >= 4) {
        // A register-specified shift takes an extra cycle, during which the
        // PC has moved on: r15 as Rn or Rm reads a + 12.
        pc_value = a + 12;
        const uint32_t amount = read_reg(cpu, (op >> 8) & 0xF, a, false) & 0xFF;
        const uint32_t rm = op & 0xF;
        const ShiftResult sr = shift(rm == 15 ? pc_value : cpu.r[rm], Form - 4, amount, carry, false);
        operand = sr.value;
        shifter_carry = sr.carry;
        cpu_add_cycles(cpu, 1);
    } else {
        const ShiftResult sr =
            shift(read_reg(cpu, op & 0xF, a, false), Form, (op >> 7) & 0x1F, carry, true);
        operand = sr.value;
        shifter_carry = sr.carry;
    }
    const uint32_t rn_value = (rn == 15) ? pc_value : cpu.r[rn];

    constexpr bool logical = Opcode == DP_AND || Opcode == DP_EOR || Opcode == DP_TST ||
                             Opcode == DP_TEQ || Opcode == DP_ORR || Opcode == DP_MOV ||
                             Opcode == DP_BIC || Opcode == DP_MVN;
    constexpr bool writes = Opcode < DP_TST || Opcode > DP_CMN;
    uint32_t result;
    AddResult sum{};
    if constexpr (Opcode == DP_AND || Opcode == DP_TST) result = rn_value & operand;
    else if constexpr (Opcode == DP_EOR || Opcode == DP_TEQ) result = rn_value ^ operand;
    else if constexpr (Opcode == DP_ORR) result = rn_value | operand;
    else if constexpr (Opcode == DP_MOV) result = operand;
    else if constexpr (Opcode == DP_BIC) result = rn_value & ~operand;
    else if constexpr (Opcode == DP_MVN) result = ~operand;
    else {
        if constexpr (Opcode == DP_SUB || Opcode == DP_CMP) sum = add_with_carry(rn_value, ~operand, true);
        else if constexpr (Opcode == DP_RSB) sum = add_with_carry(operand, ~rn_value, true);
        else if constexpr (Opcode == DP_ADD || Opcode == DP_CMN) sum = add_with_carry(rn_value, operand, false);
        else if constexpr (Opcode == DP_ADC) sum = add_with_carry(rn_value, operand, carry);
        else if constexpr (Opcode == DP_SBC) sum = add_with_carry(rn_value, ~operand, carry);
        else sum = add_with_carry(operand, ~rn_value, carry);  // RSC
        result = sum.sum;
    }
    if constexpr (SetFlags) {
        if (rd == 15 && !user_or_system(cpu.cpsr_rest)) restore_cpsr_from_spsr(cpu);
        else if constexpr (logical) cpu_set_nzc(cpu, result, shifter_carry);
        else cpu_set_nzcv(cpu, result, sum.carry, sum.overflow);
    }
    if constexpr (writes) {
        cpu.r[rd] = result;
        if (rd == 15) cpu_add_cycles(cpu, cpu_refill_cost(cpu, result, cpu_thumb_state(cpu)));
    }
}

template <uint32_t Opcode, bool SetFlags, uint32_t Form>
[[gnu::noinline]] void arm_dp_to_pc(Cpu& cpu, uint32_t op, uint32_t a) {
    arm_dp_body<Opcode, SetFlags, Form, true>(cpu, op, a);
}

// The handler proper: r15 as the destination leaves for its own function, so
// the common case needs no stack frame.
template <uint32_t Opcode, bool SetFlags, uint32_t Form>
void arm_dp_fixed(Cpu& cpu, uint32_t op, uint32_t a) {
    if (((op >> 12) & 0xF) == 15) [[unlikely]]
        return arm_dp_to_pc<Opcode, SetFlags, Form>(cpu, op, a);
    arm_dp_body<Opcode, SetFlags, Form, false>(cpu, op, a);
}

// Handler number: Opcode * 18 + S * 9 + form.
template <uint32_t K>
constexpr InstructionHandler dp_fixed_handler() {
    return arm_dp_fixed<K / (2 * DP_FORMS), ((K / DP_FORMS) & 1) != 0, K % DP_FORMS>;
}

template <size_t... K>
constexpr std::array<InstructionHandler, sizeof...(K)> make_dp_handlers(std::index_sequence<K...>) {
    return {dp_fixed_handler<K>()...};
}

constexpr auto DP_HANDLERS = make_dp_handlers(std::make_index_sequence<16 * 2 * DP_FORMS>());

// The fixed handler for a data-processing table slot (bits 27-20 and 7-4).
constexpr InstructionHandler dp_handler_for_slot(uint32_t index) {
    const uint32_t opcode = (index >> 5) & 0xF;
    const uint32_t set_flags = (index >> 4) & 1;
    uint32_t form;
    if (index & 0x200) form = DP_FORM_IMMEDIATE;
    else if (index & 1) form = 4 + ((index >> 1) & 3);
    else form = (index >> 1) & 3;
    return DP_HANDLERS[opcode * 2 * DP_FORMS + set_flags * DP_FORMS + form];
}

// Data processing where the slot alone does not decide (those it shares with
// BX or MRS): the fixed handler of the opcode's slot.
void arm_data_processing(Cpu& cpu, uint32_t op, uint32_t a) {
    dp_handler_for_slot(arm_table_index(op))(cpu, op, a);
}

// ------------------------------------------------------------------ branches and exceptions

void arm_branch(Cpu& cpu, uint32_t op, uint32_t a) {
    uint32_t target = a + 8 + uint32_t(int32_t(op << 8) >> 6);
    if (op & op_bit(24)) cpu.r[14] = a + 4;
    cpu.r[15] = target;
    cpu_add_cycles(cpu, cpu_refill_cost(cpu, target, false));
}

void arm_swi(Cpu& cpu, uint32_t, uint32_t a) {
    enter_exception(cpu, CPU_MODE_SUPERVISOR, CPU_VECTOR_SWI, a + 4);
    cpu_add_cycles(cpu, cpu_refill_cost(cpu, CPU_VECTOR_SWI, false));
}

void arm_undefined(Cpu& cpu, uint32_t, uint32_t a) {
    enter_exception(cpu, CPU_MODE_UNDEFINED, CPU_VECTOR_UNDEFINED, a + 4);
    cpu_add_cycles(cpu, 3);
}

// There is no coprocessor: the program cannot go on, so the core stops and
// the front end reports the opcode.
void arm_coprocessor(Cpu& cpu, uint32_t, uint32_t) { cpu_fault(cpu); }

// Slots where bits outside the table index decide.
void arm_bx_or_data_processing(Cpu& cpu, uint32_t op, uint32_t a) {
    if (bx_fields_match(op)) arm_bx(cpu, op, a);
    else arm_data_processing(cpu, op, a);
}

void arm_mrs_or_data_processing(Cpu& cpu, uint32_t op, uint32_t a) {
    if (mrs_fields_match(op)) arm_mrs(cpu, op, a);
    else arm_data_processing(cpu, op, a);
}

constexpr InstructionHandler arm_handler_for(ArmClass c) {
    switch (c) {
    case ArmClass::Bx: return arm_bx;
    case ArmClass::Multiply: return arm_multiply;
    case ArmClass::MultiplyLong: return arm_multiply_long;
    case ArmClass::Swap: return arm_swap;
    case ArmClass::HalfwordTransfer: return arm_halfword_transfer;
    case ArmClass::Mrs: return arm_mrs;
    case ArmClass::Msr: return arm_msr;
    case ArmClass::DataProcessing: return arm_data_processing;
    case ArmClass::Undefined: return arm_undefined;
    case ArmClass::SingleTransfer: return SINGLE_TRANSFER_HANDLERS[0];  // bound per slot below
    case ArmClass::BlockTransfer: return BLOCK_TRANSFER_HANDLERS[0];  // bound per slot below
    case ArmClass::Branch: return arm_branch;
    case ArmClass::Swi: return arm_swi;
    case ArmClass::Coprocessor: return arm_coprocessor;
    case ArmClass::BxOrDataProcessing: return arm_bx_or_data_processing;
    case ArmClass::MrsOrDataProcessing: return arm_mrs_or_data_processing;
    }
    return arm_coprocessor;
}

// Data-processing, single and block transfer slots get the handler fixed for
// their operation and form.
constexpr DispatchTable<ArmClass, 4096> build_arm_tables() {
    auto t = build_dispatch_table<ArmClass, 4096>(arm_slot_class_ordered, arm_handler_for);
    for (uint32_t i = 0; i < 4096; ++i)
        if (t.classes[i] == ArmClass::DataProcessing) t.handlers[i] = dp_handler_for_slot(i);
        else if (t.classes[i] == ArmClass::SingleTransfer)
            t.handlers[i] = SINGLE_TRANSFER_HANDLERS[(i >> 4) & 0x3F];
        else if (t.classes[i] == ArmClass::BlockTransfer)
            t.handlers[i] = BLOCK_TRANSFER_HANDLERS[(i >> 4) & 0x1F];
    return t;
}

constexpr auto ARM_TABLES = build_arm_tables();

constexpr bool arm_tables_unambiguous() {
    for (ArmClass c : ARM_TABLES.classes)
        if (c == ARM_SLOT_AMBIGUOUS) return false;
    return true;
}
static_assert(arm_tables_unambiguous(), "an ARM table slot depends on bits the guards do not test");

}  // namespace

ArmClass arm_classify(uint32_t op) { return arm_classify_ordered(op); }

ArmClass arm_slot_class(uint32_t index) { return ARM_TABLES.classes[index & 0xFFF]; }

ArmClass arm_resolve(ArmClass slot, uint32_t op) {
    // Mirrors the run-time tests of the two guarded handlers.
    if (slot == ArmClass::BxOrDataProcessing)
        return bx_fields_match(op) ? ArmClass::Bx : ArmClass::DataProcessing;
    if (slot == ArmClass::MrsOrDataProcessing)
        return mrs_fields_match(op) ? ArmClass::Mrs : ArmClass::DataProcessing;
    return slot;
}

const std::array<InstructionHandler, 4096> ARM_HANDLERS = ARM_TABLES.handlers;
