// brevel-headless: runs the emulated PocketStation without a window, for
// automated tests, benchmarks and for checking an app or card unattended.
//
// It loads a BIOS and an optional app or card with the program's own loaders
// and console messages, runs a number of frames of 33,000 ticks with a button
// byte per frame, and can write the LCD as a PNG, the DAC output as a WAV,
// the diagnostic report, run the exit's hold-save pass with the card
// write-back, and print a digest of the final state with speed figures.
//
// It also plays and records input movies (".bvm") and loads and saves state
// files ("BVQS", the program's save-state container), so a recorded run can
// be checked unattended: a movie recorded from power-on and played back ends
// in the same state.
//
// The command line is in headless/options.cpp, the input scripts in
// headless/input_script.cpp and the files and lines it writes in
// headless/outputs.cpp; this file runs the machine.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "debug/debugger.h"
#include "debug/gdb_server.h"
#include "machine/machine.h"
#include "machine/platform.h"
#include "machine/report.h"
#include "media/card_writeback.h"
#include "media/hold_save.h"
#include "media/image_loader.h"
#include "snapshot/crc32.h"
#include "snapshot/movie.h"
#include "snapshot/savestate.h"
#include "tools/headless/input_script.h"
#include "tools/headless/options.h"
#include "tools/headless/outputs.h"

namespace {

constexpr uint32_t SAMPLES_PER_FRAME = 250;

struct MachineDeleter {
    void operator()(Machine* m) const { machine_destroy(m); }
};

// The tool's own lines on stderr; the program's message texts appear in them
// word for word.
void say(const std::string& text) { std::fprintf(stderr, "brevel-headless: %s\n", text.c_str()); }

int nothing_run(int code) {
    std::fprintf(stderr, "brevel-headless: nothing was run (exit code %d)\n", code);
    return code;
}

// Closes the movie on every way out of run(); an open movie's file is
// written before that where the run means it to be.
struct MovieCloser {
    Movie& movie;
    ~MovieCloser() { movie_close(movie); }
};

// Everything the steps of one run share, from loading the files to the exit.
struct HeadlessRun {
    std::vector<uint8_t> bios_image;
    std::vector<uint8_t> card_image;  // empty without an app or card
    ImageFormat format = ImageFormat::None;
    std::unique_ptr<Machine, MachineDeleter> machine;
    std::unique_ptr<CardWriteBack> write_back;
    Movie movie;
    RunFigures fig;
    bool write_failed = false;   // a card write-back failed: the run ends with EXIT_OUTPUT
    bool faulted = false;        // the CPU had stopped when the frames ended
    std::vector<int16_t> audio;  // the frames' sound, kept for --wav
};

// --gdb: the debug controller and its server. The machine waits for the
// client before its first instruction; while it is stopped the run waits in
// poll() on the sockets.
struct HeadlessGdb {
    Debugger debugger;
    GdbServer server;
    bool killed = false;  // the client ended the session with k: the frames end
};

struct HeadlessGdbCloser {
    HeadlessGdb* gdb;
    Machine* machine;
    ~HeadlessGdbCloser() {
        if (!gdb) return;
        if (machine) gdb_server_close(gdb->server, gdb->debugger, *machine);
        if (machine) debugger_detach(gdb->debugger, *machine);
        debugger_free(gdb->debugger);
    }
};

// Serves the client, waiting while the machine is stopped.
void gdb_serve(HeadlessGdb& gdb, Machine& m, bool wait) {
    do {
        const GdbEvent e = gdb_server_poll(gdb.server, gdb.debugger, m, wait ? 100 : 0);
        if (e == GdbEvent::Kill) {
            gdb.killed = true;
            say("the GDB client ended the session; the run stops here");
        }
    } while (wait && debugger_stopped(gdb.debugger) && !gdb.killed);
}

// One frame under the debugger: a stop inside it waits for the client, then
// the same frame is finished. Returns the ticks advanced, the client's single
// steps included.
uint32_t gdb_frame(HeadlessGdb& gdb, Machine& m) {
    const uint64_t start = m.time / SUBTICKS_PER_TICK;
    for (;;) {
        gdb_serve(gdb, m, true);
        if (gdb.killed) break;
        // A faulted CPU runs no frames, as without a debugger.
        if (machine_cpu_faulted(m)) break;
        debugger_frame(gdb.debugger, m, TICKS_PER_FRAME);
        const bool done = !debugger_stopped(gdb.debugger);
        gdb_serve(gdb, m, false);  // the stop reply, or the client's ^C
        if (done) break;
    }
    const uint64_t end = m.time / SUBTICKS_PER_TICK;
    return end > start ? uint32_t(end - start) : 0;
}

const uint8_t* run_card(const HeadlessRun& r) {
    return r.card_image.empty() ? nullptr : r.card_image.data();
}

bool run_movie_open(const HeadlessRun& r) { return movie_is_open(&r.movie); }

// The program's write-back check: writes the flash's changes to the card file.
void run_check_card(HeadlessRun& r) {
    if (check_card(*r.write_back, *r.machine)) r.fig.card_writes++;
    if (r.write_back->dirty) r.write_failed = true;
}

// Reads both files first, then loads them into the machine: the program's
// start-up order, so the messages come in the same order too.
int run_load_machine(const Options& o, HeadlessRun& r) {
    const bool bios_read = startup_read_bios(o.bios_path, r.bios_image);
    const bool card_read = o.card_path.empty() || startup_read_card(o.card_path, r.card_image);

    r.machine.reset(machine_create());
    if (!r.machine) {
        std::fprintf(stderr, "brevel-headless: out of memory\n");
        return EXIT_INPUT;
    }
    Machine& m = *r.machine;
    if (o.has_hardware_id) machine_set_hardware_id(m, o.hardware_id);
    m.idle_skip = o.idle_skip;
    m.reference_mode = o.reference;

    bool inputs_ok = bios_read && card_read;
    if (bios_read && !startup_load_bios(m, o.bios_path, r.bios_image)) inputs_ok = false;
    if (!o.card_path.empty() && card_read && !startup_load_card(m, o.card_path, r.card_image)) {
        inputs_ok = false;
    }
    if (!inputs_ok) return nothing_run(EXIT_INPUT);
    machine_reset(m);
    r.write_back = std::make_unique<CardWriteBack>();
    r.format = r.card_image.empty() ? ImageFormat::None
                                    : detect_image_format(r.card_image.data(), r.card_image.size());
    remember_card(*r.write_back, m, o.card_path, run_card(r), r.card_image.size());
    return EXIT_OK;
}

// Playing: the movie must come from this app or card and (unless told
// otherwise) this BIOS dump, then its start state replaces the machine.
int run_play_movie(const Options& o, HeadlessRun& r) {
    Machine& m = *r.machine;
    const std::string where = "--play-movie " + o.play_movie_path + ": ";
    std::string message;
    if (!movie_read_file(r.movie, o.play_movie_path, message)) {
        say(where + message);
        return nothing_run(EXIT_INPUT);
    }
    if (!movie_matches_card(r.movie, run_card(r), r.card_image.size())) {
        say(where +
            "This movie was recorded with a different app or card. Open that app "
            "or card first.");
        return nothing_run(EXIT_INPUT);
    }
    if (!movie_matches_bios(r.movie, r.bios_image.data(), r.bios_image.size())) {
        say(where +
            "This movie was recorded with a different BIOS dump, and it will "
            "probably desync.");
        if (!o.accept_other_bios) {
            say("not played (--accept-other-bios plays it anyway)");
            return nothing_run(EXIT_INPUT);
        }
    }
    if (o.write_back) run_check_card(r);
    if (movie_load_start_state(r.movie, m) != StateLoadResult::Ok) {
        say(where +
            "Couldn't load the start state of this movie. A different version of "
            "Brevel with a different save-state format probably recorded it.");
        return nothing_run(EXIT_INPUT);
    }
    // The start state's flash is the baseline; the movie's changes never
    // reach the card file.
    resync_card(*r.write_back, m);
    return EXIT_OK;
}

// A state load checks the file against the app or card and, with a movie
// open, against the movie, which then moves to the state's frame.
int run_load_state(const Options& o, HeadlessRun& r) {
    std::string reason;
    const StateFileResult result =
        savestate_load_file(o.load_state_path, *r.machine, run_card(r), r.card_image.size(),
                            run_movie_open(r) ? &r.movie : nullptr, &reason);
    if (result == StateFileResult::OutOfMemory) {
        say("Out of memory. The movie stopped.");
        return nothing_run(EXIT_INPUT);
    }
    if (result != StateFileResult::Ok) {
        say(savestate_load_message(result, o.load_state_path.c_str(), reason));
        return nothing_run(EXIT_INPUT);
    }
    // Loading a state never writes the card file by itself.
    resync_card(*r.write_back, *r.machine);
    return EXIT_OK;
}

int run_begin_recording(const Options& o, HeadlessRun& r) {
    Machine& m = *r.machine;
    // The card file gets the flash as it is now; from here on the movie
    // owns the flash's changes.
    if (o.write_back) run_check_card(r);
    if (!o.record_from_current) {
        machine_reset(m);
        resync_card(*r.write_back, m);
    }
    const uint8_t* card = run_card(r);
    const uint64_t card_size = r.card_image.size();
    if (!movie_begin_recording(
            r.movie, m, o.record_movie_path, movie_new_id(), o.record_from_current ? 0u : 1u,
            crc32_bytes(r.bios_image.data(), r.bios_image.size()), uint32_t(card_size),
            image_fingerprint(card, card_size), MOVIE_PROGRAM_VERSION)) {
        say("Out of memory.");
        return nothing_run(EXIT_INPUT);
    }
    // The file exists from the first frame on.
    if (!movie_write_file(r.movie)) {
        say("Couldn't write the movie file " + o.record_movie_path + ".");
        return nothing_run(EXIT_OUTPUT);
    }
    return EXIT_OK;
}

// --frames, or for a played movie without it the frames the movie has left:
// those may be more than one run or one WAV file takes.
int run_count_frames(const Options& o, const HeadlessRun& r, uint64_t& frames) {
    frames = o.frames;
    if (!o.play_movie_path.empty() && !o.frames_given) {
        frames = r.movie.frame < r.movie.length ? r.movie.length - r.movie.frame : 0;
        if (frames > MAX_FRAMES) {
            std::fprintf(stderr,
                         "brevel-headless: the movie has %" PRIu64
                         " frames left, more than "
                         "one run takes (%u); give --frames\n",
                         frames, MAX_FRAMES);
            return nothing_run(EXIT_USAGE);
        }
    }
    if (!o.wav_path.empty() && frames > MAX_WAV_FRAMES) {
        std::fprintf(stderr,
                     "brevel-headless: --wav holds at most %u frames, the movie has %" PRIu64
                     " left; give --frames\n",
                     MAX_WAV_FRAMES, frames);
        return nothing_run(EXIT_USAGE);
    }
    return EXIT_OK;
}

// Takes the frame's sound from the machine into the digest's figures and,
// with --wav, into the run's audio.
void run_take_sound(HeadlessRun& r, bool keep) {
    int16_t chunk[1024];
    for (;;) {
        const size_t n = take_samples(*r.machine, chunk, 1024);
        if (n == 0) break;
        for (size_t i = 0; i < n; i++) {
            r.fig.audio_hash =
                fnv1a32(reinterpret_cast<const uint8_t*>(&chunk[i]), 2, r.fig.audio_hash);
        }
        r.fig.samples += n;
        if (keep) r.audio.insert(r.audio.end(), chunk, chunk + n);
    }
}

// One frame per input byte, timed for the digest's speed figures. A CPU
// fault is reported once, and again after a reset brings it back.
void run_frames(const Options& o, HeadlessRun& r, const std::vector<uint8_t>& inputs,
                HeadlessGdb* gdb) {
    Machine& m = *r.machine;
    const bool keep_sound = !o.wav_path.empty();
    if (keep_sound) r.audio.reserve(inputs.size() * SAMPLES_PER_FRAME + 1024);
    bool fault_reported = false;

    const uint64_t start_us = platform_monotonic_us();
    const uint64_t start_instructions = m.cpu.instruction_count;
    for (const uint8_t input : inputs) {
        // The movie records the byte, or replaces it with its own while it
        // plays; a reset is part of the byte either way.
        const uint8_t byte = movie_pass_input(r.movie, input);
        if (byte & INPUT_RESET) {
            if (o.write_back && !run_movie_open(r)) run_check_card(r);
            machine_reset(m);
            resync_card(*r.write_back, m);
            fault_reported = false;
        }
        machine_set_buttons(m, byte & INPUT_BUTTONS);
        if (gdb && gdb->killed) break;
        // A CPU fault the client was told of (SIGILL) waits for it like any stop.
        if (gdb && (!machine_cpu_faulted(m) || debugger_stopped(gdb->debugger))) {
            r.fig.ticks += gdb_frame(*gdb, m);
        } else if (!machine_cpu_faulted(m)) {
            r.fig.ticks += machine_run(m, TICKS_PER_FRAME);
        } else if (!fault_reported) {
            fault_reported = true;
            report_cpu_fault_message(m, o.bios_path.c_str());
        }
        run_take_sound(r, keep_sound);
        // The card file is never written while a movie is open.
        if (o.write_back && !run_movie_open(r)) run_check_card(r);
        r.fig.frames_run++;
    }
    r.fig.wall_us = platform_monotonic_us() - start_us;
    r.fig.instructions = m.cpu.instruction_count - start_instructions;
    // A fault in the last frame is reported too.
    if (machine_cpu_faulted(m) && !fault_reported) {
        report_cpu_fault_message(m, o.bios_path.c_str());
    }
    r.faulted = machine_cpu_faulted(m);
}

// The files that show the state after the frames; a failed one does not
// keep the others from being written.
bool run_write_outputs(const Options& o, HeadlessRun& r) {
    Machine& m = *r.machine;
    bool outputs_ok = true;
    if (!o.png_path.empty()) outputs_ok &= write_png(o.png_path, m, o);
    if (!o.wav_path.empty()) outputs_ok &= write_wav(o.wav_path, r.audio);
    if (!o.report_path.empty()) {
        outputs_ok &= write_report_file(o.report_path, m, o, r.fig.frames_run);
    }
    if (!o.save_state_path.empty()) {
        const StateFileResult result =
            savestate_write_file(o.save_state_path, m, run_card(r), r.card_image.size(),
                                 run_movie_open(r) ? &r.movie : nullptr);
        if (result != StateFileResult::Ok) {
            std::fprintf(stderr, "brevel-headless: couldn't write the save state to %s%s\n",
                         o.save_state_path.c_str(),
                         result == StateFileResult::OutOfMemory ? " (out of memory)" : "");
            outputs_ok = false;
        }
    }
    return outputs_ok;
}

// The exit's order: the movie is written and closed before the hold-save
// pass, and its flash becomes the card's baseline without being written.
// False when the movie's file could not be written.
bool run_close_movie(HeadlessRun& r, MovieFigures& figures) {
    Movie& movie = r.movie;
    figures = MovieFigures{movie.path,  movie.state,  movie.read_only,
                           movie.frame, movie.length, movie.rerecords};
    bool written = true;
    if (movie.unsaved && !movie_write_file(movie)) {
        say("Couldn't write the movie file " + movie.path + ".");
        written = false;
    }
    movie_close(movie);
    resync_card(*r.write_back, *r.machine);
    return written;
}

// The rest of the program's exit, then the lines on stdout. `movie` is the
// closed movie's figures, or null when the run had none.
void run_finish(const Options& o, HeadlessRun& r, const MovieFigures* movie) {
    Machine& m = *r.machine;
    HoldSaveResult hold{0, 0};
    if (o.hold_save) {
        // The exit's steps: the pass, then the write-back check.
        hold = hold_save_pass(m);
        run_check_card(r);
    }
    if (o.lcd_text) print_lcd_text(m);
    if (o.digest) {
        print_digest(m, o, r.format, r.fig, o.hold_save ? &hold : nullptr, movie);
    } else if (o.movie_info && movie) {
        print_movie_figures(*movie);
    }
    std::fflush(stdout);
}

// The steps in the usage text's ORDER. Those before the frames return
// EXIT_OK to go on, or the exit code that ends the run (having said why).
int run(const Options& o) {
    InputSource input;
    if (!input_source_read(o, input)) return EXIT_INPUT;

    HeadlessRun r;
    MovieCloser movie_closer{r.movie};
    int code = run_load_machine(o, r);
    if (code == EXIT_OK && !o.play_movie_path.empty()) code = run_play_movie(o, r);
    if (code == EXIT_OK && !o.load_state_path.empty()) code = run_load_state(o, r);
    if (code == EXIT_OK && !o.record_movie_path.empty()) code = run_begin_recording(o, r);
    uint64_t frames = 0;
    if (code == EXIT_OK) code = run_count_frames(o, r, frames);
    if (code != EXIT_OK) return code;

    std::unique_ptr<HeadlessGdb> gdb;
    HeadlessGdbCloser gdb_closer{nullptr, r.machine.get()};
    if (o.gdb) {
        gdb = std::make_unique<HeadlessGdb>();
        debugger_init(gdb->debugger);
        gdb_server_init(gdb->server);
        gdb_closer.gdb = gdb.get();
        const char* address = o.gdb_listen.empty() ? GDB_DEFAULT_LISTEN : o.gdb_listen.c_str();
        if (!gdb_server_open(gdb->server, address, uint16_t(o.gdb_port))) return nothing_run(EXIT_USAGE);
        debugger_stop(gdb->debugger, *r.machine);
    }
    run_frames(o, r, input_source_bytes(input, frames), gdb.get());
    bool outputs_ok = run_write_outputs(o, r);
    MovieFigures movie_figures;
    const bool movie_used = run_movie_open(r);
    if (movie_used) outputs_ok &= run_close_movie(r, movie_figures);
    run_finish(o, r, movie_used ? &movie_figures : nullptr);

    if (!outputs_ok || r.write_failed) return EXIT_OUTPUT;
    if (r.faulted) return EXIT_CPU_FAULT;
    return EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::string error;
    if (!parse_command_line(argc, argv, o, error)) {
        std::fprintf(stderr, "brevel-headless: %s\n(try %s --help)\n", error.c_str(), argv[0]);
        return EXIT_USAGE;
    }
    if (o.help) {
        print_usage(stdout, argv[0]);
        return EXIT_OK;
    }
    if (!check_combinations(o, error)) {
        std::fprintf(stderr, "brevel-headless: %s\n(try %s --help)\n", error.c_str(), argv[0]);
        return EXIT_USAGE;
    }
    // A WAV file holds at most 4 GiB of samples.
    if (!o.wav_path.empty() && o.frames > MAX_WAV_FRAMES) {
        std::fprintf(stderr, "brevel-headless: --wav holds at most %u frames\n(try %s --help)\n",
                     MAX_WAV_FRAMES, argv[0]);
        return EXIT_USAGE;
    }
    if (o.bios_path.empty()) {
        std::fprintf(stderr,
                     "brevel-headless: no BIOS given (--bios FILE or the first argument)\n"
                     "(try %s --help)\n",
                     argv[0]);
        return EXIT_USAGE;
    }
    return run(o);
}
