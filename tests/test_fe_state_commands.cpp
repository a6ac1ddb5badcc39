// The save-state commands as the user meets them: save then load restores
// the machine, every refusal leaves it unchanged with its message, movies
// follow the loaded state, and the reset procedure.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/state_commands.h"
#include "scripted_host.h"
#include "machine/machine.h"
#include "media/card_writeback.h"
#include "media/image_loader.h"
#include "snapshot/movie.h"
#include "snapshot/rewind.h"
#include "snapshot/savestate.h"
#include "snapshot/snapshot_alloc.h"
#include "snapshot/state.h"
#include "file_bytes.h"
#include "machine_fixture.h"
#include "temp_dir.h"
#include "snapshot_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace filebytes;

// Drives save_state_to_slot, load_state_from_slot and reset_procedure on a front end wired to a
// running machine, a card image with write-back, a rewind buffer, a movie and a scripted host that
// records message boxes. A slot file holds a 16-byte header (magic, version 7, image size, card
// fingerprint), then the state blob, then movie data when a movie is active. Tests cover the bytes
// written, refusals that show one message and change nothing, slot locations in portable and
// per-user modes, movie verdicts and adoption, and reset. make_card's fingerprint follows the save
// name in its frame 1.
std::vector<uint8_t> make_card() {
    std::vector<uint8_t> card(CARD_IMAGE_SIZE, 0);
    for (size_t i = 0; i < card.size(); i++) card[i] = uint8_t(i * 7);
    for (size_t f = 1; f < 16; f++) card[128 * f] = 0xA0;  // free frames
    card[128 * 1] = 0x51;                                  // one used frame
    std::memcpy(&card[128 * 1 + 10], "BESLES-12345TESTNAME", 21);
    return card;
}

// ------------------------------------------------------- save and load

struct SaveStateTest : ::testing::Test {
    // Owns the machine. fe->machine only borrows it, so this must outlive every use through fe.
    MachinePtr machine;  // the front end's machine, owned here
    std::unique_ptr<FrontEnd> fe;
    ScriptedHost host;
    Movie movie;
    std::unique_ptr<CardWriteBack> wb;
    std::vector<uint8_t> card;
    TempDir tmp{"brevel_savestate"};
    fs::path dir;
    // State blob size for this machine; a slot file without a movie is this plus 16 header bytes.
    uint64_t blob_size = 0;

    // Order matters here. The card is loaded into the machine before machine_reset, the card file
    // exists before remember_card takes its baseline, and the rewind buffer is sized from the
    // machine's state size.
    void SetUp() override {
        ASSERT_FALSE(tmp.path.empty());
        dir = tmp.path;
        fs::create_directories(dir / "prog");
        scripted_host_init(host);
        fe = std::make_unique<FrontEnd>();
        machine = snapfix::make_running_machine();
        ASSERT_NE(machine, nullptr);
        fe->machine = machine.get();
        card = make_card();
        write_bytes(dir / "memcard.mcd", card);
        ASSERT_EQ(load_card_image(*fe->machine, card.data(), card.size()), ImageLoadResult::Ok);
        machine_reset(*fe->machine);
        fe->card_image = card.data();
        fe->card_image_size = card.size();
        std::snprintf(fe->card_path, sizeof fe->card_path, "%s", (dir / "memcard.mcd").c_str());
        std::snprintf(fe->program_dir, sizeof fe->program_dir, "%s", (dir / "prog").c_str());
        ir_link_init(fe->ir_link, IR_TRANSPORT_PIPE);
        wb = std::make_unique<CardWriteBack>();
        remember_card(*wb, *fe->machine, fe->card_path, card.data(), card.size());
        fe->write_back = wb.get();
        fe->movie = &movie;
        ASSERT_TRUE(rewind_create(fe->rewind, machine_state_size(*fe->machine), 16, 1 << 24));
        fe->host = &host.services;
        blob_size = machine_state_size(*fe->machine);
    }
    // Clears allocation fault injection so that a test stopped midway cannot starve later ones,
    // then releases the link, rewind and movie.
    void TearDown() override {
        snapshot_alloc_fail_reset();
        ir_link_disconnect(fe->ir_link);
        rewind_free(fe->rewind);
        movie_close(movie);
    }

    // Resolves a slot with the same path function the commands use, so it follows card_path,
    // program_dir and the paths mode.
    fs::path slot_path(int slot) { return slot_file_path(fe->card_path, fe->program_dir, slot); }
    // Each input passes through movie_pass_input, so an active movie sees it. first offsets the
    // scripted input index, so a later call continues the sequence instead of starting again from
    // index 0.
    void frames(uint32_t n, uint32_t first = 0) {
        for (uint32_t k = 0; k < n; k++) {
            uint8_t in = movie_pass_input(movie, snapfix::scripted_input(first + k));
            snapfix::run_frame(*fe->machine, in);
        }
    }
    // Gives the rewind buffer a newest entry, so tests can see whether a load clears has_newest.
    void push_rewind() {
        std::vector<uint8_t> b = snapfix::blob_of(*fe->machine);
        rewind_push(fe->rewind, b.data(), 0);
    }
    // Records to run.bvm in the temp folder, tied to this card's size and fingerprint.
    void begin_movie() {
        ASSERT_TRUE(movie_begin_recording(movie, *fe->machine, (dir / "run.bvm").string(),
                                          0xABCDEFull, 0, 1, uint32_t(card.size()),
                                          image_fingerprint(card.data(), card.size()), "v1.24"));
    }
    // Asserts that exactly one message box was shown, with this text, the fixed caption and the
    // given style.
    void expect_one_message(const std::string& text, MessageStyle style) {
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0].text, text);
        EXPECT_EQ(host.messages[0].caption, "Brevel");
        EXPECT_EQ(host.messages[0].style, style);
    }
};

TEST_F(SaveStateTest, SaveThenLoadRestoresTheIdenticalBlob) {
    frames(5);
    const std::vector<uint8_t> saved = snapfix::blob_of(*fe->machine);
    // A successful save shows no message.
    ASSERT_TRUE(save_state_to_slot(*fe, 1));
    EXPECT_TRUE(host.messages.empty());
    std::vector<uint8_t> file = read_bytes(slot_path(1));
    // The header words at bytes 4, 8 and 12 are the version, the card image size (card.size()) and
    // the fingerprint, read little-endian.
    ASSERT_EQ(file.size(), 16 + blob_size);
    EXPECT_EQ(std::memcmp(file.data(), "BVQS", 4), 0);
    EXPECT_EQ(le32(file, 4), 7u);
    EXPECT_EQ(le32(file, 8), 131072u);
    EXPECT_EQ(le32(file, 12), image_fingerprint(card.data(), card.size()));
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 16, file.end()), saved);
    // The temporary written first must be gone after success.
    EXPECT_FALSE(fs::exists(slot_path(1).string() + ".tmp"));

    frames(5, 5);
    push_rewind();
    // Sets a rewind entry and two flags that a successful load is expected to clear.
    fe->run_control.reset_pending = true;
    fe->fault_reported = true;
    ASSERT_NE(snapfix::blob_of(*fe->machine), saved);
    ASSERT_TRUE(load_state_from_slot(*fe, 1));
    EXPECT_TRUE(host.messages.empty());
    // The blob is restored exactly, and the load also clears the rewind entry, both flags and the
    // PC trace index.
    EXPECT_EQ(snapfix::blob_of(*fe->machine), saved);
    EXPECT_FALSE(fe->rewind.has_newest);
    EXPECT_FALSE(fe->run_control.reset_pending);
    EXPECT_FALSE(fe->fault_reported);
    EXPECT_EQ(fe->machine->cpu.pc_trace_index, 0u);
}

TEST_F(SaveStateTest, QuickSlotAndSaveFailure) {
    // Slot 0 is the quick slot; in this mode its file is the card's file name plus .sav in
    // program_dir.
    ASSERT_TRUE(save_state_to_slot(*fe, 0));
    EXPECT_TRUE(fs::exists(dir / "prog" / "memcard.mcd.sav"));
    std::snprintf(fe->program_dir, sizeof fe->program_dir, "%s", (dir / "missing").c_str());
    // Saving fails when program_dir does not exist, and the folder is not created.
    EXPECT_FALSE(save_state_to_slot(*fe, 2));
    expect_one_message("Couldn't write the save state file for slot 2.", MessageStyle::Error);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(SaveStateTest, SaveWithoutMemory) {
    // The very first snapshot allocation fails, so no file is written and an out-of-memory error
    // is shown.
    snapshot_alloc_fail_after(0);
    EXPECT_FALSE(save_state_to_slot(*fe, 1));
    snapshot_alloc_fail_reset();
    expect_one_message("Out of memory.", MessageStyle::Error);
    EXPECT_FALSE(fs::exists(slot_path(1)));
}

// Every refusal: the message, the icon, and nothing changed.
TEST_F(SaveStateTest, LoadRefusalsChangeNothing) {
    // Writes a good slot file, then moves the machine on and sets everything a load would clear,
    // so any partial load shows up.
    frames(3);
    ASSERT_TRUE(save_state_to_slot(*fe, 1));
    const std::vector<uint8_t> good = read_bytes(slot_path(1));
    frames(3, 3);
    push_rewind();
    fe->run_control.reset_pending = true;
    fe->fault_reported = true;
    const std::vector<uint8_t> before = snapfix::blob_of(*fe->machine);

    const std::string wrong_build =
        "Couldn't load the save state in slot 1 (wrong build/version?).";
    const std::string damaged = "The save state in slot 1 is damaged or from a different build.";
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> make;  // null: no file at all
        std::string message;
        MessageStyle style;
    };
    // Makes an edit that cuts the file to n bytes.
    auto truncate_to = [](size_t n) { return [n](std::vector<uint8_t>& b) { b.resize(n); }; };
    // Header faults (too short, bad magic, version 6) say the file is not a save state. A wrong
    // image size or fingerprint says it does not match the card. A blob that is short or invalid
    // inside gives the wrong-build message, while extra bytes after a full blob give the damaged
    // message. A missing file is only a warning.
    const Case cases[] = {
        {"no file", nullptr, "No save state in slot 1 for the currently loaded app/card.",
         MessageStyle::Warning},
        {"empty", truncate_to(0), "The file for slot 1 isn't a valid save state.",
         MessageStyle::Error},
        {"15 bytes", truncate_to(15), "The file for slot 1 isn't a valid save state.",
         MessageStyle::Error},
        {"magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; },
         "The file for slot 1 isn't a valid save state.", MessageStyle::Error},
        {"version 6", [](std::vector<uint8_t>& b) { put_le32(b, 4, 6); },
         "The file for slot 1 isn't a valid save state.", MessageStyle::Error},
        {"image size", [](std::vector<uint8_t>& b) { put_le32(b, 8, 131073); },
         "The save state in slot 1 doesn't match the currently loaded app/card.",
         MessageStyle::Error},
        {"fingerprint", [](std::vector<uint8_t>& b) { b[12] ^= 1; },
         "The save state in slot 1 doesn't match the currently loaded app/card.",
         MessageStyle::Error},
        {"header only", truncate_to(16), wrong_build, MessageStyle::Error},
        {"blob one byte short", [](std::vector<uint8_t>& b) { b.pop_back(); }, wrong_build,
         MessageStyle::Error},
        {"7 extra bytes", [](std::vector<uint8_t>& b) { b.resize(b.size() + 7); }, damaged,
         MessageStyle::Error},
        {"garbage tail", [](std::vector<uint8_t>& b) { b.insert(b.end(), 40, 0x5A); }, damaged,
         MessageStyle::Error},
        {"blob version 4", [](std::vector<uint8_t>& b) { put_le32(b, 16 + 4, 4); }, wrong_build,
         MessageStyle::Error},
        {"blob magic", [](std::vector<uint8_t>& b) { b[16] = 'Z'; }, wrong_build,
         MessageStyle::Error},
        {"blob queue count", [](std::vector<uint8_t>& b) { put_le32(b, 16 + 133771, 4097); },
         wrong_build, MessageStyle::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.messages.clear();
        // The file is removed first so the no-file case really has none; every other case writes
        // its own edited copy.
        fs::remove(slot_path(1));
        if (c.make) {
            std::vector<uint8_t> b = good;
            c.make(b);
            write_bytes(slot_path(1), b);
        }
        EXPECT_FALSE(load_state_from_slot(*fe, 1));
        expect_one_message(c.message, c.style);
        // Machine, rewind entry and both flags must be exactly as they were before the refused
        // load.
        EXPECT_EQ(snapfix::blob_of(*fe->machine), before);
        EXPECT_TRUE(fe->rewind.has_newest);
        EXPECT_TRUE(fe->run_control.reset_pending);
        EXPECT_TRUE(fe->fault_reported);
        if (c.make) {
            EXPECT_TRUE(fs::exists(slot_path(1)));  // never removed
        }
    }
    // A directory where the file should be is there but cannot be read, and
    // the message says so rather than that there is no state.
    fs::remove(slot_path(1));
    fs::create_directory(slot_path(1));
    host.messages.clear();
    EXPECT_FALSE(load_state_from_slot(*fe, 1));
    expect_one_message("The save state file for slot 1 can't be read: Is a directory.",
                       MessageStyle::Error);
}

TEST_F(SaveStateTest, AnotherCardWithTheSameNameIsRefusedUnlessItsNamesMatch) {
    // Pointing card_image at a copy changes what the load compares against, without reloading the
    // machine.
    ASSERT_TRUE(save_state_to_slot(*fe, 2));
    // Same saves, other data: accepted.
    std::vector<uint8_t> other = card;
    other[8192 * 5] ^= 0xFF;
    fe->card_image = other.data();
    EXPECT_TRUE(load_state_from_slot(*fe, 2));
    EXPECT_TRUE(host.messages.empty());
    // Another save name: refused.
    other[128 + 12] ^= 0xFF;
    // Byte 128+12 is inside the save name make_card wrote at 128+10, so the fingerprint changes
    // and the load is refused.
    EXPECT_FALSE(load_state_from_slot(*fe, 2));
    expect_one_message("The save state in slot 2 doesn't match the currently loaded app/card.",
                       MessageStyle::Error);
    // Points back at the fixture's card before the local copy goes out of scope.
    fe->card_image = card.data();
}

// ------------------------------------------- slots in the user's states folder

// Installed for a user, every card's slots share one folder. Two cards named
// card.mcd in two folders, with the same save names (so the same
// fingerprint) but different progress: each keeps its own quick slot, and
// loading one card's slot never brings in the other card's flash.
TEST_F(SaveStateTest, TwoCardsOfOneNameKeepTheirOwnSlotsInTheStatesFolder) {
    // In PATHS_USER mode, slot files go to paths.states_dir under a name derived from the card's
    // full path, so two card.mcd files in different folders get different names.
    const fs::path states = dir / "home" / "states";
    fe->paths.mode = PATHS_USER;
    std::snprintf(fe->paths.states_dir, sizeof fe->paths.states_dir, "%s", states.c_str());
    const fs::path card_a = dir / "a" / "card.mcd", card_b = dir / "b" / "card.mcd";
    std::vector<uint8_t> other = card;
    other[8192 * 5] ^= 0xFF;  // other progress, the same saves
    // The two images must share a fingerprint, so only the per-card file name keeps their slots
    // apart.
    ASSERT_EQ(image_fingerprint(other.data(), other.size()),
              image_fingerprint(card.data(), card.size()));

    std::snprintf(fe->card_path, sizeof fe->card_path, "%s", card_a.c_str());
    frames(3);
    const std::vector<uint8_t> state_a = snapfix::blob_of(*fe->machine);
    ASSERT_TRUE(save_state_to_slot(*fe, SLOT_QUICK));

    std::snprintf(fe->card_path, sizeof fe->card_path, "%s", card_b.c_str());
    fe->card_image = other.data();
    frames(3, 3);
    const std::vector<uint8_t> state_b = snapfix::blob_of(*fe->machine);
    ASSERT_TRUE(save_state_to_slot(*fe, SLOT_QUICK));

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(states)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    // With an empty folder, slot_file_path_for_card returns the bare file name, which is compared
    // with the folder listing.
    const std::string tag_a = slot_file_path_for_card(card_a.c_str(), "", 0);
    const std::string tag_b = slot_file_path_for_card(card_b.c_str(), "", 0);
    EXPECT_NE(tag_a, tag_b);
    EXPECT_EQ(names, (std::vector<std::string>{std::min(tag_a, tag_b), std::max(tag_a, tag_b)}));
    // The states folder is created with owner-only permissions.
    EXPECT_EQ(fs::status(states).permissions() & fs::perms::all, fs::perms::owner_all);
    // Nothing is written beside the program in this mode.
    EXPECT_FALSE(fs::exists(dir / "prog" / "card.mcd.sav"));

    std::snprintf(fe->card_path, sizeof fe->card_path, "%s", card_a.c_str());
    fe->card_image = card.data();
    // Each card gets its own state back, never the other card's.
    ASSERT_TRUE(load_state_from_slot(*fe, SLOT_QUICK));
    EXPECT_EQ(snapfix::blob_of(*fe->machine), state_a);
    std::snprintf(fe->card_path, sizeof fe->card_path, "%s", card_b.c_str());
    fe->card_image = other.data();
    ASSERT_TRUE(load_state_from_slot(*fe, SLOT_QUICK));
    EXPECT_EQ(snapfix::blob_of(*fe->machine), state_b);
    EXPECT_TRUE(host.messages.empty());
    fe->card_image = card.data();
}

// A slot file of the plain older name, beside the program or in the states
// folder, still loads for the card it was made for and is refused to another
// card of that name; the next save writes the per-card name and leaves the
// older file alone.
TEST_F(SaveStateTest, OlderPlainSlotFilesStayReadableForTheirCard) {
    const fs::path states = dir / "states";
    const fs::path card_a = dir / "a" / "card.mcd", card_b = dir / "b" / "card.mcd";
    std::vector<uint8_t> other = card;
    other[128 + 12] ^= 0xFF;  // another save name: another card
    // Runs once with the old file beside the program and once in the states folder. Each round
    // first removes both, so neither round sees the other's files.
    for (const fs::path& old_dir : {dir / "prog", states}) {
        SCOPED_TRACE(old_dir);
        fs::remove_all(states);
        fs::remove(dir / "prog" / "card.mcd_1.sav");
        fs::create_directories(old_dir);
        host.messages.clear();
        // Saved as before: plain name, in the old place.
        fe->paths.mode = PATHS_PORTABLE;
        std::snprintf(fe->program_dir, sizeof fe->program_dir, "%s", old_dir.c_str());
        std::snprintf(fe->card_path, sizeof fe->card_path, "%s", card_a.c_str());
        fe->card_image = card.data();
        frames(2);
        const std::vector<uint8_t> old_state = snapfix::blob_of(*fe->machine);
        ASSERT_TRUE(save_state_to_slot(*fe, 1));
        // Portable mode writes the plain name card.mcd_1.sav.
        const fs::path old_file = old_dir / "card.mcd_1.sav";
        ASSERT_TRUE(fs::exists(old_file));
        const std::vector<uint8_t> old_bytes = read_bytes(old_file);

        fe->paths.mode = PATHS_USER;
        std::snprintf(fe->program_dir, sizeof fe->program_dir, "%s", (dir / "prog").c_str());
        std::snprintf(fe->paths.states_dir, sizeof fe->paths.states_dir, "%s", states.c_str());
        frames(2, 2);
        // After switching to user mode, the plain-named file is still found for card A.
        ASSERT_TRUE(load_state_from_slot(*fe, 1));
        EXPECT_EQ(snapfix::blob_of(*fe->machine), old_state);

        std::snprintf(fe->card_path, sizeof fe->card_path, "%s", card_b.c_str());
        fe->card_image = other.data();
        // Card B has another save name, hence another fingerprint, and is refused although its
        // file name matches.
        EXPECT_FALSE(load_state_from_slot(*fe, 1));
        expect_one_message("The save state in slot 1 doesn't match the currently loaded app/card.",
                           MessageStyle::Error);

        std::snprintf(fe->card_path, sizeof fe->card_path, "%s", card_a.c_str());
        fe->card_image = card.data();
        frames(2, 4);
        const std::vector<uint8_t> new_state = snapfix::blob_of(*fe->machine);
        // The new save goes to the per-card name in the states folder and leaves the plain file's
        // bytes as they were.
        ASSERT_TRUE(save_state_to_slot(*fe, 1));
        EXPECT_TRUE(fs::exists(slot_file_path_for_card(card_a.c_str(), states.c_str(), 1)));
        EXPECT_EQ(read_bytes(old_file), old_bytes);
        frames(1, 6);
        // Loading now brings back the newer state, so the per-card file is used in preference to
        // the plain one.
        ASSERT_TRUE(load_state_from_slot(*fe, 1));
        EXPECT_EQ(snapfix::blob_of(*fe->machine), new_state);
    }
}

// A states folder that cannot be made: the notice names it and why, and the
// save fails with its usual message.
TEST_F(SaveStateTest, StatesFolderThatCannotBeMadeIsReported) {
    // A regular file named data makes data/states impossible to create.
    write_bytes(dir / "data", {1});
    const fs::path states = dir / "data" / "states";
    fe->paths.mode = PATHS_USER;
    std::snprintf(fe->paths.states_dir, sizeof fe->paths.states_dir, "%s", states.c_str());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_state_to_slot(*fe, SLOT_QUICK));
    const std::string console = testing::internal::GetCapturedStderr();
    // The console notice names the folder and gives the system's reason.
    EXPECT_NE(console.find("tolvik: cannot create or write directory " + states.string() +
                           ": Not a directory\n"),
              std::string::npos)
        << console;
    expect_one_message("Couldn't write the save state file for the quick slot.",
                       MessageStyle::Error);
}

TEST_F(SaveStateTest, StateFromAMovieLoadsWithoutOne) {
    begin_movie();
    frames(4);
    ASSERT_TRUE(save_state_to_slot(*fe, 1));
    const std::vector<uint8_t> saved = snapfix::blob_of(*fe->machine);
    // During a movie the file grows by 24 bytes of movie data after the blob.
    EXPECT_EQ(fs::file_size(slot_path(1)), 16 + blob_size + 20 + 4);
    EXPECT_FALSE(movie.unsaved);  // saving during a movie writes its file too
    EXPECT_TRUE(fs::exists(dir / "run.bvm"));
    movie_close(movie);
    frames(2, 4);
    // With the movie closed, the state still loads and no movie is started from it.
    ASSERT_TRUE(load_state_from_slot(*fe, 1));
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(snapfix::blob_of(*fe->machine), saved);
    EXPECT_EQ(movie.state, MovieState::Idle);
}

TEST_F(SaveStateTest, StateWithoutAMovieIsRefusedByAMovie) {
    ASSERT_TRUE(save_state_to_slot(*fe, 1));
    begin_movie();
    frames(2);
    const std::vector<uint8_t> before = snapfix::blob_of(*fe->machine);
    // A state saved without a movie is refused while one is active, and the movie stays at frame
    // 2.
    EXPECT_FALSE(load_state_from_slot(*fe, 1));
    expect_one_message(
        "The save state in slot 1 doesn't belong to the active movie.\n\n"
        "A movie can only load a state that was saved during the same movie.",
        MessageStyle::Error);
    EXPECT_EQ(snapfix::blob_of(*fe->machine), before);
    EXPECT_EQ(movie.frame, 2u);
}

TEST_F(SaveStateTest, MovieVerdictsBecomeMessages) {
    begin_movie();
    frames(6);
    ASSERT_TRUE(save_state_to_slot(*fe, 1));  // frame 6 of this movie
    const std::vector<uint8_t> good = read_bytes(slot_path(1));
    // Offset where the movie data starts in the slot file.
    const size_t snap = 16 + blob_size;

    struct Case {
        const char* name;
        bool read_only;
        std::function<void(std::vector<uint8_t>&)> edit;
        std::string message;
    };
    // Edits are relative to snap. Flipping a byte at snap+4 ties the state to another movie, and
    // flipping a bit at snap+22 breaks agreement with the movie's inputs. The word at snap+12 set
    // to 9, past the 6 recorded frames, gives the past-end verdict; set to 3, it gives the
    // malformed one.
    const Case cases[] = {
        {"other movie", false, [&](std::vector<uint8_t>& b) { b[snap + 4] ^= 1; },
         "The save state in slot 1 doesn't belong to the active movie.\n\n"
         "A movie can only load a state that was saved during the same movie."},
        {"other branch", true, [&](std::vector<uint8_t>& b) { b[snap + 20 + 2] ^= 0x40; },
         "The save state in slot 1 is from a different branch of this movie.\n\n"
         "In read-only mode, a state must agree with the inputs of the movie. "
         "Turn off read-only to load it and record from it."},
        {"past end", false, [&](std::vector<uint8_t>& b) { put_le32(b, snap + 12, 9); },
         "The save state in slot 1 is after the end of the movie, where the movie holds no "
         "input.\n\n"
         "Turn on read-only to load it."},
        {"malformed", false, [&](std::vector<uint8_t>& b) { put_le32(b, snap + 12, 3); },
         "The save state in slot 1 is damaged or from a different build."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.messages.clear();
        std::vector<uint8_t> b = good;
        c.edit(b);
        write_bytes(slot_path(1), b);
        // The branch case runs read-only; the other cases run read-write.
        movie_set_read_only(movie, c.read_only);
        const std::vector<uint8_t> before = snapfix::blob_of(*fe->machine);
        // Position, length and rerecord count are captured so each refusal can be shown to leave
        // the movie as it was.
        const uint32_t frame = movie.frame, length = movie.length, rerecords = movie.rerecords;
        EXPECT_FALSE(load_state_from_slot(*fe, 1));
        expect_one_message(c.message, MessageStyle::Error);
        EXPECT_EQ(snapfix::blob_of(*fe->machine), before);
        EXPECT_EQ(movie.frame, frame);
        EXPECT_EQ(movie.length, length);
        EXPECT_EQ(movie.rerecords, rerecords);
    }
}

TEST_F(SaveStateTest, ReadWriteMovieAdoptsTheStateAndCountsARerecord) {
    begin_movie();
    frames(6);
    ASSERT_TRUE(save_state_to_slot(*fe, 1));
    const std::vector<uint8_t> at6 = snapfix::blob_of(*fe->machine);
    frames(10, 6);
    push_rewind();
    // A read-write load cuts the movie back to the state's frame 6, counts one rerecord, marks the
    // movie unsaved and drops the rewind entry.
    ASSERT_TRUE(load_state_from_slot(*fe, 1));
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(snapfix::blob_of(*fe->machine), at6);
    EXPECT_EQ(movie.state, MovieState::Recording);
    EXPECT_EQ(movie.frame, 6u);
    EXPECT_EQ(movie.length, 6u);
    EXPECT_EQ(movie.rerecords, 1u);
    EXPECT_TRUE(movie.unsaved);
    EXPECT_FALSE(fe->rewind.has_newest);
    // Recording on from there reproduces the same frames.
    frames(10, 6);
    // A fresh machine replayed from the movie's start state with its recorded inputs must match
    // the live machine, so the cut movie plus the new frames is consistent.
    MachinePtr check = snapfix::make_running_machine();
    ASSERT_EQ(movie_load_start_state(movie, *check), StateLoadResult::Ok);
    for (uint32_t f = 0; f < movie.length; f++) snapfix::run_frame(*check, movie.inputs[f]);
    EXPECT_EQ(snapfix::blob_of(*check), snapfix::blob_of(*fe->machine));
}

TEST_F(SaveStateTest, ReadOnlyMovieMovesItsPosition) {
    begin_movie();
    frames(10);
    movie_go_back_to(movie, 4, true);  // rerecords 1: truncated to 4
    movie_set_read_only(movie, false);
    frames(8, 4);  // the same inputs again, to frame 12
    movie_go_back_to(movie, 12, false);
    movie_set_read_only(movie, true);
    // The movie is now 12 frames long with one rerecord.
    ASSERT_EQ(movie.length, 12u);
    // A state saved at frame 3: go there by loading, play on read-only.
    MachinePtr m3 = snapfix::make_running_machine();
    ASSERT_EQ(movie_load_start_state(movie, *m3), StateLoadResult::Ok);
    for (uint32_t f = 0; f < 3; f++) snapfix::run_frame(*m3, movie.inputs[f]);
    // The frame-3 state is saved from a separate machine replayed to that frame, with movie.frame
    // set to match. The front end's machine and frame 12 are then put back.
    Machine* keep = fe->machine;
    fe->machine = m3.get();
    movie.frame = 3;
    ASSERT_TRUE(save_state_to_slot(*fe, 2));
    fe->machine = keep;
    movie.frame = 12;
    // A finished read-only movie at frame 12 goes back to Playing at frame 3, and its length and
    // rerecord count stay the same.
    movie.state = MovieState::Finished;
    ASSERT_TRUE(load_state_from_slot(*fe, 2));
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(snapfix::blob_of(*fe->machine), snapfix::blob_of(*m3));
    EXPECT_EQ(movie.frame, 3u);
    EXPECT_EQ(movie.state, MovieState::Playing);
    EXPECT_EQ(movie.length, 12u);
    EXPECT_EQ(movie.rerecords, 1u);
}

TEST_F(SaveStateTest, MovieWithoutMemoryToAdoptIsStoppedButTheStateLoads) {
    begin_movie();
    frames(6);
    ASSERT_TRUE(save_state_to_slot(*fe, 1));
    const std::vector<uint8_t> at6 = snapfix::blob_of(*fe->machine);
    frames(2, 6);
    fs::remove(dir / "run.bvm");
    movie.capacity = 1;            // adopting must grow the inputs again
    snapshot_alloc_fail_after(1);  // the file's body fits, the inputs do not
    ASSERT_TRUE(load_state_from_slot(*fe, 1));
    snapshot_alloc_fail_reset();
    // The state still loads, but the movie is written out and stopped, and the stop is reported in
    // one message.
    expect_one_message("Out of memory. The movie stopped.", MessageStyle::Error);
    EXPECT_EQ(movie.state, MovieState::Idle);
    EXPECT_TRUE(fs::exists(dir / "run.bvm"));  // written before closing
    EXPECT_EQ(snapfix::blob_of(*fe->machine), at6);
}

TEST_F(SaveStateTest, SaveDuringAMovieReportsAMovieFileFailure) {
    begin_movie();
    frames(2);
    // Points the movie file into a missing folder so that writing it fails.
    movie.path = (dir / "gone" / "run.bvm").string();
    // The slot save itself still succeeds. Only the movie write failure is reported, and the movie
    // keeps recording with unsaved changes.
    EXPECT_TRUE(save_state_to_slot(*fe, 1));
    expect_one_message("Couldn't write the movie file " + movie.path + ".", MessageStyle::Error);
    EXPECT_TRUE(movie.unsaved);
    EXPECT_EQ(movie.state, MovieState::Recording);
}

TEST_F(SaveStateTest, LoadTakesTheRestoredFlashAsBaselineWithoutWriting) {
    ASSERT_TRUE(save_state_to_slot(*fe, 1));
    machine_flash_mut(*fe->machine)[8192 * 2 + 3] ^= 0xFF;  // the app saved something
    check_card(*wb, *fe->machine);                          // ... and it was written back
    const std::vector<uint8_t> written = read_bytes(dir / "memcard.mcd");
    ASSERT_NE(written, card);
    // Loading sets the write-back baseline to the flash it restored, so the next check_card sees
    // no change and the card file keeps the bytes written earlier.
    ASSERT_TRUE(load_state_from_slot(*fe, 1));
    EXPECT_EQ(std::memcmp(wb->baseline, machine_flash(*fe->machine), CARD_IMAGE_SIZE), 0);
    check_card(*wb, *fe->machine);
    EXPECT_EQ(read_bytes(dir / "memcard.mcd"), written);  // the load wrote nothing
}

TEST_F(SaveStateTest, LoadDisconnectsAnActiveLink) {
    ASSERT_TRUE(save_state_to_slot(*fe, 1));
    std::string name = "brevel_snap_test_" + std::to_string(::getpid());
    // Hosts a link under a per-process name; a successful load must disconnect it.
    ASSERT_TRUE(ir_link_host(fe->ir_link, name.c_str()));
    ASSERT_TRUE(ir_link_is_active(fe->ir_link));
    ASSERT_TRUE(load_state_from_slot(*fe, 1));
    EXPECT_FALSE(ir_link_is_active(fe->ir_link));
    // A refused load leaves the link alone.
    ASSERT_TRUE(ir_link_host(fe->ir_link, name.c_str()));
    // Slot 2 has no file, so this load is refused and the link stays up.
    EXPECT_FALSE(load_state_from_slot(*fe, 2));
    EXPECT_TRUE(ir_link_is_active(fe->ir_link));
}

TEST_F(SaveStateTest, ResetProcedure) {
    frames(3);
    fe->fault_reported = true;
    machine_flash_mut(*fe->machine)[8192 * 4] ^= 1;
    // With no link active, reset_procedure returns false. It also puts r[15] at ADDR_ROM, zeroes
    // the machine time, clears the fault flag and takes the current flash as the write-back
    // baseline.
    EXPECT_FALSE(reset_procedure(*fe));
    EXPECT_EQ(fe->machine->cpu.r[15], ADDR_ROM);
    EXPECT_EQ(fe->machine->time, 0u);
    EXPECT_FALSE(fe->fault_reported);
    EXPECT_EQ(std::memcmp(wb->baseline, machine_flash(*fe->machine), CARD_IMAGE_SIZE), 0);
    std::string name = "brevel_snap_reset_" + std::to_string(::getpid());
    ASSERT_TRUE(ir_link_host(fe->ir_link, name.c_str()));
    // With a hosted link it returns true and the link ends up disconnected.
    EXPECT_TRUE(reset_procedure(*fe));
    EXPECT_FALSE(ir_link_is_active(fe->ir_link));
}

TEST_F(SaveStateTest, GarbageFilesAreRefusedCleanly) {
    uint32_t seed = 99;
    // A fixed-seed linear congruential generator makes the garbage the same on every run; dropping
    // the low 8 bits leaves 24-bit values.
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    const std::vector<uint8_t> before = snapfix::blob_of(*fe->machine);
    for (int round = 0; round < 30; round++) {
        // Sizes run from 0 to 299999 bytes.
        size_t size = next() % 300000;
        std::vector<uint8_t> b(size);
        for (auto& x : b) x = uint8_t(next());
        // Every third round writes a header that passes the magic, version, size and fingerprint
        // checks, so the garbage reaches the blob checks.
        if (round % 3 == 0 && size >= 16) {  // a plausible header over garbage
            std::memcpy(b.data(), "BVQS", 4);
            put_le32(b, 4, 7);
            put_le32(b, 8, uint32_t(card.size()));
            put_le32(b, 12, image_fingerprint(card.data(), card.size()));
        }
        write_bytes(slot_path(0), b);
        host.messages.clear();
        // Each file is refused with exactly one message, and the machine is left unchanged.
        EXPECT_FALSE(load_state_from_slot(*fe, 0)) << "round " << round;
        EXPECT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(snapfix::blob_of(*fe->machine), before);
    }
}

}  // namespace
