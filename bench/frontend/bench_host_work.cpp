// The host work the window program does for every emulated frame besides
// machine_run: the input byte, the rewind push (state save + push), the movie
// pass, the IR link poll with no link, the speaker model and volume on one
// frame's 250 DAC samples, and painting the LCD into the 32 x 32 frame.
// The machine runs firmware/demo.bin as the BIOS, the firmware the
// measure_frontend.sh comparison uses.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "frontend/audio.h"
#include "frontend/frontend.h"
#include "frontend/screen.h"
#include "irlink/ir_link.h"
#include "irlink/ir_link_machine.h"
#include "machine/machine.h"
#include "snapshot/movie.h"
#include "snapshot/rewind.h"
#include "snapshot/state.h"

namespace {

struct MachineDeleter {
    void operator()(Machine* m) const { machine_destroy(m); }
};
using MachinePtr = std::unique_ptr<Machine, MachineDeleter>;

constexpr size_t SAMPLES_PER_FRAME = 250;  // 8000 Hz / 32 frames a second

// demo.bin as the BIOS, reset and run for `frames` frames.
MachinePtr demo_machine(benchmark::State& state, int frames) {
    MachinePtr m(machine_create());
    if (!m) {
        state.SkipWithError("machine_create failed");
        return m;
    }
    FILE* f = std::fopen(BREVEL_FIRMWARE_DIR "/demo.bin", "rb");
    if (!f) {
        state.SkipWithError("firmware demo.bin not built");
        return nullptr;
    }
    size_t got = std::fread(m->bus.rom, 1, ROM_SIZE, f);
    std::fclose(f);
    if (got == 0) {
        state.SkipWithError("firmware demo.bin is empty");
        return nullptr;
    }
    m->bios_loaded = true;
    machine_reset(*m);
    std::vector<int16_t> drain(AUDIO_FRAME_SAMPLES);
    for (int i = 0; i < frames; i++) {
        machine_run(*m, TICKS_PER_FRAME);
        take_samples(*m, drain.data(), drain.size());
    }
    return m;
}

void BM_HostInputByte(benchmark::State& state) {
    Settings settings;
    settings_load(settings, "/nonexistent/settings.cfg");  // the defaults
    KeyBinding bindings[BINDING_COUNT];
    build_bindings(bindings, settings, nullptr);
    std::vector<uint8_t> keys(512, 0);
    keys[static_cast<size_t>(bindings[BIND_FIRE].scancode)] = 1;
    keys[static_cast<size_t>(bindings[BIND_FAST_FORWARD].scancode)] = 1;
    uint8_t press_state[BINDING_COUNT] = {};
    for (auto _ : state) {
        benchmark::DoNotOptimize(build_input_byte(
            bindings, keys.data(), static_cast<int>(keys.size()), press_state, false));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HostInputByte);

// The rewind work of one frame as the program does it: the demo runs a frame
// (not timed), then the machine is saved over the kept snapshot buffer and
// the snapshot pushed onto a history with the program's limits. Only the save and
// the push are timed, with the caches as the frame left them; the counters
// give the two parts on their own.
void BM_HostRewindSaveAndPush(benchmark::State& state) {
    MachinePtr m = demo_machine(state, 32);
    if (!m) return;
    const uint64_t size = machine_state_size(*m);
    RewindHistory history{};
    if (!rewind_create(history, size, REWIND_MAX_ENTRIES, REWIND_BYTE_BUDGET)) {
        state.SkipWithError("rewind_create failed");
        return;
    }
    std::vector<uint8_t> snapshot(size);
    StateSaveMemo memo{};
    std::vector<int16_t> drain(AUDIO_FRAME_SAMPLES);
    int32_t frame = 0;
    double save_s = 0, push_s = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        machine_run(*m, TICKS_PER_FRAME);
        take_samples(*m, drain.data(), drain.size());
        Clock::time_point t0 = Clock::now();
        StateSameRanges same;
        benchmark::DoNotOptimize(machine_state_save_over(*m, snapshot.data(), size, memo, same));
        Clock::time_point t1 = Clock::now();
        rewind_push_same(history, snapshot.data(), frame++, same);
        benchmark::ClobberMemory();
        Clock::time_point t2 = Clock::now();
        double save = std::chrono::duration<double>(t1 - t0).count();
        double push = std::chrono::duration<double>(t2 - t1).count();
        save_s += save;
        push_s += push;
        state.SetIterationTime(save + push);
    }
    state.counters["save_us"] =
        benchmark::Counter(save_s * 1e6 / static_cast<double>(state.iterations()));
    state.counters["push_us"] =
        benchmark::Counter(push_s * 1e6 / static_cast<double>(state.iterations()));
    if (history.count > 0)
        state.counters["diff_bytes"] =
            benchmark::Counter(static_cast<double>(history.bytes_used) / history.count);
    rewind_free(history);
}
BENCHMARK(BM_HostRewindSaveAndPush)->UseManualTime();

// No movie open: the program's normal case.
void BM_HostMoviePassInput(benchmark::State& state) {
    Movie movie;
    uint8_t input = 0;
    for (auto _ : state) {
        input = static_cast<uint8_t>(input + 1) & INPUT_BUTTONS;
        benchmark::DoNotOptimize(movie_pass_input(movie, input));
    }
}
BENCHMARK(BM_HostMoviePassInput);

void BM_HostIrLinkPollIdle(benchmark::State& state) {
    MachinePtr m = demo_machine(state, 4);
    if (!m) return;
    IrLink link;
    ir_link_init(link, IR_TRANSPORT_PIPE);
    for (auto _ : state) {
        ir_link_poll(link, *m);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HostIrLinkPollIdle);

// One frame of the demo's DAC output through the PocketStation speaker model
// and a volume of 80 %. Copying the 250 samples in is part of each pass.
void BM_HostSpeakerAndVolume(benchmark::State& state) {
    MachinePtr m = demo_machine(state, 32);
    if (!m) return;
    machine_run(*m, TICKS_PER_FRAME);
    int16_t source[AUDIO_FRAME_SAMPLES];
    size_t n = take_samples(*m, source, AUDIO_FRAME_SAMPLES);
    if (n < SAMPLES_PER_FRAME) n = SAMPLES_PER_FRAME;  // silent firmware: zeros
    int16_t samples[AUDIO_FRAME_SAMPLES];
    SpeakerFilter filter;
    speaker_filter_init(filter);
    const int volume = master_volume(80);
    for (auto _ : state) {
        std::memcpy(samples, source, SAMPLES_PER_FRAME * sizeof(int16_t));
        speaker_filter(filter, samples, SAMPLES_PER_FRAME, SPEAKER_POCKETSTATION);
        apply_volume(samples, SAMPLES_PER_FRAME, volume);
        benchmark::DoNotOptimize(samples);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(SAMPLES_PER_FRAME));
}
BENCHMARK(BM_HostSpeakerAndVolume);

void BM_HostRenderLcd(benchmark::State& state) {
    MachinePtr m = demo_machine(state, 32);
    if (!m) return;
    uint32_t frame[SCREEN_WIDTH * SCREEN_HEIGHT];
    const bool shadows = state.range(0) != 0;
    for (auto _ : state) {
        render_lcd(machine_display_image(*m), COLOR_FALLBACK_PIXEL, COLOR_FALLBACK_BG, shadows,
                   COLOR_FALLBACK_SHADOW, frame);
        benchmark::DoNotOptimize(frame);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HostRenderLcd)->Arg(0)->Arg(1);

// For scale: one emulated frame of demo.bin (machine_run plus taking the
// samples), the work the host steps above sit beside.
void BM_DemoFrame(benchmark::State& state) {
    MachinePtr m = demo_machine(state, 32);
    if (!m) return;
    int16_t samples[AUDIO_FRAME_SAMPLES];
    for (auto _ : state) {
        machine_run(*m, TICKS_PER_FRAME);
        benchmark::DoNotOptimize(take_samples(*m, samples, AUDIO_FRAME_SAMPLES));
    }
}
BENCHMARK(BM_DemoFrame);

}  // namespace
