// Files dropped on the window: what each is taken for, the order a drop of
// several is opened in, and each kind going through its command's checks
// and messages, from SDL's drop events on.
#include <gtest/gtest.h>
#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "frontend/commands.h"
#include "frontend/drop.h"
#include "frontend/frontend.h"
#include "frontend/image_commands.h"
#include "frontend/movie_commands.h"
#include "frontend_fixture.h"
#include "machine/machine.h"
#include "machine_fixture.h"
#include "media/card_writeback.h"
#include "scripted_host.h"
#include "snapshot/movie.h"
#include "snapshot/rewind.h"
#include "snapshot/savestate.h"
#include "temp_dir.h"

namespace {

// Returns the path, so a test can write a file and name it in one expression.
std::string write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Makes size bytes of fill and overwrites the start with head. A head longer than size is cut off
// at size.
std::string filled(size_t size, char fill, const char* head = "") {
    std::string s(size, fill);
    memcpy(s.data(), head, std::min(strlen(head), size));
    return s;
}

// Gives each kind a printable name, so a wrong classification shows as text in EXPECT_STREQ. "?"
// covers values outside the enum.
const char* kind_name(DropKind kind) {
    switch (kind) {
    case DropKind::Bios: return "bios";
    case DropKind::Card: return "card";
    case DropKind::Movie: return "movie";
    case DropKind::SaveState: return "state";
    }
    return "?";
}

// The cases show the order of checks. A save-state or movie magic at the start wins over size and
// extension (state16k.bin, movie.sav). Next, exactly 16384 bytes means a BIOS unless "MCX1" sits
// at 0x52. Next, a .bvm or .sav extension in either letter case picks movie or state. Anything
// else is a card, including missing, empty, folder and pipe.
TEST(DropClassify, EachFileIsTakenForWhatItsLoaderSeesInIt) {
    TempDir tmp{"brevel_drop_kind"};
    ASSERT_FALSE(tmp.path.empty());
    // An app of exactly one BIOS's size: "MCX1" in its title sector.
    std::string app16k = filled(16384, '\0');
    memcpy(app16k.data() + 0x52, "MCX1", 4);
    // The FIFO is made up front and nothing is written to it, since writing to a pipe with no
    // reader would block.
    ASSERT_EQ(mkfifo(tmp.file("pipe.bin").c_str(), 0600), 0);
    const struct {
        std::string name;
        std::string bytes;  // empty: leave the name as it is
        DropKind kind;
    } cases[] = {
        {"bios.bin", filled(16384, '\x7f'), DropKind::Bios},
        {"bios.mcd", filled(16384, '\0'), DropKind::Bios},  // the size decides
        {"short.bin", filled(16383, '\0'), DropKind::Card},
        {"app16k.pss", app16k, DropKind::Card},
        {"memcard.mcd", filled(131072, 'x'), DropKind::Card},
        {"state.bin", filled(300, 'x', "BVQS"), DropKind::SaveState},  // the magic decides
        {"movie.sav", filled(300, 'x', "BVMV"), DropKind::Movie},
        {"state16k.bin", filled(16384, 'x', "BVQS"), DropKind::SaveState},
        {"broken.bvm", filled(300, 'x'), DropKind::Movie},  // its loader says what is wrong
        {"broken.SAV", filled(300, 'x'), DropKind::SaveState},
        {"tiny.bvm", "BV", DropKind::Movie},
        {"empty.mcd", "", DropKind::Card},
        {"missing.bvm", "", DropKind::Movie},
        {"missing.mcd", "", DropKind::Card},
        {"dir.sav.d", "", DropKind::Card},  // the extension is the name's, not a folder's
        {"pipe.bin", "", DropKind::Card},   // refused at once by Open App/Card, never waited on
    };
    // Made before the loop, so that case finds a real folder under the name.
    ASSERT_EQ(mkdir(tmp.file("dir.sav.d").c_str(), 0700), 0);
    for (const auto& c : cases) {
        std::string path = tmp.file(c.name);
        // Empty bytes mean the path is left alone, so missing files stay missing. empty.mcd is the
        // only one created with zero length.
        if (!c.bytes.empty() || c.name == "empty.mcd") write_file(path, c.bytes);
        EXPECT_STREQ(kind_name(drop_classify(path)), kind_name(c.kind)) << c.name;
    }
}

// drop_plan opens the first file of each kind in the order BIOS, card, movie, save state, whatever
// the drop order. Later files of a kind are skipped and listed in the same kind order.
TEST(DropPlan, FirstOfEachKindInTheOrderTheyDependOnEachOther) {
    const std::vector<std::string> paths = {"c1", "s1", "b1", "c2", "m1", "b2", "s2"};
    const std::vector<DropKind> kinds = {DropKind::Card,     DropKind::SaveState, DropKind::Bios,
                                         DropKind::Card,     DropKind::Movie,     DropKind::Bios,
                                         DropKind::SaveState};
    std::vector<std::string> open, skipped;
    drop_plan(paths, kinds, open, skipped);
    EXPECT_EQ(open, (std::vector<std::string>{"b1", "c1", "m1", "s1"}));
    EXPECT_EQ(skipped, (std::vector<std::string>{"b2", "c2", "s2"}));
    // The second call shows that open and skipped are replaced, not appended to.
    drop_plan({"c1"}, {DropKind::Card}, open, skipped);
    EXPECT_EQ(open, std::vector<std::string>{"c1"});
    EXPECT_TRUE(skipped.empty());
}

class DropTest : public FrontEndFixture {
protected:
    DropTest() : FrontEndFixture("brevel_drop") {}
    // A fatal failure in the base fixture stops here before SDL starts. Only SDL's event subsystem
    // is needed for drops.
    void SetUp() override {
        FrontEndFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
    }
    void TearDown() override {
        FrontEndFixture::TearDown();
        SDL_Quit();
    }
    std::string file(const char* name, const std::string& bytes) {
        return write_file(tmp.file(name), bytes);
    }
    // A drop as SDL reports one: begin, one event per file (its name in
    // memory of SDL's that the handler frees), complete.
    void drop(const std::vector<std::string>& paths) {
        SDL_Event e{};
        e.type = SDL_DROPBEGIN;
        // A failed ASSERT here returns only from this helper, not from the test that called it.
        ASSERT_TRUE(drop_handle_event(*fe, batch, e));
        for (const std::string& p : paths) {
            e.type = SDL_DROPFILE;
            // The name is copied with SDL's allocator because the handler frees it.
            e.drop.file = SDL_strdup(p.c_str());
            ASSERT_TRUE(drop_handle_event(*fe, batch, e));
        }
        e.type = SDL_DROPCOMPLETE;
        // The complete event carries no name, so the handler has nothing to free.
        e.drop.file = nullptr;
        ASSERT_TRUE(drop_handle_event(*fe, batch, e));
    }
    // Collects the texts the scripted host was shown, in the order they came.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const ShownMessage& m : host.messages) out.push_back(m.text);
        return out;
    }

    // Lives for the whole test, so successive drop calls reuse the same batch.
    DropBatch batch{};
};

// The card is listed first, yet the BIOS opens before it, as drop_plan orders them. Flash byte
// 1000 holding the card's fill shows the card reached the machine, and write-back to the card file
// is active.
TEST_F(DropTest, ABiosAndACardDroppedTogetherBothLoad) {
    std::string card = file("memcard.mcd", filled(131072, '\x5a'));
    std::string bios = file("bios.bin", filled(16384, '\0'));
    drop({card, bios});
    EXPECT_TRUE(host.messages.empty());
    EXPECT_TRUE(fe->machine->bios_loaded);
    EXPECT_STREQ(fe->bios_path, bios.c_str());
    EXPECT_STREQ(fe->card_path, card.c_str());
    EXPECT_EQ(machine_flash(*fe->machine)[1000], 0x5A);
    EXPECT_TRUE(write_back.active);
    // Remembered as if opened from the menus.
    EXPECT_STREQ(fe->settings.bios, bios.c_str());
    ASSERT_EQ(fe->settings.recent_cards.count, 1);
    EXPECT_STREQ(fe->settings.recent_cards.path[0], card.c_str());
    ASSERT_EQ(fe->settings.recent_bios.count, 1);
    EXPECT_STREQ(fe->settings.recent_bios.path[0], bios.c_str());
}

// Each file is a separate drop, and each refusal adds exactly its command's message. The
// 1100-character name cannot be read, so it gets the same message as a missing file.
TEST_F(DropTest, RefusedFilesGetTheirCommandsMessages) {
    drop({file("junk.pss", filled(5000, '\x33'))});
    drop({tmp.file("gone.mcd")});
    drop({file("broken.bvm", filled(300, 'x'))});
    drop({file("broken.sav", filled(300, 'x'))});
    std::string long_state = "/" + std::string(1100, 's') + ".sav";
    drop({long_state});
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "Not a valid app or memory-card image.",
                              "Couldn't read that file.",
                              "That file isn't a Brevel movie.",
                              "The file for broken.sav isn't a valid save state.",
                              "Couldn't read that file.",
                          }));
    // No refused card takes the slot or enters the recent list.
    EXPECT_EQ(fe->card_image, nullptr);
    EXPECT_EQ(fe->settings.recent_cards.count, 0);
}

TEST_F(DropTest, ASaveStateLoadsWithTheSlotsChecks) {
    drop({file("bios.bin", filled(16384, '\0')), file("memcard.mcd", filled(131072, '\x5a'))});
    std::string state = tmp.file("memcard.mcd-12345678_1.sav");
    // The state is written straight to disk with the loaded card image. The machine then runs one
    // frame, so a restore shows in its time.
    ASSERT_EQ(
        savestate_write_file(state, *fe->machine, fe->card_image, fe->card_image_size, nullptr),
        StateFileResult::Ok);
    uint64_t saved_time = fe->machine->time;
    machine_run(*fe->machine, TICKS_PER_FRAME);
    ASSERT_NE(fe->machine->time, saved_time);
    // Dropping the state brings back the saved time with no message.
    drop({state});
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(fe->machine->time, saved_time);

    // For another card it is refused, as the slots refuse it.
    drop({file("other.mcd", filled(131072, '\x11'))});
    drop({state});
    EXPECT_EQ(messages(), std::vector<std::string>{
                              "The save state in memcard.mcd-12345678_1.sav doesn't match the "
                              "currently loaded app/card."});
}

TEST_F(DropTest, AMoviePlaysFromItsStart) {
    drop({file("bios.bin", filled(16384, '\0')), file("memcard.mcd", filled(131072, '\x5a'))});
    std::string path = tmp.file("take.bvm");
    // record_movie asks the scripted host for a path and then a button; the button is answered
    // here with No.
    host.paths.push_back(path);
    host.buttons.push_back(MessageButton::No);
    ASSERT_TRUE(record_movie(*fe));
    // Five frames, each with input 0 passed to the movie before the machine runs, give a movie of
    // length 5.
    for (int i = 0; i < 5; i++) {
        movie_pass_input(movie, 0);
        machine_run(*fe->machine, TICKS_PER_FRAME);
    }
    ASSERT_TRUE(stop_movie(*fe));
    // Messages from recording are cleared, so only the drop's own messages are checked.
    host.messages.clear();

    drop({path});
    // The streamed messages()[0] is evaluated only when the expectation fails, so an empty list is
    // never indexed.
    EXPECT_TRUE(host.messages.empty()) << messages()[0];
    EXPECT_EQ(movie.state, MovieState::Playing);
    // A dropped movie plays read-only from its start.
    EXPECT_TRUE(movie.read_only);
    EXPECT_EQ(movie.length, 5u);
}

TEST_F(DropTest, OnlyTheFirstOfAKindIsOpened) {
    std::string a = file("a.mcd", filled(131072, '\x11'));
    std::string b = file("b.mcd", filled(131072, '\x22'));
    // Both files are cards, so only a.mcd, the first, opens and enters the recent list.
    drop({a, b});
    EXPECT_STREQ(fe->card_path, a.c_str());
    EXPECT_EQ(fe->settings.recent_cards.count, 1);
}

TEST_F(DropTest, TextAndDropsDuringDialogsAreLeftAlone) {
    SDL_Event e{};
    // Dropped text is taken and freed but never opened as a path.
    e.type = SDL_DROPTEXT;
    e.drop.file = SDL_strdup("file:///not/a/drop");
    EXPECT_TRUE(drop_handle_event(*fe, batch, e));  // its text freed, nothing opened
    // A modal window's loop throws drops away, freeing their names.
    e.type = SDL_DROPFILE;
    e.drop.file = SDL_strdup(file("bios.bin", filled(16384, '\0')).c_str());
    // drop_discard_event, used by modal loops, returns true for a drop it has freed and false for
    // any other event. drop_handle_event also declines such other events.
    EXPECT_TRUE(drop_discard_event(e));
    e.type = SDL_KEYDOWN;
    EXPECT_FALSE(drop_discard_event(e));
    EXPECT_FALSE(drop_handle_event(*fe, batch, e));
    EXPECT_FALSE(fe->machine->bios_loaded);
    EXPECT_TRUE(host.messages.empty());
    // A file that arrives without a drop around it is opened by itself.
    e.type = SDL_DROPFILE;
    // The file written above is opened at once, with no begin or complete event around it.
    e.drop.file = SDL_strdup(tmp.file("bios.bin").c_str());
    EXPECT_TRUE(drop_handle_event(*fe, batch, e));
    EXPECT_TRUE(fe->machine->bios_loaded);
}

}  // namespace
