// The state blob reader, on a fresh machine and on a running one. A blob comes
// from save-state files, movies and the rewind history, so it may be truncated,
// padded or hand-edited. The reader either refuses it and leaves the machine
// exactly as it was, or takes it; a machine that took it runs and saves again,
// and saving it over a kept buffer gives the same bytes.
//
// Input: u8 mode, then
//   mode bit 0..1 = 0: the rest is the blob itself;
//   otherwise the patch form (fuzz_common.h) over a valid blob of a fresh
//   machine (1) or of one that has run a few frames (2, 3).
//   mode bit 2: load into the running machine instead of the fresh one.
//   mode bits 4..7: buttons for the frame run after a successful load.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "snapshot/state.h"

namespace {

Machine* g_fresh;
Machine* g_running;
std::vector<uint8_t> g_fresh_blob;
std::vector<uint8_t> g_running_blob;
// A snapshot buffer per machine, kept from one input to the next and saved
// over as the frame loop does.
std::vector<uint8_t> g_kept[2];
StateSaveMemo g_memo[2];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_fresh = fuzz::make_loop_machine(0);
    g_running = fuzz::make_loop_machine(3);
    g_fresh_blob = fuzz::blob_of(*g_fresh);
    g_running_blob = fuzz::blob_of(*g_running);
    g_kept[0].resize(g_fresh_blob.size());
    g_kept[1].resize(g_running_blob.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader r(data, size);
    uint8_t mode = r.u8();
    std::vector<uint8_t> blob;
    switch (mode & 3) {
    case 0: blob.assign(r.rest(), r.rest() + r.left()); break;
    case 1: blob = fuzz::apply_patches(g_fresh_blob, r); break;
    default: blob = fuzz::apply_patches(g_running_blob, r); break;
    }

    bool running = (mode & 4) != 0;
    Machine& m = running ? *g_running : *g_fresh;
    const std::vector<uint8_t>& before = running ? g_running_blob : g_fresh_blob;

    StateLoadResult rc = machine_state_load(m, blob.empty() ? nullptr : blob.data(), blob.size());
    if (rc != StateLoadResult::Ok && rc != StateLoadResult::Damaged &&
        rc != StateLoadResult::NotBlob)
        std::abort();
    if (rc != StateLoadResult::Ok) {
        // Refused: not one byte of the machine may have changed.
        if (fuzz::blob_of(m) != before) std::abort();
        return 0;
    }
    // Taken: the machine must run and save whatever the blob said.
    machine_set_buttons(m, mode >> 4);
    machine_run(m, TICKS_PER_FRAME / 4);
    std::vector<uint8_t> again = fuzz::blob_of(m);
    std::vector<uint8_t>& kept = g_kept[running ? 1 : 0];
    StateSameRanges same;
    if (!machine_state_save_over(m, kept.data(), kept.size(), g_memo[running ? 1 : 0], same) ||
        kept != again)
        std::abort();
    if (machine_state_load(m, again.data(), again.size()) != StateLoadResult::Ok) std::abort();
    // Put the machine back for the next input.
    if (machine_state_load(m, before.data(), before.size()) != StateLoadResult::Ok) std::abort();
    return 0;
}
