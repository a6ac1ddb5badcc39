/*
 * Emulates the DAC's two registers and turns the level they hold into a stream of output samples.
 * Byte or word writes update DAC_CTRL and DAC_SAMPLE, and a sample write refreshes current_sample.
 * dac_advance turns elapsed ticks into whole samples through tick_accumulator and appends them to
 * the ring. dac_take_samples drains the ring oldest first. write_index, read_index and count are
 * shared by both: count is the fill level, and both indices wrap modulo DAC_RING_SIZE.
 */
#include "devices/dac.h"

#include <cstring>

namespace {

uint32_t merge_byte(uint32_t word, uint32_t shift, uint8_t value) {
    return (word & ~(0xFFu << shift)) | (uint32_t(value) << shift);
}

// Bits 6-15 are the converter's signed 10-bit input; scaled to 16 bits by
// clearing the six bits below it.
int16_t sample_of(uint32_t dac_sample) { return int16_t(uint16_t(dac_sample & 0xFFC0)); }

}  // namespace

void dac_reset(Dac& dac) {
    dac.DAC_CTRL = 0;
    dac.DAC_SAMPLE = 0;
    dac.current_sample = 0;
    dac.tick_accumulator = 0;
    dac.speaker_off = false;
    std::memset(dac.sample_ring, 0, sizeof dac.sample_ring);
    dac.write_index = 0;
    dac.read_index = 0;
    dac.count = 0;
}

uint8_t dac_read(const Dac& dac, uint32_t offset) {
    offset &= 0xF;
    uint32_t word = 0;
    // Offsets 0-3 read DAC_CTRL, 4-7 read DAC_SAMPLE, and 8-15 read 0.
    if (offset < DAC_REG_SAMPLE) word = dac.DAC_CTRL;
    else if (offset < DAC_REG_SAMPLE + 4) word = dac.DAC_SAMPLE;
    return uint8_t(word >> (8 * (offset & 3)));
}

void dac_write(Dac& dac, uint32_t offset, uint8_t value) {
    offset &= 0xF;
    uint32_t shift = 8 * (offset & 3);
    if (offset < DAC_REG_SAMPLE) {
        dac.DAC_CTRL = merge_byte(dac.DAC_CTRL, shift, value);
    } else if (offset < DAC_REG_SAMPLE + 4) {
        dac.DAC_SAMPLE = merge_byte(dac.DAC_SAMPLE, shift, value);
        dac.current_sample = sample_of(dac.DAC_SAMPLE);
    }
}

void dac_write_word(Dac& dac, uint32_t offset, uint32_t value) {
    // Masking with 0xC aligns the offset, so offsets 8 and 12 fall through both branches and are
    // ignored.
    offset &= 0xC;
    if (offset == DAC_REG_CTRL) {
        dac.DAC_CTRL = value;
    } else if (offset == DAC_REG_SAMPLE) {
        dac.DAC_SAMPLE = value;
        dac.current_sample = sample_of(value);
    }
}

void dac_advance(Dac& dac, uint64_t ticks) {
    // Whole samples due over these ticks; a long jump (an idle-loop skip)
    // produces them in one go, all with the value held now.
    uint64_t total = uint64_t(dac.tick_accumulator) + ticks;
    // For example, an accumulator of 100 plus 300 ticks makes 400 ticks: 3 samples are due and 4
    // ticks carry over.
    uint64_t due = total / DAC_TICKS_PER_SAMPLE;
    dac.tick_accumulator = uint32_t(total % DAC_TICKS_PER_SAMPLE);
    if (due == 0) return;

    int16_t value = 0;
    // The converter being off or the speaker flag being set both emit silence rather than skipping
    // samples, so the output timing is kept.
    if ((dac.DAC_CTRL & DAC_CTRL_ON) && !dac.speaker_off) value = dac.current_sample;

    // Samples that find the ring full are dropped.
    uint32_t room = dac.count < DAC_RING_SIZE ? DAC_RING_SIZE - dac.count : 0;
    // For example, with count 8190 and 5 samples due, only 2 are written and 3 are lost.
    uint32_t n = due < room ? uint32_t(due) : room;
    uint32_t w = dac.write_index % DAC_RING_SIZE;
    for (uint32_t i = 0; i < n; i++) {
        dac.sample_ring[w] = value;
        w = (w + 1) % DAC_RING_SIZE;
    }
    dac.write_index = w;
    dac.count += n;
}

uint32_t dac_take_samples(Dac& dac, int16_t* dst, uint32_t max) {
    if (dst == nullptr) return 0;
    // The request is clamped to what is waiting, so an empty ring returns 0 and leaves dst
    // untouched.
    uint32_t n = max < dac.count ? max : dac.count;
    uint32_t r = dac.read_index % DAC_RING_SIZE;
    for (uint32_t i = 0; i < n; i++) {
        dst[i] = dac.sample_ring[r];
        r = (r + 1) % DAC_RING_SIZE;
    }
    dac.read_index = r;
    dac.count -= n;
    return n;
}
