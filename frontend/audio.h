// The DAC's 8000 Hz stream on its way to the sound card: a model of the
// PocketStation's tiny speaker (a resonant high-pass biquad with soft
// saturation) and the master volume. Plain arithmetic, no SDL.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int AUDIO_SAMPLE_RATE = 8000;
constexpr int AUDIO_BUFFER_SAMPLES = 512;     // device buffer
constexpr size_t AUDIO_FRAME_SAMPLES = 1024;  // taken from the machine per frame

enum SpeakerModel {
    SPEAKER_OFF = 0,  // full range: the raw DAC output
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

// ------------------------------------------- keeping the sound card fed
// The emulation makes 8000 samples per emulated second and the sound card
// plays 8000 per second of its own crystal; the two clocks never agree
// exactly, and the frame loop's schedule wobbles. At 100 % the block of each
// frame is therefore resampled by a ratio within ±0.5 % (a pitch change of
// under 9 cents) chosen from how full the card's queue is: below the middle
// of the two marks a little more sound is made, above it a little less, so
// the queue neither runs dry (a gap) nor grows (latency). All integer
// arithmetic: the same queue readings give the same sound on every build.

// The queue is held between these marks (samples waiting in SDL's queue
// when a frame's block arrives): two and four device buffers.
constexpr uint32_t AUDIO_QUEUE_LOW = 2 * AUDIO_BUFFER_SAMPLES;
constexpr uint32_t AUDIO_QUEUE_HIGH = 4 * AUDIO_BUFFER_SAMPLES;
constexpr uint32_t AUDIO_QUEUE_TARGET = (AUDIO_QUEUE_LOW + AUDIO_QUEUE_HIGH) / 2;
// Above this (about half a second) the card drains more slowly than even
// the lowest ratio fills (a card clock more than 0.5 % slow, or one that has
// stopped): blocks are dropped until it is below again, so the delay stays
// bounded.
constexpr uint32_t AUDIO_QUEUE_CAP = 2 * AUDIO_QUEUE_HIGH;
// Largest change of the resampling ratio, in millionths.
constexpr int32_t AUDIO_RATE_MAX_PPM = 5000;
// A resampled block is at most this long (1024 samples at +0.5 %, and one).
constexpr size_t AUDIO_RESAMPLED_CAPACITY = AUDIO_FRAME_SAMPLES + AUDIO_FRAME_SAMPLES / 128 + 2;

// Linear interpolation between consecutive input samples; the position runs
// on from block to block, so consecutive blocks form one stream (delayed by
// one sample).
struct AudioResampler {
    int16_t last;    // last input sample of the previous block
    uint32_t phase;  // position of the next output after `last`, 16 fractional bits
};

struct AudioRateControl {
    bool started;      // the queue has been measured since it last ran dry
    int64_t fill_avg;  // queue fill smoothed over about 64 frames, samples × 256
    AudioResampler resampler;
};

// What to queue for one frame's block.
struct AudioQueuePlan {
    uint32_t silence;  // zero samples to queue first: the queue had run dry
    bool drop;         // the queue is over AUDIO_QUEUE_CAP: leave the block out
    uint32_t step;     // resampling step (input samples per output sample, 16 fractional bits)
};

// Ratio change in millionths for a smoothed fill (samples × 256):
// +AUDIO_RATE_MAX_PPM at the low mark and below, −AUDIO_RATE_MAX_PPM at the
// high mark and above, linear in between, 0 at the middle.
int32_t audio_rate_ppm(int64_t fill_avg);
// The resampling step for a ratio change, rounded to the nearest: 65536 ·
// 10^6 / (10^6 + ppm). More output (ppm > 0) is a shorter step.
uint32_t audio_rate_step(int32_t ppm);
// One frame: `queued` samples are waiting in the card's queue. An empty
// queue (start, after sound was off, after a stall) is refilled with
// AUDIO_QUEUE_TARGET samples of silence and the smoothing starts again there.
AudioQueuePlan audio_rate_plan(AudioRateControl& control, uint32_t queued);
// Resamples `count` samples into `out` (room for `capacity`) with `step`;
// returns the number written: about count · 65536 / step, and never more
// than `capacity` (the position stops there).
size_t audio_resample(AudioResampler& resampler, const int16_t* in, size_t count, uint32_t step,
                      int16_t* out, size_t capacity);
