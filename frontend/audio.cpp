#include "frontend/audio.h"

#include <cmath>
#include <numbers>

const SpeakerModelInfo SPEAKER_MODELS[SPEAKER_MODEL_COUNT] = {
    {"off", 1139, "F&ull Range (raw DAC output)", 0, 0, 0},
    {"light", 1140, "&Light", 500, 0.7, 1.1},
    {"pocketstation", 1141, "&PocketStation Speaker", 1100, 1.1, 1.2},
    {"tinny", 1142, "&Tinny", 1800, 1.6, 1.1},
};

void speaker_filter_init(SpeakerFilter& filter) {
    filter = SpeakerFilter{};
    filter.model = -1;
}

namespace {

// RBJ cookbook high-pass biquad, normalised by a0, with the model's gain
// folded into the numerator.
void setup(SpeakerFilter& f, const SpeakerModelInfo& m) {
    double w = m.cutoff_hz * 2 * std::numbers::pi / AUDIO_SAMPLE_RATE;
    double c = std::cos(w);
    double alpha = std::sin(w) / (2 * m.q);
    double a0 = 1 + alpha;
    f.b0 = (1 + c) * 0.5 * m.gain / a0;
    f.b1 = -(1 + c) * m.gain / a0;
    f.b2 = f.b0;
    f.a1 = -2 * c / a0;
    f.a2 = (1 - alpha) / a0;
}

}  // namespace

void speaker_filter(SpeakerFilter& f, int16_t* samples, size_t count, int model) {
    if (model < 0 || model >= SPEAKER_MODEL_COUNT) model = SPEAKER_POCKETSTATION;
    if (model != f.model) {
        f.model = model;
        f.x1 = f.x2 = f.y1 = f.y2 = 0;
        if (model != SPEAKER_OFF) setup(f, SPEAKER_MODELS[model]);
    }
    if (model == SPEAKER_OFF) return;
    for (size_t i = 0; i < count; i++) {
        double x = samples[i];
        double y = f.b0 * x + f.b1 * f.x1 + f.b2 * f.x2 - f.a1 * f.y1 - f.a2 * f.y2;
        f.x2 = f.x1;
        f.x1 = x;
        f.y2 = f.y1;
        f.y1 = y;
        // Above three quarters of full scale the cone runs out of travel:
        // the excess is squashed smoothly into the last quarter.
        double o = y / 32768.0;
        double mag = std::fabs(o);
        if (mag > 0.75) {
            double squashed = (0.75 + 0.25 * std::tanh((mag - 0.75) * 4)) * 32768.0;
            y = o < 0 ? -squashed : squashed;
        }
        // Saturation keeps |y| below 32768; the clamp only guards the cast.
        if (y > 32767.0) y = 32767.0;
        if (y < -32768.0) y = -32768.0;
        samples[i] = static_cast<int16_t>(y);
    }
}

int32_t volume_multiplier(int volume) {
    double gain = std::pow(volume / 100.0, 1.6609640474436813);
    return static_cast<int32_t>(gain * 65536 + 0.5);
}

void apply_volume(int16_t* samples, size_t count, int volume) {
    if (volume >= 100) return;
    if (volume <= 0) {
        for (size_t i = 0; i < count; i++) samples[i] = 0;
        return;
    }
    int32_t m = volume_multiplier(volume);
    // m < 65536 here, so m · s fits in 32 bits; '/' truncates toward zero.
    for (size_t i = 0; i < count; i++)
        samples[i] = static_cast<int16_t>(m * static_cast<int32_t>(samples[i]) / 65536);
}

int master_volume(int setting) { return setting < 0 ? 0 : setting > 100 ? 100 : setting; }

int32_t audio_rate_ppm(int64_t fill_avg) {
    constexpr int64_t target = int64_t{AUDIO_QUEUE_TARGET} * 256;
    constexpr int64_t half_span = int64_t{AUDIO_QUEUE_HIGH - AUDIO_QUEUE_LOW} / 2 * 256;
    int64_t ppm = (target - fill_avg) * AUDIO_RATE_MAX_PPM / half_span;
    if (ppm > AUDIO_RATE_MAX_PPM) ppm = AUDIO_RATE_MAX_PPM;
    if (ppm < -AUDIO_RATE_MAX_PPM) ppm = -AUDIO_RATE_MAX_PPM;
    return static_cast<int32_t>(ppm);
}

uint32_t audio_rate_step(int32_t ppm) {
    int64_t den = 1'000'000 + int64_t{ppm};
    return static_cast<uint32_t>((int64_t{65536} * 1'000'000 + den / 2) / den);
}

AudioQueuePlan audio_rate_plan(AudioRateControl& c, uint32_t queued) {
    AudioQueuePlan plan{};
    if (queued == 0) {
        // Dry: the card is already playing silence. Restore the cushion at
        // once; the rate change alone would take half a minute.
        plan.silence = AUDIO_QUEUE_TARGET;
        queued = AUDIO_QUEUE_TARGET;
        c.started = false;
        c.resampler = AudioResampler{};  // the block follows silence, not the last one played
    }
    if (!c.started) {
        c.started = true;
        c.fill_avg = int64_t{queued} * 256;
    } else {
        // One 64th of the way each frame: the card takes its buffers in
        // chunks whose beat against the frames would otherwise wobble the pitch.
        c.fill_avg += (int64_t{queued} * 256 - c.fill_avg) / 64;
    }
    plan.drop = queued > AUDIO_QUEUE_CAP;
    plan.step = audio_rate_step(audio_rate_ppm(c.fill_avg));
    return plan;
}

size_t audio_resample(AudioResampler& r, const int16_t* in, size_t count, uint32_t step,
                      int16_t* out, size_t capacity) {
    if (count == 0 || step == 0) return 0;
    // Positions count from `last`: whole part 0 is `last`, k + 1 is in[k].
    uint64_t pos = r.phase;
    uint64_t end = uint64_t{count} << 16;
    size_t n = 0;
    while (pos < end && n < capacity) {
        size_t i = static_cast<size_t>(pos >> 16);
        int32_t a = i == 0 ? r.last : in[i - 1];
        int32_t b = in[i];
        int64_t frac = static_cast<int64_t>(pos & 0xFFFF);
        out[n++] = static_cast<int16_t>(a + ((int64_t{b - a} * frac + 32768) >> 16));
        pos += step;
    }
    r.phase = pos >= end ? static_cast<uint32_t>(pos - end) : 0;
    r.last = in[count - 1];
    return n;
}
