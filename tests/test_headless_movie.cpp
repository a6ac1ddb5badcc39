// Movies and state files in the headless runner, as scripts use them: the
// tool is started as a program and judged by its exit code, its files and
// what it prints. Runs our own demo firmware with the counter app, which
// writes its press count to flash.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "headless_test_util.h"

namespace {

using namespace headless_test;

// Fire/Action presses, a reset and the direction buttons: a run whose end
// state depends on every frame's byte.
const std::string SCRIPT = "5:fire, 12-14:fire, 20:reset, 26:fire, 33-40:left+up, 50:fire";
// Sixty frames cover every scripted event, the last at frame 50, so frames 51 to 59 are recorded
// with no buttons. The check that frame 59's byte is zero relies on this.
constexpr uint32_t SCRIPT_FRAMES = 60;

// Writes through the platform's atomic writer and fails the test on any result but Ok, naming the
// path. ASSERT in a void helper returns only from this helper, so the caller keeps running with
// the failure recorded.
void write_file(const std::string& path, const Bytes& bytes) {
    ASSERT_EQ(platform_write_file_atomic(path, bytes.data(), bytes.size()), FileWriteResult::Ok)
        << path;
}

// Overwrites four existing bytes, least significant first. For example, v = 7 at offset 12 gives
// 07 00 00 00 in bytes 12 to 15. The vector must already hold at + 4 bytes, because nothing here
// grows it.
void put_le32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

// The digest lines that describe the machine: not the host's speed, not the
// movie, and not what this one run counted (frames, ticks, sound), so that a
// run split in two compares with one run.
std::string machine_digest(const std::string& out) {
    // Also drops the per-run counters: frames, ticks, audio and the BIOS line. A 30-frame run plus
    // a 25-frame run then compares equal to one 55-frame run that ends in the same machine state.
    // It also lets runs with different BIOS files compare.
    return digest_without(
        out, {"wall seconds", "real time", "emulated instructions per", "emulated seconds", "movie",
              "frames:", "ticks:", "audio", "bios:"});
}

// A run's whole digest but the host's speed and the movie lines.
std::string run_digest(const std::string& out) {
    // Keeps frames, ticks, audio and bios. A replay must therefore match the recording in its
    // counters as well as in the machine.
    return digest_without(out, {"wall seconds", "real time", "emulated instructions per", "movie"});
}

// A copy of the counter app in the temporary folder, and a movie recorded
// with it from power-on.
struct MovieFixture : ::testing::Test {
    // Declared before app and movie, whose initialisers call dir.file. Members are initialised in
    // declaration order, so moving this below them would use dir before it exists.
    TempDir dir;
    // A copy of the test app in the temporary folder. Runs that change the card change only this
    // copy, and the write-back test compares against it.
    std::string app = dir.file("counter.pss");
    std::string movie = dir.file("run.bvm");
    // The recording run from SetUp. Later tests compare their digests against its output.
    Result recorded;

    // Every test of this fixture starts from this recording of SCRIPT, made from power-on.
    void SetUp() override {
        write_file(app, read_file(TEST_APP));
        recorded = run_tool(dir, {DEMO, app, "--frames", std::to_string(SCRIPT_FRAMES), "--input",
                                  SCRIPT, "--record-movie", movie, "--digest"});
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // missing or partial movie.
        ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
    }

    // Plays the fixture's movie with a digest. Extra arguments go after the fixed ones, so a test
    // can add --frames, --input, --save-state or --load-state.
    Result play(std::vector<std::string> extra) {
        std::vector<std::string> args = {DEMO, app, "--play-movie", movie, "--digest"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_tool(dir, args);
    }
};

}  // namespace

// ------------------------------------------------------------ command line

TEST(HeadlessMovie, HelpListsTheMovieAndStateOptions) {
    TempDir dir;
    // --help alone needs no BIOS or app and must exit with 0.
    Result r = run_tool(dir, {"--help"});
    EXPECT_EQ(r.exit_code, 0);
    // Each fragment only has to appear somewhere in stdout; their order isn't checked.
    for (const char* text :
         {"--play-movie FILE", "--record-movie FILE", "--record-from-current-state",
          "--accept-other-bios", "--movie-info", "--load-state FILE", "--save-state FILE",
          "MOVIES AND STATES", "the movie or the state file", "(PNG, WAV, report, state, movie)"}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
}

// Usage errors exit with 1. Refused files exit with 2 and unwritable outputs with 3, as the later
// tests show.
TEST(HeadlessMovie, OptionsThatDoNotGoTogetherAreUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The last case gives the option through = with an empty value, which is refused like a
    // missing value.
    const Case cases[] = {
        {{DEMO, "--play-movie", "a.bvm", "--record-movie", "b.bvm"},
         "--play-movie and --record-movie can't be used together"},
        {{DEMO, "--record-from-current-state"}, "--record-from-current-state needs --record-movie"},
        {{DEMO, "--record-movie", "b.bvm", "--load-state", "s.sav"},
         "--load-state with --record-movie needs --record-from-current-state"},
        {{DEMO, "--accept-other-bios"}, "--accept-other-bios needs --play-movie"},
        {{DEMO, "--movie-info"}, "--movie-info needs --play-movie or --record-movie"},
        {{DEMO, "--play-movie"}, "--play-movie needs a value (FILE)"},
        {{DEMO, "--save-state="}, "--save-state needs a file name"},
    };
    // A fresh folder for each case, so nothing one case leaves behind can change the next.
    for (const auto& c : cases) {
        TempDir dir;
        Result r = run_tool(dir, c.args);
        EXPECT_EQ(r.exit_code, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A usage error prints nothing to stdout, not even a partial digest.
        EXPECT_EQ(r.out, "");
    }
}

// ------------------------------------------------------------ movies

TEST_F(MovieFixture, RecordingFromPowerOnReplaysToTheSameState) {
    // The file: header, the start state and one byte per frame, the reset
    // at frame 20 included.
    const Bytes file = read_file(movie);
    // 80 is the header size: the fields read below lie between offsets 4 and 44, and the start
    // state begins at 80.
    ASSERT_GE(file.size(), 80u);
    EXPECT_EQ(0, std::memcmp(file.data(), "BVMV", 4));
    EXPECT_EQ(le32(file, 4), 1u);              // format
    EXPECT_EQ(le32(file, 8), 1u);              // from power-on
    EXPECT_EQ(le32(file, 12), 0u);             // rerecords
    EXPECT_EQ(le32(file, 24), SCRIPT_FRAMES);  // length
    EXPECT_EQ(le32(file, 32), 512u);           // the app's size
    // The text at offset 44 is read up to its first zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[44])), "v1.24");
    // Offset 40 holds the start state's size. The file must be exactly header plus start state
    // plus one byte per frame: with a start state of S bytes, 80 + S + 60.
    const uint32_t start_size = le32(file, 40);
    ASSERT_EQ(file.size(), 80u + start_size + SCRIPT_FRAMES);
    EXPECT_EQ(0, std::memcmp(&file[80], "BVST", 4));
    // Indexed by frame number, so inputs[n] is the byte recorded for frame n of SCRIPT.
    const uint8_t* inputs = &file[80 + start_size];
    // Frame 5 is fire alone, frame 20 the reset, frame 33 left+up, and frame 59 lies past every
    // event.
    EXPECT_EQ(inputs[5], 0x10);
    EXPECT_EQ(inputs[20], 0x80);
    EXPECT_EQ(inputs[33], 0x09);
    EXPECT_EQ(inputs[59], 0x00);

    EXPECT_EQ(digest_value(recorded.out, "movie"), movie + " (recording, read-write)");
    EXPECT_EQ(digest_value(recorded.out, "movie frame"), "60");
    EXPECT_EQ(digest_value(recorded.out, "movie length"), "60");
    EXPECT_EQ(digest_value(recorded.out, "movie rerecords"), "0");

    // Played to its end with no --frames and no live input.
    Result played = play({});
    ASSERT_EQ(played.exit_code, 0) << played.err;
    EXPECT_EQ(played.err, "");
    // The whole run digest, counters included, must equal the recording's.
    EXPECT_EQ(run_digest(played.out), run_digest(recorded.out));
    EXPECT_EQ(digest_value(played.out, "movie"), movie + " (finished, read-only)");
    EXPECT_EQ(digest_value(played.out, "movie frame"), "60");
    EXPECT_EQ(digest_value(played.out, "movie length"), "60");
    // The byte-for-byte comparison with the copy read before playing shows that a read-only play
    // leaves the movie file as it was.
    EXPECT_EQ(read_file(movie), file) << "playing never rewrites the movie";

    // The run really depends on the inputs: without them it ends elsewhere.
    Result plain = run_tool(dir, {DEMO, app, "--frames", "60", "--digest"});
    EXPECT_NE(digest_value(plain.out, "flash hash"), digest_value(played.out, "flash hash"));
}

TEST_F(MovieFixture, RecordingFromALoadedStateReplaysToTheSameState) {
    // A state from the middle of a run, and a recording that starts there.
    const std::string state = dir.file("mid.sav");
    // A mid-run state after 25 frames and two presses, saved without any movie.
    ASSERT_EQ(run_tool(dir, {DEMO, app, "--frames", "25", "--input", "3:fire, 9:fire",
                             "--save-state", state})
                  .exit_code,
              0);
    const std::string from_state = dir.file("from_state.bvm");
    // Loading a state while recording needs --record-from-current-state, as the usage-error test
    // shows.
    Result rec = run_tool(dir, {DEMO, app, "--load-state", state, "--record-movie", from_state,
                                "--record-from-current-state", "--frames", "30", "--input",
                                "4-6:fire, 15:reset, 22:fire", "--digest"});
    ASSERT_EQ(rec.exit_code, 0) << rec.err;
    const Bytes file = read_file(from_state);
    ASSERT_GE(file.size(), 80u);
    // Offset 8 is 1 in the power-on movie and 0 in one that starts from a loaded state.
    EXPECT_EQ(le32(file, 8), 0u) << "not from power-on";

    // No --load-state here: the movie carries its own start state and is played from it.
    Result played = run_tool(dir, {DEMO, app, "--play-movie", from_state, "--digest"});
    ASSERT_EQ(played.exit_code, 0) << played.err;
    EXPECT_EQ(run_digest(played.out), run_digest(rec.out));

    // Its start state is the loaded one, not the machine at power-on: the
    // first frames of the movie differ from the power-on movie's.
    Result short_play =
        run_tool(dir, {DEMO, app, "--play-movie", from_state, "--frames", "1", "--digest"});
    // After one frame, the instruction counts differ only if the two movies start from different
    // machines.
    Result short_power_on = play({"--frames", "1"});
    EXPECT_NE(digest_value(short_play.out, "instructions"),
              digest_value(short_power_on.out, "instructions"));
}

TEST_F(MovieFixture, PlayingForSomeFramesAndPastTheEnd) {
    // 40 frames of the movie end where a recording run of 40 frames ends.
    Result part = play({"--frames", "40"});
    ASSERT_EQ(part.exit_code, 0) << part.err;
    // The same SCRIPT, stopped at frame 40; events at frame 50 are never reached in either run.
    Result direct = run_tool(dir, {DEMO, app, "--frames", "40", "--input", SCRIPT, "--digest"});
    EXPECT_EQ(run_digest(part.out), run_digest(direct.out));
    // While frames remain the movie is "playing"; at its end it becomes "finished", as the longer
    // run shows.
    EXPECT_EQ(digest_value(part.out, "movie"), movie + " (playing, read-only)");
    EXPECT_EQ(digest_value(part.out, "movie frame"), "40");

    // Past its end the live input drives the machine, and the recorded
    // bytes keep overriding the live ones before it.
    Result longer = play({"--frames", "80", "--input", "0-59:left, 65-67:fire"});
    ASSERT_EQ(longer.exit_code, 0) << longer.err;
    Result whole = run_tool(
        dir, {DEMO, app, "--frames", "80", "--input", SCRIPT + ", 65-67:fire", "--digest"});
    EXPECT_EQ(run_digest(longer.out), run_digest(whole.out));
    EXPECT_EQ(digest_value(longer.out, "movie"), movie + " (finished, read-only)");
    // The movie frame counter follows the run to 80 while the length read from the file stays 60.
    EXPECT_EQ(digest_value(longer.out, "movie frame"), "80");
    EXPECT_EQ(digest_value(longer.out, "movie length"), "60");
}

TEST_F(MovieFixture, MovieInfoPrintsTheFileCounts) {
    // A rerecord count read from the file is shown as it is.
    Bytes file = read_file(movie);
    // The rerecord count at offset 12 is set to 7 in place. The header's size and layout are
    // unchanged, so the file still loads.
    put_le32(file, 12, 7);
    write_file(movie, file);
    // With --movie-info and no --digest, stdout holds only the four movie lines checked below.
    Result r = run_tool(dir, {DEMO, app, "--play-movie", movie, "--frames", "10", "--movie-info"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "movie: " + movie +
                         " (playing, read-only)\n"
                         "movie frame: 10\nmovie length: 60\nmovie rerecords: 7\n");
}

TEST_F(MovieFixture, NoCardWriteBackWhileAMovieIsOpen) {
    const Bytes original = read_file(app);
    // --write-back is given, but the open movie keeps the card from being written.
    Result rec = run_tool(dir, {DEMO, app, "--frames", "30", "--input", "5:fire, 10:fire",
                                "--record-movie", dir.file("wb.bvm"), "--write-back", "--digest"});
    ASSERT_EQ(rec.exit_code, 0) << rec.err;
    EXPECT_EQ(digest_value(rec.out, "card writes"), "0");
    // The app file is byte-for-byte what it was before, after recording and after playing.
    EXPECT_EQ(read_file(app), original);
    Result played = play({"--write-back"});
    ASSERT_EQ(played.exit_code, 0) << played.err;
    EXPECT_EQ(digest_value(played.out, "card writes"), "0");
    EXPECT_EQ(read_file(app), original);
    // No backup file is made either, since nothing was written.
    EXPECT_FALSE(platform_file_exists(app + ".bak"));
}

TEST_F(MovieFixture, AnotherBiosDumpIsRefusedUnlessAccepted) {
    // The same firmware with one byte of its padding changed: same
    // behaviour, different CRC-32.
    Bytes bios = read_file(DEMO);
    // The demo firmware is 16384 bytes and ends in padding of 0xFF. The change below needs that
    // byte to be padding.
    ASSERT_EQ(bios.size(), 16384u);
    ASSERT_EQ(bios.back(), 0xFF);
    // One padding byte changed: the firmware behaves the same but its dump no longer matches the
    // one the movie records.
    bios.back() = 0xFE;
    const std::string other = dir.file("other_bios.bin");
    write_file(other, bios);

    Result refused = run_tool(dir, {other, app, "--play-movie", movie, "--digest"});
    // Exit code 2 with nothing on stdout: the check happens before any frame is run.
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "brevel-headless: --play-movie " + movie +
                  ": This movie was recorded with a different BIOS dump, and it will probably "
                  "desync.\n"
                  "brevel-headless: not played (--accept-other-bios plays it anyway)\n"
                  "brevel-headless: nothing was run (exit code 2)\n");

    Result accepted =
        run_tool(dir, {other, app, "--play-movie", movie, "--accept-other-bios", "--digest"});
    ASSERT_EQ(accepted.exit_code, 0) << accepted.err;
    // Even when accepted, the warning is still printed to stderr.
    EXPECT_NE(accepted.err.find("different BIOS dump"), std::string::npos);
    // machine_digest drops the bios line, which differs here. Every other machine line must match
    // the recording, showing the padding byte changes nothing.
    EXPECT_EQ(machine_digest(accepted.out), machine_digest(recorded.out));
}

TEST_F(MovieFixture, InvalidOrForeignMoviesAreRefusedWithTheirMessages) {
    const Bytes good = read_file(movie);
    const uint32_t start_size = le32(good, 40);
    // Copies the good movie, applies one change, writes it under the given name and returns its
    // path.
    auto variant = [&](const std::string& name, auto change) {
        Bytes b = good;
        change(b);
        write_file(dir.file(name), b);
        return dir.file(name);
    };
    const std::string other_format = variant("format2.bvm", [](Bytes& b) { put_le32(b, 4, 2); });
    // One byte more than 80 + start state + 60 frames.
    const std::string longer = variant("longer.bvm", [](Bytes& b) { b.push_back(0); });
    // A start-state size of 0 also breaks the size rule, because the real file still holds the
    // start state.
    const std::string no_start = variant("nostart.bvm", [](Bytes& b) { put_le32(b, 40, 0); });
    // The start state's first byte, at offset 80, no longer matches the tag checked in the
    // recording test.
    const std::string bad_start =
        variant("badstart.bvm", [](Bytes& b) { b[80] = 'X'; });  // not "BVST"
    const std::string not_movie = variant("notmovie.bvm", [](Bytes& b) { b[0] = 'X'; });
    const std::string other_card = dir.file("other.mcd");
    // A card of 131072 zero bytes: a card, but not the one the movie was recorded with.
    write_file(other_card, Bytes(131072, 0));
    // A zero start size would make no_start identical to the good movie.
    ASSERT_GT(start_size, 0u);

    struct Case {
        std::string file;
        std::string card;
        std::string message;
    };
    const Case cases[] = {
        {dir.file("missing.bvm"), app, "Couldn't open that file."},
        {not_movie, app, "That file isn't a Brevel movie."},
        {other_format, app, "That movie is from a different version of Brevel (movie format 2)."},
        {longer, app, "That movie file is damaged (its size doesn't match its header)."},
        {no_start, app, "That movie file is damaged (its size doesn't match its header)."},
        {movie, other_card,
         "This movie was recorded with a different app or card. Open that app or card first."},
        {movie, "",
         "This movie was recorded with a different app or card. Open that app or card "
         "first."},
        {bad_start, app,
         "Couldn't load the start state of this movie. A different version of Brevel with a "
         "different save-state format probably recorded it."},
    };
    for (const auto& c : cases) {
        // The BIOS is given through --bios and the card through --card. An empty card field leaves
        // --card out, which gives the same "different app or card" message as a wrong card.
        std::vector<std::string> args = {"--bios", DEMO, "--play-movie", c.file, "--digest"};
        if (!c.card.empty()) args.insert(args.end(), {"--card", c.card});
        Result r = run_tool(dir, args);
        EXPECT_EQ(r.exit_code, 2) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        // The whole of stderr is checked: the file's path, the message and the closing line, in
        // that order.
        EXPECT_EQ(r.err, "brevel-headless: --play-movie " + c.file + ": " + c.message +
                             "\nbrevel-headless: nothing was run (exit code 2)\n");
    }
}

TEST_F(MovieFixture, AnUnwritableMovieStopsTheRunBeforeItStarts) {
    // Folders that don't exist, so opening the movie for writing fails.
    const std::string nowhere = dir.file("no/such/dir/run.bvm");
    Result r = run_tool(dir, {DEMO, app, "--record-movie", nowhere, "--digest"});
    // Exit code 3 and an empty stdout: the movie file is opened before the first frame, so no run
    // takes place.
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brevel-headless: Couldn't write the movie file " + nowhere +
                         ".\nbrevel-headless: nothing was run (exit code 3)\n");
}

// ------------------------------------------------------------ state files

TEST(HeadlessState, SavedStateContinuesLikeOneRun) {
    TempDir dir;
    const std::string app = dir.file("counter.pss");
    write_file(app, read_file(TEST_APP));
    const std::string state = dir.file("after30.sav");

    // The reference run: 55 frames in one go.
    Result whole = run_tool(dir, {DEMO, app, "--frames", "55", "--input",
                                  "5:fire, 28-33:fire, 40:reset, 47:fire", "--digest"});
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    // The first 30 frames. 28-29:fire is the part of 28-33:fire that falls before frame 30.
    Result first = run_tool(dir, {DEMO, app, "--frames", "30", "--input", "5:fire, 28-29:fire",
                                  "--save-state", state, "--digest"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    // Frames count from 0 again after loading: 0-3 is frames 30 to 33 of the whole run, 10 is
    // frame 40, and 17 is frame 47.
    Result second = run_tool(dir, {DEMO, app, "--load-state", state, "--frames", "25", "--input",
                                   "0-3:fire, 10:reset, 17:fire", "--digest"});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(machine_digest(second.out), machine_digest(whole.out));
    // The first half alone must differ from the whole run, or the equality above would prove
    // nothing.
    EXPECT_NE(machine_digest(first.out), machine_digest(whole.out));

    // The container: header, the app's size, then the blob and nothing else
    // without a movie.
    const Bytes file = read_file(state);
    ASSERT_GE(file.size(), 24u);
    EXPECT_EQ(0, std::memcmp(file.data(), "BVQS", 4));
    // Version 7. The refusal test sets 6 here to get an invalid state.
    EXPECT_EQ(le32(file, 4), 7u);
    // The app's size at offset 8 and the blob from offset 16: a 16-byte header.
    EXPECT_EQ(le32(file, 8), 512u);
    EXPECT_EQ(0, std::memcmp(&file[16], "BVST", 4));

    // Loading a state with no frames changes nothing of what it holds.
    Result zero = run_tool(dir, {DEMO, app, "--load-state", state, "--frames", "0", "--digest"});
    EXPECT_EQ(machine_digest(zero.out), machine_digest(first.out));
}

TEST_F(MovieFixture, AStateSavedDuringPlaybackResumesTheMovie) {
    const std::string state = dir.file("movie30.sav");
    Result first = play({"--frames", "30", "--save-state", state});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    // The movie's progress follows the blob: 20 bytes of header and the 30
    // inputs played so far.
    const Bytes file = read_file(state);
    // The blob's size is taken from the movie's start state, which is a blob of the same size.
    const uint32_t blob_size = le32(read_file(movie), 40);
    // 16 bytes of header, the blob, 20 bytes of movie header and one byte for each of the 30
    // frames played.
    ASSERT_EQ(file.size(), 16u + blob_size + 20 + 30);
    EXPECT_EQ(0, std::memcmp(&file[16 + blob_size], "BVMT", 4));
    // The movie frame at 12 bytes into the movie section is 30, the frame the state was saved at.
    EXPECT_EQ(le32(file, 16 + blob_size + 12), 30u);

    // The second run plays on from frame 30 to the end.
    Result rest = play({"--load-state", state});
    ASSERT_EQ(rest.exit_code, 0) << rest.err;
    // frames counts only this run's 30 frames, while the movie frame reaches the movie's end at
    // 60.
    EXPECT_EQ(digest_value(rest.out, "frames"), "30");
    EXPECT_EQ(digest_value(rest.out, "movie frame"), "60");
    EXPECT_EQ(machine_digest(rest.out), machine_digest(recorded.out));

    // Without a movie the snapshot in the file is ignored.
    Result plain = run_tool(dir, {DEMO, app, "--load-state", state, "--frames", "30", "--input",
                                  "3-10:left+up, 20:fire", "--digest"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    // Equal to the whole recording, so the movie section in the state had no effect without a
    // movie.
    EXPECT_EQ(machine_digest(plain.out), machine_digest(recorded.out));
}

TEST_F(MovieFixture, InvalidOrForeignStatesAreRefusedWithTheirMessages) {
    const std::string plain_state = dir.file("plain.sav");
    ASSERT_EQ(run_tool(dir, {DEMO, app, "--frames", "10", "--save-state", plain_state}).exit_code,
              0);
    const std::string movie_state = dir.file("movie.sav");
    ASSERT_EQ(play({"--frames", "10", "--save-state", movie_state}).exit_code, 0);
    const Bytes good = read_file(plain_state);
    const Bytes with_movie = read_file(movie_state);
    // The plain state has nothing after its blob, so its blob is the file minus the 16-byte
    // header.
    const uint64_t blob_size = good.size() - 16;

    auto variant = [&](const std::string& name, const Bytes& from, auto change) {
        Bytes b = from;
        change(b);
        write_file(dir.file(name), b);
        return dir.file(name);
    };
    // Ten bytes: too short even for the 16-byte header.
    const std::string garbage = variant("garbage.sav", good, [](Bytes& b) { b.resize(10); });
    const std::string short_blob =
        variant("short.sav", good, [](Bytes& b) { b.resize(b.size() - 1); });
    // Seven zero bytes after the blob, where a plain state ends.
    const std::string extra = variant("extra.sav", good, [](Bytes& b) { b.resize(b.size() + 7); });
    const std::string other_version =
        variant("version.sav", good, [](Bytes& b) { put_le32(b, 4, 6); });
    // One played input changed: the same movie, another branch.
    const std::string branch =
        variant("branch.sav", with_movie, [&](Bytes& b) { b[16 + blob_size + 20 + 5] ^= 0x10; });
    // Another recording has another movie identifier.
    const std::string other_movie = dir.file("other.bvm");
    // A second recording with no input, made here so it gets its own movie identifier.
    ASSERT_EQ(run_tool(dir, {DEMO, app, "--frames", "20", "--record-movie", other_movie}).exit_code,
              0);
    const std::string other_card = dir.file("blank.mcd");
    write_file(other_card, Bytes(131072, 0));

    struct Case {
        std::string state;
        std::string card;
        bool with_movie;
        std::string message;
    };
    // Puts the path in place of the first %s of the message.
    auto in = [](const std::string& format, const std::string& path) {
        const size_t at = format.find("%s");
        return format.substr(0, at) + path + format.substr(at + 2);
    };
    const std::string missing = dir.file("missing.sav");
    const Case cases[] = {
        {missing, app, false,
         in("No save state in %s for the currently loaded app/card.", missing)},
        {garbage, app, false, in("The file for %s isn't a valid save state.", garbage)},
        {other_version, app, false, in("The file for %s isn't a valid save state.", other_version)},
        {plain_state, other_card, false,
         in("The save state in %s doesn't match the currently loaded app/card.", plain_state)},
        {short_blob, app, false,
         in("Couldn't load the save state in %s (wrong build/version?).", short_blob)},
        {extra, app, false,
         in("The save state in %s is damaged or from a different build.", extra)},
        {plain_state, app, true,
         in("The save state in %s doesn't belong to the active movie.\n\nA movie can only load a "
            "state that was saved during the same movie.",
            plain_state)},
        {branch, app, true,
         in("The save state in %s is from a different branch of this movie.\n\nIn read-only "
            "mode, a state must agree with the inputs of the movie. Turn off read-only to load "
            "it and record from it.",
            branch)},
    };
    for (const auto& c : cases) {
        // The card is the second positional argument; a movie case adds --play-movie with the
        // fixture's movie.
        std::vector<std::string> args = {DEMO, c.card, "--load-state", c.state, "--digest"};
        if (c.with_movie) args.insert(args.end(), {"--play-movie", movie});
        Result r = run_tool(dir, args);
        EXPECT_EQ(r.exit_code, 2) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        // These errors are printed without the --play-movie prefix used for movie errors.
        EXPECT_EQ(r.err, "brevel-headless: " + c.message +
                             "\nbrevel-headless: nothing was run (exit code 2)\n");
    }
    // A state of this movie is refused by another one.
    Result r = run_tool(dir, {DEMO, app, "--play-movie", other_movie, "--load-state", movie_state});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("doesn't belong to the active movie"), std::string::npos) << r.err;
}

TEST(HeadlessState, AnUnwritableStateFailsTheOutputsOnly) {
    TempDir dir;
    const std::string nowhere = dir.file("no/such/dir/s.sav");
    // No app is given; the run needs only the firmware.
    Result r = run_tool(dir, {DEMO, "--frames", "3", "--save-state", nowhere, "--digest"});
    // Unlike an unwritable movie, the state is written after the run, so only the exit code and
    // the message show the failure.
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err, "brevel-headless: couldn't write the save state to " + nowhere + "\n");
    EXPECT_EQ(digest_value(r.out, "frames"), "3") << "the run itself still happened";
}
