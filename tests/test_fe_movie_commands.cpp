// The movie commands on a real machine running our demo firmware as its BIOS
// and our counter app as its card: recording from power-on and from the
// current state, playing back to the same states, stopping, every refusal and
// message, the reset command in each movie state, the read-only switch and
// the guard for commands a movie cannot record.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frontend/frontend.h"
#include "irlink/ir_link.h"
#include "scripted_host.h"
#include "machine/machine.h"
#include "machine/platform.h"
#include "media/card_writeback.h"
#include "media/image_loader.h"
#include "snapshot/crc32.h"
#include "snapshot/movie.h"
#include "frontend/movie_commands.h"
#include "frontend/state_commands.h"
#include "snapshot/rewind.h"
#include "snapshot/savestate.h"
#include "snapshot/snapshot_alloc.h"
#include "snapshot/state.h"
#include "file_bytes.h"
#include "machine_fixture.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

using namespace filebytes;

using Bytes = std::vector<uint8_t>;

const char* const NO_BIOS = "Load a BIOS first (File > Load BIOS...).";
// Asked by record_movie as a Yes/No/Cancel question: Yes resets the machine before recording, so
// the time reads 0 afterwards; No leaves the state byte for byte as it was; Cancel records
// nothing.
const char* const FROM_POWER_ON =
    "Record from power-on?\n\nYes: reset the PocketStation, then record. Use this for a movie "
    "that other people will verify.\nNo: record from the current state.";
// Shown for two different header mismatches: a card size (offset 32) one larger, and a card
// fingerprint (offset 36) with one bit flipped.
const char* const OTHER_CARD =
    "This movie was recorded with a different app or card. Open that app or card first.";
// Asked with WarningYesNo when the BIOS CRC-32 at offset 28 differs. No refuses and keeps the open
// movie. Yes first writes out the open movie, then plays.
const char* const OTHER_BIOS =
    "This movie was recorded with a different BIOS dump, and it will probably desync.\n\nPlay it "
    "anyway?";
// The one refusal that comes after the previous movie has been stopped and written and the link
// dropped, as ARefusedStartStateStopsThePreviousMovieAndTheLink checks.
const char* const BAD_START =
    "Couldn't load the start state of this movie. A different version of Brevel with a different "
    "save-state format probably recorded it.";

// Reads a firmware file with a cap of 1 << 20 bytes. A failed read only records a test failure and
// returns whatever was read, so callers check the size, as SetUp does with 16384 for the BIOS.
Bytes firmware(const char* name) {
    Bytes b;
    EXPECT_EQ(platform_read_file(std::string(BREVEL_FIRMWARE_DIR) + "/" + name, b, 1 << 20),
              FileReadStatus::Ok)
        << name;
    return b;
}

// Serialises the whole machine into a buffer of machine_state_size bytes. Equal blobs are how
// these tests judge "the same machine state".
Bytes blob_of(const Machine& m) {
    Bytes b(machine_state_size(m));
    machine_state_save(m, b.data(), b.size());
    return b;
}

// A varied button pattern with runs of Fire/Action, so the demo's counter in
// the app's data (in flash) changes too.
uint8_t scripted_input(uint32_t n) {
    // The index depends only on n, so frames(n, first) always replays the same bytes. With the
    // 10-entry table, n = 1 gives 7 % 10 = 7, and n = 3 gives (21 + 1) % 10 = 2.
    static const uint8_t pattern[] = {0x00, 0x01, 0x10, 0x10, 0x00, 0x0A, 0x04, 0x00, 0x12, 0x00};
    return pattern[(n * 7 + n / 3) % sizeof pattern];
}

// What the file dialogs were asked, recorded around the scripted host.
struct DialogSpy {
    std::string title;
    std::string suggestion;
    std::string extension;
    std::vector<std::pair<std::string, std::string>> filters;
    // The host's original save_file function, captured in SetUp before it is replaced. spy_dialog
    // forwards to it, so both the save and open dialogs take their answer from host.paths.
    bool (*scripted)(void*, FileDialogRequest&) = nullptr;
};
// Global because the dialog hook is a plain function whose void* belongs to the host, leaving
// nowhere to keep the spy. Each SetUp resets it.
DialogSpy g_spy;

// Keeps the last request only. A null title or extension is stored as an empty string, so
// comparisons with "" work for either.
bool spy_dialog(void* self, FileDialogRequest& r) {
    g_spy.title = r.title ? r.title : "";
    g_spy.suggestion = r.path;
    g_spy.extension = r.default_extension ? r.default_extension : "";
    g_spy.filters.clear();
    for (int i = 0; i < r.filter_count; i++)
        g_spy.filters.emplace_back(r.filters[i].description, r.filters[i].patterns);
    // The scripted host still decides the answer, a path or a cancel; the spy only records what
    // was asked.
    return g_spy.scripted(self, r);
}

// Counts calls of the refresh callback handed to the commands. Reset in SetUp, so counts are per
// test.
int g_refreshes = 0;
void count_refresh(FrontEnd&) { g_refreshes++; }

// ------------------------------------------------------------ name suggestion

TEST(MovieSuggestedName, FromTheCardPath) {
    // The stem is the text between the last separator, of either slash kind, and the last dot
    // after it. With no file name the default is used; ".hidden" has an empty stem and gives
    // ".bvm".
    const std::pair<const char*, const char*> cases[] = {
        {"C:/cards/race.final.mcs", "race.final.bvm"},
        {"C:/cards/", "movie.bvm"},
        {"", "movie.bvm"},
        {"C:\\cards\\memcard.mcd", "memcard.bvm"},
        {"games.d/noext", "noext.bvm"},  // a dot in the directory is not an extension
        {"app.pss", "app.bvm"},
        {"dir/.hidden", ".bvm"},
        {"mixed\\dirs/card.gme", "card.bvm"},
    };
    for (const auto& c : cases) EXPECT_EQ(movie_suggested_name(c.first), c.second) << c.first;
    // A null card path falls back to the same default as an empty one.
    EXPECT_EQ(movie_suggested_name(nullptr), "movie.bvm");
}

// ------------------------------------------------------------------ fixture

struct MovieCommandsTest : ::testing::Test {
    std::unique_ptr<FrontEnd> fe;
    ScriptedHost host;
    Movie movie;
    std::unique_ptr<CardWriteBack> wb;
    Bytes bios, card;
    // fe->machine is a raw pointer into this, so the front end never owns or frees the machine.
    MachinePtr machine;  // the front end's machine, owned here
    // An empty path means the directory could not be made, and SetUp stops at its first assertion.
    TempDir tmp{"brevel_mcmd"};
    fs::path dir;
    // The process id in the name keeps test processes running at the same time from sharing one
    // pipe.
    std::string link_name;

    void SetUp() override {
        ASSERT_FALSE(tmp.path.empty());
        dir = tmp.path;
        link_name = "brevel_mcmd_" + std::to_string(::getpid());
        scripted_host_init(host);
        g_spy = DialogSpy{};
        // Captured before the assignment below; otherwise spy_dialog would forward to itself.
        g_spy.scripted = host.services.save_file;
        host.services.save_file = spy_dialog;
        // Playing uses the same spy and therefore the same scripted save dialog, so play() queues
        // its path in host.paths like record() does.
        host.services.open_file = spy_dialog;
        g_refreshes = 0;

        bios = firmware("demo.bin");
        card = firmware("app_counter.bin");
        ASSERT_EQ(bios.size(), 16384u);
        // The card file on disk is what write-back tests compare against the original card bytes.
        write_bytes(dir / "counter.pss", card);

        fe = std::make_unique<FrontEnd>();
        machine.reset(machine_create());
        ASSERT_NE(machine, nullptr);
        fe->machine = machine.get();
        ASSERT_EQ(load_bios(*fe->machine, bios.data(), bios.size()), ImageLoadResult::Ok);
        ASSERT_EQ(load_card_image(*fe->machine, card.data(), card.size()), ImageLoadResult::Ok);
        machine_reset(*fe->machine);
        // The front end points into the fixture's bios and card vectors, which must not be resized
        // while a test runs.
        fe->bios_image = bios.data();
        fe->bios_image_size = bios.size();
        fe->card_image = card.data();
        fe->card_image_size = card.size();
        std::snprintf(fe->card_path, sizeof fe->card_path, "%s", (dir / "counter.pss").c_str());
        ir_link_init(fe->ir_link, IR_TRANSPORT_PIPE);
        wb = std::make_unique<CardWriteBack>();
        // Records the card's baseline; check_card compares the flash against it to decide whether
        // to write counter.pss.
        remember_card(*wb, *fe->machine, fe->card_path, card.data(), card.size());
        fe->write_back = wb.get();
        fe->movie = &movie;
        // Sized to this machine's state, so push_rewind's blobs fit; several tests check that
        // commands clear has_newest.
        ASSERT_TRUE(rewind_create(fe->rewind, machine_state_size(*fe->machine), 64, 1 << 24));
        fe->host = &host.services;
    }
    void TearDown() override {
        // Undoes any allocation failure injection left behind by an assertion that stopped a test
        // early, so later tests allocate normally.
        snapshot_alloc_fail_reset();
        ir_link_disconnect(fe->ir_link);
        rewind_free(fe->rewind);
        movie_close(movie);
    }

    Machine& m() { return *fe->machine; }
    // Finished counts as open too; only Idle means no movie.
    bool open() const { return movie.state != MovieState::Idle; }

    // One emulated frame as the frame loop runs it: a pending reset goes into
    // the byte, the byte goes through the movie, a reset bit coming back
    // resets the machine, then the buttons are set and the frame runs.
    void frame(uint8_t live) {
        RunControl& rc = fe->run_control;
        // A reset requested by reset_command lands in this frame's input byte, so a recording
        // stores it at the frame where it happened.
        if (rc.reset_pending) {
            live |= INPUT_RESET;
            rc.reset_pending = false;
        }
        // Recording stores the byte; playback swaps in the recorded one, which is why live input
        // is ignored while playing.
        uint8_t effective = movie_pass_input(movie, live);
        rc.buttons = effective & INPUT_BUTTONS;
        if (effective & INPUT_RESET) {
            // The card is written before the reset only with no movie open, so a save made just
            // before a reset reaches the file, and a movie's flash changes never do.
            if (!open()) check_card(*wb, m());
            reset_procedure(*fe);
        }
        machine_set_buttons(m(), effective & INPUT_BUTTONS);
        machine_run(m(), TICKS_PER_FRAME);
        // Called after every frame without a movie, as the frame loop would do.
        if (!open()) check_card(*wb, m());
    }
    void frames(uint32_t n, uint32_t first = 0) {
        // The input index is first + k, so frames(7, 100) uses inputs different from those of the
        // first frames.
        for (uint32_t k = 0; k < n; k++) frame(scripted_input(first + k));
    }
    void push_rewind() {
        Bytes b = blob_of(m());
        // Gives the rewind buffer a newest entry, so a test can see whether a command clears it.
        rewind_push(fe->rewind, b.data(), 0);
    }
    // Makes the link active; recording, playing a bad start state and resetting are each expected
    // to drop it.
    void host_link() { ASSERT_TRUE(ir_link_host(fe->ir_link, link_name.c_str())); }

    // Starts a recording from the current state into `path`.
    void record(const fs::path& path) {
        // No answers the power-on question, so recording starts from the current state.
        host.paths.push_back(path.string());
        host.buttons.push_back(MessageButton::No);
        ASSERT_TRUE(record_movie(*fe, count_refresh));
        // Clears the question and the dialog titles, so a test's own message expectations start
        // from empty.
        host.messages.clear();
        host.file_titles.clear();
    }
    // Records `n` frames into `path` and stops: a movie file to play.
    void make_movie_file(const fs::path& path, uint32_t n) {
        record(path);
        frames(n);
        ASSERT_TRUE(stop_movie(*fe));
    }
    // Queues only a path. A test that expects a question, such as the other-BIOS one, queues the
    // answer itself.
    bool play(const fs::path& path) {
        host.paths.push_back(path.string());
        return play_movie(*fe, count_refresh);
    }
    void expect_messages(const std::vector<std::pair<std::string, MessageStyle>>& expected) {
        // The count must match exactly, so an extra unexpected message fails the test.
        ASSERT_EQ(host.messages.size(), expected.size());
        for (size_t i = 0; i < expected.size(); i++) {
            EXPECT_EQ(host.messages[i].text, expected[i].first) << i;
            EXPECT_EQ(host.messages[i].caption, "Brevel") << i;
            EXPECT_EQ(host.messages[i].style, expected[i].second) << i;
        }
    }
};

// ------------------------------------------------------------------ record

TEST_F(MovieCommandsTest, RecordFromPowerOnResetsDropsTheLinkAndWritesTheStartState) {
    // Twenty frames make the time non-zero, so the reset done by recording from power-on is
    // visible. The link, rewind entry, fault flag and pending reset below must all be cleared by
    // it.
    frames(20);
    const Bytes before = blob_of(m());
    ASSERT_NE(m().time, 0u);
    host_link();
    push_rewind();
    fe->fault_reported = true;
    fe->run_control.reset_pending = true;
    const fs::path path = dir / "power.bvm";
    host.paths.push_back(path.string());
    // Yes chooses recording from power-on.
    host.buttons.push_back(MessageButton::Yes);

    ASSERT_TRUE(record_movie(*fe, count_refresh));

    EXPECT_EQ(g_spy.title, "Record Movie");
    // The suggestion comes from counter.pss through movie_suggested_name.
    EXPECT_EQ(g_spy.suggestion, "counter.bvm");
    EXPECT_EQ(g_spy.extension, "bvm");
    using F = std::pair<std::string, std::string>;
    EXPECT_EQ(g_spy.filters,
              (std::vector<F>{{"Brevel movie (*.bvm)", "*.bvm"}, {"All files (*.*)", "*.*"}}));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, FROM_POWER_ON);
    EXPECT_EQ(host.messages[0].caption, "Record Movie");
    EXPECT_EQ(host.messages[0].style, MessageStyle::QuestionYesNoCancel);

    EXPECT_FALSE(ir_link_is_active(fe->ir_link));
    EXPECT_GE(g_refreshes, 1);
    // Time 0 only shows that a reset happened; the blob comparison below checks what was kept.
    EXPECT_EQ(m().time, 0u);  // freshly reset
    EXPECT_EQ(movie.state, MovieState::Recording);
    EXPECT_FALSE(movie.read_only);
    EXPECT_FALSE(movie.unsaved);
    EXPECT_EQ(movie.path, path.string());
    EXPECT_EQ(movie.from_power_on, 1u);
    EXPECT_FALSE(fe->rewind.has_newest);
    EXPECT_FALSE(fe->run_control.reset_pending);
    EXPECT_FALSE(fe->fault_reported);

    // The start state is the machine as it was, reset (a reset keeps RAM
    // and flash, so a powered-on machine would differ).
    const Bytes blob = blob_of(m());
    // A second machine given the state from before and then reset must equal the recorded start
    // state, because a reset keeps RAM and flash.
    MachinePtr other{machine_create()};
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(load_bios(*other, bios.data(), bios.size()), ImageLoadResult::Ok);
    ASSERT_EQ(machine_state_load(*other, before.data(), before.size()), StateLoadResult::Ok);
    machine_reset(*other);
    EXPECT_EQ(blob_of(*other), blob);

    const Bytes file = read_bytes(path);
    // An 80-byte header, then the start state, then one byte per input; there are no inputs yet.
    ASSERT_EQ(file.size(), 80 + blob.size());
    EXPECT_EQ(std::memcmp(file.data(), "BVMV", 4), 0);
    EXPECT_EQ(le32(file, 4), 1u);
    EXPECT_EQ(le32(file, 8), 1u);   // from power-on
    EXPECT_EQ(le32(file, 12), 0u);  // rerecords
    // The 64-bit movie id is stored as two little-endian 32-bit halves, low half first.
    EXPECT_EQ(le32(file, 16) | uint64_t(le32(file, 20)) << 32, movie.movie_id);
    EXPECT_EQ(le32(file, 24), 0u);  // no inputs yet
    EXPECT_EQ(le32(file, 28), crc32_bytes(bios.data(), bios.size()));
    EXPECT_EQ(le32(file, 32), card.size());
    EXPECT_EQ(le32(file, 36), image_fingerprint(card.data(), card.size()));
    EXPECT_EQ(le32(file, 40), blob.size());
    // The text at offset 44 is NUL-terminated, so std::string stops at the first zero byte of the
    // header.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 44)), "v1.24");
    EXPECT_TRUE(Bytes(file.begin() + 80, file.end()) == blob);
}

TEST_F(MovieCommandsTest, RecordFromTheCurrentStateKeepsTheMachine) {
    frames(25);
    host_link();
    const Bytes before = blob_of(m());
    host.paths.push_back((dir / "here.bvm").string());
    host.buttons.push_back(MessageButton::No);
    // No keeps the machine exactly as before, yet the link is still dropped.
    ASSERT_TRUE(record_movie(*fe, count_refresh));
    EXPECT_EQ(blob_of(m()), before);
    EXPECT_FALSE(ir_link_is_active(fe->ir_link));
    EXPECT_EQ(movie.from_power_on, 0u);
    ASSERT_EQ(movie.start_state_size, before.size());
    EXPECT_EQ(std::memcmp(movie.start_state, before.data(), before.size()), 0);
    EXPECT_EQ(le32(read_bytes(dir / "here.bvm"), 8), 0u);
    // Two recordings get different identifiers.
    const uint64_t first = movie.movie_id;
    host.paths.push_back((dir / "again.bvm").string());
    host.buttons.push_back(MessageButton::No);
    // Called without a refresh callback; two recordings must still get different identifiers.
    ASSERT_TRUE(record_movie(*fe));
    EXPECT_NE(movie.movie_id, first);
}

TEST_F(MovieCommandsTest, RecordingStopsTheOpenMovieFirst) {
    record(dir / "first.bvm");
    frames(6);
    ASSERT_TRUE(movie.unsaved);
    host.paths.push_back((dir / "second.bvm").string());
    host.buttons.push_back(MessageButton::No);
    ASSERT_TRUE(record_movie(*fe));
    EXPECT_EQ(movie.path, (dir / "second.bvm").string());
    EXPECT_EQ(movie.length, 0u);
    // The first movie was written with its six frames.
    EXPECT_EQ(le32(read_bytes(dir / "first.bvm"), 24), 6u);
}

TEST_F(MovieCommandsTest, RecordWithoutABiosWarnsBeforeAnyDialog) {
    fe->bios_image = nullptr;
    fe->bios_image_size = 0;
    host.paths.push_back((dir / "x.bvm").string());
    EXPECT_FALSE(record_movie(*fe));
    // No BIOS is checked before the file dialog, so no dialog title was recorded and no file
    // exists.
    EXPECT_TRUE(host.file_titles.empty());
    expect_messages({{NO_BIOS, MessageStyle::Warning}});
    EXPECT_FALSE(open());
    EXPECT_FALSE(fs::exists(dir / "x.bvm"));
}

TEST_F(MovieCommandsTest, CancellingRecordLeavesTheOpenMovieAlone) {
    record(dir / "keep.bvm");
    frames(4);
    const Bytes before = blob_of(m());
    struct Case {
        std::string path;  // "" cancels the file dialog
        MessageButton answer;
        size_t questions;
    };
    // Three ways out: a cancelled dialog asks no question; Cancel in the question comes after one
    // question; an 1100-character name makes the dialog itself fail, before any question.
    const Case cases[] = {
        {"", MessageButton::Yes, 0},
        {(dir / "new.bvm").string(), MessageButton::Cancel, 1},
        // Longer than the dialog's 1024-character buffer: the dialog fails.
        {(dir / std::string(1100, 'a')).string() + ".bvm", MessageButton::Yes, 0},
    };
    for (const Case& c : cases) {
        host.messages.clear();
        // Assignment, not push_back, so only this case's path and answer are queued.
        host.paths = {c.path};
        host.buttons = {c.answer};
        EXPECT_FALSE(record_movie(*fe)) << c.path.size();
        EXPECT_EQ(host.messages.size(), c.questions);
        EXPECT_EQ(movie.state, MovieState::Recording);
        EXPECT_EQ(movie.path, (dir / "keep.bvm").string());
        EXPECT_EQ(movie.length, 4u);
        EXPECT_TRUE(movie.unsaved);
        EXPECT_EQ(blob_of(m()), before);
    }
    EXPECT_FALSE(fs::exists(dir / "new.bvm"));
}

TEST_F(MovieCommandsTest, RecordIntoAMissingDirectoryReportsAndCloses) {
    frames(5);
    const fs::path path = dir / "missing" / "m.bvm";
    host.paths.push_back(path.string());
    host.buttons.push_back(MessageButton::No);
    EXPECT_FALSE(record_movie(*fe));
    // The first message is the power-on question, the second the write error.
    ASSERT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(host.messages[1].text, "Couldn't write the movie file " + path.string() + ".");
    EXPECT_EQ(host.messages[1].caption, "Brevel");
    EXPECT_EQ(host.messages[1].style, MessageStyle::Error);
    EXPECT_FALSE(open());
    // The card write-back baseline still matches the flash after the failed recording.
    EXPECT_EQ(std::memcmp(wb->baseline, machine_flash(m()), CARD_IMAGE_SIZE), 0);
}

TEST_F(MovieCommandsTest, RecordWithoutMemoryForTheStartState) {
    host.paths.push_back((dir / "oom.bvm").string());
    host.buttons.push_back(MessageButton::No);
    // With 0 the next snapshot allocation fails; the reset right after lets later allocations
    // succeed.
    snapshot_alloc_fail_after(0);
    EXPECT_FALSE(record_movie(*fe));
    snapshot_alloc_fail_reset();
    ASSERT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(host.messages[1].text, "Out of memory.");
    EXPECT_EQ(host.messages[1].style, MessageStyle::Error);
    EXPECT_FALSE(open());
    EXPECT_FALSE(fs::exists(dir / "oom.bvm"));
}

// ------------------------------------------------------------- play back

TEST_F(MovieCommandsTest, PlaybackReachesTheRecordedStatesWithTheResetAtTheSameFrame) {
    // The recording starts ten frames in, from the current state rather than from power-on.
    frames(10);
    const fs::path path = dir / "run.bvm";
    record(path);
    const uint32_t n = 60, reset_at = 23;
    std::vector<Bytes> states;
    for (uint32_t k = 0; k < n; k++) {
        // reset_command during a recording only sets reset_pending, and frame() then folds it into
        // input 23.
        if (k == reset_at) reset_command(*fe);
        frame(scripted_input(k));
        states.push_back(blob_of(m()));
    }
    ASSERT_EQ(movie.length, n);
    EXPECT_EQ(movie.inputs[reset_at], INPUT_RESET | scripted_input(reset_at));
    for (uint32_t k = 0; k < n; k++)
        if (k != reset_at) {
            EXPECT_EQ(movie.inputs[k] & INPUT_RESET, 0) << k;
        }
    ASSERT_TRUE(stop_movie(*fe));
    // Sixty frames add sixty bytes after the header and start state.
    EXPECT_EQ(read_bytes(path).size(), 80 + states[0].size() + n);

    // Inputs from index 100 move the machine away from the recorded start before playing.
    frames(7, 100);  // wander off
    push_rewind();
    fe->fault_reported = true;
    ASSERT_TRUE(play(path));
    EXPECT_EQ(g_spy.title, "Play Movie");
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(movie.state, MovieState::Playing);
    EXPECT_TRUE(movie.read_only);
    EXPECT_EQ(movie.frame, 0u);
    EXPECT_EQ(movie.path, path.string());
    EXPECT_FALSE(fe->rewind.has_newest);
    EXPECT_FALSE(fe->fault_reported);
    // After play, baseline and flash agree, so check_card has nothing to write from the loaded
    // start state.
    EXPECT_EQ(std::memcmp(wb->baseline, machine_flash(m()), CARD_IMAGE_SIZE), 0);
    for (uint32_t k = 0; k < n; k++) {
        frame(0x00);  // the live input is ignored
        // Every frame, including the reset at frame 23, must reach exactly the recorded state.
        ASSERT_EQ(blob_of(m()), states[k]) << "frame " << k;
    }
    EXPECT_EQ(movie.state, MovieState::Finished);
}

TEST_F(MovieCommandsTest, PlayingAMovieWithoutInputsIsFinishedAtOnce) {
    const fs::path path = dir / "empty.bvm";
    // Zero frames: the file is the header and the start state only.
    make_movie_file(path, 0);
    ASSERT_TRUE(play(path));
    EXPECT_EQ(movie.state, MovieState::Finished);
    EXPECT_TRUE(movie.read_only);
}

TEST_F(MovieCommandsTest, PlayRefusalsLeaveTheOpenMovieUntouched) {
    const fs::path good = dir / "good.bvm";
    make_movie_file(good, 12);
    const Bytes file = read_bytes(good);
    // Copies the good file, applies one change and writes it under a new name, so each case
    // differs from a valid movie in one way.
    auto variant = [&](const char* name, void (*change)(Bytes&)) {
        Bytes b = file;
        change(b);
        write_bytes(dir / name, b);
        return dir / name;
    };
    struct Case {
        fs::path path;
        std::string message;
    };
    const Case cases[] = {
        {dir / "absent.bvm", "Couldn't open that file."},
        {variant("garbage.bvm", [](Bytes& b) { b.assign(100, 0x5A); }),
         "That file isn't a Brevel movie."},
        {variant("format.bvm", [](Bytes& b) { put_le32(b, 4, 2); }),
         "That movie is from a different version of Brevel (movie format 2)."},
        {variant("long.bvm", [](Bytes& b) { b.push_back(0); }),
         "That movie file is damaged (its size doesn't match its header)."},
        {variant("size.bvm", [](Bytes& b) { put_le32(b, 32, le32(b, 32) + 1); }), OTHER_CARD},
        {variant("print.bvm", [](Bytes& b) { put_le32(b, 36, le32(b, 36) ^ 1); }), OTHER_CARD},
    };
    // The open recording, active link and machine state below must survive each refusal unchanged.
    record(dir / "open.bvm");
    frames(3);
    const Bytes machine_before = blob_of(m());
    host_link();
    for (const Case& c : cases) {
        host.messages.clear();
        EXPECT_FALSE(play(c.path)) << c.path;
        expect_messages({{c.message, MessageStyle::Error}});
        EXPECT_EQ(movie.state, MovieState::Recording);
        EXPECT_EQ(movie.path, (dir / "open.bvm").string());
        EXPECT_EQ(movie.length, 3u);
        EXPECT_TRUE(movie.unsaved);
        EXPECT_TRUE(ir_link_is_active(fe->ir_link));
        EXPECT_EQ(blob_of(m()), machine_before);
    }
}

TEST_F(MovieCommandsTest, PlayWithoutABiosWarnsAfterReadingTheFile) {
    const fs::path good = dir / "good.bvm";
    make_movie_file(good, 5);
    write_bytes(dir / "bad.bvm", Bytes(10, 1));
    fe->bios_image = nullptr;
    fe->bios_image_size = 0;
    // An unreadable file is reported as such, not as a missing BIOS.
    EXPECT_FALSE(play(dir / "bad.bvm"));
    expect_messages({{"That file isn't a Brevel movie.", MessageStyle::Error}});
    host.messages.clear();
    EXPECT_FALSE(play(good));
    expect_messages({{NO_BIOS, MessageStyle::Warning}});
    EXPECT_FALSE(open());
}

TEST_F(MovieCommandsTest, AnotherBiosAsksFirst) {
    Bytes file;
    {
        make_movie_file(dir / "good.bvm", 8);
        file = read_bytes(dir / "good.bvm");
        // Flipping the top bit changes only the stored BIOS CRC; the rest of the file stays valid.
        put_le32(file, 28, le32(file, 28) ^ 0x80000000u);
        write_bytes(dir / "other.bvm", file);
    }
    record(dir / "open.bvm");
    frames(2);
    host.buttons.push_back(MessageButton::No);
    EXPECT_FALSE(play(dir / "other.bvm"));
    expect_messages({{OTHER_BIOS, MessageStyle::WarningYesNo}});
    EXPECT_EQ(movie.state, MovieState::Recording);
    EXPECT_EQ(movie.path, (dir / "open.bvm").string());
    EXPECT_EQ(movie.length, 2u);

    host.messages.clear();
    host.buttons.push_back(MessageButton::Yes);
    ASSERT_TRUE(play(dir / "other.bvm"));
    expect_messages({{OTHER_BIOS, MessageStyle::WarningYesNo}});
    EXPECT_EQ(movie.state, MovieState::Playing);
    EXPECT_EQ(movie.path, (dir / "other.bvm").string());
    // The recording it replaced was written first.
    EXPECT_EQ(le32(read_bytes(dir / "open.bvm"), 24), 2u);
}

TEST_F(MovieCommandsTest, ARefusedStartStateStopsThePreviousMovieAndTheLink) {
    make_movie_file(dir / "good.bvm", 8);
    Bytes file = read_bytes(dir / "good.bvm");
    // Offset 80 is the first byte of the start state, so the header passes and only loading the
    // start state fails.
    file[80] = 'X';  // the start state's magic
    write_bytes(dir / "bad.bvm", file);
    record(dir / "open.bvm");
    frames(5);
    host_link();
    fe->run_control.reset_pending = true;
    const Bytes before = blob_of(m());
    EXPECT_FALSE(play(dir / "bad.bvm"));
    expect_messages({{BAD_START, MessageStyle::Error}});
    EXPECT_FALSE(open());
    EXPECT_FALSE(ir_link_is_active(fe->ir_link));
    EXPECT_GE(g_refreshes, 1);
    EXPECT_FALSE(fe->run_control.reset_pending);
    // The previous recording had already been written with its five frames when the refusal came,
    // while the machine kept its state.
    EXPECT_EQ(le32(read_bytes(dir / "open.bvm"), 24), 5u);
    EXPECT_EQ(blob_of(m()), before);
}

TEST_F(MovieCommandsTest, CancellingPlayChangesNothing) {
    record(dir / "open.bvm");
    // An empty path cancels the open dialog: no message, and the recording goes on.
    host.paths.push_back("");
    EXPECT_FALSE(play_movie(*fe));
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(movie.state, MovieState::Recording);
}

// -------------------------------------------------------------------- stop

TEST_F(MovieCommandsTest, StopWritesTheMovieAndNeverWritesItsFlashToTheCard) {
    // With no movie open, stop returns true and says nothing.
    EXPECT_TRUE(stop_movie(*fe));  // nothing open: nothing happens
    EXPECT_TRUE(host.messages.empty());

    const fs::path path = dir / "stop.bvm";
    record(path);
    frames(40);
    // The demo counts Fire/Action presses in the app's data: the movie
    // changed the flash.
    ASSERT_NE(std::memcmp(machine_flash(m()) + 0x2000, card.data(), card.size()), 0);
    ASSERT_TRUE(movie.unsaved);
    fe->run_control.reset_pending = true;
    EXPECT_TRUE(stop_movie(*fe));
    EXPECT_TRUE(host.messages.empty());
    EXPECT_FALSE(open());
    EXPECT_FALSE(fe->run_control.reset_pending);
    // Forty frames of input after the header and start state.
    EXPECT_EQ(read_bytes(path).size(), 80 + machine_state_size(m()) + 40);
    EXPECT_EQ(read_bytes(dir / "counter.pss"), card);
    // check_card finds nothing to write, so the movie's flash changes never reach counter.pss.
    EXPECT_FALSE(check_card(*wb, m()));
    EXPECT_EQ(read_bytes(dir / "counter.pss"), card);
}

TEST_F(MovieCommandsTest, StopReportsAFailedWriteAndClosesAnyway) {
    fs::create_directories(dir / "sub");
    const fs::path path = dir / "sub" / "m.bvm";
    record(path);
    frames(3);
    // Removing the directory after recording began makes the final write fail; stop still closes
    // the movie.
    fs::remove_all(dir / "sub");
    EXPECT_FALSE(stop_movie(*fe));
    expect_messages(
        {{"Couldn't write the movie file " + path.string() + ".", MessageStyle::Error}});
    EXPECT_FALSE(open());
}

// ------------------------------------------------------------------- reset

TEST_F(MovieCommandsTest, ResetWithoutAMovieWritesTheCardThenResets) {
    frames(12);
    // Flipping card byte 300 in flash makes a save that the card file does not have yet.
    machine_flash_mut(m())[0x2000 + 300] ^= 0xFF;  // a save the card file does not have yet
    host_link();
    fe->fault_reported = true;
    // With no movie the reset happens at once: the card is written first, then time is 0, the link
    // is dropped and refresh runs once, with no beep.
    reset_command(*fe, count_refresh);
    EXPECT_EQ(m().time, 0u);
    EXPECT_EQ(read_bytes(dir / "counter.pss")[300], uint8_t(card[300] ^ 0xFF));
    EXPECT_FALSE(ir_link_is_active(fe->ir_link));
    EXPECT_EQ(g_refreshes, 1);
    EXPECT_FALSE(fe->fault_reported);
    EXPECT_FALSE(fe->run_control.reset_pending);
    EXPECT_EQ(host.beeps, 0);
}

TEST_F(MovieCommandsTest, ResetWhileAMovieIsOpenGoesThroughTheInputByte) {
    make_movie_file(dir / "play.bvm", 10);
    struct Case {
        const char* name;
        MovieState state;
        bool pending;
        int beeps;
    };
    // Recording and finished movies take the reset through the next input byte; playback beeps
    // instead, because its inputs come only from the movie.
    const Case cases[] = {
        {"recording", MovieState::Recording, true, 0},
        {"finished", MovieState::Finished, true, 0},
        {"playing", MovieState::Playing, false, 1},
    };
    for (const Case& c : cases) {
        if (c.state == MovieState::Playing) {
            ASSERT_TRUE(play(dir / "play.bvm"));
        } else {
            record(dir / "rec.bvm");
            frames(2);
            // Making a recording read-only turns it Finished, as ReadOnlyToggle shows.
            if (c.state == MovieState::Finished) movie_set_read_only(movie, true);
        }
        ASSERT_EQ(movie.state, c.state) << c.name;
        frames(1);
        host.beeps = 0;
        fe->run_control.reset_pending = false;
        const Bytes before = blob_of(m());
        reset_command(*fe, count_refresh);
        EXPECT_EQ(fe->run_control.reset_pending, c.pending) << c.name;
        EXPECT_EQ(host.beeps, c.beeps) << c.name;
        // Only reset_pending changes; the machine itself is untouched until the next frame.
        EXPECT_EQ(blob_of(m()), before) << c.name;  // nothing reset yet
        ASSERT_TRUE(stop_movie(*fe));
    }
}

// --------------------------------------------------------------- read-only

TEST_F(MovieCommandsTest, ReadOnlyToggle) {
    // With no movie the toggle beeps and does not refresh.
    toggle_movie_read_only(*fe, count_refresh);
    EXPECT_EQ(host.beeps, 1);
    EXPECT_EQ(g_refreshes, 0);

    record(dir / "ro.bvm");
    frames(3);
    // Read-only moves a recording to Finished and back to Recording, with one refresh each time.
    toggle_movie_read_only(*fe, count_refresh);
    EXPECT_TRUE(movie.read_only);
    EXPECT_EQ(movie.state, MovieState::Finished);
    EXPECT_EQ(g_refreshes, 1);
    toggle_movie_read_only(*fe, count_refresh);
    EXPECT_FALSE(movie.read_only);
    EXPECT_EQ(movie.state, MovieState::Recording);
    EXPECT_EQ(g_refreshes, 2);
    EXPECT_EQ(host.beeps, 1);
}

// ------------------------------------------------------------------- guard

TEST_F(MovieCommandsTest, GuardRefusesWhatAMovieCannotRecord) {
    // With no movie, nothing is blocked and nothing is said.
    EXPECT_FALSE(movie_blocks(*fe, "IR Link"));
    EXPECT_TRUE(host.messages.empty());
    record(dir / "guard.bvm");
    for (const char* feature : {"IR Link", "A change of the hardware ID"}) {
        host.messages.clear();
        // Each feature name starts the same warning text, and the recording goes on afterwards.
        EXPECT_TRUE(movie_blocks(*fe, feature));
        expect_messages(
            {{std::string(feature) +
                  " isn't available while a movie is active, because a movie can't record "
                  "it.\n\nStop the movie first (File > Movie > Stop Movie).",
              MessageStyle::Warning}});
    }
    EXPECT_EQ(movie.state, MovieState::Recording);
}

}  // namespace
