// What a headless run leaves behind: the LCD as a PNG, the DAC output as a
// WAV file and the diagnostic report, each written atomically, and on stdout
// the LCD as text, the movie's figures and the digest of the final state.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "media/image_loader.h"
#include "snapshot/movie.h"

struct Machine;
struct Options;
struct HoldSaveResult;

// False after saying why on stderr, here and in the writers below.
bool write_png(const std::string& path, const Machine& m, const Options& o);
// 8000 Hz, mono, 16-bit.
bool write_wav(const std::string& path, const std::vector<int16_t>& samples);
// The program's report with its console lines ("tolvik: ...").
bool write_report_file(const std::string& path, Machine& m, const Options& o, unsigned long frames);

// 32 lines of '#' (lit) and '.'.
void print_lcd_text(const Machine& m);

// The movie as the run left it, printed after the movie was closed.
struct MovieFigures {
    std::string path;
    MovieState state = MovieState::Idle;
    bool read_only = false;
    uint32_t frame = 0;
    uint32_t length = 0;
    uint32_t rerecords = 0;
};

void print_movie_figures(const MovieFigures& mv);

// What the frames did, for the digest.
struct RunFigures {
    uint32_t frames_run = 0;
    uint64_t ticks = 0;
    uint64_t instructions = 0;
    uint64_t wall_us = 0;
    uint64_t samples = 0;
    uint32_t audio_hash = 0x811C9DC5u;
    uint32_t card_writes = 0;
};

// The final state's figures and hashes, then the speed figures. `hold` and
// `movie` are printed when given.
void print_digest(const Machine& m, const Options& o, ImageFormat format, const RunFigures& r,
                  const HoldSaveResult* hold, const MovieFigures* movie);
