// The DAC's 8000 Hz stream on its way to the sound card: a model of the
// PocketStation's tiny speaker (a resonant high-pass biquad with soft
// saturation) and the master volume. Plain arithmetic, no SDL.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int AUDIO_SAMPLE_RATE = 8000;
constexpr int AUDIO_BUFFER_SAMPLES = 512;  // device buffer
constexpr size_t AUDIO_FRAME_SAMPLES = 1024;  // taken from the machine per frame

enum SpeakerModel {
    SPEAKER_OFF = 0,            // full range: the raw DAC output
    SPEAKER_LIGHT = 1,
    SPEAKER_POCKETSTATION = 2,
    SPEAKER_TINNY = 3,
};
constexpr int SPEAKER_MODEL_COUNT = 4;

struct SpeakerModelInfo {
    const char* setting;  // value in settings.cfg
    int command;          // menu command
    const char* text;     // menu text
    double cutoff_hz;     // 0 for the unfiltered model
    double q;
    double gain;
};
extern const SpeakerModelInfo SPEAKER_MODELS[SPEAKER_MODEL_COUNT];

struct SpeakerFilter {
    int model;  // model the coefficients were computed for; -1 before the first block
    double b0, b1, b2, a1, a2;
    double x1, x2;  // last two inputs
    double y1, y2;  // last two outputs before saturation
};

// Model -1: the first block always sets the filter up.
void speaker_filter_init(SpeakerFilter& filter);
// Filters the block in place. A model outside 0..3 is taken as the
// PocketStation speaker. The history runs on from block to block; only a
// change of model clears it.
void speaker_filter(SpeakerFilter& filter, int16_t* samples, size_t count, int model);

// Fixed-point multiplier (16 fractional bits) for a volume of 1..99 percent:
// (v / 100)^(log2(10) / 2), so halving the setting lowers the level by 10 dB.
int32_t volume_multiplier(int volume);
// Scales the block in place; 100 and above leave it unchanged, 0 and below
// silence it. Rounds toward zero.
void apply_volume(int16_t* samples, size_t count, int volume);
// The setting clamped to 0..100.
int master_volume(int setting);
