// The save-state file reader with its movie snapshot, with no movie, a
// read-only movie and a recording one. Slot files are shared between users and
// cards with the same name, so anything may be in them. A refused file leaves
// machine and movie untouched; an accepted one leaves a machine that runs.
//
// Input: u8 mode, then
//   bits 0..1 = 0: the rest is the whole file;
//   otherwise the patch form (fuzz_common.h) over a valid slot file saved
//   without a movie (1) or during the movie (2, 3).
//   bits 2..3: the movie open while loading: none (0), read-only (1),
//   recording (2), read-only and rewound to frame 10 (3).
// The movie snapshot alone also goes through the snapshot checks.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "media/image_loader.h"
#include "snapshot/movie.h"
#include "snapshot/savestate.h"
#include "snapshot/state.h"

namespace {

constexpr uint64_t MOVIE_ID = 0x1122334455667788ull;
constexpr uint32_t MOVIE_FRAMES = 40;

Machine* g_machine;
std::vector<uint8_t> g_machine_blob;
uint8_t g_card[APP_MIN_SIZE];
std::vector<uint8_t> g_file_plain;
std::vector<uint8_t> g_file_movie;
std::string g_path;

void open_movie(Movie& movie, int kind) {
    if (!movie_begin_recording(movie, *g_machine, fuzz::scratch_dir() + "/m.bvm", MOVIE_ID, 0, 1,
                               sizeof g_card, image_fingerprint(g_card, sizeof g_card),
                               MOVIE_PROGRAM_VERSION))
        std::abort();
    for (uint32_t i = 0; i < MOVIE_FRAMES; i++)
        movie_pass_input(movie, static_cast<uint8_t>(i * 5) & 0x1F);
    if (kind == 1 || kind == 3) movie_set_read_only(movie, true);
    if (kind == 3) movie_go_back_to(movie, 10, true);
}

std::vector<uint8_t> read_back(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) std::abort();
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
    std::memcpy(g_card + APP_MAGIC_OFFSET, "MCX1", 4);
    g_card[2] = 0x11;
    g_path = fuzz::scratch_dir() + "/slot.sav";
    if (savestate_write_file(g_path, *g_machine, g_card, sizeof g_card, nullptr) !=
        StateFileResult::Ok)
        std::abort();
    g_file_plain = read_back(g_path);
    Movie movie;
    open_movie(movie, 2);
    if (savestate_write_file(g_path, *g_machine, g_card, sizeof g_card, &movie) !=
        StateFileResult::Ok)
        std::abort();
    g_file_movie = read_back(g_path);
    movie_close(movie);
    return 0;
}

struct MovieView {
    MovieState state;
    bool read_only;
    uint32_t frame, length, rerecords;
    std::vector<uint8_t> inputs;
    bool operator==(const MovieView&) const = default;
};
namespace {

MovieView view(const Movie& m) {
    MovieView v{m.state, m.read_only, m.frame, m.length, m.rerecords, {}};
    if (m.inputs) v.inputs.assign(m.inputs, m.inputs + m.length);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader r(data, size);
    uint8_t mode = r.u8();
    std::vector<uint8_t> file;
    switch (mode & 3) {
    case 0: file.assign(r.rest(), r.rest() + r.left()); break;
    case 1: file = fuzz::apply_patches(g_file_plain, r); break;
    default: file = fuzz::apply_patches(g_file_movie, r); break;
    }
    int movie_kind = (mode >> 2) & 3;
    Movie movie;
    if (movie_kind) open_movie(movie, movie_kind);

    // The snapshot checks on their own, on whatever follows the blob.
    const uint64_t head = SAVESTATE_HEADER_SIZE + g_machine_blob.size();
    if (file.size() > head) {
        const uint8_t* snap = file.data() + head;
        uint64_t n = file.size() - head;
        bool well = movie_snapshot_well_formed(snap, n);
        if (movie_kind) {
            SnapshotVerdict v = movie_check_snapshot(movie, snap, n);
            if (!well && v != SnapshotVerdict::SnapshotMalformed) std::abort();
        }
    }

    if (!fuzz::write_file(g_path, file.data(), file.size())) std::abort();
    MovieView movie_before = view(movie);
    StateFileResult res = savestate_load_file(g_path, *g_machine, g_card, sizeof g_card,
                                              movie_kind ? &movie : nullptr);
    (void)savestate_load_message(res, slot_display_name(static_cast<int>(mode >> 4) % 4));
    if (res == StateFileResult::Ok) {
        machine_run(*g_machine, TICKS_PER_FRAME / 4);
        if (movie_kind) movie_pass_input(movie, 0x03);
    } else if (res != StateFileResult::OutOfMemory) {
        if (fuzz::blob_of(*g_machine) != g_machine_blob) std::abort();
        if (!(view(movie) == movie_before)) std::abort();
    }
    movie_close(movie);
    if (machine_state_load(*g_machine, g_machine_blob.data(), g_machine_blob.size()) !=
        StateLoadResult::Ok)
        std::abort();
    return 0;
}
