#include "devices/intc.h"

namespace {

// The buttons are wired as pure level requests: their hold bits mirror the
// enabled lines and can be neither latched nor acknowledged.
void refresh_button_hold(IntController& intc) {
    intc.hold = (intc.hold & ~INT_BUTTON_BITS) | (intc.status & intc.enable & INT_BUTTON_BITS);
}

// A write to the register at `offset`: enable, mask and ack assemble their
// word in a latch (the bits in `keep` stay, `bits` come in), and the top
// byte commits it; hold and status are read-only.
inline void write_register(IntController& intc, uint32_t offset, uint32_t keep, uint32_t bits,
                           bool top) {
    switch (offset >> 2) {
    case 2:
        intc.enable_latch = (intc.enable_latch & keep) | bits;
        if (top) intc.enable |= intc.enable_latch;
        break;
    case 3:
        intc.mask_latch = (intc.mask_latch & keep) | bits;
        if (top) {
            intc.last_mask = intc.mask_latch;
            intc.enable &= ~intc.mask_latch;
        }
        break;
    case 4:
        intc.ack_latch = (intc.ack_latch & keep) | bits;
        if (top) {
            // Pulse-only bits may linger in status; an ack drops them there too.
            intc.status &= ~(intc.ack_latch & ~INT_LEVEL_BITS);
            intc.hold &= ~intc.ack_latch;
        }
        break;
    default: break;
    }
}

}  // namespace

void intc_reset(IntController& intc) { intc = IntController{}; }

uint8_t intc_read(const IntController& intc, uint32_t offset) {
    uint32_t word = 0;
    switch (offset >> 2) {
    case 0: word = intc.hold; break;
    case 1: word = intc.status; break;
    case 2: word = intc.enable; break;
    default: break;  // mask and ack are write-only
    }
    return static_cast<uint8_t>(word >> ((offset & 3) * 8));
}

void intc_write(IntController& intc, uint32_t offset, uint8_t value) {
    const uint32_t hold = intc.hold, status = intc.status, enable = intc.enable;
    const uint32_t shift = (offset & 3) * 8;
    // Only the top byte commits, together with whatever earlier partial
    // writes left in the latch.
    write_register(intc, offset, ~(0xFFu << shift), uint32_t{value} << shift, (offset & 3) == 3);
    refresh_button_hold(intc);
    if (intc.hold != hold || intc.status != status || intc.enable != enable) intc.change_count++;
}

void intc_write_word(IntController& intc, uint32_t offset, uint32_t value) {
    // Four byte stores, lowest first: the low three fill the latch and
    // refresh the button bits (which can change something the first time at
    // most); the top one commits the whole word, so the latch ends as the
    // word itself.
    const uint32_t before = intc.hold;
    refresh_button_hold(intc);
    if (intc.hold != before) intc.change_count++;
    const uint32_t hold = intc.hold, status = intc.status, enable = intc.enable;
    write_register(intc, offset, 0, value, true);
    refresh_button_hold(intc);
    if (intc.hold != hold || intc.status != status || intc.enable != enable) intc.change_count++;
}

void intc_set_line(IntController& intc, uint32_t bits, bool level) {
    if (bits == 0) return;
    const uint32_t hold = intc.hold, status = intc.status;
    if (level) {
        intc.hold |= bits;
        intc.status |= bits & INT_LEVEL_BITS;
    } else {
        intc.status &= ~bits;
        // The RTC request is latched on the rising half of its square wave and
        // must survive the falling half until software acknowledges it.
        intc.hold &= ~(bits & ~INT_RTC);
    }
    refresh_button_hold(intc);
    if (intc.hold != hold || intc.status != status) intc.change_count++;
}

void intc_set_line_any_edge(IntController& intc, uint32_t bits, bool level) {
    if (bits == 0) return;
    const uint32_t hold = intc.hold, status = intc.status;
    if (level) intc.status |= bits & INT_LEVEL_BITS;
    else intc.status &= ~bits;
    intc.hold |= bits;
    refresh_button_hold(intc);
    if (intc.hold != hold || intc.status != status) intc.change_count++;
}

void intc_clear_status(IntController& intc, uint32_t bits) {
    const uint32_t hold = intc.hold, status = intc.status;
    intc.status &= ~bits;
    refresh_button_hold(intc);
    if (intc.hold != hold || intc.status != status) intc.change_count++;
}

