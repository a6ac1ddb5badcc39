#include "devices/clock.h"

namespace {

constexpr uint32_t FREQUENCY[16] = {
    32768,   63488,   126976,  253952,  507904,  1015808, 1998848, 3997696,
    7995392, 7995392, 7995392, 7995392, 7995392, 7995392, 7995392, 7995392,
};

}  // namespace

void clock_reset(ClockControl& clock) { clock = ClockControl{}; }

uint8_t clock_read(const ClockControl& clock, uint32_t offset) {
    if (offset >= CLK_BLOCK_SIZE) return 0;
    // CLK_POWER is not readable: both words return the mode, bit 4 always set.
    return static_cast<uint8_t>((clock.CLK_MODE | 0x10) >> ((offset & 3) * 8));
}

void clock_write(ClockControl& clock, uint32_t offset, uint8_t value) {
    if (offset >= CLK_BLOCK_SIZE) return;
    const uint32_t shift = (offset & 3) * 8;
    const uint32_t w = uint32_t{value} << shift;
    const uint32_t keep = ~(0xFFu << shift);
    const bool top = (offset & 3) == 3;
    // Both registers assemble in a latch and take effect when the top byte
    // arrives, so a word store acts at once and narrower stores wait.
    if (offset < CLK_REG_POWER) {
        clock.clk_mode_latch = (clock.clk_mode_latch & keep) | w;
        if (top) clock.CLK_MODE = clock.clk_mode_latch;
    } else {
        clock.clk_power_latch = (clock.clk_power_latch & keep) | w;
        if (top) {
            clock.CLK_POWER = clock.clk_power_latch;
            // Clearing the request while it is pending leaves the countdown
            // alone; with bit 0 clear the CPU simply never falls asleep.
            if (clock.CLK_POWER & CLK_POWER_SLEEP) clock.sleep_delay = CLK_SLEEP_DELAY;
        }
    }
}

uint32_t clock_frequency_for_mode(uint32_t mode) { return FREQUENCY[mode & 0xF]; }

uint32_t clock_cpu_frequency(const ClockControl& clock) {
    return clock_frequency_for_mode(clock.CLK_MODE);
}

uint64_t clock_cycle_length(const ClockControl& clock) {
    return CLK_SUBTICKS_PER_SECOND / clock_cpu_frequency(clock);
}

bool clock_is_asleep(const ClockControl& clock) {
    return (clock.CLK_POWER & CLK_POWER_SLEEP) != 0 && clock.sleep_delay == 0;
}

void clock_wake(ClockControl& clock) {
    clock.CLK_POWER &= ~CLK_POWER_SLEEP;
    clock.sleep_delay = 0;
}

void clock_count_sleep_delay(ClockControl& clock, uint32_t n) {
    clock.sleep_delay = n < clock.sleep_delay ? clock.sleep_delay - n : 0;
}
