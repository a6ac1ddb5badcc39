// Interrupt controller: fourteen request bits, latched in `hold`, filtered by
// `enable`, presented to the CPU as an IRQ group and an FIQ group.
//
// Registers (block at 0x0A000000, 32-bit each, byte-addressed, little-endian):
//   +0x00 hold    R   latched requests. Bits 0-4 (buttons) always equal
//                     status AND enable; every other bit stays set until acked.
//   +0x04 status  R   current level of the request lines.
//   +0x08 enable  RW  enabled sources. Writes assemble in `enable_latch`; the
//                     byte at +0x0B commits: enable |= latch.
//   +0x0C mask    W   reads 0. Writes assemble in `mask_latch`; the byte at
//                     +0x0F commits: enable &= ~latch (and `last_mask` = latch).
//   +0x10 ack     W   reads 0. Writes assemble in `ack_latch`; the byte at
//                     +0x13 commits: hold &= ~latch, and the non-level bits of
//                     the latch are dropped from status.
// Reads never have side effects; writes to hold and status are ignored.
#pragma once
#include <cstdint>

// Register offsets within the block.
constexpr uint32_t INT_REG_HOLD = 0x00;
constexpr uint32_t INT_REG_STATUS = 0x04;
constexpr uint32_t INT_REG_ENABLE = 0x08;
constexpr uint32_t INT_REG_MASK = 0x0C;
constexpr uint32_t INT_REG_ACK = 0x10;
constexpr uint32_t INT_BLOCK_SIZE = 0x14;

// Request bits.
constexpr uint32_t INT_FIRE = 0x0001;    // Fire/Action button (level)
constexpr uint32_t INT_RIGHT = 0x0002;   // Right button (level)
constexpr uint32_t INT_LEFT = 0x0004;    // Left button (level)
constexpr uint32_t INT_DOWN = 0x0008;    // Down button (level)
constexpr uint32_t INT_UP = 0x0010;      // Up button (level)
constexpr uint32_t INT_COM = 0x0040;     // COM port (FIQ)
constexpr uint32_t INT_TIMER0 = 0x0080;  // timer 0 underflow (pulse)
constexpr uint32_t INT_TIMER1 = 0x0100;  // timer 1 underflow (pulse)
constexpr uint32_t INT_RTC = 0x0200;     // real-time clock 1 Hz line
constexpr uint32_t INT_IRDA = 0x1000;    // infrared receiver (both edges latch)
constexpr uint32_t INT_TIMER2 = 0x2000;  // timer 2 underflow (pulse, FIQ)

constexpr uint32_t INT_BUTTON_BITS = 0x001F;  // pure level requests in hold
constexpr uint32_t INT_FIQ_BITS = 0x2040;
constexpr uint32_t INT_IRQ_BITS = 0x1FBF;
constexpr uint32_t INT_LEVEL_BITS = 0x1A5F;  // bits a line can hold high in status
constexpr uint32_t INT_WAKE_BITS = 0x0201;   // requests that wake a sleeping CPU

struct IntController {
    uint32_t hold;
    uint32_t status;
    uint32_t enable;
    uint32_t last_mask;  // last committed mask word; saved, never read back
    uint32_t enable_latch;
    uint32_t mask_latch;
    uint32_t ack_latch;
    uint32_t change_count;  // bumped whenever hold, status or enable changes; not saved
};

// All eight fields to 0 (creation and machine reset).
void intc_reset(IntController& intc);
// Byte at `offset` (0x00-0x13); 0 for mask, ack and anything beyond.
uint8_t intc_read(const IntController& intc, uint32_t offset);
// Byte store at `offset`; enable, mask and ack act when their top byte arrives.
void intc_write(IntController& intc, uint32_t offset, uint8_t value);
// A word-aligned offset: the register as four byte reads compose it, and the
// effect of four byte writes, lowest first. Every interrupt handler reads
// these, so the read is inline.
[[gnu::always_inline]] inline uint32_t intc_read_word(const IntController& intc,
                                                     uint32_t offset) {
    switch (offset >> 2) {
    case 0: return intc.hold;
    case 1: return intc.status;
    case 2: return intc.enable;
    default: return 0;  // mask and ack are write-only
    }
}
void intc_write_word(IntController& intc, uint32_t offset, uint32_t value);

// Raise or lower request lines. Raising latches hold; lowering clears hold
// except for the RTC bit, whose latch survives the falling half of the wave.
void intc_set_line(IntController& intc, uint32_t bits, bool level);
// As intc_set_line, but both edges latch hold (the infrared receiver).
void intc_set_line_any_edge(IntController& intc, uint32_t bits, bool level);
// Drop lines from status only; latched hold bits stay.
void intc_clear_status(IntController& intc, uint32_t bits);

// What the CPU samples before every instruction (inline: it is asked that
// often).
inline bool intc_irq_pending(const IntController& intc) {
    return (intc.hold & intc.enable & INT_IRQ_BITS) != 0;
}
inline bool intc_fiq_pending(const IntController& intc) {
    return (intc.hold & intc.enable & INT_FIQ_BITS) != 0;
}
// Any held and enabled request among `mask` (the run loop asks INT_WAKE_BITS).
inline bool intc_pending_in(const IntController& intc, uint32_t mask) {
    return (intc.hold & intc.enable & mask) != 0;
}
// Any held and enabled request at all, FIQ or IRQ: one test where none is
// the common case.
inline bool intc_any_pending(const IntController& intc) { return (intc.hold & intc.enable) != 0; }
