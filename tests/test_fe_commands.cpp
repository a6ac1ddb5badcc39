// Menu commands that need no window, the menu's marks and the window title.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "frontend/commands.h"
#include "frontend/dialogs.h"
#include "frontend/frontend.h"
#include "frontend/screen.h"
#include "scripted_host.h"
#include "machine/machine.h"
#include "snapshot/movie.h"
#include "temp_dir.h"

namespace {

// Each test gets a new FrontEnd whose settings file lives in its own temporary directory. saved()
// can then read back what a command wrote, and no test sees another's file.
class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty path means the temporary directory could not be made. The test stops before any
        // settings file is written somewhere else.
        ASSERT_FALSE(tmp.path.empty());
        dir = tmp.path;
        fe = std::make_unique<FrontEnd>();
        snprintf(fe->settings_path, sizeof fe->settings_path, "%s/settings.cfg", dir.c_str());
        // The file does not exist yet, so this fills in the defaults. The first command that saves
        // creates the file.
        settings_load(fe->settings, fe->settings_path);
        ir_link_init(fe->ir_link, IR_TRANSPORT_PIPE);
        fe->run_control.speed_index = SPEED_NORMAL;
        fe->pixel_color = COLOR_PRESETS[0].pixel;
        fe->bg_color = COLOR_PRESETS[0].background;
        fe->shadow_color = COLOR_PRESETS[0].shadow;
        scripted_host_init(host);
        fe->host = &host.services;
        // The front end points at the fixture's own movie. Tests set movie.state, frame, length
        // and the other fields directly, and the menu and title follow them.
        fe->movie = &movie;
        fe->running = true;
        // marked() and greyed() read the item states of this menu, so it must be built before any
        // command or refresh runs.
        ASSERT_TRUE(menu_bar_init(fe->ui.menu, MENU_MAIN, MENU_MAIN_COUNT));
    }
    // Reads the file rather than fe->settings, so a passing check proves the command wrote its
    // value to disk. A missing file fails the expectation.
    Settings saved() {
        Settings s;
        EXPECT_TRUE(settings_load(s, fe->settings_path));
        return s;
    }
    bool marked(int command) { return menu_item_state(fe->ui.menu, command)->checked; }
    bool greyed(int command) { return menu_item_state(fe->ui.menu, command)->greyed; }
    // 192 bytes hold the longest title, 191 characters, plus its terminator: the cut that
    // LongTitlesAreCutAt191Characters checks.
    std::string title() {
        char t[192];
        compose_title(*fe, t, sizeof t);
        return t;
    }

    TempDir tmp{"brevel_commands"};
    std::string dir;
    std::unique_ptr<FrontEnd> fe;
    ScriptedHost host;
    Movie movie;
};

TEST_F(Commands, VolumeSpeakerAndDateTimeAreSavedAndMarked) {
    // 1133 sets master_volume to 50 and marks itself. 1128 then sets 0, saves it and moves the
    // mark, so only one volume item is marked at a time.
    on_menu_command(*fe, 1133);
    EXPECT_EQ(fe->settings.master_volume, 50);
    EXPECT_TRUE(marked(1133));
    on_menu_command(*fe, 1128);
    EXPECT_EQ(saved().master_volume, 0);
    EXPECT_TRUE(marked(1128));
    EXPECT_FALSE(marked(1133));

    on_menu_command(*fe, 1142);
    EXPECT_EQ(saved().speaker, 3);
    EXPECT_TRUE(marked(1142));

    on_menu_command(*fe, 1127);
    EXPECT_EQ(saved().datetime_override, 1);
    EXPECT_TRUE(marked(1127));
}

TEST_F(Commands, VolumeMarkRoundsToTheNearestStep) {
    // The marked item is 1128 plus the volume divided by ten, rounded half up and clamped to the
    // ends. So 4 marks 1128, 5 marks 1129, 95 marks 1138, and -7 and 250 mark 1128 and 1138.
    const struct {
        int volume, command;
    } cases[] = {{0, 1128},  {4, 1128},   {5, 1129},  {14, 1129},
                 {95, 1138}, {100, 1138}, {-7, 1128}, {250, 1138}};
    for (auto c : cases) {
        fe->settings.master_volume = c.volume;
        refresh_menu_state(*fe);
        EXPECT_TRUE(marked(c.command)) << c.volume;
    }
}

TEST_F(Commands, UnknownSpeakerMarksThePocketStationSpeaker) {
    // A speaker value outside the ones the menu knows still marks an item, 1141, rather than
    // leaving the group unmarked.
    fe->settings.speaker = 7;
    refresh_menu_state(*fe);
    EXPECT_TRUE(marked(1141));
}

TEST_F(Commands, ColourPresetsAreAppliedAndMarked) {
    // 1108 sets a white background, kept in memory with its alpha byte and saved as six hex digits
    // without it.
    on_menu_command(*fe, 1108);
    EXPECT_EQ(fe->bg_color, 0xFFFFFFFFu);
    EXPECT_TRUE(marked(1108));
    EXPECT_FALSE(marked(1110));
    EXPECT_STREQ(saved().bg_color, "FFFFFF");
    // Another shadow: custom colours, no preset marked.
    fe->shadow_color = 0x123456FFu;
    // The marks are worked out again from all three current colours, so a single colour that
    // differs from every preset unmarks all of them.
    refresh_menu_state(*fe);
    EXPECT_FALSE(marked(1108) || marked(1109) || marked(1110));
}

TEST_F(Commands, PauseFrameAdvanceSpeedAndExit) {
    on_menu_command(*fe, 1151);
    EXPECT_TRUE(fe->run_control.paused);
    EXPECT_TRUE(marked(1151));
    on_menu_command(*fe, 1151);
    EXPECT_FALSE(fe->run_control.paused);

    // An empty last_title means the next title refresh cannot match the previous title.
    fe->run_control.last_title[0] = '\0';
    // Frame advance pauses the machine and queues exactly one frame.
    on_menu_command(*fe, 1152);
    EXPECT_TRUE(fe->run_control.paused);
    EXPECT_EQ(fe->run_control.advance_frames, 1);

    // 1159 sets speed_index 5, which the Titles test shows as "Max Speed".
    on_menu_command(*fe, 1159);
    EXPECT_EQ(fe->run_control.speed_index, 5);
    EXPECT_TRUE(marked(1159));

    on_menu_command(*fe, 1103);
    EXPECT_FALSE(fe->running);
}

TEST_F(Commands, RewindToggleIsSaved) {
    // The first toggle saves 0, so the default settings have rewind on. The mark follows the value
    // each time.
    on_menu_command(*fe, 1153);
    EXPECT_EQ(saved().rewind, 0);
    EXPECT_FALSE(marked(1153));
    on_menu_command(*fe, 1153);
    EXPECT_EQ(saved().rewind, 1);
    EXPECT_TRUE(marked(1153));
}

TEST_F(Commands, MovieItemsFollowTheMovie) {
    // With the movie idle, 1162 and 1163 are greyed and 1104 is available.
    refresh_menu_state(*fe);
    EXPECT_TRUE(greyed(1162));
    EXPECT_TRUE(greyed(1163));
    EXPECT_FALSE(greyed(1104));
    movie.state = MovieState::Playing;
    movie.read_only = true;
    // A playing read-only movie enables 1162 and marks 1163. It greys every command a movie can't
    // record. 1121, which the network test uses to end an IR session, stays available.
    refresh_menu_state(*fe);
    EXPECT_FALSE(greyed(1162));
    EXPECT_TRUE(marked(1163));
    for (int c : {1119, 1120, 1149, 1150, 1104}) EXPECT_TRUE(greyed(c)) << c;
    EXPECT_FALSE(greyed(1121));
}

TEST_F(Commands, DateTimeItemsNeedARecognisedBios) {
    refresh_menu_state(*fe);  // no machine
    // Without a machine both items are greyed, although the first test shows that command 1127
    // itself still runs and saves.
    EXPECT_TRUE(greyed(1126));
    EXPECT_TRUE(greyed(1127));
}

TEST_F(Commands, Titles) {
    // With nothing to report the title is the bare name. Paused at normal speed adds only
    // "Paused", and any other speed adds its percentage: index 3 is 200% and index 0 is 25%.
    EXPECT_EQ(title(), "Brevel");
    fe->run_control.paused = true;
    fe->run_control.speed_index = 3;
    EXPECT_EQ(title(), "Brevel - Paused - 200%");
    fe->run_control.paused = false;
    fe->run_control.speed_index = 5;
    EXPECT_EQ(title(), "Brevel - Max Speed");
    // Fast forward replaces the speed part, and rewinding in turn replaces fast forward.
    fe->run_control.fast_forward = true;
    EXPECT_EQ(title(), "Brevel - Fast Forward");
    fe->run_control.rewinding = true;
    EXPECT_EQ(title(), "Brevel - Rewind");
    fe->run_control.rewinding = false;
    fe->run_control.fast_forward = false;
    fe->run_control.speed_index = 0;
    EXPECT_EQ(title(), "Brevel - 25%");

    fe->run_control.speed_index = SPEED_NORMAL;
    // Recording shows the frame alone. Playing and finished show frame/length, the rerecords and
    // RO or RW. Each of the five letters shows one bit of buttons, a dot when it is clear, so 0x01
    // | 0x02 lights U and R.
    movie.state = MovieState::Recording;
    movie.frame = 120;
    movie.length = 120;
    fe->run_control.buttons = 0x01 | 0x02;
    EXPECT_EQ(title(), "Brevel - Rec 120 rr0 U..R.");
    movie.state = MovieState::Playing;
    movie.frame = 7;
    movie.length = 300;
    movie.rerecords = 4;
    movie.read_only = true;
    fe->run_control.buttons = 0x1F;
    EXPECT_EQ(title(), "Brevel - Play 7/300 rr4 RO UDLRF");
    movie.state = MovieState::Finished;
    movie.read_only = false;
    fe->run_control.buttons = 0;
    EXPECT_EQ(title(), "Brevel - End 7/300 rr4 RW .....");
}

TEST_F(Commands, TitleIsOnlySetWhenItChanges) {
    // refresh_title keeps the title it set in last_title, the value it compares against to skip an
    // unchanged title.
    refresh_title(*fe);
    EXPECT_STREQ(fe->run_control.last_title, "Brevel");
    fe->run_control.paused = true;
    refresh_title(*fe);
    EXPECT_STREQ(fe->run_control.last_title, "Brevel - Paused");
}

TEST_F(Commands, LongTitlesAreCutAt191Characters) {
    // A failed link puts "IR - " and its status first, with no program name. A status that fills
    // its field uses 132 characters, so the 191-character cut falls inside " - Paused", leaving "
    // - Pause", and the speed part is lost.
    fe->ir_link.state = LinkState::Failed;
    memset(fe->ir_link.status, 'x', sizeof fe->ir_link.status - 1);
    fe->ir_link.status[sizeof fe->ir_link.status - 1] = '\0';
    movie.state = MovieState::Playing;
    movie.frame = 4000000000u;
    movie.length = 4000000000u;
    movie.rerecords = 4000000000u;
    fe->run_control.paused = true;
    fe->run_control.speed_index = 0;
    std::string t = title();
    ASSERT_EQ(t.size(), 191u);
    EXPECT_EQ(t.substr(0, 132), "IR - " + std::string(127, 'x'));
    EXPECT_EQ(t.substr(132), " - Play 4000000000/4000000000 rr4000000000 RW ..... - Pause");
    refresh_title(*fe);
    EXPECT_EQ(std::string(fe->run_control.last_title), t);
}

// The address dialog answers with this text (OK), or cancels when it is null.
const char* g_address_answer = nullptr;
// Dialog hook: template 208 with a non-null answer copies the answer into the request and returns
// 1 (OK). Anything else returns 2, which the commands treat as cancel.
int answer_address(void*, int template_id, void* request) {
    if (template_id != 208 || !g_address_answer) return 2;
    AddressRequest& r = *static_cast<AddressRequest*>(request);
    snprintf(r.text, sizeof r.text, "%s", g_address_answer);
    return 1;
}

TEST_F(Commands, NetworkLinkKeepsTheSettingCutButHostsAtTheWholeText) {
    host.dialog_hook = answer_address;
    g_address_answer = nullptr;
    // Cancelling the listen dialog leaves the link idle and the default port in the settings.
    on_menu_command(*fe, 1149);
    EXPECT_EQ(fe->ir_link.state, LinkState::Idle);
    EXPECT_STREQ(fe->settings.ir_link_listen_port, "27411");

    // Sixteen characters: loopback, a port the system picks.
    g_address_answer = "127.0.0.1:000000";
    // The setting keeps only 15 of the 16 characters, yet the link is started with all 16, so port
    // 000000 lets the system pick. The title shows the waiting state at once.
    on_menu_command(*fe, 1149);
    EXPECT_STREQ(saved().ir_link_listen_port, "127.0.0.1:00000");
    EXPECT_EQ(fe->ir_link.state, LinkState::Waiting);
    EXPECT_EQ(std::string(fe->run_control.last_title), "IR - Waiting...");

    // 1121 ends the session and puts the plain title back.
    on_menu_command(*fe, 1121);
    EXPECT_EQ(fe->ir_link.state, LinkState::Idle);
    EXPECT_EQ(std::string(fe->run_control.last_title), "Brevel");

    g_address_answer = "peer.example:27411";
    host.dialog_hook = nullptr;  // Connect: cancelled, nothing stored
    // With no hook the scripted host cancels. The file still matches memory, so nothing new was
    // stored.
    on_menu_command(*fe, 1150);
    EXPECT_STREQ(saved().ir_link_peer_address, fe->settings.ir_link_peer_address);
    EXPECT_EQ(fe->ir_link.state, LinkState::Idle);
    g_address_answer = nullptr;
}

TEST_F(Commands, GuardedCommandsOnlyWarnWhileAMovieIsOpen) {
    movie.state = MovieState::Recording;
    // While a movie records, each of these commands shows one warning instead of running. No
    // dialog opens, the link stays idle and the item is greyed.
    for (int command : {1119, 1120, 1149, 1150, 1104}) {
        size_t shown = host.messages.size();
        on_menu_command(*fe, command);
        ASSERT_EQ(host.messages.size(), shown + 1) << command;
        const ShownMessage& m = host.messages.back();
        std::string feature = command == 1104 ? "A change of the hardware ID" : "IR Link";
        EXPECT_EQ(m.text, feature +
                              " isn't available while a movie is active, because a movie can't "
                              "record it.\n\nStop the movie first (File > Movie > Stop Movie).");
        EXPECT_EQ(m.style, MessageStyle::Warning);
        EXPECT_EQ(fe->ir_link.state, LinkState::Idle);
        EXPECT_TRUE(greyed(command));
    }
    EXPECT_TRUE(host.dialogs_run.empty());
    movie.state = MovieState::Idle;
}

TEST_F(Commands, SavingAStateLeavesTheMenuAlone) {
    refresh_menu_state(*fe);
    menu_check_item(fe->ui.menu, 1151, true);  // out of step on purpose
    on_menu_command(*fe, 1143);                // no machine: nothing saved
    EXPECT_TRUE(marked(1151));
    // 1146, unlike 1143, makes the marks match the state again, so the deliberately wrong pause
    // mark is cleared.
    on_menu_command(*fe, 1146);
    EXPECT_FALSE(marked(1151));
}

}  // namespace
