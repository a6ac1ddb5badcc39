// File > Open Recent and File > Recent BIOS: the lists themselves, their
// lines in settings.cfg (odd paths, bad lines, files of older programs), the
// menu rows, the submenus from the keyboard, and the commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/commands.h"
#include "frontend/frontend.h"
#include "frontend/image_commands.h"
#include "frontend/menu_nav.h"
#include "frontend/recent.h"
#include "frontend_fixture.h"
#include "machine/console.h"
#include "machine/machine.h"
#include "machine_fixture.h"
#include "media/card_writeback.h"
#include "resources/menu.h"
#include "scripted_host.h"
#include "snapshot/movie.h"
#include "snapshot/rewind.h"
#include "temp_dir.h"

namespace {

// Copies the list's first count paths into a vector, so two lists compare whole with EXPECT_EQ and
// print readably when they differ.
std::vector<std::string> entries(const RecentList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.count; i++) out.push_back(list.path[i]);
    return out;
}

std::string read_text(const std::string& path) {
    // Binary mode returns the file's bytes as written, so "\r\n" line endings and exact line
    // layout can be checked.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Console messages, as the window's notices receive them.
struct ConsoleCapture {
    std::vector<std::string> lines;
    // Routes console text to sink with this object as context. The destructor clears the sink so
    // later messages never reach a destroyed capture.
    ConsoleCapture() { console_set_sink(sink, this); }
    ~ConsoleCapture() { console_set_sink(nullptr, nullptr); }
    static void sink(void* self, const char* text) {
        static_cast<ConsoleCapture*>(self)->lines.push_back(text);
    }
};

TEST(RecentList, NewestFirstWithoutRepeatsAndAtMostTen) {
    auto list = std::make_unique<RecentList>();
    // Adding "/b" again moves it to the front instead of storing it twice.
    for (const char* p : {"/a", "/b", "/c", "/b"}) ASSERT_TRUE(recent_add(*list, p));
    EXPECT_EQ(entries(*list), (std::vector<std::string>{"/b", "/c", "/a"}));
    // The oldest falls off at the eleventh.
    for (int i = 0; i < 10; i++) recent_add(*list, ("/n" + std::to_string(i)).c_str());
    ASSERT_EQ(list->count, RECENT_MAX);
    EXPECT_STREQ(list->path[0], "/n9");
    EXPECT_STREQ(list->path[9], "/n0");
    // An entry from the middle goes to the front; nothing is lost or doubled.
    recent_add(*list, "/n4");
    EXPECT_EQ(entries(*list), (std::vector<std::string>{"/n4", "/n9", "/n8", "/n7", "/n6", "/n5",
                                                        "/n3", "/n2", "/n1", "/n0"}));
    // Removing index 0 moves the rest up one place. Index 9 is then past the nine left, so
    // removing it fails and recent_entry returns null for it.
    ASSERT_TRUE(recent_remove(*list, 0));
    EXPECT_EQ(list->count, 9);
    EXPECT_STREQ(list->path[0], "/n9");
    EXPECT_FALSE(recent_remove(*list, 9));
    EXPECT_EQ(recent_entry(*list, 9), nullptr);
}

TEST(RecentList, PathsAreKeptAbsolute) {
    auto list = std::make_unique<RecentList>();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A relative path is stored joined to the working directory. "./card.mcd" comes out the same
    // as "card.mcd", so the second add only moves the existing entry.
    ASSERT_TRUE(recent_add(*list, "card.mcd"));
    ASSERT_TRUE(recent_add(*list, "./card.mcd"));  // the same file: not twice
    EXPECT_EQ(entries(*list), std::vector<std::string>{std::string(cwd) + "/card.mcd"});
}

TEST(RecentList, RefusesPathsItCouldNotGiveBack) {
    auto list = std::make_unique<RecentList>();
    ASSERT_TRUE(recent_add(*list, "/kept"));
    const std::string refused[] = {
        "",
        "/a\nrecent_card_1=/planted",                       // would split its settings line
        "/a\rb", "/" + std::string(RECENT_PATH_SIZE, 'x'),  // cut, it would name another file
    };
    // Each refused add returns false and leaves the list as it was. So does a null path.
    for (const std::string& p : refused) EXPECT_FALSE(recent_add(*list, p.c_str())) << p;
    EXPECT_FALSE(recent_add(*list, nullptr));
    EXPECT_EQ(entries(*list), std::vector<std::string>{"/kept"});
}

TEST(RecentList, AnEntryWhoseFileIsGoneIsRemovedWithANotice) {
    TempDir tmp{"brevel_recent"};
    std::string here = tmp.file("here.mcd"), gone = tmp.file("gone.mcd");
    write_text(here, "x");
    auto list = std::make_unique<RecentList>();
    recent_add(*list, here.c_str());
    recent_add(*list, gone.c_str());
    ConsoleCapture console;
    // "gone" was added last, so it sits at index 0. Checking it prints one notice, removes it and
    // returns false. Afterwards index 0 is "here", which exists. Index 5 is past the end and gives
    // false without a notice.
    EXPECT_FALSE(recent_check_entry(*list, 0, RECENT_CARD_MENU));
    ASSERT_EQ(console.lines.size(), 1u);
    EXPECT_EQ(console.lines[0],
              "tolvik: " + gone + " is no longer there - removed from " + "File > Open Recent\n");
    EXPECT_EQ(entries(*list), std::vector<std::string>{here});
    EXPECT_TRUE(recent_check_entry(*list, 0, RECENT_CARD_MENU));
    EXPECT_FALSE(recent_check_entry(*list, 5, RECENT_CARD_MENU));
    EXPECT_EQ(console.lines.size(), 1u);
}

class RecentSettings : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(tmp.path.empty()); }
    TempDir tmp{"brevel_recent_settings"};
    std::string path = tmp.file("settings.cfg");
    std::unique_ptr<Settings> s = std::make_unique<Settings>();
    std::unique_ptr<Settings> back = std::make_unique<Settings>();
};

TEST_F(RecentSettings, OddPathsSurviveASaveAndLoad) {
    settings_load(*s, path.c_str());
    const std::vector<std::string> cards = {
        "/home/u/my cards/a=b=c.mcd",
        "/home/u/Spiele/Päckchen ü/セーブ.gme",
        "/tmp/R&D/app.pss",
        "/" + std::string(1000, 'd') + "/long.mcs",  // the longest line still fits the reader
        "/tmp/recent_card_1=/tmp/x.mcd",
    };
    // Adding in reverse order puts the list in the vector's order, because each add goes to the
    // front.
    for (auto it = cards.rbegin(); it != cards.rend(); ++it)
        ASSERT_TRUE(recent_add(s->recent_cards, it->c_str()));
    ASSERT_TRUE(recent_add(s->recent_bios, "/bios dumps/scph=1.bin"));
    ASSERT_TRUE(settings_save(*s, path.c_str()));
    ASSERT_TRUE(settings_load(*back, path.c_str()));
    EXPECT_EQ(entries(back->recent_cards), cards);
    EXPECT_EQ(entries(back->recent_bios), std::vector<std::string>{"/bios dumps/scph=1.bin"});
    // Every other setting comes back as it was.
    back->recent_cards = s->recent_cards;
    back->recent_bios = s->recent_bios;
    EXPECT_EQ(memcmp(s.get(), back.get(), sizeof(Settings)), 0);
    std::string text = read_text(path);
    // The path follows the key's first '=' unquoted, spaces and later '=' signs included. Reading
    // must therefore split each line at its first '='.
    EXPECT_NE(text.find("\nrecent_card_1=/home/u/my cards/a=b=c.mcd\n"), std::string::npos);
    EXPECT_NE(text.find("\nrecent_bios_1=/bios dumps/scph=1.bin\n"), std::string::npos);
}

TEST_F(RecentSettings, FilesWithoutTheListsLoadAndSaveAsBefore) {
    // A file of a program that knew no recent files.
    write_text(path, "bios=/b.bin\nmaster_volume=40\nspeaker=tinny\n");
    ASSERT_TRUE(settings_load(*s, path.c_str()));
    EXPECT_EQ(s->recent_cards.count, 0);
    EXPECT_EQ(s->recent_bios.count, 0);
    EXPECT_STREQ(s->bios, "/b.bin");
    EXPECT_EQ(s->master_volume, 40);
    // Empty lists add no line: the file stays what that program wrote.
    ASSERT_TRUE(settings_save(*s, path.c_str()));
    // No line of the saved file mentions "recent" at all.
    EXPECT_EQ(read_text(path).find("recent"), std::string::npos);
    // The lists' lines are no other key's: "bios=" stays the BIOS setting.
    write_text(path, "bios=/b.bin\nrecent_bios_1=/other.bin\n");
    ASSERT_TRUE(settings_load(*s, path.c_str()));
    EXPECT_STREQ(s->bios, "/b.bin");
    EXPECT_EQ(entries(s->recent_bios), std::vector<std::string>{"/other.bin"});
}

TEST_F(RecentSettings, BadLinesAreIgnored) {
    // Among the card lines, only 1 (its "\r" dropped) and 5 survive. 0, 11, a leading zero, a
    // missing or non-numeric number, relative or empty paths, a leading blank and the over-long
    // line are all dropped. 7 repeats /five.mcd, and 8's last line is relative. Among the BIOS
    // lines, the number too big to read is dropped and 10 is kept.
    std::string text =
        "recent_card_5=/five.mcd\n"
        "recent_card_0=/zero.mcd\n"
        "recent_card_11=/eleven.mcd\n"
        "recent_card_01=/leading-zero.mcd\n"
        "recent_card_x=/x.mcd\n"
        "recent_card=/no-number.mcd\n"
        "recent_card_2=relative.mcd\n"
        "recent_card_3=\n"
        " recent_card_4=/blank-before.mcd\n"
        "recent_card_6=/" +
        std::string(1500, 'a') +
        "\n"  // arrives cut: no path of its own
        "recent_card_1=/one.mcd\r\n"
        "recent_card_7=/five.mcd\n"  // the same file twice
        "recent_card_8=/dropped.mcd\n"
        "recent_card_8=relative-again\n"  // the last line of a number counts
        "recent_bios_99999999999999999999=/big.bin\n"
        "recent_bios_10=/ten.bin\n";
    write_text(path, text);
    ASSERT_TRUE(settings_load(*s, path.c_str()));
    // Kept entries are ordered by their line numbers, not by their order in the file, so
    // "/one.mcd" comes first.
    EXPECT_EQ(entries(s->recent_cards), (std::vector<std::string>{"/one.mcd", "/five.mcd"}));
    EXPECT_EQ(entries(s->recent_bios), std::vector<std::string>{"/ten.bin"});
    // And what is kept is written back numbered from 1.
    ASSERT_TRUE(settings_save(*s, path.c_str()));
    std::string saved = read_text(path);
    // Saving renumbers what was kept from 1 with no gaps, so the old numbers 5 and 10 become 2 and
    // 1.
    EXPECT_NE(
        saved.find("recent_card_1=/one.mcd\nrecent_card_2=/five.mcd\nrecent_bios_1=/ten.bin\n"),
        std::string::npos)
        << saved;
}

// A label starts with an access key: index 8 gives "&9" and index 9 gives "1&0". The folder shows
// "~" only for the home itself or paths below it, so "/home/user2" stays whole. Each "&" in a name
// is doubled so it is not taken as an access key.
TEST(RecentMenuLabel, NumberedNamesWithTheirFolders) {
    const struct {
        const char* path;
        int index;
        const char* home;
        const char* label;
    } cases[] = {
        {"/home/u/cards/demo.mcd", 0, "/home/u", "&1 demo.mcd  (~/cards)"},
        {"/home/u/demo.mcd", 8, "/home/u", "&9 demo.mcd  (~)"},
        {"/home/u/demo.mcd", 9, "/home/u", "1&0 demo.mcd  (~)"},
        {"/home/user2/demo.mcd", 1, "/home/u", "&2 demo.mcd  (/home/user2)"},
        {"/bios.bin", 0, nullptr, "&1 bios.bin  (/)"},
        {"/tmp/R&D/a&b.pss", 0, "/", "&1 a&&b.pss  (/tmp/R&&D)"},
        {"/tmp/"
         "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ.mcd",
         0, nullptr, "&1 abcdefghijklmnopqr...56789ABCDEFGHIJ.mcd  (/tmp)"},
    };
    // The 50-character name keeps its first 18 and last 19 characters around "...", giving a
    // 40-character name.
    for (const auto& c : cases) {
        char out[RECENT_LABEL_SIZE];
        recent_menu_label(c.path, c.index, c.home, true, out, sizeof out);
        EXPECT_STREQ(out, c.label) << c.path;
    }
    char out[RECENT_LABEL_SIZE];
    // When the folder flag is false, the label is just the access key and the name.
    recent_menu_label("/home/u/cards/demo.mcd", 2, "/home/u", false, out, sizeof out);
    EXPECT_STREQ(out, "&3 demo.mcd");
}

TEST(RecentMenuLabel, ShortenedNamesKeepWholeCharacters) {
    // Forty 2-byte characters: the cut may not split one.
    std::string name;
    for (int i = 0; i < 40; i++) name += "é";
    std::string path = "/" + std::string(300, 'f') + "/" + name + ".mcd";
    char out[RECENT_LABEL_SIZE];
    recent_menu_label(path.c_str(), 0, nullptr, true, out, sizeof out);
    std::string label = out;
    EXPECT_LT(label.size(), RECENT_LABEL_SIZE);
    EXPECT_NE(label.find("..."), std::string::npos);
    // Well-formed UTF-8: every continuation byte follows a lead byte.
    for (size_t i = 0; i < label.size(); i++) {
        unsigned char c = static_cast<unsigned char>(label[i]);
        if (c == 0xC3) {
            ASSERT_LT(i + 1, label.size());
            EXPECT_EQ(static_cast<unsigned char>(label[i + 1]) & 0xC0, 0x80);
            i++;
        } else {
            EXPECT_LT(c, 0x80) << "stray byte at " << i << " of " << label;
        }
    }
}

// The commands on a front end with a menu bar, as the window has it.
class RecentCommands : public FrontEndFixture {
protected:
    RecentCommands() : FrontEndFixture("brevel_recent_commands") {}
    void SetUp() override {
        FrontEndFixture::SetUp();
        // If the base fixture failed, the menu bar is not attached to a front end that was never
        // set up.
        if (HasFatalFailure()) return;
        menu_bar_attach(*fe);
        refresh_menu_state(*fe);
    }
    std::string file(const char* name, size_t size, uint8_t fill) {
        // Writes size bytes, all equal to fill, so a loaded image shows by its contents which file
        // it came from.
        std::string p = tmp.file(name);
        write_text(p, std::string(size, static_cast<char>(fill)));
        return p;
    }
    MenuResult key(MenuKey k, char ch = 0, bool alt = false) {
        // Sends one key press to the menu bar. A letter with alt set opens a top-level menu by its
        // access key.
        return menu_key(fe->ui.menu, MenuKeyPress{k, ch, alt});
    }
    const char* hot_text() const {
        const MenuBar& m = fe->ui.menu;
        // Gives the text of the highlighted row in the innermost open popup, the one at depth - 1.
        return m.entries[m.nav.hot[m.nav.depth - 1]].text;
    }
    // Reads the settings file back from disk, so tests check what was written and not only what is
    // held in memory.
    Settings saved() {
        Settings s;
        settings_load(s, fe->settings_path);
        return s;
    }
};

TEST_F(RecentCommands, OpenedFilesJoinTheListsAndTheSettingsFile) {
    std::string a = file("a.mcd", 131072, 0x11), b = file("b.mcd", 131072, 0x22);
    std::string bios = file("bios.bin", 16384, 0);
    // Each open command takes the next path from the scripted dialog: two cards, then the BIOS.
    host.paths = {a, b, bios};
    on_menu_command(*fe, CMD_OPEN_CARD);
    on_menu_command(*fe, CMD_OPEN_CARD);
    on_menu_command(*fe, CMD_LOAD_BIOS);
    EXPECT_EQ(entries(fe->settings.recent_cards), (std::vector<std::string>{b, a}));
    EXPECT_EQ(entries(saved().recent_cards), (std::vector<std::string>{b, a}));
    EXPECT_EQ(entries(saved().recent_bios), std::vector<std::string>{bios});
    // A file refused by its loader is not remembered.
    host.paths = {file("junk.pss", 300, 0x33)};
    on_menu_command(*fe, CMD_OPEN_CARD);
    EXPECT_EQ(entries(saved().recent_cards), (std::vector<std::string>{b, a}));

    // The menu shows them, newest first, and File > Open Recent > 2 opens a.
    const MenuItemState* st = menu_item_state(fe->ui.menu, CMD_RECENT_CARD_FIRST + 1);
    ASSERT_NE(st, nullptr);
    EXPECT_FALSE(st->greyed);
    // Alt+F opens File and T opens Open Recent, leaving two popups open. The first row is
    // highlighted.
    key(MenuKey::Char, 'f', true);
    key(MenuKey::Char, 't');
    ASSERT_EQ(fe->ui.menu.nav.depth, 2);
    EXPECT_STREQ(hot_text(), "&1 b.mcd");
    MenuResult r = key(MenuKey::Char, '2');
    EXPECT_EQ(r.command, CMD_RECENT_CARD_FIRST + 1);
    on_menu_command(*fe, r.command);
    EXPECT_STREQ(fe->card_path, a.c_str());
    // A byte of 0x11 shows that card a's contents were loaded. Reopening moves a to the front of
    // the list.
    EXPECT_EQ(machine_flash(*fe->machine)[1000], 0x11);
    EXPECT_EQ(entries(fe->settings.recent_cards), (std::vector<std::string>{a, b}));
    EXPECT_TRUE(host.messages.size() == 1);  // only the junk file's
}

TEST_F(RecentCommands, ChoosingAFileThatIsGoneRemovesIt) {
    std::string a = file("a.mcd", 131072, 0x11), b = file("b.mcd", 131072, 0x22);
    host.paths = {a, b};
    on_menu_command(*fe, CMD_OPEN_CARD);
    on_menu_command(*fe, CMD_OPEN_CARD);
    ASSERT_EQ(unlink(a.c_str()), 0);
    ConsoleCapture console;
    // Choosing the missing file prints a console notice rather than a message box. It loads
    // nothing, and it updates the list, the settings file and the menu rows together.
    on_menu_command(*fe, CMD_RECENT_CARD_FIRST + 1);
    ASSERT_EQ(console.lines.size(), 1u);
    EXPECT_NE(console.lines[0].find(a + " is no longer there"), std::string::npos);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_STREQ(fe->card_path, b.c_str());  // nothing else was loaded
    EXPECT_EQ(entries(fe->settings.recent_cards), std::vector<std::string>{b});
    EXPECT_EQ(entries(saved().recent_cards), std::vector<std::string>{b});
    EXPECT_EQ(menu_find_item(fe->ui.menu, CMD_RECENT_CARD_FIRST + 1), -1);
}

TEST_F(RecentCommands, EmptyListsAreGreyedAndClearEmptiesThem) {
    // An empty list shows one greyed placeholder row, and its Clear List is greyed too.
    const MenuItemState* bios = menu_item_state(fe->ui.menu, CMD_RECENT_BIOS_FIRST);
    ASSERT_NE(bios, nullptr);
    EXPECT_TRUE(bios->greyed);
    EXPECT_TRUE(menu_item_state(fe->ui.menu, CMD_RECENT_BIOS_CLEAR)->greyed);
    // From the keyboard: Recent BIOS opens, its placeholder cannot be chosen.
    key(MenuKey::Char, 'f', true);
    key(MenuKey::Char, 'b');
    ASSERT_EQ(fe->ui.menu.nav.depth, 2);
    EXPECT_STREQ(hot_text(), "(empty)");
    // Enter on the placeholder yields command 0, so nothing runs.
    EXPECT_EQ(key(MenuKey::Enter).command, 0);
    menu_close(fe->ui.menu);

    host.paths = {file("bios.bin", 16384, 0)};
    on_menu_command(*fe, CMD_LOAD_BIOS);
    EXPECT_FALSE(menu_item_state(fe->ui.menu, CMD_RECENT_BIOS_FIRST)->greyed);
    EXPECT_FALSE(menu_item_state(fe->ui.menu, CMD_RECENT_BIOS_CLEAR)->greyed);
    on_menu_command(*fe, CMD_RECENT_BIOS_CLEAR);
    EXPECT_EQ(fe->settings.recent_bios.count, 0);
    EXPECT_EQ(saved().recent_bios.count, 0);
    // Clearing Recent BIOS empties the list only. The BIOS setting written by the load stays.
    EXPECT_STREQ(saved().bios, tmp.file("bios.bin").c_str());  // the BIOS setting stays
    EXPECT_TRUE(menu_item_state(fe->ui.menu, CMD_RECENT_BIOS_FIRST)->greyed);
}

TEST_F(RecentCommands, RowsNameTheFolderOnlyToTellTwoFilesApart) {
    // Two files share the name memcard.mcd, so only their rows show the folder. The unique app.pss
    // and bios.bin rows do not.
    for (const char* p : {"/a/memcard.mcd", "/b/app.pss", "/c/memcard.mcd"})
        ASSERT_TRUE(recent_add(fe->settings.recent_cards, p));
    ASSERT_TRUE(recent_add(fe->settings.recent_bios, "/c/bios.bin"));
    refresh_menu_state(*fe);
    const MenuBar& menu = fe->ui.menu;
    auto text = [&](int command) {
        int i = menu_find_item(menu, command);
        return std::string(i < 0 ? "(none)" : menu.entries[i].text);
    };
    EXPECT_EQ(text(CMD_RECENT_CARD_FIRST), "&1 memcard.mcd  (/c)");
    EXPECT_EQ(text(CMD_RECENT_CARD_FIRST + 1), "&2 app.pss");
    EXPECT_EQ(text(CMD_RECENT_CARD_FIRST + 2), "&3 memcard.mcd  (/a)");
    EXPECT_EQ(text(CMD_RECENT_BIOS_FIRST), "&1 bios.bin");
}

TEST_F(RecentCommands, TheMenuHoldsTenOfEachWithTheirAccessKeys) {
    for (int i = 0; i < 12; i++) {
        ASSERT_TRUE(recent_add(fe->settings.recent_cards, ("/c/card" + std::to_string(i)).c_str()));
        ASSERT_TRUE(recent_add(fe->settings.recent_bios, ("/b/bios" + std::to_string(i)).c_str()));
    }
    refresh_menu_state(*fe);
    const MenuBar& menu = fe->ui.menu;
    // Twelve were added to each list but only RECENT_MAX are kept. Each full list adds RECENT_MAX
    // - 1 rows beyond the one row MENU_MAIN_COUNT already counts.
    ASSERT_EQ(menu.count, MENU_MAIN_COUNT + 2 * (RECENT_MAX - 1));
    for (int i = 0; i < RECENT_MAX; i++) {
        EXPECT_GE(menu_find_item(menu, CMD_RECENT_CARD_FIRST + i), 0);
        EXPECT_GE(menu_find_item(menu, CMD_RECENT_BIOS_FIRST + i), 0);
    }
    // The tenth is "1&0", chosen with 0.
    key(MenuKey::Char, 'f', true);
    key(MenuKey::Char, 't');
    // The tenth row's access key is the 0 in "1&0", so pressing 0 chooses CMD_RECENT_CARD_LAST.
    EXPECT_EQ(key(MenuKey::Char, '0').command, CMD_RECENT_CARD_LAST);
    key(MenuKey::Char, 'f', true);
    key(MenuKey::Char, 'b');
    EXPECT_EQ(key(MenuKey::Char, '1').command, CMD_RECENT_BIOS_FIRST);
    // Every position of the submenu is reached with the arrows.
    key(MenuKey::Char, 'f', true);
    key(MenuKey::Char, 't');
    int rows[MENU_MAX_ENTRIES];
    // popup[1] is Open Recent, open again at depth 2. Its children include the separator.
    int n = menu_children(menu, menu.nav.popup[1], rows, MENU_MAX_ENTRIES);
    EXPECT_EQ(n, RECENT_MAX + 2);  // the entries, a separator, Clear List
    // Opening highlights row 1. Nine presses of Down reach row 10, and the tenth skips the
    // separator to land on Clear List.
    for (int i = 0; i < RECENT_MAX; i++) key(MenuKey::Down);
    EXPECT_STREQ(hot_text(), "&Clear List");
}

}  // namespace
