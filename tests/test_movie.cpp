// Movies: recording and playback, the position rule, read-only, rewinds,
// snapshots, the movie file and its reader's refusals; CRC-32.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "snapshot/crc32.h"
#include "snapshot/movie.h"
#include "snapshot/snapshot_alloc.h"
#include "snapshot/state.h"
#include "file_bytes.h"
#include "file_faults.h"
#include "machine_fixture.h"
#include "temp_dir.h"
#include "snapshot_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace filebytes;

// Fixture giving each test a running machine, one Movie and its own temporary directory. TearDown
// clears the allocation-failure injector before closing the movie, so a test stopped by a failed
// assertion while failures were armed leaves none behind for later tests.
struct MovieTest : ::testing::Test {
    MachinePtr machine;
    Machine* m = nullptr;
    Movie movie;
    TempDir tmp{"brevel_movie"};
    fs::path dir;

    void SetUp() override {
        machine = snapfix::make_running_machine();
        ASSERT_NE(machine, nullptr);
        m = machine.get();
        // An empty path means the temporary directory was not made; stopping here keeps `dir /
        // name` from turning into a bare relative name written into the working directory.
        ASSERT_FALSE(tmp.path.empty());
        dir = tmp.path;
    }
    void TearDown() override {
        snapshot_alloc_fail_reset();
        movie_close(movie);
    }

    // Every header value passed here (id, from_power_on 1, BIOS CRC, card size, card fingerprint,
    // version text) is checked byte for byte in ThreeRecordedFramesMakeTheDocumentedFile, so a
    // change here must be matched there.
    void begin(const std::string& name = "m.bvm") {
        ASSERT_TRUE(movie_begin_recording(movie, *m, (dir / name).string(), 0x1122334455667788ull,
                                          1, 0xCAFEBABE, 131072, 0x12345678, "v1.24"));
    }
    // A read-only movie of `n` frames as movie_read_file leaves it.
    void make_played_movie(uint32_t n) {
        // Records `n` frames whose inputs are k & 0x1F. Switching to read-only at the end finishes
        // the recording. The position is then put back to 0 and the state is recomputed by the
        // position rule, which for n = 100 gives Playing.
        begin();
        for (uint32_t k = 0; k < n; k++) movie_pass_input(movie, uint8_t(k & 0x1F));
        movie_set_read_only(movie, true);
        movie.frame = 0;
        movie.state = movie_state_for_position(0, movie.length, true);
    }
    // The buffer is sized by movie_snapshot_size first, because movie_write_snapshot fills exactly
    // that many bytes: 20 header bytes plus one per kept input, so four frames give 24.
    std::vector<uint8_t> snapshot_of(const Movie& mv) {
        std::vector<uint8_t> s(movie_snapshot_size(mv));
        movie_write_snapshot(mv, s.data());
        return s;
    }
};

// The 4 + 5 split shows that a running value can be carried from one crc32_update call to the
// next, starting from 0, and still end at the same result as a single pass. Empty input gives 0.
TEST(Crc32, MatchesTheCommonCheckValue) {
    const char* text = "123456789";
    EXPECT_EQ(crc32_bytes(reinterpret_cast<const uint8_t*>(text), 9), 0xCBF43926u);
    EXPECT_EQ(crc32_bytes(nullptr, 0), 0u);
    uint32_t part = crc32_update(0, reinterpret_cast<const uint8_t*>(text), 4);
    EXPECT_EQ(crc32_update(part, reinterpret_cast<const uint8_t*>(text) + 4, 5), 0xCBF43926u);
}

// Changing any one of the three inputs by one changes the mixed id; all zeros mix to 0. Two ids
// made back to back must differ.
TEST(MovieId, MixSpreadsEveryInput) {
    EXPECT_EQ(movie_id_mix(0, 0, 0), 0u);
    uint64_t a = movie_id_mix(1000, 42, 1700000000);
    EXPECT_NE(a, movie_id_mix(1001, 42, 1700000000));
    EXPECT_NE(a, movie_id_mix(1000, 43, 1700000000));
    EXPECT_NE(a, movie_id_mix(1000, 42, 1700000001));
    EXPECT_NE(movie_new_id(), movie_new_id());
}

// A fresh recording starts read-write and unsaved, with every counter at zero and a start state
// byte-identical to a save of the machine at that moment.
TEST_F(MovieTest, BeginRecordingTakesTheStartStateAndFields) {
    begin();
    EXPECT_EQ(movie.state, MovieState::Recording);
    EXPECT_FALSE(movie.read_only);
    EXPECT_TRUE(movie.unsaved);
    EXPECT_EQ(movie.frame, 0u);
    EXPECT_EQ(movie.length, 0u);
    EXPECT_EQ(movie.rerecords, 0u);
    EXPECT_STREQ(movie.version_text, "v1.24");
    ASSERT_EQ(movie.start_state_size, machine_state_size(*m));
    EXPECT_EQ(std::vector<uint8_t>(movie.start_state, movie.start_state + movie.start_state_size),
              snapfix::blob_of(*m));
    // A long version text is cut to 31 characters.
    ASSERT_TRUE(movie_begin_recording(movie, *m, "x", 1, 0, 0, 0, 0,
                                      "0123456789012345678901234567890123456789"));
    // A second begin on a Movie that is already recording succeeds and replaces the record; the
    // version field holds 31 characters plus its terminator.
    EXPECT_EQ(std::strlen(movie.version_text), 31u);
}

// With no allocation allowed, begin must fail before it touches the old record. The earlier id and
// its one recorded frame both survive.
TEST_F(MovieTest, BeginRecordingWithoutMemoryLeavesTheRecordAlone) {
    begin();
    movie_pass_input(movie, 0x01);
    // fail_after(n) lets n more allocations succeed; 0 makes the very next one fail.
    snapshot_alloc_fail_after(0);
    EXPECT_FALSE(movie_begin_recording(movie, *m, "other", 9, 0, 0, 0, 0, "v1.24"));
    snapshot_alloc_fail_reset();
    EXPECT_EQ(movie.movie_id, 0x1122334455667788ull);
    EXPECT_EQ(movie.length, 1u);
}

// Movie file layout: an 80-byte little-endian header, then the start state blob, then one input
// byte per frame. Three frames of a state of size s therefore make 80 + s + 3 bytes.
TEST_F(MovieTest, ThreeRecordedFramesMakeTheDocumentedFile) {
    begin();
    EXPECT_EQ(movie_pass_input(movie, 0x01), 0x01);
    EXPECT_EQ(movie_pass_input(movie, 0x00), 0x00);
    EXPECT_EQ(movie_pass_input(movie, 0x90), 0x90);
    // 20 snapshot header bytes plus the three inputs.
    EXPECT_EQ(movie_snapshot_size(movie), 23u);
    ASSERT_TRUE(movie_write_file(movie));
    EXPECT_FALSE(movie.unsaved);
    // The writer goes through a temporary file; a successful write must leave no temporary beside
    // the target.
    EXPECT_FALSE(filefaults::temp_file_left((dir / "m.bvm").string()));
    std::vector<uint8_t> f = read_bytes(dir / "m.bvm");
    const uint64_t s = movie.start_state_size;
    ASSERT_EQ(f.size(), 80 + s + 3);
    EXPECT_EQ(std::memcmp(f.data(), "BVMV", 4), 0);
    EXPECT_EQ(le32(f, 4), 1u);
    EXPECT_EQ(le32(f, 8), 1u);            // from_power_on
    EXPECT_EQ(le32(f, 12), 0u);           // rerecords
    EXPECT_EQ(le32(f, 16), 0x55667788u);  // movie_id, low word first
    EXPECT_EQ(le32(f, 20), 0x11223344u);
    EXPECT_EQ(le32(f, 24), 3u);  // length
    EXPECT_EQ(le32(f, 28), 0xCAFEBABEu);
    EXPECT_EQ(le32(f, 32), 131072u);
    EXPECT_EQ(le32(f, 36), 0x12345678u);
    EXPECT_EQ(le32(f, 40), s);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[44])), "v1.24");
    // The version field spans offsets 44 to 79, 36 bytes. After the five characters of "v1.24"
    // every byte, including the terminator at 49, must be zero.
    for (size_t k = 44 + 5; k < 80; k++) EXPECT_EQ(f[k], 0) << k;
    EXPECT_EQ(std::memcmp(&f[80], movie.start_state, s), 0);
    EXPECT_EQ(f[80 + s], 0x01);
    EXPECT_EQ(f[80 + s + 1], 0x00);
    EXPECT_EQ(f[80 + s + 2], 0x90);

    // The reader sets the movie up read-only at frame 0, with capacity equal to the length
    // exactly. Playback then ignores the live 0x1F and hands back the recorded bytes, finishing
    // after the third.
    Movie back;
    std::string msg;
    ASSERT_TRUE(movie_read_file(back, (dir / "m.bvm").string(), msg)) << msg;
    EXPECT_EQ(back.state, MovieState::Playing);
    EXPECT_TRUE(back.read_only);
    EXPECT_FALSE(back.unsaved);
    EXPECT_EQ(back.frame, 0u);
    EXPECT_EQ(back.length, 3u);
    EXPECT_EQ(back.capacity, 3u);
    EXPECT_EQ(back.movie_id, movie.movie_id);
    EXPECT_EQ(back.from_power_on, 1u);
    EXPECT_EQ(back.bios_crc, 0xCAFEBABEu);
    EXPECT_EQ(back.card_size, 131072u);
    EXPECT_EQ(back.card_fingerprint, 0x12345678u);
    EXPECT_STREQ(back.version_text, "v1.24");
    EXPECT_EQ(back.path, (dir / "m.bvm").string());
    EXPECT_EQ(movie_pass_input(back, 0x1F), 0x01);
    EXPECT_EQ(movie_pass_input(back, 0x1F), 0x00);
    EXPECT_EQ(movie_pass_input(back, 0x1F), 0x90);
    EXPECT_EQ(back.state, MovieState::Finished);
    movie_close(back);
}

// Position 0 equals length 0, so read-only gives Finished at once. The reader still allocates one
// byte of input space. Live input passes through and the frame count still advances.
TEST_F(MovieTest, EmptyMovieReadsAsFinished) {
    begin();
    ASSERT_TRUE(movie_write_file(movie));
    Movie back;
    std::string msg;
    ASSERT_TRUE(movie_read_file(back, movie.path, msg)) << msg;
    EXPECT_EQ(back.state, MovieState::Finished);
    EXPECT_EQ(back.capacity, 1u);
    EXPECT_EQ(movie_pass_input(back, 0x04), 0x04);
    EXPECT_EQ(back.frame, 1u);
    movie_close(back);
}

// Every refusal must leave the Movie Idle with neither buffer allocated, whatever stage the reader
// reached.
TEST_F(MovieTest, ReaderRefusesBadFilesWithItsMessages) {
    begin();
    movie_pass_input(movie, 0x01);
    ASSERT_TRUE(movie_write_file(movie));
    const std::vector<uint8_t> good = read_bytes(movie.path);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    std::vector<uint8_t> format2 = good, longer = good, zero_state = good, shorter = good,
                         magic = good;
    put_le32(format2, 4, 2);
    longer.push_back(0);
    // With the state size field zeroed, the header claims 80 + 0 + 1 = 81 bytes, which the real
    // file does not have.
    put_le32(zero_state, 40, 0);
    shorter.pop_back();
    magic[0] = 'X';
    // One byte short of the 80-byte header; this is refused with the same message as a wrong
    // magic.
    std::vector<uint8_t> stub(good.begin(), good.begin() + 79);
    const Case cases[] = {
        {"format 2", format2, "That movie is from a different version of Brevel (movie format 2)."},
        {"one byte longer", longer,
         "That movie file is damaged (its size doesn't match its header)."},
        {"one byte shorter", shorter,
         "That movie file is damaged (its size doesn't match its header)."},
        {"start state size 0", zero_state,
         "That movie file is damaged (its size doesn't match its header)."},
        {"wrong magic", magic, "That file isn't a Brevel movie."},
        {"79 bytes", stub, "That file isn't a Brevel movie."},
        {"empty", {}, "That file isn't a Brevel movie."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(dir / "bad.bvm", c.bytes);
        Movie back;
        std::string msg;
        EXPECT_FALSE(movie_read_file(back, (dir / "bad.bvm").string(), msg));
        EXPECT_EQ(msg, c.message);
        EXPECT_EQ(back.state, MovieState::Idle);
        EXPECT_EQ(back.inputs, nullptr);
        EXPECT_EQ(back.start_state, nullptr);
    }
    Movie back;
    std::string msg;
    // A missing path and a directory path both fail at the open step.
    EXPECT_FALSE(movie_read_file(back, (dir / "missing.bvm").string(), msg));
    EXPECT_EQ(msg, "Couldn't open that file.");
    EXPECT_FALSE(movie_read_file(back, dir.string(), msg));
    EXPECT_EQ(msg, "Couldn't open that file.");
    snapshot_alloc_fail_after(1);  // the start state fits, the inputs do not
    EXPECT_FALSE(movie_read_file(back, movie.path, msg));
    snapshot_alloc_fail_reset();
    EXPECT_EQ(msg, "Couldn't read that movie file.");
    EXPECT_EQ(back.state, MovieState::Idle);
}

// A failed save must keep the previous file intact and the movie still marked unsaved.
TEST_F(MovieTest, FailedWriteKeepsTheEarlierFile) {
    begin();
    movie_pass_input(movie, 0x01);
    ASSERT_TRUE(movie_write_file(movie));
    const std::vector<uint8_t> before = read_bytes(movie.path);
    movie_pass_input(movie, 0x02);
    {
        // Without free descriptors the temporary cannot be opened, so the target is never touched
        // and nothing is left behind.
        filefaults::NoFreeDescriptors none;  // the temporary file cannot be created
        ASSERT_TRUE(none.active());
        EXPECT_FALSE(movie_write_file(movie));
    }
    EXPECT_TRUE(movie.unsaved);
    EXPECT_EQ(read_bytes(movie.path), before);
    EXPECT_FALSE(filefaults::temp_file_left(movie.path));

    // A save into a folder that does not exist fails without creating that folder.
    movie.path = (dir / "no_such_dir" / "m.bvm").string();
    EXPECT_FALSE(movie_write_file(movie));
    EXPECT_FALSE(fs::exists(dir / "no_such_dir"));
}

// Read-only playback returns recorded bytes (k & 0x1F) whatever the live input. After frame 100
// the movie is Finished; live input then passes through, and the frame counter keeps rising while
// the length stays at 100.
TEST_F(MovieTest, ReadOnlyPlaybackStopsAtTheEndAndKeepsCounting) {
    make_played_movie(100);
    for (uint32_t k = 0; k < 100; k++) {
        ASSERT_EQ(movie.state, MovieState::Playing);
        EXPECT_EQ(movie_pass_input(movie, 0x80), uint8_t(k & 0x1F));
    }
    EXPECT_EQ(movie.state, MovieState::Finished);
    EXPECT_EQ(movie_pass_input(movie, 0x0A), 0x0A);  // the 101st frame is live
    EXPECT_EQ(movie.frame, 101u);
    movie_pass_input(movie, 0);
    EXPECT_EQ(movie.frame, 102u);
    EXPECT_EQ(movie.length, 100u);
}

// In read-write mode, reaching the end of playback switches to Recording. The next live byte is
// appended at index 100, and the last played byte (99 & 0x1F = 3) is not overwritten by the live
// 0x1F.
TEST_F(MovieTest, ReadWritePlaybackTurnsIntoARecordingAtTheEnd) {
    make_played_movie(100);
    movie_set_read_only(movie, false);
    EXPECT_EQ(movie.state, MovieState::Playing);
    for (uint32_t k = 0; k < 100; k++) movie_pass_input(movie, 0x1F);
    EXPECT_EQ(movie.state, MovieState::Recording);
    EXPECT_EQ(movie_pass_input(movie, 0x0A), 0x0A);
    EXPECT_EQ(movie.length, 101u);
    EXPECT_EQ(movie.inputs[100], 0x0A);
    EXPECT_EQ(movie.inputs[99], 99 & 0x1F);
}

// Position rule: before the end the state is Playing in either mode. At the end it is Finished
// when read-only and Recording when read-write. Repeating a switch changes nothing.
TEST_F(MovieTest, ReadOnlySwitchFollowsThePositionRule) {
    begin();
    for (int k = 0; k < 5; k++) movie_pass_input(movie, 1);
    movie_set_read_only(movie, true);  // ends the recording
    EXPECT_EQ(movie.state, MovieState::Finished);
    movie_set_read_only(movie, false);  // at the very end: records again
    EXPECT_EQ(movie.state, MovieState::Recording);
    movie_set_read_only(movie, false);
    EXPECT_EQ(movie.state, MovieState::Recording);
    movie_set_read_only(movie, true);
    // A read-only jump back from 5 to 2 keeps the length and the rerecord count.
    movie_go_back_to(movie, 2, true);  // read-only: only the position moves
    EXPECT_EQ(movie.state, MovieState::Playing);
    EXPECT_EQ(movie.length, 5u);
    EXPECT_EQ(movie.rerecords, 0u);
    movie_set_read_only(movie, false);  // in the middle: plays on
    EXPECT_EQ(movie.state, MovieState::Playing);
    // A finished read-only movie past its end stays finished when switched.
    movie_set_read_only(movie, true);
    // Frame 7 lies beyond length 5, not at it, so turning read-write does not restart recording
    // there.
    movie.frame = 7;
    movie.state = MovieState::Finished;
    movie_set_read_only(movie, false);
    EXPECT_EQ(movie.state, MovieState::Finished);

    // A default-constructed Movie is Idle. The read-only switch, input passing and jumps all leave
    // it untouched, and live input comes back unchanged.
    Movie closed;
    movie_set_read_only(closed, true);
    EXPECT_EQ(closed.state, MovieState::Idle);
    EXPECT_EQ(movie_pass_input(closed, 0x93), 0x93);
    movie_go_back_to(closed, 3, true);
    EXPECT_EQ(closed.frame, 0u);
}

// A rewind gesture is a run of jumps back in which only the first carries the start flag. Thirty
// calls (99 down to 70) cut the movie to frame 70 and count a single rerecord. The cut marks the
// movie unsaved again.
TEST_F(MovieTest, RewindGestureTruncatesAndCountsOneRerecord) {
    begin();
    for (int k = 0; k < 100; k++) movie_pass_input(movie, uint8_t(k));
    movie.unsaved = false;
    for (uint32_t f = 99; f >= 70; f--) movie_go_back_to(movie, f, f == 99);
    EXPECT_EQ(movie.length, 70u);
    EXPECT_EQ(movie.frame, 70u);
    EXPECT_EQ(movie.state, MovieState::Recording);
    EXPECT_EQ(movie.rerecords, 1u);
    EXPECT_TRUE(movie.unsaved);
    EXPECT_EQ(movie_snapshot_size(movie), 20u + 70u);
    // Going back to a frame past the end only moves the position.
    movie_go_back_to(movie, 80, true);
    EXPECT_EQ(movie.length, 70u);
    EXPECT_EQ(movie.frame, 80u);
    EXPECT_EQ(movie.state, MovieState::Recording);  // a read-write recording stays one
    EXPECT_EQ(movie.rerecords, 1u);
}

// Capacity 1 with one frame stored forces the second frame to grow the buffer. When that growth
// fails, the live byte is still returned. The recording ends as read-only Finished with its first
// input kept, while the frame still counts to 2.
TEST_F(MovieTest, RecordingThatRunsOutOfMemoryEndsSilently) {
    begin();
    movie_pass_input(movie, 0x01);
    movie.capacity = 1;  // force the next frame to grow the buffer
    snapshot_alloc_fail_after(0);
    EXPECT_EQ(movie_pass_input(movie, 0x02), 0x02);
    snapshot_alloc_fail_reset();
    EXPECT_EQ(movie.state, MovieState::Finished);
    EXPECT_TRUE(movie.read_only);
    EXPECT_EQ(movie.frame, 2u);
    EXPECT_EQ(movie.length, 1u);
    EXPECT_EQ(movie.inputs[0], 0x01);
}

// The first frame allocates 4096 bytes. The 4097th frame doubles the capacity to 8192.
TEST_F(MovieTest, InputsGrowFrom4096ByDoubling) {
    begin();
    movie_pass_input(movie, 0);
    EXPECT_EQ(movie.capacity, 4096u);
    for (int k = 0; k < 4096; k++) movie_pass_input(movie, 0);
    EXPECT_EQ(movie.capacity, 8192u);
    EXPECT_EQ(movie.length, 4097u);
}

// Snapshot layout: magic at 0, 8-byte movie id at 4, frame F at 12, input count n at 16, then n
// inputs. It is well formed only when the size is exactly 20 + n and n <= F.
TEST_F(MovieTest, SnapshotWellFormedness) {
    begin();
    for (int k = 0; k < 4; k++) movie_pass_input(movie, uint8_t(k));
    std::vector<uint8_t> s = snapshot_of(movie);
    ASSERT_EQ(s.size(), 24u);
    EXPECT_EQ(std::memcmp(s.data(), "BVMT", 4), 0);
    EXPECT_EQ(le32(s, 12), 4u);
    EXPECT_EQ(le32(s, 16), 4u);
    EXPECT_TRUE(movie_snapshot_well_formed(s.data(), s.size()));
    EXPECT_FALSE(movie_snapshot_well_formed(s.data(), s.size() - 1));
    // 19 bytes cannot even hold the header.
    EXPECT_FALSE(movie_snapshot_well_formed(s.data(), 19));
    std::vector<uint8_t> t = s;
    t.push_back(0);
    EXPECT_FALSE(movie_snapshot_well_formed(t.data(), t.size()));
    t = s;
    t[3] = 'X';
    EXPECT_FALSE(movie_snapshot_well_formed(t.data(), t.size()));
    t = s;
    put_le32(t, 12, 3);  // n > F
    EXPECT_FALSE(movie_snapshot_well_formed(t.data(), t.size()));
    EXPECT_EQ(movie_check_snapshot(movie, t.data(), t.size()), SnapshotVerdict::SnapshotMalformed);
    // Past the end of the movie: F = 9, n = 4.
    movie_go_back_to(movie, 9, false);
    t = snapshot_of(movie);
    EXPECT_EQ(le32(t, 12), 9u);
    EXPECT_EQ(le32(t, 16), 4u);
    EXPECT_TRUE(movie_snapshot_well_formed(t.data(), t.size()));
}

// A snapshot is (movie id, F, n inputs); the verdict depends on the movie's
// mode, its length and its inputs.
TEST_F(MovieTest, CheckSnapshotVerdicts) {
    // Builds a snapshot by hand: the id is written low byte first over 8 bytes, followed by F, n
    // and the inputs.
    auto snap = [](uint64_t id, uint32_t f, std::vector<uint8_t> in) {
        std::vector<uint8_t> s(20 + in.size());
        std::memcpy(s.data(), "BVMT", 4);
        for (int k = 0; k < 8; k++) s[4 + k] = uint8_t(id >> (8 * k));
        put_le32(s, 12, f);
        put_le32(s, 16, uint32_t(in.size()));
        std::copy(in.begin(), in.end(), s.begin() + 20);
        return s;
    };
    const uint64_t id = 0x1122334455667788ull;
    std::vector<uint8_t> forty(40);
    for (int k = 0; k < 40; k++) forty[k] = uint8_t(k & 0x1F);
    // Differs from `forty` only in the last input, so only a full 40-byte comparison can tell them
    // apart.
    std::vector<uint8_t> forty_other = forty;
    forty_other[39] ^= 1;
    std::vector<uint8_t> ten(forty.begin(), forty.begin() + 10);

    struct Case {
        const char* name;
        uint32_t movie_length;
        bool read_only;
        std::vector<uint8_t> snapshot;
        SnapshotVerdict verdict;
    };
    // A foreign id gives OtherMovie. Read-write accepts any inputs but reports PastEnd when F
    // exceeds the length (50 > 40). Read-only needs the movie's first n inputs to match, and when
    // n < F the movie's length must equal n. So F 5, n 0 passes only against an empty movie.
    const Case cases[] = {
        {"other movie", 40, true, snap(id + 1, 10, ten), SnapshotVerdict::SnapshotOtherMovie},
        {"rw same movie any inputs", 40, false, snap(id, 40, forty_other),
         SnapshotVerdict::SnapshotOk},
        {"rw past end", 40, false, snap(id, 50, forty), SnapshotVerdict::SnapshotPastEnd},
        {"ro past end, matching 40-frame movie", 40, true, snap(id, 50, forty),
         SnapshotVerdict::SnapshotOk},
        {"ro past end, longer movie", 60, true, snap(id, 50, forty),
         SnapshotVerdict::SnapshotOtherBranch},
        {"ro past end, other inputs", 40, true, snap(id, 50, forty_other),
         SnapshotVerdict::SnapshotOtherBranch},
        {"ro snapshot longer than movie", 20, true, snap(id, 40, forty),
         SnapshotVerdict::SnapshotOtherBranch},
        {"ro prefix matches", 40, true, snap(id, 10, ten), SnapshotVerdict::SnapshotOk},
        {"ro frame 0", 40, true, snap(id, 0, {}), SnapshotVerdict::SnapshotOk},
        {"ro n 0 F 5, movie of 40", 40, true, snap(id, 5, {}),
         SnapshotVerdict::SnapshotOtherBranch},
        {"ro n 0 F 5, empty movie", 0, true, snap(id, 5, {}), SnapshotVerdict::SnapshotOk},
        {"malformed", 40, true, snap(id, 5, ten), SnapshotVerdict::SnapshotMalformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh recording with the same id as `snap` uses, so only length,
        // mode and inputs vary.
        movie_close(movie);
        begin();
        for (uint32_t k = 0; k < c.movie_length; k++) movie_pass_input(movie, uint8_t(k & 0x1F));
        movie_set_read_only(movie, c.read_only);
        EXPECT_EQ(movie_check_snapshot(movie, c.snapshot.data(), c.snapshot.size()), c.verdict);
    }
}

TEST_F(MovieTest, AdoptingASnapshot) {
    begin();
    for (int k = 0; k < 40; k++) movie_pass_input(movie, uint8_t(k));
    // The jump back with the start flag cuts the movie to 10 and counts rerecord 1. The thirty
    // 0x1F frames that follow build a different branch back to length 40.
    movie_go_back_to(movie, 10, true);  // rerecords 1, length 10
    std::vector<uint8_t> at10 = snapshot_of(movie);
    for (int k = 0; k < 30; k++) movie_pass_input(movie, 0x1F);  // another branch, length 40

    // Read-only: only the position moves.
    movie_set_read_only(movie, true);
    // Read-only adoption moves only the position, to F = 10; below length 40 that means Playing.
    ASSERT_TRUE(movie_adopt_snapshot(movie, at10.data()));
    EXPECT_EQ(movie.frame, 10u);
    EXPECT_EQ(movie.state, MovieState::Playing);
    EXPECT_EQ(movie.length, 40u);
    EXPECT_EQ(movie.rerecords, 1u);

    // Read-write: the snapshot's inputs replace the movie's, recording goes on.
    movie_set_read_only(movie, false);
    movie.unsaved = false;
    // Read-write adoption replaces the inputs with the snapshot's ten, continues recording at
    // frame 10, counts one more rerecord and marks the movie unsaved.
    ASSERT_TRUE(movie_adopt_snapshot(movie, at10.data()));
    EXPECT_EQ(movie.length, 10u);
    EXPECT_EQ(movie.frame, 10u);
    EXPECT_EQ(movie.state, MovieState::Recording);
    EXPECT_EQ(movie.rerecords, 2u);
    EXPECT_TRUE(movie.unsaved);
    for (int k = 0; k < 10; k++) EXPECT_EQ(movie.inputs[k], k);

    // Without memory for the inputs nothing changes.
    Movie fresh;
    ASSERT_TRUE(movie_begin_recording(fresh, *m, "f", movie.movie_id, 0, 0, 0, 0, "v1.24"));
    snapshot_alloc_fail_after(0);
    EXPECT_FALSE(movie_adopt_snapshot(fresh, at10.data()));
    snapshot_alloc_fail_reset();
    EXPECT_EQ(fresh.length, 0u);
    EXPECT_EQ(fresh.rerecords, 0u);
    EXPECT_EQ(fresh.state, MovieState::Recording);
    movie_close(fresh);

    // A read-only snapshot at or past the end finishes the movie.
    movie_set_read_only(movie, true);
    // Here F = n = 10 = length, so read-only adoption lands at the end and the movie is Finished.
    std::vector<uint8_t> end = snapshot_of(movie);  // F = n = 10 = length
    ASSERT_TRUE(movie_adopt_snapshot(movie, end.data()));
    EXPECT_EQ(movie.state, MovieState::Finished);
}

// A Movie without a start state reports NotBlob.
TEST_F(MovieTest, StartStateLoadResults) {
    Movie none;
    EXPECT_EQ(movie_load_start_state(none, *m), StateLoadResult::NotBlob);
    begin();
    std::vector<uint8_t> start = snapfix::blob_of(*m);
    // One frame of input changes the machine, so an Ok load that restores the saved blob exactly
    // proves it replaced the state.
    snapfix::run_frame(*m, 0x01);
    ASSERT_NE(snapfix::blob_of(*m), start);
    EXPECT_EQ(movie_load_start_state(movie, *m), StateLoadResult::Ok);
    EXPECT_EQ(snapfix::blob_of(*m), start);
    movie.start_state[4] = 4;  // another blob version
    EXPECT_EQ(movie_load_start_state(movie, *m), StateLoadResult::NotBlob);
}

// Record a run with a reset in the middle, write the file, read it back and
// play it from its start state with different live input: every frame's
// state comes out the same.
TEST_F(MovieTest, PlaybackReproducesEveryRecordedFrame) {
    // The start state is taken three frames in, so a correct playback cannot pass by starting from
    // power-on.
    for (int k = 0; k < 3; k++) snapfix::run_frame(*m, 0x10);  // not at power-on
    begin();
    std::vector<std::vector<uint8_t>> states;
    const uint32_t frames = 40;
    for (uint32_t n = 0; n < frames; n++) {
        // Frame 25 carries the 0x80 bit on top of the scripted input.
        uint8_t live = snapfix::scripted_input(n) | (n == 25 ? 0x80 : 0);
        uint8_t eff = movie_pass_input(movie, live);
        ASSERT_EQ(eff, live);
        snapfix::run_frame(*m, eff);
        states.push_back(snapfix::blob_of(*m));
    }
    ASSERT_TRUE(movie_write_file(movie));

    // A second machine pushed into another state by its own frame; loading the start state must
    // wipe that out before playback.
    MachinePtr player = snapfix::make_running_machine();
    ASSERT_NE(player, nullptr);
    snapfix::run_frame(*player, 0x04);  // something else entirely
    Movie back;
    std::string msg;
    ASSERT_TRUE(movie_read_file(back, movie.path, msg)) << msg;
    ASSERT_EQ(movie_load_start_state(back, *player), StateLoadResult::Ok);
    for (uint32_t n = 0; n < frames; n++) {
        // The live 0x1F is ignored; each frame's recorded input must rebuild exactly the state
        // saved during recording.
        uint8_t eff = movie_pass_input(back, 0x1F);
        snapfix::run_frame(*player, eff);
        ASSERT_EQ(snapfix::blob_of(*player), states[n]) << "frame " << n;
    }
    // Read-only playback reaching the end of its 40 frames is Finished.
    EXPECT_EQ(back.state, MovieState::Finished);
    movie_close(back);
}

}  // namespace
