// The dialog templates as data: captions, sizes, every control's text, id and
// place, the dialog-unit conversion and the text helpers of the drawing.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "resources/dialogs.h"

namespace {

// Both failures give nullptr: a template id with no template, and a control id that
// dialog_template_find reports as a negative index. Callers can therefore check one pointer with
// ASSERT_NE before reading fields.
const DialogControl* find(int template_id, int control_id) {
    const DialogTemplate* t = dialog_template(template_id);
    if (!t) return nullptr;
    int i = dialog_template_find(*t, control_id);
    return i < 0 ? nullptr : &t->controls[i];
}

// A control found by its text (for labels without an id).
const DialogControl* find_text(int template_id, const std::string& text) {
    // Matches by exact text and returns the first control in array order, so a text used twice
    // (such as "OK" or "Choose...") finds only its first control. The `t &&` in the loop condition
    // makes an unknown template end the loop at once and return nullptr.
    const DialogTemplate* t = dialog_template(template_id);
    for (int i = 0; t && i < t->control_count; i++) {
        if (text == t->controls[i].text) return &t->controls[i];
    }
    return nullptr;
}

// A null expected caption means the template's own caption must be a null pointer, not an empty
// string. That is why the loop below branches instead of always using EXPECT_STREQ.
TEST(DialogTemplates, CaptionsAndSizes) {
    const struct {
        int id;
        const char* caption;
        int width, height;
    } cases[] = {
        {DIALOG_HARDWARE_ID, "Edit Hardware ID", 190, 70},
        {DIALOG_ADVANCED_COLORS, "Advanced Colors", 190, 268},
        {DIALOG_REMAP_CONTROLS, "Remap Controls", 606, 206},
        {DIALOG_KEY_CAPTURE, nullptr, 220, 40},
        {DIALOG_ABOUT, "About Brevel", 200, 96},
        {DIALOG_ADDRESS, "IR Link", 240, 74},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const DialogTemplate* t = dialog_template(c.id);
        ASSERT_NE(t, nullptr);
        if (c.caption) {
            EXPECT_STREQ(t->caption, c.caption);
        } else {
            EXPECT_EQ(t->caption, nullptr);
        }
        EXPECT_EQ(t->width, c.width);
        EXPECT_EQ(t->height, c.height);
    }
    // Ids 201 and 204 fall between the template ids that exist (202, 203, 205 to 208), so they
    // must have no template.
    EXPECT_EQ(dialog_template(201), nullptr);
    EXPECT_EQ(dialog_template(204), nullptr);
}

TEST(DialogTemplates, ControlsInsideTheirDialogWithUniqueIds) {
    // Every control must lie inside its dialog's box in dialog units. Ids must be unique except
    // DLG_NO_ID, which any number of labels may share; set::insert returns false in .second on a
    // repeat.
    for (int id : {202, 203, 205, 206, 207, 208}) {
        SCOPED_TRACE(id);
        const DialogTemplate* t = dialog_template(id);
        ASSERT_NE(t, nullptr);
        std::set<int> ids;
        for (int i = 0; i < t->control_count; i++) {
            const DialogControl& c = t->controls[i];
            EXPECT_GE(c.x, 0);
            EXPECT_GE(c.y, 0);
            // For example, control 1042 of template 208 starts at x 7 and is 226 wide, so it ends
            // at 233. That is within the dialog's width of 240.
            EXPECT_LE(c.x + c.width, t->width) << c.text;
            EXPECT_LE(c.y + c.height, t->height) << c.text;
            if (c.id != DLG_NO_ID) {
                EXPECT_TRUE(ids.insert(c.id).second) << c.id;
            }
        }
    }
}

TEST(DialogTemplates, FixedControlsTextsAndPlaces) {
    const struct {
        int dialog;
        int id;
        DialogControlKind kind;
        const char* text;
        int x, y, w, h;
    } cases[] = {
        {202, DLG_HWID_EDIT, DialogControlKind::Edit, "", 7, 20, 100, 14},
        {202, 1, DialogControlKind::DefaultButton, "OK", 30, 46, 50, 14},
        {202, 2, DialogControlKind::Button, "Cancel", 105, 46, 50, 14},
        {208, 1043, DialogControlKind::Text, "Address:", 7, 7, 226, 20},
        {208, 1042, DialogControlKind::Edit, "", 7, 30, 226, 14},
        {208, 1, DialogControlKind::DefaultButton, "OK", 126, 52, 50, 14},
        {208, 2, DialogControlKind::Button, "Cancel", 183, 52, 50, 14},
        {207, 1031, DialogControlKind::Text, "", 7, 7, 186, 10},
        {207, 1030, DialogControlKind::Link, "", 7, 42, 186, 12},
        {207, 1032, DialogControlKind::Link, "Released under the <a>MIT License</a>.", 7, 58, 186,
         12},
        {207, 1, DialogControlKind::DefaultButton, "OK", 75, 76, 50, 14},
        {206, 1009, DialogControlKind::CenteredText, "", 8, 8, 204, 24},
        {205, 1, DialogControlKind::DefaultButton, "Close", 278, 184, 50, 14},
    };
    for (const auto& c : cases) {
        // The trace reads as "dialog/id", for example "208/1042", so a failure names the control.
        SCOPED_TRACE(std::to_string(c.dialog) + "/" + std::to_string(c.id));
        const DialogControl* control = find(c.dialog, c.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->kind, c.kind);
        // An expected "" requires empty text; a null text would fail here.
        EXPECT_STREQ(control->text, c.text);
        EXPECT_EQ(control->x, c.x);
        EXPECT_EQ(control->y, c.y);
        EXPECT_EQ(control->width, c.w);
        EXPECT_EQ(control->height, c.h);
    }
    // Labels without ids.
    const DialogControl* label = find_text(202, "8 hex digits (0-9, A-F):");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->x, 7);
    EXPECT_EQ(label->width, 150);
    const DialogControl* about = find_text(207, "An open-source Sony PocketStation emulator.");
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->y, 20);
    EXPECT_EQ(about->height, 18);
    // The uppercase style bit is expected on control 1001 of template 202 but not on the address
    // edit 1042 of template 208.
    EXPECT_EQ(find(202, 1001)->style & DLGS_UPPERCASE, DLGS_UPPERCASE);
    EXPECT_EQ(find(208, 1042)->style & DLGS_UPPERCASE, 0u);
}

TEST(DialogTemplates, RemapRowsInTwoColumns) {
    const char* labels[DLG_REMAP_ROWS] = {
        "Up:",     "Down:",       "Left:",       "Right:", "Fire/Action:",   "Debug Log:",
        "Reset:",  "Save State:", "Load State:", "Pause:", "Frame Advance:", "Fast Forward:",
        "Rewind:", "Read-Only:"};
    // Rows 0 to 8 fill the left column and rows 9 to 13 the right one, shifted 298 units across.
    // For example, i = 11 ("Fast Forward:") gives row 2 and y = 19 + 36 = 55. Its label is at x
    // 305 and its key text at x 360.
    for (int i = 0; i < DLG_REMAP_ROWS; i++) {
        SCOPED_TRACE(i);
        int row = i < 9 ? i : i - 9;
        int y = 19 + 18 * row;
        int x = i < 9 ? 0 : 298;  // the right column's offset
        const DialogControl* label = find_text(205, labels[i]);
        const DialogControl* key = find(205, DLG_REMAP_KEY_TEXT + i);
        const DialogControl* change = find(205, DLG_REMAP_CHANGE + i);
        const DialogControl* pad = find(205, DLG_REMAP_PAD_TEXT + i);
        const DialogControl* pad_change = find(205, DLG_REMAP_PAD_CHANGE + i);
        ASSERT_TRUE(label && key && change && pad && pad_change);
        EXPECT_EQ(label->x, x + 7);
        EXPECT_EQ(label->width, 52);
        EXPECT_EQ(key->x, x + 62);
        EXPECT_EQ(key->width, 54);
        EXPECT_EQ(change->x, x + 119);
        EXPECT_EQ(pad->x, x + 176);
        EXPECT_EQ(pad->width, 70);
        EXPECT_EQ(pad_change->x, x + 249);
        for (const DialogControl* text : {label, key, pad}) EXPECT_EQ(text->y, y);
        // The two "Change..." buttons of a row start 2 units above the row's texts and share one
        // size, 52 by 14.
        for (const DialogControl* button : {change, pad_change}) {
            EXPECT_EQ(button->y, y - 2);
            EXPECT_EQ(button->width, 52);
            EXPECT_EQ(button->height, 14);
            EXPECT_STREQ(button->text, "Change...");
        }
    }
    // Column headings over the key and pad texts of both columns.
    const DialogTemplate* t = dialog_template(205);
    // Headings are recognised only by y == 5. Each one's column comes from x < 298. An offset of
    // 62 within the column must read "Keyboard" and 176 must read "Gamepad". For example, x 474
    // gives column 298 and offset 176, so it must be "Gamepad".
    int headings = 0;
    for (int i = 0; i < t->control_count; i++) {
        const DialogControl& c = t->controls[i];
        if (c.y != 5) continue;
        headings++;
        int column = c.x < 298 ? 0 : 298;
        EXPECT_STREQ(c.text, c.x - column == 62 ? "Keyboard" : "Gamepad") << c.x;
        EXPECT_TRUE(c.x - column == 62 || c.x - column == 176) << c.x;
    }
    // Two headings in each of the two columns.
    EXPECT_EQ(headings, 4);
    const DialogControl* close = find(205, DIALOG_OK);
    ASSERT_NE(close, nullptr);
    // The midpoints are compared with integer halves. With a width of 606 the middle is 303, and a
    // button at x 278 that is 50 wide has its middle at 278 + 25 = 303.
    EXPECT_EQ(close->x + close->width / 2, t->width / 2);  // centred below the rows
}

TEST(DialogTemplates, AdvancedColorsControls) {
    const struct {
        int id;
        DialogControlKind kind;
        const char* text;
    } cases[] = {
        {1040, DialogControlKind::Button, "Choose Screen Color..."},
        {1037, DialogControlKind::OwnerDrawn, ""},
        {1041, DialogControlKind::CheckBox, "Sprite shadows (LCD ghosting trail)"},
        {1033, DialogControlKind::Button, "Custom Colors >>"},
        {1, DialogControlKind::DefaultButton, "OK"},
        {2, DialogControlKind::Button, "Cancel"},
        {1034, DialogControlKind::GroupBox, "Custom Colors"},
        {1039, DialogControlKind::Text, "Screen (background) color (RRGGBB hex):"},
        {1004, DialogControlKind::Edit, ""},
        {1005, DialogControlKind::Button, "Choose..."},
        {1035, DialogControlKind::Text, "Active pixel color (RRGGBB hex):"},
        {1002, DialogControlKind::Edit, ""},
        {1003, DialogControlKind::Button, "Choose..."},
        {1036, DialogControlKind::Text, "Sprite shadow color (RRGGBB hex):"},
        {1006, DialogControlKind::Edit, ""},
        {1007, DialogControlKind::Button, "Choose..."},
        {1038, DialogControlKind::Button, "Match to Screen Color"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const DialogControl* control = find(203, c.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->kind, c.kind);
        EXPECT_STREQ(control->text, c.text);
    }
    EXPECT_NE(find_text(203,
                        "Pick one color for the screen. The active pixel and sprite shadow colors "
                        "are matched to it automatically."),
              nullptr);
    const DialogControl* preview = find(203, 1037);
    EXPECT_EQ(preview->width, 176);
    EXPECT_EQ(preview->height, 46);
    // The collapsed part ends above the expanded part.
    const DialogControl* expand = find(203, 1033);
    // Every control of the expanded part must start at least 7 units below the bottom edge of the
    // "Custom Colors >>" button.
    for (int id : {1034, 1039, 1004, 1005, 1035, 1002, 1003, 1036, 1006, 1007, 1038}) {
        EXPECT_GE(find(203, id)->y, expand->y + expand->height + 7) << id;
    }
}

TEST(DialogUnits, ConvertToPixels) {
    const struct {
        int units, x, y;
    } cases[] = {{0, 0, 0},    {1, 2, 2},       {2, 3, 3},       {7, 11, 11}, {8, 12, 13},
                 {14, 21, 23}, {190, 285, 309}, {268, 402, 436}, {-2, -3, -3}};
    for (const auto& c : cases) {
        EXPECT_EQ(dialog_units_to_px_x(c.units), c.x) << c.units;
        EXPECT_EQ(dialog_units_to_px_y(c.units), c.y) << c.units;
    }
}

TEST(DialogText, AccessKeyMarkersAreNotShown) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"&OK", "OK"},
                 {"Save && Quit", "Save & Quit"},
                 {"Open &App/Card...", "Open App/Card..."},
                 {"plain", "plain"},
                 {"end&", "end"},
                 {"", ""}};
    // A doubled "&&" becomes one literal "&". A lone "&" is dropped, even at the end of the text.
    // An empty input stays empty.
    for (const auto& c : cases) {
        char out[64];
        dialog_display_text(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    // A 4-byte buffer holds three characters and the terminator, so "&Cancel" becomes "Cancel" and
    // is cut to "Can".
    char small[4];
    dialog_display_text("&Cancel", small, sizeof small);
    EXPECT_STREQ(small, "Can");
}

TEST(DialogText, LinkSplitsAroundItsAnchor) {
    // The parts are pointer and length pairs into the input rather than terminated strings, so
    // each is turned into a std::string with its length.
    LinkTextParts p = dialog_split_link_text("Released under the <a>MIT License</a>.");
    EXPECT_EQ(std::string(p.before, p.before_len), "Released under the ");
    EXPECT_EQ(std::string(p.link, p.link_len), "MIT License");
    EXPECT_EQ(std::string(p.after, p.after_len), ".");

    // An opening tag with attributes still counts as markup. An empty part has length 0.
    p = dialog_split_link_text("<a href=\"x\">file:///a/README.md</a>");
    EXPECT_EQ(p.before_len, 0u);
    EXPECT_EQ(std::string(p.link, p.link_len), "file:///a/README.md");
    EXPECT_EQ(p.after_len, 0u);

    // Without complete markup the whole text is the link.
    for (const char* text : {"no markup", "<a>unclosed", "<a unclosed"}) {
        p = dialog_split_link_text(text);
        EXPECT_EQ(p.before_len, 0u);
        EXPECT_EQ(std::string(p.link, p.link_len), text);
        EXPECT_EQ(p.after_len, 0u);
    }
}

}  // namespace
