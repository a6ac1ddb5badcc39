// The menu bar template and the menu operations the front end relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "resources/menu.h"

namespace {

// Each test builds its own MenuBar from the MENU_MAIN template; SetUp fails the test if the
// template is refused.
class MainMenu : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(menu_bar_init(menu, MENU_MAIN, MENU_MAIN_COUNT)); }
    // A negative index, as returned for a command in no submenu, maps to "(none)" so the
    // comparison fails with a readable value instead of reading MENU_MAIN[-1].
    std::string popup_text(int index) {
        if (index < 0) return "(none)";
        return MENU_MAIN[index].text;
    }
    MenuBar menu;
};

TEST_F(MainMenu, EveryCommandOnceWithItsText) {
    const struct {
        int command;
        const char* text;
        const char* submenu;
    } items[] = {
        {1101, "&Load BIOS...", "&File"},
        {1102, "Open &App/Card...", "&File"},
        {1116, "&Reset", "&File"},
        {1143, "&Quick Slot", "&Save State"},
        {1145, "Slot &2", "&Save State"},
        {1146, "&Quick Slot", "&Load State"},
        {1148, "Slot &2", "&Load State"},
        {1160, "&Record Movie...", "&Movie"},
        {1163, "Read-&Only", "&Movie"},
        {1103, "E&xit", "&File"},
        {1151, "&Pause", "&Device"},
        {1152, "&Frame Advance", "&Device"},
        {1156, "&Normal (100%)", "&Speed"},
        {1159, "&Unlimited", "&Speed"},
        {1153, "&Rewind", "&Device"},
        {1119, "&Host Local Session", "&IR Link"},
        {1150, "Connect Over Net&work...", "&IR Link"},
        {1121, "&Disconnect", "&IR Link"},
        {1104, "Edit &Hardware ID...", "&Options"},
        {1115, "&Remap Controls...", "&Options"},
        {1128, "&Mute", "&Volume"},
        {1133, "50%", "&Volume"},
        {1138, "&Full", "&Volume"},
        {1139, "F&ull Range (raw DAC output)", "&Speaker"},
        {1142, "&Tinny", "&Speaker"},
        {1110, "&Classic (LCD-style)", "&Colors"},
        {1108, "&Light (black on white)", "&Colors"},
        {1109, "&Dark (white on black)", "&Colors"},
        {1111, "&Advanced Colors...", "&Colors"},
        {1106, "&Native Size (1x)", "&Window Size"},
        {1107, "&Double Size (2x)", "&Window Size"},
        {1126, "&Default (set in system menu)", "Date/&Time Override"},
        {1127, "&OS Date/Time", "Date/&Time Override"},
        {1105, "&About Brevel...", "&Help"},
        // Beyond the original menu: screenshots, larger sizes, fullscreen,
        // the debugger window.
        {1211, "Save Scree&nshot", "&File"},
        {1203, "&3x", "&Window Size"},
        {1208, "&8x", "&Window Size"},
        {1210, "&Fullscreen", "&Options"},
        {1170, "&Debugger...", "&Device"},
        // The recent files: placeholders the program replaces by the lists.
        {1310, "(empty)", "Recent &BIOS"},
        {1321, "&Clear List", "Recent &BIOS"},
        {1300, "(empty)", "Open Recen&t"},
        {1320, "&Clear List", "Open Recen&t"},
    };
    // For each command the entry must exist, its template text must match, and the innermost
    // enclosing popup must be the named one; for Volume items that is "&Volume", not the outer
    // "&Sound".
    for (auto& it : items) {
        int i = menu_find_item(menu, it.command);
        ASSERT_GE(i, 0) << it.command;
        EXPECT_STREQ(MENU_MAIN[i].text, it.text);
        EXPECT_EQ(popup_text(menu_find_submenu_with(menu, it.command)), it.submenu) << it.command;
    }
    std::set<int> seen;
    int items_total = 0;
    // Only Item entries carry commands; popups, separators and End markers are skipped so each
    // command number is counted once and any repeat is reported.
    for (int i = 0; i < MENU_MAIN_COUNT; i++) {
        if (MENU_MAIN[i].kind != MenuKind::Item) continue;
        items_total++;
        EXPECT_TRUE(seen.insert(MENU_MAIN[i].command).second)
            << "duplicate " << MENU_MAIN[i].command;
    }
    // 54 + 8 + 4 + 1 = 67, the same as the numbered lines in the outline checked by
    // OutlineInOrder.
    EXPECT_EQ(items_total, 54 + 8 + 4 + 1);
    // A command that no item has lies in no submenu, so the result is -1.
    EXPECT_EQ(menu_find_submenu_with(menu, 9999), -1);
}

TEST_F(MainMenu, RadioMarkStaysInsideItsGroup) {
    // menu_check_radio takes the submenu, the first and last command of the group and the command
    // to mark; moving the mark from 1157 to 1156 clears 1157, and a marked item also gets the
    // radio flag.
    int speed = menu_find_submenu_with(menu, 1154);
    ASSERT_TRUE(menu_check_radio(menu, speed, 1154, 1159, 1157));
    EXPECT_TRUE(menu_item_state(menu, 1157)->checked);
    EXPECT_TRUE(menu_item_state(menu, 1157)->radio);
    ASSERT_TRUE(menu_check_radio(menu, speed, 1154, 1159, 1156));
    EXPECT_FALSE(menu_item_state(menu, 1157)->checked);
    EXPECT_TRUE(menu_item_state(menu, 1156)->radio);

    // Colors: the group 1108..1110 must not touch Advanced Colors (1111).
    int colors = menu_find_submenu_with(menu, 1110);
    // 1111 is checked first so the radio call below can show it leaves commands outside 1108..1110
    // alone, though 1111 sits in the same submenu. The group is a range of numbers, not of
    // positions: Classic, 1110, is shown first.
    menu_check_item(menu, 1111, true);
    ASSERT_TRUE(menu_check_radio(menu, colors, 1108, 1110, 1108));
    EXPECT_TRUE(menu_item_state(menu, 1108)->radio);
    EXPECT_TRUE(menu_item_state(menu, 1111)->checked);
    // A command outside the submenu marks nothing there.
    EXPECT_FALSE(menu_check_radio(menu, colors, 1108, 1110, 1151));
    // After the refused call 1108 is no longer checked, so the mark set two calls earlier is gone
    // as well.
    EXPECT_FALSE(menu_item_state(menu, 1108)->checked);
    // A submenu index of -1, the not-found result of menu_find_submenu_with, is refused.
    EXPECT_FALSE(menu_check_radio(menu, -1, 1108, 1110, 1108));
}

TEST_F(MainMenu, ChecksAndGreyedItems) {
    // menu_check_item sets the check without the radio flag, unlike menu_check_radio.
    EXPECT_TRUE(menu_check_item(menu, 1151, true));
    EXPECT_TRUE(menu_item_state(menu, 1151)->checked);
    EXPECT_FALSE(menu_item_state(menu, 1151)->radio);
    // Both enable calls return true for a known command; the greyed flag follows the last call.
    EXPECT_TRUE(menu_enable_item(menu, 1104, false));
    EXPECT_TRUE(menu_item_state(menu, 1104)->greyed);
    EXPECT_TRUE(menu_enable_item(menu, 1104, true));
    EXPECT_FALSE(menu_item_state(menu, 1104)->greyed);
    // An unknown command changes nothing: the call returns false and there is no state to read.
    EXPECT_FALSE(menu_check_item(menu, 4242, true));
    EXPECT_EQ(menu_item_state(menu, 4242), nullptr);
}

TEST(Menu, WithoutAMenuEveryOperationDoesNothing) {
    // A value-initialized MenuBar has no template; each operation reports failure instead of
    // touching entries.
    MenuBar none{};
    EXPECT_EQ(menu_find_submenu_with(none, 1151), -1);
    EXPECT_FALSE(menu_check_item(none, 1151, true));
    EXPECT_FALSE(menu_enable_item(none, 1151, true));
}

TEST(Menu, MalformedTemplatesAreRefused) {
    // The first template opens a popup it never closes, the second closes one it never opened;
    // both fail because popups and End markers must pair up.
    const MenuEntry unclosed[] = {{MenuKind::Popup, "&File", 0}, {MenuKind::Item, "x", 1}};
    const MenuEntry extra_end[] = {{MenuKind::Item, "x", 1}, {MenuKind::End, nullptr, 0}};
    MenuBar m;
    EXPECT_FALSE(menu_bar_init(m, unclosed, 2));
    EXPECT_FALSE(menu_bar_init(m, extra_end, 2));
    // A refused template leaves the bar without entries.
    EXPECT_EQ(m.entries, nullptr);
}

TEST(Menu, DisplayTextDropsAccessKeyMarkers) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"F&ull Range (raw DAC output)", "Full Range (raw DAC output)"},
        {"E&xit", "Exit"},
        {"50%", "50%"},
        {"Salt && Pepper", "Salt & Pepper"},
        {"trailing&", "trailing"},
        {"", ""},
    };
    // "&&" stands for one literal ampersand, a lone "&" at the end is dropped, and text with no
    // marker passes unchanged.
    for (auto& c : cases) {
        char out[64];
        menu_display_text(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.out);
    }
    char small[5];
    // With five bytes, four characters and the terminator fit: "&Load BIOS..." loses its marker
    // and is cut to "Load".
    menu_display_text("&Load BIOS...", small, sizeof small);
    EXPECT_STREQ(small, "Load");
}

// The whole bar in order, one line per position (separators left out):
// submenus indented under their title, items with their command numbers.
TEST(Menu, OutlineInOrder) {
    std::string outline;
    int depth = 0;
    // A popup line is written at the current depth and then opens a level; an End closes one
    // without output, so depth back at zero shows every popup was closed.
    for (int i = 0; i < MENU_MAIN_COUNT; i++) {
        const MenuEntry& e = MENU_MAIN[i];
        if (e.kind == MenuKind::End) {
            depth--;
            continue;
        }
        if (e.kind == MenuKind::Separator) continue;
        outline += std::string(2 * depth, ' ') + e.text;
        if (e.kind == MenuKind::Item) outline += " " + std::to_string(e.command);
        outline += "\n";
        if (e.kind == MenuKind::Popup) depth++;
    }
    // Command numbers do not follow display order: Classic 1110 comes before 1108 and 1109, and
    // Window Size jumps from 1107 to 1203.
    EXPECT_EQ(outline,
              "&File\n"
              "  &Load BIOS... 1101\n"
              "  Recent &BIOS\n"
              "    (empty) 1310\n    &Clear List 1321\n"
              "  Open &App/Card... 1102\n"
              "  Open Recen&t\n"
              "    (empty) 1300\n    &Clear List 1320\n"
              "  &Reset 1116\n"
              "  &Save State\n"
              "    &Quick Slot 1143\n    Slot &1 1144\n    Slot &2 1145\n"
              "  &Load State\n"
              "    &Quick Slot 1146\n    Slot &1 1147\n    Slot &2 1148\n"
              "  Save Scree&nshot 1211\n"
              "  &Movie\n"
              "    &Record Movie... 1160\n    &Play Movie... 1161\n    &Stop Movie 1162\n"
              "    Read-&Only 1163\n"
              "  E&xit 1103\n"
              "&Device\n"
              "  &Pause 1151\n"
              "  &Frame Advance 1152\n"
              "  &Speed\n"
              "    25% 1154\n    50% 1155\n    &Normal (100%) 1156\n    200% 1157\n"
              "    400% 1158\n    &Unlimited 1159\n"
              "  &Rewind 1153\n"
              "  &IR Link\n"
              "    &Host Local Session 1119\n    &Connect Local Session 1120\n"
              "    Host Over &Network... 1149\n    Connect Over Net&work... 1150\n"
              "    &Disconnect 1121\n"
              "  &Debugger... 1170\n"
              "&Options\n"
              "  Edit &Hardware ID... 1104\n"
              "  &Remap Controls... 1115\n"
              "  &Sound\n"
              "    &Volume\n"
              "      &Mute 1128\n      10% 1129\n      20% 1130\n      30% 1131\n"
              "      40% 1132\n      50% 1133\n      60% 1134\n      70% 1135\n"
              "      80% 1136\n      90% 1137\n      &Full 1138\n"
              "    &Speaker\n"
              "      F&ull Range (raw DAC output) 1139\n      &Light 1140\n"
              "      &PocketStation Speaker 1141\n      &Tinny 1142\n"
              "  &Colors\n"
              "    &Classic (LCD-style) 1110\n    &Light (black on white) 1108\n"
              "    &Dark (white on black) 1109\n    &Advanced Colors... 1111\n"
              "  &Window Size\n"
              "    &Native Size (1x) 1106\n    &Double Size (2x) 1107\n"
              "    &3x 1203\n    &4x 1204\n    &5x 1205\n    &6x 1206\n    &7x 1207\n    &8x 1208\n"
              "  &Fullscreen 1210\n"
              "  Date/&Time Override\n"
              "    &Default (set in system menu) 1126\n    &OS Date/Time 1127\n"
              "&Help\n"
              "  &About Brevel... 1105\n");
    EXPECT_EQ(depth, 0);
}

}  // namespace
