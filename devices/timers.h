// The three programmable down-counters. They count CPU cycles through a
// prescaler, reload on underflow and pulse an interrupt request each time.
//
// Block at 0x0A800000; timer i at +0x10*i, 32-bit registers, byte-addressed:
//   +0x0 reload   RW  16 bits; the assembled word is truncated on every byte
//                     write, so bytes at +0x2/+0x3 leave the upper half 0.
//                     Takes effect at the next underflow or start.
//   +0x4 counter  R   current count; writes ignored.
//   +0x8 control  RW  all 32 bits stored; bit 2 run, bits 0-1 prescale
//                     (0: 2, 1: 32, 2: 512, 3: 2 cycles per count). Any byte
//                     write clears the prescaler; a 0->1 change of the run bit
//                     loads counter from reload.
//   +0xC          -   reads 0, writes ignored.
// A timer counts only while running with a non-zero reload.
#pragma once
#include <cstdint>

struct IntController;

constexpr uint32_t TIMER_COUNT = 3;
constexpr uint32_t TIMER_STRIDE = 0x10;
constexpr uint32_t TIMER_REG_RELOAD = 0x0;
constexpr uint32_t TIMER_REG_COUNTER = 0x4;
constexpr uint32_t TIMER_REG_CONTROL = 0x8;
constexpr uint32_t TIMERS_BLOCK_SIZE = 0x30;

constexpr uint32_t TIMER_CONTROL_RUN = 0x4;
constexpr uint32_t TIMER_CONTROL_PRESCALE = 0x3;

// Returned by timers_cycles_to_next_event when no timer is active.
constexpr uint32_t TIMERS_NO_EVENT = 0xFFFFFFFF;

struct Timer {
    uint32_t reload;
    uint32_t counter;
    uint32_t control;
    uint32_t prescale_remainder;  // cycles toward the next count, below the divider
};

struct Timers {
    Timer timer[TIMER_COUNT];
};

// All twelve words to 0.
void timers_reset(Timers& timers);
// Byte at `offset` (0x00-0x2F); 0 beyond.
uint8_t timers_read(const Timers& timers, uint32_t offset);
void timers_write(Timers& timers, uint32_t offset, uint8_t value);
// Count `cycles` CPU cycles on every active timer; underflows raise timer 0/1/2
// requests (INT_TIMER0, INT_TIMER1, INT_TIMER2) through intc_set_line.
void timers_advance(Timers& timers, uint32_t cycles, IntController& intc);
// CPU cycles until the earliest underflow of an active timer (at least 1),
// or TIMERS_NO_EVENT when none is active.
uint32_t timers_cycles_to_next_event(const Timers& timers);
// timers_advance, then timers_cycles_to_next_event, in one pass.
uint32_t timers_advance_to_next_event(Timers& timers, uint32_t cycles, IntController& intc);
