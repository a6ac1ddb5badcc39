// The movie file reader. Movies are traded between users, so a file may be
// cut short, padded, from another version or hand-edited. A refused file
// leaves the record closed with a message for the user; a taken one can be
// played, rewound, snapshotted, written and read back identically.
//
// Input: u8 mode, then
//   bit 0 = 0: the rest is the whole file;
//   bit 0 = 1: the patch form (fuzz_common.h) over a valid movie file whose
//   start state is a real machine state.
//   bits 1..7: choices for the play-back (read-only off, rewind point).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "snapshot/movie.h"
#include "snapshot/state.h"

namespace {

Machine* g_machine;
std::vector<uint8_t> g_machine_blob;
std::vector<uint8_t> g_movie_file;
std::string g_path;
std::string g_out_path;

std::vector<uint8_t> read_back(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_machine = fuzz::make_loop_machine(2);
    g_machine_blob = fuzz::blob_of(*g_machine);
    g_path = fuzz::scratch_dir() + "/in.bvm";
    g_out_path = fuzz::scratch_dir() + "/out.bvm";
    Movie movie;
    if (!movie_begin_recording(movie, *g_machine, g_path, 42, 1, 2, 3, 4, MOVIE_PROGRAM_VERSION))
        std::abort();
    for (uint32_t i = 0; i < 20; i++)
        movie_pass_input(movie, static_cast<uint8_t>(i == 7 ? 0x80 : i & 0x1F));
    if (!movie_write_file(movie)) std::abort();
    movie_close(movie);
    g_movie_file = read_back(g_path);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader r(data, size);
    uint8_t mode = r.u8();
    std::vector<uint8_t> file;
    if (mode & 1) file = fuzz::apply_patches(g_movie_file, r);
    else file.assign(r.rest(), r.rest() + r.left());
    if (!fuzz::write_file(g_path, file.data(), file.size())) std::abort();

    Movie movie;
    std::string message;
    if (!movie_read_file(movie, g_path, message)) {
        if (message.empty() || movie.state != MovieState::Idle || movie.inputs || movie.start_state)
            std::abort();
        return 0;
    }
    if (movie.start_state_size == 0 || movie.state == MovieState::Idle) std::abort();
    if (std::strlen(movie.version_text) > MOVIE_VERSION_TEXT_MAX) std::abort();

    // Play it on the machine as the movie commands would.
    const bool loaded = movie_load_start_state(movie, *g_machine) == StateLoadResult::Ok;
    uint32_t frames = movie.length < 64 ? movie.length + 3 : 67;
    for (uint32_t i = 0; i < frames; i++) {
        uint8_t in = movie_pass_input(movie, static_cast<uint8_t>(i));
        if (loaded) {
            if (in & MOVIE_INPUT_RESET) machine_reset(*g_machine);
            machine_set_buttons(*g_machine, in & 0x1F);
            machine_run(*g_machine, 256);
        }
        if (i == 5 && (mode & 2)) movie_set_read_only(movie, false);
    }

    // Its own snapshot is always accepted.
    std::vector<uint8_t> snap(movie_snapshot_size(movie));
    movie_write_snapshot(movie, snap.data());
    if (!movie_snapshot_well_formed(snap.data(), snap.size())) std::abort();
    // (A read-write movie that was played past its end holds no input there.)
    SnapshotVerdict own = movie_check_snapshot(movie, snap.data(), snap.size());
    bool past_end = !movie.read_only && movie.frame > movie.length;
    if (own != (past_end ? SnapshotVerdict::SnapshotPastEnd : SnapshotVerdict::SnapshotOk))
        std::abort();
    movie_go_back_to(movie, (mode >> 2) % (movie.length + 1u), true);
    if (movie.state == MovieState::Recording && (movie.frame != movie.length || movie.read_only))
        std::abort();

    // Written and read back, it is the same movie.
    movie.path = g_out_path;
    if (!movie_write_file(movie)) std::abort();
    Movie again;
    std::string msg2;
    if (!movie_read_file(again, g_out_path, msg2)) std::abort();
    if (again.length != movie.length || again.movie_id != movie.movie_id ||
        again.start_state_size != movie.start_state_size ||
        std::memcmp(again.start_state, movie.start_state, movie.start_state_size) != 0 ||
        (movie.length && std::memcmp(again.inputs, movie.inputs, movie.length) != 0))
        std::abort();
    movie_close(again);
    movie_close(movie);
    if (machine_state_load(*g_machine, g_machine_blob.data(), g_machine_blob.size()) !=
        StateLoadResult::Ok)
        std::abort();
    return 0;
}
