/*
 * Holds each dialog template as a constant table of controls and looks the templates up by number
 * for the front end. A template names its control table and count; dialog_template_find then
 * locates one control by id inside it, the two unit conversions turn a control's rectangle into
 * pixels, and the two text helpers turn a control's raw text into what is drawn: access-key
 * markers removed, or a link's text split into the parts before, inside and after its anchor.
 * Nothing here holds state, and every table is read-only.
 */
#include "resources/dialogs.h"

#include <cstring>

// Both expand to a braced initialiser in DialogControl's field order; CTL leaves the style bits at
// 0, while CTLS takes them as its last argument.
#define CTL(kind, id, text, x, y, w, h) \
    { DialogControlKind::kind, id, text, x, y, w, h, 0 }
#define CTLS(kind, id, text, x, y, w, h, style) \
    { DialogControlKind::kind, id, text, x, y, w, h, style }

namespace {

// ------------------------------------------------------------ 202
const DialogControl HARDWARE_ID_CONTROLS[] = {
    CTL(Text, DLG_NO_ID, "8 hex digits (0-9, A-F):", 7, 7, 150, 10),
    CTLS(Edit, DLG_HWID_EDIT, "", 7, 20, 100, 14, DLGS_UPPERCASE | DLGS_AUTOSCROLL),
    CTL(DefaultButton, DIALOG_OK, "OK", 30, 46, 50, 14),
    CTL(Button, DIALOG_CANCEL, "Cancel", 105, 46, 50, 14),
};

// ------------------------------------------------------------ 203
// Everything from the group box down is the expanded part; the collapsed
// dialog ends 7 units below the "Custom Colors" button.
const DialogControl ADVANCED_COLORS_CONTROLS[] = {
    CTL(Text, DLG_NO_ID,
        "Pick one color for the screen. The active pixel and sprite shadow colors are matched "
        "to it automatically.",
        7, 7, 176, 26),
    CTL(Button, DLG_COLORS_CHOOSE_SCREEN, "Choose Screen Color...", 7, 36, 176, 14),
    CTL(OwnerDrawn, DLG_COLORS_PREVIEW, "", 7, 55, 176, 46),
    CTL(CheckBox, DLG_COLORS_SHADOWS_CHECK, "Sprite shadows (LCD ghosting trail)", 7, 106, 176, 10),
    CTL(Button, DLG_COLORS_EXPAND, "Custom Colors >>", 7, 122, 76, 14),
    CTL(DefaultButton, DIALOG_OK, "OK", 87, 122, 46, 14),
    CTL(Button, DIALOG_CANCEL, "Cancel", 137, 122, 46, 14),
    CTL(GroupBox, DLG_COLORS_GROUP, "Custom Colors", 7, 145, 176, 116),
    CTL(Text, DLG_COLORS_SCREEN_LABEL, "Screen (background) color (RRGGBB hex):", 14, 157, 162, 10),
    CTLS(Edit, DLG_COLORS_SCREEN_EDIT, "", 14, 168, 60, 14, DLGS_UPPERCASE | DLGS_AUTOSCROLL),
    CTL(Button, DLG_COLORS_SCREEN_CHOOSE, "Choose...", 80, 168, 50, 14),
    CTL(Text, DLG_COLORS_PIXEL_LABEL, "Active pixel color (RRGGBB hex):", 14, 186, 162, 10),
    CTLS(Edit, DLG_COLORS_PIXEL_EDIT, "", 14, 197, 60, 14, DLGS_UPPERCASE | DLGS_AUTOSCROLL),
    CTL(Button, DLG_COLORS_PIXEL_CHOOSE, "Choose...", 80, 197, 50, 14),
    CTL(Text, DLG_COLORS_SHADOW_LABEL, "Sprite shadow color (RRGGBB hex):", 14, 215, 162, 10),
    CTLS(Edit, DLG_COLORS_SHADOW_EDIT, "", 14, 226, 60, 14, DLGS_UPPERCASE | DLGS_AUTOSCROLL),
    CTL(Button, DLG_COLORS_SHADOW_CHOOSE, "Choose...", 80, 226, 50, 14),
    CTL(Button, DLG_COLORS_MATCH, "Match to Screen Color", 14, 243, 90, 14),
};

}  // namespace

// ------------------------------------------------------------ 205
// Rows i = 0..8 in the left column, 9..13 in the right, 18 units apart below
// a line of column headings; each row holds the action, its key with a
// "Change..." button, and its gamepad inputs with another. The buttons sit 2
// units above their row's texts.
#define REMAP_X(i, x) ((i) < 9 ? (x) : (x) + 298)
// Rows 0 and 9 share a height because of the modulo: row 10 is at 19 + 18 = 37, the same as row 1,
// and REMAP_X moves it 298 units right, so its key text lands at 360, under the right-hand
// "Keyboard" heading.
#define REMAP_Y(i) (19 + 18 * ((i) % 9))
// Expands to five comma-separated controls, so one use stands as five elements of the array below.
// The row number is added to each id base, so row 4's key "Change..." button is DLG_REMAP_CHANGE +
// 4 = 1224. Buttons are 14 units high against 10 for the texts, so starting them 2 units higher
// centres them on the text.
#define REMAP_ROW(i, label)                                                                        \
    CTL(Text, DLG_NO_ID, label, REMAP_X(i, 7), REMAP_Y(i), 52, 10),                                \
        CTL(Text, DLG_REMAP_KEY_TEXT + (i), "", REMAP_X(i, 62), REMAP_Y(i), 54, 10),               \
        CTL(Button, DLG_REMAP_CHANGE + (i), "Change...", REMAP_X(i, 119), REMAP_Y(i) - 2, 52, 14), \
        CTL(Text, DLG_REMAP_PAD_TEXT + (i), "", REMAP_X(i, 176), REMAP_Y(i), 70, 10),              \
        CTL(Button, DLG_REMAP_PAD_CHANGE + (i), "Change...", REMAP_X(i, 249), REMAP_Y(i) - 2, 52,  \
            14)

namespace {

// Four headings, fourteen rows of five and the Close button make 75 controls. The rows are
// numbered 0 to 13, matching DLG_REMAP_ROWS. The lowest left row, 8, has its buttons from 161 to
// 175, so Close at 184 sits clear of them.
const DialogControl REMAP_CONTROLS[] = {
    CTL(Text, DLG_NO_ID, "Keyboard", 62, 5, 54, 10),
    CTL(Text, DLG_NO_ID, "Gamepad", 176, 5, 70, 10),
    CTL(Text, DLG_NO_ID, "Keyboard", 360, 5, 54, 10),
    CTL(Text, DLG_NO_ID, "Gamepad", 474, 5, 70, 10),
    REMAP_ROW(0, "Up:"),
    REMAP_ROW(1, "Down:"),
    REMAP_ROW(2, "Left:"),
    REMAP_ROW(3, "Right:"),
    REMAP_ROW(4, "Fire/Action:"),
    REMAP_ROW(5, "Debug Log:"),
    REMAP_ROW(6, "Reset:"),
    REMAP_ROW(7, "Save State:"),
    REMAP_ROW(8, "Load State:"),
    REMAP_ROW(9, "Pause:"),
    REMAP_ROW(10, "Frame Advance:"),
    REMAP_ROW(11, "Fast Forward:"),
    REMAP_ROW(12, "Rewind:"),
    REMAP_ROW(13, "Read-Only:"),
    CTL(DefaultButton, DIALOG_OK, "Close", 278, 184, 50, 14),
};

// ------------------------------------------------------------ 206
const DialogControl KEY_CAPTURE_CONTROLS[] = {
    CTL(CenteredText, DLG_CAPTURE_TEXT, "", 8, 8, 204, 24),
};

// ------------------------------------------------------------ 207
const DialogControl ABOUT_CONTROLS[] = {
    CTL(Text, DLG_ABOUT_VERSION, "", 7, 7, 186, 10),
    CTL(Text, DLG_NO_ID, "An open-source Sony PocketStation emulator.", 7, 20, 186, 18),
    CTL(Link, DLG_ABOUT_PROJECT_LINK, "", 7, 42, 186, 12),
    CTL(Link, DLG_ABOUT_LICENCE_LINK, "Released under the <a>MIT License</a>.", 7, 58, 186, 12),
    CTL(DefaultButton, DIALOG_OK, "OK", 75, 76, 50, 14),
};

// ------------------------------------------------------------ 208
const DialogControl ADDRESS_CONTROLS[] = {
    CTL(Text, DLG_ADDRESS_PROMPT, "Address:", 7, 7, 226, 20),
    CTLS(Edit, DLG_ADDRESS_EDIT, "", 7, 30, 226, 14, DLGS_AUTOSCROLL),
    CTL(DefaultButton, DIALOG_OK, "OK", 126, 52, 50, 14),
    CTL(Button, DIALOG_CANCEL, "Cancel", 183, 52, 50, 14),
};

}  // namespace

// Takes the element count from the array's own size, so it only works on a real array, not on a
// pointer to one.
#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

namespace {

// Widths and heights here are client sizes in dialog units; the key-capture entry has the null
// caption that the header allows for its pop-up.
const DialogTemplate TEMPLATES[] = {
    {DIALOG_HARDWARE_ID, "Edit Hardware ID", 190, 70, HARDWARE_ID_CONTROLS,
     COUNT(HARDWARE_ID_CONTROLS)},
    {DIALOG_ADVANCED_COLORS, "Advanced Colors", 190, 268, ADVANCED_COLORS_CONTROLS,
     COUNT(ADVANCED_COLORS_CONTROLS)},
    {DIALOG_REMAP_CONTROLS, "Remap Controls", 606, 206, REMAP_CONTROLS, COUNT(REMAP_CONTROLS)},
    {DIALOG_KEY_CAPTURE, nullptr, 220, 40, KEY_CAPTURE_CONTROLS, COUNT(KEY_CAPTURE_CONTROLS)},
    {DIALOG_ABOUT, "About Brevel", 200, 96, ABOUT_CONTROLS, COUNT(ABOUT_CONTROLS)},
    {DIALOG_ADDRESS, "IR Link", 240, 74, ADDRESS_CONTROLS, COUNT(ADDRESS_CONTROLS)},
};

}  // namespace

// Linear scan in table order; an unknown number gives null, so callers must check the result
// before using it.
const DialogTemplate* dialog_template(int template_id) {
    for (const DialogTemplate& t : TEMPLATES) {
        if (t.id == template_id) return &t;
    }
    return nullptr;
}

int dialog_template_find(const DialogTemplate& tmpl, int control_id) {
    // Every plain label shares DLG_NO_ID, so without this early return a search for -1 would find
    // the first label instead of meaning no control.
    if (control_id == DLG_NO_ID) return -1;
    for (int i = 0; i < tmpl.control_count; i++) {
        if (tmpl.controls[i].id == control_id) return i;
    }
    return -1;
}

// 1.5 and 1.625 pixels per unit, rounded half up as the system's own
// conversion does.
int dialog_units_to_px_x(int units) {
    // Widened to 64 bits so units * 3 cannot overflow int. Halves round away from zero on both
    // sides: 7 units give 21, then (21 + 1) / 2 = 11 pixels, and -7 units give -11.
    int64_t v = static_cast<int64_t>(units) * 3;
    return static_cast<int>(v >= 0 ? (v + 1) / 2 : -((-v + 1) / 2));
}

int dialog_units_to_px_y(int units) {
    // Same scheme in eighths: 14 units give 182, and (182 + 4) / 8 = 23 pixels for 22.75; 20 units
    // give 260, and 264 / 8 = 33 for 32.5.
    int64_t v = static_cast<int64_t>(units) * 13;
    return static_cast<int>(v >= 0 ? (v + 4) / 8 : -((-v + 4) / 8));
}

// Copies at most out_size - 1 characters and always terminates the output when out_size is
// nonzero, cutting off longer text; a null text counts as empty. "Save Scree&nshot" becomes "Save
// Screenshot", "A&&B" becomes "A&B", and a lone "&" at the very end is dropped.
void dialog_display_text(const char* text, char* out, size_t out_size) {
    if (out_size == 0) return;
    size_t n = 0;
    for (const char* p = text ? text : ""; *p && n + 1 < out_size; p++) {
        if (*p == '&') {
            if (p[1] != '&') continue;  // access-key marker
            p++;
        }
        out[n++] = *p;
    }
    out[n] = '\0';
}

LinkTextParts dialog_split_link_text(const char* text) {
    if (!text) text = "";
    size_t len = strlen(text);
    // This is the answer when the markup is incomplete: the whole text, tags included, is the
    // link, and before and after are empty, pointing at the text's start and end.
    LinkTextParts parts{text, 0, text, len, text + len, 0};
    // Only the first "<a" counts, and the tag may hold more before its ">" because the link starts
    // after the first ">" that follows.
    const char* open = strstr(text, "<a");
    if (!open) return parts;
    const char* open_end = strchr(open, '>');
    if (!open_end) return parts;
    const char* close = strstr(open_end + 1, "</a>");
    if (!close) return parts;
    parts.before = text;
    parts.before_len = static_cast<size_t>(open - text);
    // For "Released under the <a>MIT License</a>." this gives a before part of 19 characters, the
    // link "MIT License" of 11, and an after part "." of 1.
    parts.link = open_end + 1;
    parts.link_len = static_cast<size_t>(close - (open_end + 1));
    // The four characters skipped are the closing "</a>" itself.
    parts.after = close + 4;
    parts.after_len = strlen(parts.after);
    return parts;
}
