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

// RBJ cookbook high-pass biquad, normalised by a0, with the model's gain
// folded into the numerator.
static void setup(SpeakerFilter& f, const SpeakerModelInfo& m) {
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

int master_volume(int setting) {
    return setting < 0 ? 0 : setting > 100 ? 100 : setting;
}
