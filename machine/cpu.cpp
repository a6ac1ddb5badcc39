// The ARM7TDMI core: reset, mode switches, exception entry and the step.
#include "machine/cpu.h"

#include <cstring>

#include "devices/intc.h"
#include "machine/bus.h"
#include "machine/cpu_internal.h"

void cpu_init(Cpu& cpu, Bus& bus) {
    cpu.bus = &bus;
    cpu_reset(cpu, 0);
}

void cpu_reset(Cpu& cpu, uint32_t start_pc) {
    Bus* bus = cpu.bus;
    std::memset(&cpu, 0, sizeof cpu);
    cpu.bus = bus;
    cpu.r[15] = start_pc;
    cpu_set_cpsr(cpu, CPU_RESET_CPSR);
}

void cpu_clear_trace(Cpu& cpu) {
    std::memset(cpu.pc_trace, 0, sizeof cpu.pc_trace);
    cpu.pc_trace_index = 0;
}

void switch_mode(Cpu& cpu, uint32_t mode) {
    uint32_t o = cpu_bank_slot(cpu.cpsr_rest);
    uint32_t s = cpu_bank_slot(mode);
    cpu.banked_r13[o] = cpu.r[13];
    cpu.banked_r14[o] = cpu.r[14];
    cpu.r[13] = cpu.banked_r13[s];
    cpu.r[14] = cpu.banked_r14[s];
    // FIQ mode has its own r8-r12; every other mode shares one set.
    if ((o == CPU_SLOT_FIQ) != (s == CPU_SLOT_FIQ)) {
        uint32_t* save = (o == CPU_SLOT_FIQ) ? cpu.r8_r12_fiq : cpu.r8_r12_other;
        const uint32_t* load = (s == CPU_SLOT_FIQ) ? cpu.r8_r12_fiq : cpu.r8_r12_other;
        std::memcpy(save, &cpu.r[8], 5 * sizeof(uint32_t));
        std::memcpy(&cpu.r[8], load, 5 * sizeof(uint32_t));
    }
    cpu.cpsr_rest = (cpu.cpsr_rest & ~CPSR_MODE) | (mode & CPSR_MODE);
}

void enter_exception(Cpu& cpu, uint32_t mode, uint32_t vector, uint32_t return_address) {
    uint32_t saved = cpu_cpsr(cpu);
    switch_mode(cpu, mode);
    cpu.spsr[cpu_bank_slot(mode)] = saved;
    cpu.r[14] = return_address;
    cpu.r[15] = vector;
    // Exceptions run in ARM state with IRQs masked; FIQ masking is the caller's.
    cpu.cpsr_rest = (cpu.cpsr_rest & ~(CPSR_I | CPSR_T)) | CPSR_I;
}

uint32_t cpu_step(Cpu& cpu) { return cpu_step_inline(cpu); }
