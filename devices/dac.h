// The sound DAC: software writes a sample value and switches the converter
// on; the emulation holds that value and emits it as signed 16-bit samples at
// 8000 Hz (one per 132 ticks) into a ring the front end drains every frame.
#pragma once
#include <cstdint>

constexpr uint32_t DAC_RING_SIZE = 8192;
constexpr uint32_t DAC_TICKS_PER_SAMPLE = 132;

// Register offsets (from 0x0D800010); reads give the word shifted right by
// 8 x (offset mod 4), writes merge the byte there. 0x8-0xF read 0.
constexpr uint32_t DAC_REG_CTRL = 0x0;    // DAC_CTRL (R/W): bit 0 converter on
constexpr uint32_t DAC_REG_SAMPLE = 0x4;  // DAC_SAMPLE (R/W): bits 6-15 are a signed 10-bit level
constexpr uint32_t DAC_CTRL_ON = 0x1;
constexpr uint32_t DAC_BLOCK_SIZE = 0x10;

struct Dac {
    uint32_t DAC_CTRL;
    uint32_t DAC_SAMPLE;
    int16_t current_sample;     // low 16 bits of DAC_SAMPLE with bits 0-5 cleared
    uint32_t tick_accumulator;  // ticks toward the next output sample
    bool speaker_off;           // copy of the I/O port's bit 5, set by the bus
    int16_t sample_ring[DAC_RING_SIZE];
    uint32_t write_index;
    uint32_t read_index;
    uint32_t count;  // 0-8192 samples waiting
};

// Creation and machine-reset values: everything 0, ring empty.
void dac_reset(Dac& dac);

// Offset 0-0xF within 0x0D800010.
uint8_t dac_read(const Dac& dac, uint32_t offset);
void dac_write(Dac& dac, uint32_t offset, uint8_t value);
// An aligned word at `offset`: the same as its four bytes, lowest first.
void dac_write_word(Dac& dac, uint32_t offset, uint32_t value);

// Run loop: one sample per 132 ticks; samples that find the ring full are
// dropped while the accumulator keeps counting.
void dac_advance(Dac& dac, uint64_t ticks);

// Moves up to `max` waiting samples, oldest first, into dst; returns how many.
uint32_t dac_take_samples(Dac& dac, int16_t* dst, uint32_t max);
