/*
 * Connects the machine's DAC samples to one SDL audio device in queue mode. audio_device_open
 * returns the device id, with 0 meaning no sound. audio_play_frame uses the id from
 * fe.ui.audio_device once per frame. It takes the frame's samples, shapes them with the speaker
 * model and the master volume, and queues them resampled by the plan that audio_rate_plan derives
 * from the queue's current fill.
 */
#include "frontend/audio_device.h"

#include <SDL.h>

#include <cstdio>

#include "frontend/audio.h"
#include "frontend/frontend.h"
#include "machine/console.h"
#include "machine/machine.h"

uint32_t audio_device_open() {
    SDL_AudioSpec want{};
    want.freq = AUDIO_SAMPLE_RATE;
    want.format = AUDIO_S16LSB;
    want.channels = 1;
    want.samples = AUDIO_BUFFER_SAMPLES;
    want.callback = nullptr;  // queue mode
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the hardware wants.
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0) {
        // The window is up by now: the notice tells a user without a terminal
        // why there is no sound.
        console_print("SDL_OpenAudioDevice failed: %s (continuing without sound)\n",
                      SDL_GetError());
        return 0;
    }
    // An SDL device opens paused; unpausing it here lets queued samples play as soon as they
    // arrive.
    SDL_PauseAudioDevice(dev, 0);
    return dev;
}

void audio_device_close(uint32_t device) {
    if (device != 0) SDL_CloseAudioDevice(device);
}

void audio_play_frame(FrontEnd& fe, bool audible) {
    if (fe.ui.audio_device == 0 || !fe.machine) return;
    int16_t samples[AUDIO_FRAME_SAMPLES];
    size_t n = take_samples(*fe.machine, samples, AUDIO_FRAME_SAMPLES);
    if (n == 0 || !audible) return;
    speaker_filter(fe.speaker, samples, n, fe.settings.speaker);
    apply_volume(samples, n, master_volume(fe.settings.master_volume));

    // SDL reports the queue in bytes, so dividing by the sample size gives samples, the unit of
    // the plan's marks.
    uint32_t queued = SDL_GetQueuedAudioSize(fe.ui.audio_device) / sizeof(int16_t);
    AudioQueuePlan plan = audio_rate_plan(fe.audio_rate, queued);
    static const int16_t silence[AUDIO_QUEUE_TARGET] = {};
    if (plan.silence > 0)
        SDL_QueueAudio(fe.ui.audio_device, silence, plan.silence * sizeof(int16_t));
    if (plan.drop) return;
    int16_t out[AUDIO_RESAMPLED_CAPACITY];
    size_t m = audio_resample(fe.audio_rate.resampler, samples, n, plan.step, out,
                              AUDIO_RESAMPLED_CAPACITY);
    SDL_QueueAudio(fe.ui.audio_device, out, static_cast<uint32_t>(m * sizeof(int16_t)));
}
