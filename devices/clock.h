// Clock control: CPU frequency selection and the sleep request.
//
// Block at 0x0B000000, two 32-bit registers, byte-addressed:
//   +0x0 CLK_MODE   RW  bits 3-0 select the CPU frequency (8-15 all run at the
//                       top rate). Writes assemble in `clk_mode_latch`; the byte
//                       at +0x3 commits the whole latch. Reads give
//                       CLK_MODE | 0x10 (bit 4 always reads 1).
//   +0x4 CLK_POWER  W   bit 0 requests sleep. Writes assemble in
//                       `clk_power_latch`; the byte at +0x7 commits, and a set
//                       bit 0 starts a 3-cycle countdown before the CPU sleeps.
//                       Reads at +0x4..+0x7 return CLK_MODE | 0x10 again.
#pragma once
#include <cstdint>

constexpr uint32_t CLK_REG_MODE = 0x0;
constexpr uint32_t CLK_REG_POWER = 0x4;
constexpr uint32_t CLK_BLOCK_SIZE = 0x8;

constexpr uint32_t CLK_POWER_SLEEP = 0x1;
// Cycles the CPU keeps running after a sleep request commits.
constexpr uint32_t CLK_SLEEP_DELAY = 3;
// One second of machine time in sub-ticks; every table frequency divides it.
constexpr uint64_t CLK_SUBTICKS_PER_SECOND = 1022410752000ull;

struct ClockControl {
    uint32_t CLK_MODE;
    uint32_t CLK_POWER;
    uint32_t clk_mode_latch;
    uint32_t clk_power_latch;
    uint32_t sleep_delay;  // cycles before a pending sleep request takes hold
};

// All five fields to 0: the slowest clock, awake.
void clock_reset(ClockControl& clock);
uint8_t clock_read(const ClockControl& clock, uint32_t offset);
void clock_write(ClockControl& clock, uint32_t offset, uint8_t value);

// CPU frequency in Hz selected by CLK_MODE (32,768 .. 7,995,392).
uint32_t clock_cpu_frequency(const ClockControl& clock);
// Frequency for an arbitrary mode value (only bits 3-0 matter).
uint32_t clock_frequency_for_mode(uint32_t mode);
// Sub-ticks per CPU cycle at the current CLK_MODE (exact).
uint64_t clock_cycle_length(const ClockControl& clock);

// Sleep requested and the countdown has run out.
bool clock_is_asleep(const ClockControl& clock);
// Leave sleep: clears CLK_POWER bit 0 and the countdown; the latch is kept.
void clock_wake(ClockControl& clock);
// Take n cycles off the sleep countdown, stopping at 0.
void clock_count_sleep_delay(ClockControl& clock, uint32_t n);
