// The sound card side of the DAC stream: one SDL audio device in queue mode
// (no callback) at 8000 Hz, signed 16-bit little-endian, mono.
#pragma once
#include <cstdint>

struct FrontEnd;

// Opens the default output and unpauses it. Returns 0, after printing
// "SDL_OpenAudioDevice failed: ... (continuing without sound)", when there is
// no device.
uint32_t audio_device_open();
void audio_device_close(uint32_t device);

// One frame's sound: takes up to 1024 samples from the machine and, when
// `audible` (100 % speed, no fast forward), runs them through the speaker
// model and the master volume, resamples them by the ratio that holds the
// device's queue between its marks (audio.h) and queues them. Samples taken
// while not audible are dropped, so the machine's ring never overflows.
// Does nothing without a device.
void audio_play_frame(FrontEnd& fe, bool audible);
