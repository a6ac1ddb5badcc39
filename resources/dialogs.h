// The dialog templates 202, 203, 205, 206, 207 and 208 as data: each control's
// kind, id, text and rectangle in dialog units. The front end lays its dialog
// windows out from these; nothing here depends on a toolkit.
//
// Dialog units follow the 8-point dialog font: one horizontal unit is 1.5
// pixels, one vertical unit 1.625 pixels.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int DIALOG_HARDWARE_ID = 202;
constexpr int DIALOG_ADVANCED_COLORS = 203;
constexpr int DIALOG_REMAP_CONTROLS = 205;
constexpr int DIALOG_KEY_CAPTURE = 206;
constexpr int DIALOG_ABOUT = 207;
constexpr int DIALOG_ADDRESS = 208;

// Results a dialog ends with.
constexpr int DIALOG_OK = 1;
constexpr int DIALOG_CANCEL = 2;

// Controls without an id (plain labels).
constexpr int DLG_NO_ID = -1;

// Edit Hardware ID
constexpr int DLG_HWID_EDIT = 1001;
// Advanced Colors
constexpr int DLG_COLORS_PIXEL_EDIT = 1002;
constexpr int DLG_COLORS_PIXEL_CHOOSE = 1003;
constexpr int DLG_COLORS_SCREEN_EDIT = 1004;
constexpr int DLG_COLORS_SCREEN_CHOOSE = 1005;
constexpr int DLG_COLORS_SHADOW_EDIT = 1006;
constexpr int DLG_COLORS_SHADOW_CHOOSE = 1007;
constexpr int DLG_COLORS_EXPAND = 1033;
constexpr int DLG_COLORS_GROUP = 1034;
constexpr int DLG_COLORS_PIXEL_LABEL = 1035;
constexpr int DLG_COLORS_SHADOW_LABEL = 1036;
constexpr int DLG_COLORS_PREVIEW = 1037;
constexpr int DLG_COLORS_MATCH = 1038;
constexpr int DLG_COLORS_SCREEN_LABEL = 1039;
constexpr int DLG_COLORS_CHOOSE_SCREEN = 1040;
constexpr int DLG_COLORS_SHADOWS_CHECK = 1041;
// Remap Controls: key text 1200 + i, "Change..." 1220 + i
constexpr int DLG_REMAP_KEY_TEXT = 1200;
constexpr int DLG_REMAP_CHANGE = 1220;
constexpr int DLG_REMAP_ROWS = 14;
// Remap Controls ends with DLG_REMAP_RESULT + i to ask for binding i's key.
constexpr int DLG_REMAP_RESULT = 100;
// Gamepad inputs: text 1240 + i, "Change..." 1260 + i, which ends the dialog
// with DLG_REMAP_PAD_RESULT + i.
constexpr int DLG_REMAP_PAD_TEXT = 1240;
constexpr int DLG_REMAP_PAD_CHANGE = 1260;
constexpr int DLG_REMAP_PAD_RESULT = 120;
// Key-capture box
constexpr int DLG_CAPTURE_TEXT = 1009;
// About
constexpr int DLG_ABOUT_PROJECT_LINK = 1030;
constexpr int DLG_ABOUT_VERSION = 1031;
constexpr int DLG_ABOUT_LICENCE_LINK = 1032;
// IR Link address
constexpr int DLG_ADDRESS_EDIT = 1042;
constexpr int DLG_ADDRESS_PROMPT = 1043;

enum class DialogControlKind : uint8_t {
    Text,          // static text, left-aligned, wrapped
    CenteredText,  // static text, each line centred
    Edit,          // single-line edit field
    Button,
    DefaultButton,  // the button Enter presses
    CheckBox,
    GroupBox,
    Link,        // text with one "<a>...</a>" part that can be activated
    OwnerDrawn,  // painted by the dialog's own code
};

// Style bits.
constexpr uint32_t DLGS_UPPERCASE = 1u << 0;   // edit: typed letters become capitals
constexpr uint32_t DLGS_AUTOSCROLL = 1u << 1;  // edit: text may be wider than the field

struct DialogControl {
    DialogControlKind kind;
    int id;                   // DLG_NO_ID for plain labels
    const char* text;         // "&" marks the access key, "&&" is a literal "&"
    int x, y, width, height;  // dialog units
    uint32_t style;
};

struct DialogTemplate {
    int id;
    const char* caption;  // null for the caption-less pop-up
    int width, height;    // client area, dialog units
    const DialogControl* controls;
    int control_count;
};

// The template with this number, or null.
const DialogTemplate* dialog_template(int template_id);
// Index of the control with this id in the template, -1 when none.
int dialog_template_find(const DialogTemplate& tmpl, int control_id);

// Dialog units to pixels, rounded to the nearest pixel.
int dialog_units_to_px_x(int units);
int dialog_units_to_px_y(int units);

// The text as shown: access-key markers removed ("&&" stays as one "&").
void dialog_display_text(const char* text, char* out, size_t out_size);

// A link control's text split around its "<a>...</a>" part (no markup: the
// whole text is the link). Pointers and lengths into `text`.
struct LinkTextParts {
    const char* before;
    size_t before_len;
    const char* link;
    size_t link_len;
    const char* after;
    size_t after_len;
};
LinkTextParts dialog_split_link_text(const char* text);
