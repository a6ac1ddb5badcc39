// Shared by the CPU tests: a core wired to a bus with only the interrupt
// controller and the flash behind it, RAM pokes and peeks, and the runner for
// tables of single-instruction cases (ARM or Thumb).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "devices/flash.h"
#include "devices/intc.h"
#include "machine/bus.h"
#include "machine/bytes.h"
#include "machine/cpu.h"

namespace cpurig {

// Code runs from RAM at 0x400, so the fetch costs 1 cycle; data goes at 0x100.
constexpr uint32_t CODE = 0x400;

struct Rig {
    Bus bus;
    Cpu cpu;
    IntController intc;
    Flash flash;
};

inline std::unique_ptr<Rig> make_rig() {
    auto rig = std::make_unique<Rig>();  // value-initialised: every device link null
    bus_init(rig->bus);
    intc_reset(rig->intc);
    flash_init(rig->flash);
    rig->bus.intc = &rig->intc;
    rig->bus.flash = &rig->flash;
    cpu_init(rig->cpu, rig->bus);
    return rig;
}

inline void poke16(Rig& rig, uint32_t address, uint16_t value) {
    store_le16(rig.bus.ram + address, value);
}

inline void poke32(Rig& rig, uint32_t address, uint32_t value) {
    store_le32(rig.bus.ram + address, value);
}

inline uint32_t peek32(const Rig& rig, uint32_t address) {
    return load_le32(rig.bus.ram + address);
}

// Puts the CPU at pc in the given CPSR, with the registers banked properly.
inline void enter(Rig& rig, uint32_t cpsr, uint32_t pc = CODE) {
    cpu_reset(rig.cpu, pc);
    switch_mode(rig.cpu, cpsr & CPSR_MODE);
    cpu_set_cpsr(rig.cpu, cpsr);
}

constexpr uint32_t REG_CPSR = 16;
constexpr uint32_t REG_SPSR = 17;

struct RegValue {
    uint32_t reg;  // 0-15, REG_CPSR, REG_SPSR (of the current mode)
    uint32_t value;
};
struct MemValue {
    uint32_t address;
    uint32_t word;
};

// Runs one table case: the instruction c.op at CODE in c.cpsr, with c.in and
// c.mem_in set first; then checks the cycles, the fault flag, c.out and
// c.mem_out. The width of c.op picks the instruction set (16 bits Thumb,
// 32 bits ARM); r15 is checked as CODE plus that width unless c.out lists it.
template <typename Case>
void run_table_case(const Case& c) {
    constexpr uint32_t width = sizeof c.op;
    static_assert(width == 2 || width == 4, "op is a Thumb halfword or an ARM word");
    SCOPED_TRACE(c.text);
    auto rig = make_rig();
    enter(*rig, c.cpsr);
    Cpu& cpu = rig->cpu;
    for (const RegValue& rv : c.in) {
        if (rv.reg == REG_SPSR) cpu.spsr[cpu_bank_slot(cpu_cpsr(cpu))] = rv.value;
        else cpu.r[rv.reg] = rv.value;
    }
    for (const MemValue& mv : c.mem_in) poke32(*rig, mv.address, mv.word);
    if constexpr (width == 2) poke16(*rig, CODE, c.op);
    else poke32(*rig, CODE, c.op);
    uint32_t cycles = cpu_step(cpu);
    EXPECT_EQ(cycles, c.cycles);
    EXPECT_EQ(cpu.faulted, c.faulted);
    bool pc_listed = false;
    for (const RegValue& rv : c.out) {
        uint32_t actual = rv.reg == REG_CPSR   ? cpu_cpsr(cpu)
                          : rv.reg == REG_SPSR ? cpu.spsr[cpu_bank_slot(cpu_cpsr(cpu))]
                                               : cpu.r[rv.reg];
        EXPECT_EQ(actual, rv.value) << "register " << rv.reg << " (16 cpsr, 17 spsr)";
        if (rv.reg == 15) pc_listed = true;
    }
    if (!pc_listed) {
        EXPECT_EQ(cpu.r[15], CODE + width) << "r15";
    }
    for (const MemValue& mv : c.mem_out) {
        EXPECT_EQ(peek32(*rig, mv.address), mv.word) << std::hex << "mem " << mv.address;
    }
}

// Runs the instruction `prepare` sets up on `fast` with nothing watching (the
// handlers' one-pass and inline paths) and on `watched` with a do-nothing
// debugger watch attached (the word-by-word bus path), and expects the same
// cycles, count of stored bytes, register file and RAM.
template <typename Prepare>
void expect_fast_path_matches_watched(Rig& fast, Rig& watched, Prepare prepare) {
    static BusWatch watch{[](BusWatch&, uint32_t, uint32_t, bool) {}};
    uint32_t cycles[2];
    Rig* rigs[2] = {&fast, &watched};
    for (int k = 0; k < 2; ++k) {
        Rig& rig = *rigs[k];
        prepare(rig);
        rig.bus.io_access_count = 0;
        rig.bus.watch = k == 1 ? &watch : nullptr;
        cycles[k] = cpu_step(rig.cpu);
    }
    EXPECT_EQ(cycles[0], cycles[1]);
    EXPECT_EQ(fast.bus.io_access_count, watched.bus.io_access_count);
    EXPECT_EQ(0, std::memcmp(cpu_register_file(fast.cpu), cpu_register_file(watched.cpu),
                             CPU_REGISTER_FILE_SIZE));
    EXPECT_EQ(0, std::memcmp(fast.bus.ram, watched.bus.ram, RAM_SIZE));
}

}  // namespace cpurig
