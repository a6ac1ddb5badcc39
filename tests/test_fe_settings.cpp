// settings.cfg: defaults, line parsing, the exact file written, and the
// atomic replacement of the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "file_faults.h"
#include "frontend/settings.h"
#include "temp_dir.h"

namespace {

// Exercises settings_load and settings_save against real files in a temporary folder: defaults
// when the file is missing or empty, how each key=value line is read, clamped and truncated, the
// exact bytes written and their order, and replacement of the file through a temporary that never
// outlives the call. The SettingsFile fixture gives each test its own folder and path, and its
// load helper writes the given text and expects the file to count as opened. The key table test
// checks that SETTINGS_KEYS and settings_key agree with the Settings members.
class SettingsFile : public ::testing::Test {
protected:
    // Stops the test when the temporary folder could not be made, since every path below is built
    // from it.
    void SetUp() override {
        ASSERT_FALSE(tmp.path.empty());
        dir = tmp.path;
        path = dir + "/settings.cfg";
    }
    // Binary streams keep line endings exactly as given, which the carriage-return test relies on.
    void write(const std::string& text) {
        std::ofstream f(path, std::ios::binary);
        f << text;
    }
    std::string read() {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Every use expects the file to open; any missing values then come from settings_load's
    // defaults.
    Settings load(const std::string& text) {
        write(text);
        Settings s;
        EXPECT_TRUE(settings_load(s, path.c_str()));
        return s;
    }
    TempDir tmp{"brevel_settings"};
    std::string dir, path;
};

// The complete file settings_save writes for defaults. It has one key=value per line, LF endings
// only, in table order, with empty values written as a bare key=.
const char* const DEFAULT_FILE =
    "bios=\n"
    "hardware_id=410000D3\n"
    "pixel_color=111A15\n"
    "bg_color=BCC7B9\n"
    "shadow_color=909A8E\n"
    "key_up=Up\n"
    "key_down=Down\n"
    "key_left=Left\n"
    "key_right=Right\n"
    "key_fire=Z\n"
    "key_debug_log=F12\n"
    "key_reset=F8\n"
    "key_quick_save=F5\n"
    "key_quick_load=F9\n"
    "key_pause=P\n"
    "key_frame_advance=F\n"
    "key_fast_forward=Tab\n"
    "key_rewind=Backspace\n"
    "key_movie_read_only=Q\n"
    "rewind=1\n"
    "datetime_override=default\n"
    "master_volume=100\n"
    "speaker=pocketstation\n"
    "show_console=0\n"
    "ir_link_diagnostics=0\n"
    "ir_link_peer_address=\n"
    "ir_link_listen_port=27411\n"
    "show_shadows=0\n";

// Checks every field against its default. speaker 2 is the value that the canonical-form test
// writes as the word at index 2 of its names list.
void expect_defaults(const Settings& s) {
    EXPECT_STREQ(s.bios, "");
    EXPECT_STREQ(s.hardware_id, "410000D3");
    EXPECT_STREQ(s.pixel_color, "111A15");
    EXPECT_STREQ(s.bg_color, "BCC7B9");
    EXPECT_STREQ(s.shadow_color, "909A8E");
    EXPECT_EQ(s.show_console, 0);
    EXPECT_EQ(s.show_shadows, 0);
    EXPECT_EQ(s.ir_link_diagnostics, 0);
    EXPECT_STREQ(s.ir_link_peer_address, "");
    EXPECT_STREQ(s.ir_link_listen_port, "27411");
    for (int i = 0; i < SETTINGS_KEY_COUNT; i++)
        EXPECT_STREQ(settings_key(s, i), SETTINGS_KEYS[i].default_name) << SETTINGS_KEYS[i].name;
    EXPECT_EQ(s.datetime_override, 0);
    EXPECT_EQ(s.master_volume, 100);
    EXPECT_EQ(s.speaker, 2);
    EXPECT_EQ(s.rewind, 1);
}

TEST_F(SettingsFile, MissingFileGivesDefaultsAndReportsIt) {
    Settings s;
    memset(&s, 0x5A, sizeof s);  // loading must not depend on what was there
    // A missing file returns false yet still fills every field with its default.
    EXPECT_FALSE(settings_load(s, path.c_str()));
    expect_defaults(s);
}

TEST_F(SettingsFile, EmptyFileGivesDefaultsButCountsAsOpened) {
    // An empty file opens, so load returns true, but no line changes any default.
    Settings s = load("");
    expect_defaults(s);
}

TEST_F(SettingsFile, DefaultsAreWrittenLineByLineInTableOrder) {
    Settings s;
    settings_load(s, path.c_str());
    // Saving goes through a temporary file beside the target, and none may remain after a
    // successful save.
    ASSERT_TRUE(settings_save(s, path.c_str()));
    EXPECT_EQ(read(), DEFAULT_FILE);
    EXPECT_FALSE(filefaults::temp_file_left(path)) << "temporary file left behind";
}

TEST_F(SettingsFile, SavedFileLoadsBackUnchanged) {
    Settings s;
    settings_load(s, path.c_str());
    strcpy(s.bios, "/home/u/bios dump.bin");
    strcpy(s.hardware_id, "12345678");
    strcpy(s.pixel_color, "000000");
    strcpy(s.key_fire, "(unbound)");
    strcpy(s.key_up, "Keypad 8");
    strcpy(s.ir_link_peer_address, "[::1]:27411");
    strcpy(s.ir_link_listen_port, "9000");
    s.show_console = 1;
    s.show_shadows = 1;
    s.ir_link_diagnostics = 1;
    s.datetime_override = 1;
    s.master_volume = 30;
    s.speaker = 3;
    s.rewind = 0;
    ASSERT_TRUE(settings_save(s, path.c_str()));
    Settings back;
    ASSERT_TRUE(settings_load(back, path.c_str()));
    // Compares the whole struct byte for byte, including bytes past each string's terminator, so
    // loading must fill those bytes the same way both times.
    EXPECT_EQ(memcmp(&s, &back, sizeof s), 0);
}

struct ValueCase {
    const char* line;
    // Pointer to the int32_t member the line sets, so one table covers every numeric field.
    int32_t Settings::*member;
    int32_t expected;
};

TEST_F(SettingsFile, NumbersAndWordsAreReadAsTheFileFormatSays) {
    // The volume is read as a leading integer (a leading blank and a sign are allowed, and
    // trailing junk is ignored) and clamped to 0..100; non-numbers give 0. Speaker and datetime
    // words must match exactly, including case and any trailing blank, or the default stays. Flags
    // turn any nonzero number into 1. A key only counts when it starts the line, has the exact
    // case and is followed directly by '='.
    const ValueCase cases[] = {
        {"master_volume=250", &Settings::master_volume, 100},
        {"master_volume=-5", &Settings::master_volume, 0},
        {"master_volume=abc", &Settings::master_volume, 0},
        {"master_volume= 42", &Settings::master_volume, 42},
        {"master_volume=+7x", &Settings::master_volume, 7},
        {"master_volume=99999999999999999999", &Settings::master_volume, 100},
        {"master_volume=-99999999999999999999", &Settings::master_volume, 0},
        {"master_volume=", &Settings::master_volume, 0},
        {"speaker=off", &Settings::speaker, 0},
        {"speaker=light", &Settings::speaker, 1},
        {"speaker=pocketstation", &Settings::speaker, 2},
        {"speaker=tinny", &Settings::speaker, 3},
        {"speaker=loud", &Settings::speaker, 2},
        {"speaker=Tinny", &Settings::speaker, 2},
        {"speaker=tinny ", &Settings::speaker, 2},
        {"datetime_override=os", &Settings::datetime_override, 1},
        {"datetime_override=OS", &Settings::datetime_override, 0},
        {"datetime_override=1", &Settings::datetime_override, 0},
        {"rewind=0", &Settings::rewind, 0},
        {"rewind=abc", &Settings::rewind, 0},
        {"rewind=-3", &Settings::rewind, 1},
        {"show_shadows=5", &Settings::show_shadows, 1},
        {"show_console=1", &Settings::show_console, 1},
        {"ir_link_diagnostics=2", &Settings::ir_link_diagnostics, 1},
        {" master_volume=5", &Settings::master_volume, 100},  // a blank before the key
        {"Master_volume=5", &Settings::master_volume, 100},   // keys are case-sensitive
        {"master_volume 5", &Settings::master_volume, 100},
        {"master_volume_x=5", &Settings::master_volume, 100},
    };
    for (const ValueCase& c : cases) {
        // Each line is loaded alone, so a line that is not applied leaves the default, 100 for the
        // volume.
        Settings s = load(std::string(c.line) + "\n");
        EXPECT_EQ(s.*c.member, c.expected) << c.line;
    }
}

TEST_F(SettingsFile, LastOccurrenceOfAKeyWins) {
    // Lines apply in file order, so a later line overwrites an earlier one for that key without
    // touching other keys.
    Settings s = load("rewind=0\nmaster_volume=10\nrewind=1\n");
    EXPECT_EQ(s.rewind, 1);
    EXPECT_EQ(s.master_volume, 10);
}

TEST_F(SettingsFile, UnboundAndEmptyKeys) {
    // (unbound) is stored as written; only an empty value brings back the key's default.
    Settings s = load("key_fire=(unbound)\nkey_up=\nkey_down=Keypad 2\n");
    EXPECT_STREQ(s.key_fire, "(unbound)");
    EXPECT_STREQ(s.key_up, "Up");  // empty: the default key comes back
    EXPECT_STREQ(s.key_down, "Keypad 2");
}

TEST_F(SettingsFile, EmptyTextSettingsFallBackToTheirDefaults) {
    // An empty value for a text field restores its default rather than storing an empty string.
    Settings s = load("hardware_id=\npixel_color=\nbg_color=\nshadow_color=\nbios=\n");
    expect_defaults(s);
}

TEST_F(SettingsFile, CarriageReturnLineFeedReadsLikeLineFeed) {
    const std::string lf = "bios=/b.bin\nspeaker=tinny\nhardware_id=ABCDEF01\nrewind=0\n";
    std::string crlf;
    // Rebuilds the text with every LF turned into CR LF.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Settings a = load(lf);
    Settings b = load(crlf);
    // Both forms must give byte-identical settings, so no carriage return ever ends up inside a
    // value.
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
    EXPECT_STREQ(b.bios, "/b.bin");
    EXPECT_EQ(b.speaker, 3);
    // No final line break, and several carriage returns, are fine too.
    Settings c = load("speaker=light\r\r\n\nbios=/x");
    EXPECT_EQ(c.speaker, 1);
    // The last line is applied even without a trailing line break, and the stray CRs and the blank
    // line are skipped.
    EXPECT_STREQ(c.bios, "/x");
}

TEST_F(SettingsFile, LongValuesAreCutToTheirMember) {
    // Each value keeps as many characters as its member holds before the terminator: 8 for the
    // hardware id, 6 for a colour, 15 for the port, 31 for a key and 1023 for the path.
    Settings s = load("hardware_id=0123456789\npixel_color=ABCDEF12\nir_link_listen_port=" +
                      std::string(40, '9') + "\nkey_up=" + std::string(50, 'k') +
                      "\nbios=" + std::string(1100, 'b') + "\n");
    EXPECT_STREQ(s.hardware_id, "01234567");
    EXPECT_STREQ(s.pixel_color, "ABCDEF");
    EXPECT_EQ(std::string(s.ir_link_listen_port), std::string(15, '9'));
    EXPECT_EQ(std::string(s.key_up), std::string(31, 'k'));
    EXPECT_EQ(std::string(s.bios), std::string(1023, 'b'));
}

TEST_F(SettingsFile, OverlongLineArrivesInPiecesOfTheLineBuffer) {
    // 1199 characters fill the line buffer; the rest of the physical line is
    // read as a line of its own.
    std::string first = "bios=" + std::string(1199 - 5, 'a');
    // 5 key characters plus 1194 value characters make 1199, so the buffer fills just as rewind=0
    // begins, and that text is read as its own line. The long value is then cut to 1023
    // characters.
    Settings s = load(first + "rewind=0\nmaster_volume=7\n");
    EXPECT_EQ(s.rewind, 0);
    EXPECT_EQ(s.master_volume, 7);
    EXPECT_EQ(std::string(s.bios), std::string(1023, 'a'));
}

TEST_F(SettingsFile, OutOfRangeValuesAreWrittenInTheirCanonicalForm) {
    Settings s;
    settings_load(s, path.c_str());
    // Enumerations write their word only for a known value. Speaker 7 or -1 writes the default
    // word, datetime_override 5 writes default, and flags write 1 for any nonzero value.
    s.speaker = 7;
    s.datetime_override = 5;
    s.rewind = 3;
    s.show_shadows = -1;
    s.master_volume = 250;  // written as stored; loading clamps it
    ASSERT_TRUE(settings_save(s, path.c_str()));
    std::string text = read();
    // The surrounding line breaks make each search match a whole line only.
    EXPECT_NE(text.find("\nmaster_volume=250\n"), std::string::npos);
    EXPECT_NE(text.find("\nspeaker=pocketstation\n"), std::string::npos);
    EXPECT_NE(text.find("\ndatetime_override=default\n"), std::string::npos);
    EXPECT_NE(text.find("\nrewind=1\n"), std::string::npos);
    EXPECT_NE(text.find("\nshow_shadows=1\n"), std::string::npos);
    s.speaker = -1;
    ASSERT_TRUE(settings_save(s, path.c_str()));
    EXPECT_NE(read().find("\nspeaker=pocketstation\n"), std::string::npos);
    const char* const names[] = {"off", "light", "pocketstation", "tinny"};
    // Each of the four known speaker values is written as its own word.
    for (int i = 0; i < 4; i++) {
        s.speaker = i;
        ASSERT_TRUE(settings_save(s, path.c_str()));
        EXPECT_NE(read().find(std::string("\nspeaker=") + names[i] + "\n"), std::string::npos);
    }
}

TEST_F(SettingsFile, ALineBreakInsideAValueCannotPlantAnotherKey) {
    Settings s;
    settings_load(s, path.c_str());
    // The value holds an LF and a CR. Reading back keeps only the text before the first break, and
    // the key=value text after it changes nothing.
    strcpy(s.bios, "/tmp/evil\nhardware_id=DEADBEEF\rspeaker=off");
    ASSERT_TRUE(settings_save(s, path.c_str()));
    Settings back;
    ASSERT_TRUE(settings_load(back, path.c_str()));
    EXPECT_STREQ(back.bios, "/tmp/evil");
    EXPECT_STREQ(back.hardware_id, "410000D3");
    EXPECT_EQ(back.speaker, 2);
}

TEST_F(SettingsFile, SaveReplacesTheWholeFile) {
    // A single 10000-character line, far longer than the new content; a save that only overwrote
    // the start of the file would leave its tail.
    write(std::string(10000, 'x') + "\n");
    Settings s;
    settings_load(s, path.c_str());
    ASSERT_TRUE(settings_save(s, path.c_str()));
    EXPECT_EQ(read(), DEFAULT_FILE);
}

TEST_F(SettingsFile, UnwritableLocationIsReportedAndLeavesTheOldFile) {
    Settings s;
    settings_load(s, path.c_str());
    std::string missing_dir = dir + "/no/such/dir/settings.cfg";
    // Besides returning false, settings_save reports the failure on stderr with the exact path it
    // tried.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(settings_save(s, missing_dir.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tolvik: failed to persist settings to " + missing_dir + "\n");

    // When the temporary file cannot be created, the old file stays whole.
    write("master_volume=12\n");
    s.master_volume = 90;
    testing::internal::CaptureStderr();
    {
        filefaults::NoFreeDescriptors none;  // the temporary file cannot be created
        ASSERT_TRUE(none.active());
        EXPECT_FALSE(settings_save(s, path.c_str()));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tolvik: failed to persist settings to " + path + "\n");
    // The old content is intact and no temporary is left behind.
    EXPECT_EQ(read(), "master_volume=12\n");
    EXPECT_FALSE(filefaults::temp_file_left(path));
}

// The order in SETTINGS_KEYS must match this list, and settings_key must map each index to its own
// member buffer.
TEST(SettingsKeys, TableMatchesTheBindings) {
    const char* names[] = {"key_up",     "key_down",           "key_left",
                           "key_right",  "key_fire",           "key_debug_log",
                           "key_reset",  "key_quick_save",     "key_quick_load",
                           "key_pause",  "key_frame_advance",  "key_fast_forward",
                           "key_rewind", "key_movie_read_only"};
    Settings s{};
    for (int i = 0; i < SETTINGS_KEY_COUNT; i++) {
        EXPECT_STREQ(SETTINGS_KEYS[i].name, names[i]);
        // Each index reaches its own member.
        settings_key(s, i)[0] = static_cast<char>('a' + i);
    }
    // Indexes 0, 4 and 13 land in key_up, key_fire and key_movie_read_only.
    EXPECT_EQ(s.key_up[0], 'a');
    EXPECT_EQ(s.key_fire[0], 'a' + 4);
    EXPECT_EQ(s.key_movie_read_only[0], 'a' + 13);
}

}  // namespace
