// Brevel's side of the speed comparisons with the anchors in bench/anchors:
// each mode measures one thing the way the matching anchor does and prints
// one line in the anchor's format, so bench/measure_anchors.sh can run them
// interleaved with the anchors and divide.
//
//   brevel_speed_run cpu arm|thumb SECONDS BIOS     instructions per second of the busy loop
//   brevel_speed_run cpu-frames arm|thumb FRAMES BIOS   the same for a fixed run (for callgrind)
//   brevel_speed_run frame LABEL BIOS               median time of one emulated frame
//   brevel_speed_run state-load BIOS                median time of one state load
//   brevel_speed_run rewind-pop-load BIOS           median time of one rewind pop + load
//   brevel_speed_run rewind-push-changed            median time of one push where every byte changed
//
// The medians are over many single operations timed one by one, as the
// memory anchor times its memcpy, memcmp and XOR of one state.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "bench/frame_states.h"
#include "machine/machine.h"
#include "snapshot/rewind.h"
#include "snapshot/state.h"

namespace {

constexpr int RUNS = 2001;  // as the memory anchor

double now_us() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) * 1e-3;
}

struct Timings {
    std::vector<double> t;
    void add(double us) { t.push_back(us); }
    double median() {
        std::sort(t.begin(), t.end());
        return t.empty() ? 0.0 : t[t.size() / 2];
    }
    double min() { return t.empty() ? 0.0 : *std::min_element(t.begin(), t.end()); }
};

void print_timing(const char* what, Timings& t, const char* extra = "") {
    double med = t.median();
    std::printf("brevel %s: median %.2f us, min %.2f us%s\n", what, med, t.min(), extra);
}

// A machine with `path` as its BIOS, reset; null (with a message) on failure.
Machine* boot(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "tolvik: cannot open %s\n", path);
        return nullptr;
    }
    Machine* m = machine_create();
    if (!m) {
        std::fclose(f);
        std::fprintf(stderr, "tolvik: out of memory\n");
        return nullptr;
    }
    size_t got = std::fread(m->bus.rom, 1, ROM_SIZE, f);
    std::fclose(f);
    if (got != ROM_SIZE) {
        std::fprintf(stderr, "tolvik: %s is not a %u-byte BIOS\n", path, unsigned(ROM_SIZE));
        machine_destroy(m);
        return nullptr;
    }
    m->bios_loaded = true;
    machine_reset(*m);
    return m;
}

// The busy loop for a time (SECONDS > 0) or a number of frames; one frame
// first, outside the count, lets the boot code copy the loop into RAM.
int run_cpu(const char* isa, const char* path, double seconds, long frames) {
    Machine* m = boot(path);
    if (!m) return 1;
    machine_run(*m, TICKS_PER_FRAME);
    uint64_t first = m->cpu.instruction_count;
    double t0 = now_us(), t1 = t0;
    long n = 0;
    for (;;) {
        machine_run(*m, TICKS_PER_FRAME);
        n++;
        if (frames > 0 ? n >= frames : ((t1 = now_us()) - t0) >= seconds * 1e6) break;
    }
    if (frames > 0) t1 = now_us();
    uint64_t insns = m->cpu.instruction_count - first;
    double el = (t1 - t0) * 1e-6;
    bool faulted = machine_cpu_faulted(*m);
    machine_destroy(m);
    if (faulted) {
        std::fprintf(stderr, "tolvik: the CPU faulted running %s\n", path);
        return 1;
    }
    std::printf("brevel machine %s %llu %.3f %.1f\n", isa, (unsigned long long)insns, el,
                double(insns) / el / 1e6);
    return 0;
}

// One frame timed at a time after a second of warm-up.
int run_frame(const char* label, const char* path) {
    Machine* m = boot(path);
    if (!m) return 1;
    for (int i = 0; i < 32; i++) machine_run(*m, TICKS_PER_FRAME);
    Timings t;
    uint64_t first = m->cpu.instruction_count;
    for (int r = 0; r < RUNS; r++) {
        double t0 = now_us();
        machine_run(*m, TICKS_PER_FRAME);
        t.add(now_us() - t0);
    }
    char extra[64];
    std::snprintf(extra, sizeof extra, ", %.0f instructions a frame",
                  double(m->cpu.instruction_count - first) / RUNS);
    machine_destroy(m);
    char what[64];
    std::snprintf(what, sizeof what, "frame %s", label);
    print_timing(what, t, extra);
    return 0;
}

// Loads of one state of a program that has run a while (its sample ring full).
int run_state_load(const char* path) {
    Machine* m = boot(path);
    if (!m) return 1;
    for (int i = 0; i < 64; i++) machine_run(*m, TICKS_PER_FRAME);
    std::vector<uint8_t> blob(machine_state_size(*m));
    machine_state_save(*m, blob.data(), blob.size());
    Timings t;
    for (int r = 0; r < RUNS; r++) {
        double t0 = now_us();
        StateLoadResult res = machine_state_load(*m, blob.data(), blob.size());
        t.add(now_us() - t0);
        if (res != StateLoadResult::Ok) {
            std::fprintf(stderr, "tolvik: the state did not load\n");
            machine_destroy(m);
            return 1;
        }
    }
    machine_destroy(m);
    print_timing("state-load", t);
    return 0;
}

// One rewind step as the frame loop takes it: pop a state over the kept
// snapshot buffer and load it. 256 consecutive frame states are pushed again
// (untimed) whenever the history runs dry.
int run_rewind_pop_load(const char* path) {
    Machine* m = boot(path);
    if (!m) return 1;
    for (int i = 0; i < 64; i++) machine_run(*m, TICKS_PER_FRAME);
    std::vector<std::vector<uint8_t>> states = frame_states(*m, 256);
    std::vector<uint8_t> out(states[0].size());
    RewindHistory h{};
    if (!rewind_create(h, out.size(), REWIND_MAX_ENTRIES, REWIND_BYTE_BUDGET)) {
        machine_destroy(m);
        return 1;
    }
    Timings t;
    RewindPopMemo memo{};
    for (int r = 0; r < RUNS; r++) {
        if (!h.has_newest)
            for (size_t i = 0; i < states.size(); i++) rewind_push(h, states[i].data(), int32_t(i));
        int32_t frame;
        double t0 = now_us();
        rewind_pop_over(h, out.data(), frame, memo);
        machine_state_load(*m, out.data(), out.size());
        t.add(now_us() - t0);
    }
    rewind_free(h);
    machine_destroy(m);
    print_timing("rewind-pop-load", t);
    return 0;
}

// The worst push: two unrelated states of the blob's size, every byte
// different, pushed in turn onto a history with the program's byte budget.
int run_rewind_push_changed() {
    Machine* m = machine_create();
    if (!m) return 1;
    const uint64_t size = machine_state_size(*m);
    machine_destroy(m);
    std::vector<uint8_t> a(size, 0x00), b(size, 0xFF);
    RewindHistory h{};
    if (!rewind_create(h, size, 64, REWIND_BYTE_BUDGET)) return 1;
    Timings t;
    for (int r = 0; r < RUNS + 64; r++) {
        double t0 = now_us();
        rewind_push(h, (r & 1 ? a : b).data(), r);
        double el = now_us() - t0;
        if (r >= 64) t.add(el);  // once the history is full, as in a long run
    }
    rewind_free(h);
    print_timing("rewind-push-changed", t);
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: brevel_speed_run cpu arm|thumb SECONDS BIOS\n"
                 "       brevel_speed_run cpu-frames arm|thumb FRAMES BIOS\n"
                 "       brevel_speed_run frame LABEL BIOS\n"
                 "       brevel_speed_run state-load BIOS\n"
                 "       brevel_speed_run rewind-pop-load BIOS\n"
                 "       brevel_speed_run rewind-push-changed\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const char* mode = argv[1];
    if (!std::strcmp(mode, "cpu") && argc == 5)
        return run_cpu(argv[2], argv[4], std::atof(argv[3]), 0);
    if (!std::strcmp(mode, "cpu-frames") && argc == 5 && std::atol(argv[3]) > 0)
        return run_cpu(argv[2], argv[4], 0, std::atol(argv[3]));
    if (!std::strcmp(mode, "frame") && argc == 4) return run_frame(argv[2], argv[3]);
    if (!std::strcmp(mode, "state-load") && argc == 3) return run_state_load(argv[2]);
    if (!std::strcmp(mode, "rewind-pop-load") && argc == 3) return run_rewind_pop_load(argv[2]);
    if (!std::strcmp(mode, "rewind-push-changed") && argc == 2) return run_rewind_push_changed();
    return usage();
}
