#include "frontend/dialogs.h"

#include <SDL.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/frontend.h"
#include "frontend/gamepad.h"
#include "frontend/key_capture.h"
#include "frontend/screen.h"
#include "frontend/settings.h"
#include "frontend/window.h"
#include "machine/hex.h"
#include "machine/host_services.h"

// ------------------------------------------------------------ dialog state

bool dialog_open(DialogState& dlg, int template_id, const HostServices* host, void* request) {
    // The template is checked before the memset, so a failed open leaves dlg untouched; a template
    // with more controls than items[] can hold is rejected like an unknown one.
    const DialogTemplate* tmpl = dialog_template(template_id);
    if (!tmpl || tmpl->control_count > DIALOG_MAX_ITEMS) return false;
    // Zeroing makes result 0 (still open), every check false and the routine's user[] slots 0.
    memset(&dlg, 0, sizeof dlg);
    dlg.tmpl = tmpl;
    dlg.proc = dialog_proc_for(template_id);
    dlg.request = request;
    dlg.host = host;
    settings_copy_text(dlg.caption, sizeof dlg.caption, tmpl->caption ? tmpl->caption : "");
    for (int i = 0; i < tmpl->control_count; i++) {
        DialogItem& item = dlg.items[i];
        item.id = tmpl->controls[i].id;
        settings_copy_text(item.text, sizeof item.text, tmpl->controls[i].text);
        // Each edit starts at 255 characters, the most a text buffer holds with its terminator;
        // routines narrow this in Init.
        item.limit = DIALOG_TEXT_CAPACITY - 1;
        item.visible = true;
    }
    dlg.client_width = dialog_units_to_px_x(tmpl->width);
    dlg.client_height = dialog_units_to_px_y(tmpl->height);
    // Init runs last, after caption, request and host are set, so the routine can overwrite the
    // template texts it just received.
    if (dlg.proc) dlg.proc(dlg, DialogEvent::Init, 0);
    return true;
}

// The template index serves as the items[] index because dialog_open fills items in template
// order.
DialogItem* dialog_item(DialogState& dlg, int id) {
    if (!dlg.tmpl) return nullptr;
    int index = dialog_template_find(*dlg.tmpl, id);
    return index < 0 ? nullptr : &dlg.items[index];
}

// The const overload reuses the mutable lookup and hands back a const pointer, so nothing is
// written through it.
const DialogItem* dialog_item(const DialogState& dlg, int id) {
    return dialog_item(const_cast<DialogState&>(dlg), id);
}

// Returning "" instead of null lets callers pass the result straight to copying or parsing.
const char* dialog_text(const DialogState& dlg, int id) {
    const DialogItem* item = dialog_item(dlg, id);
    return item ? item->text : "";
}

void dialog_set_text(DialogState& dlg, int id, const char* text) {
    if (DialogItem* item = dialog_item(dlg, id)) {
        settings_copy_text(item->text, sizeof item->text, text ? text : "");
    }
}

// The limit is clamped to 0..255, so 300 becomes 255 and -1 becomes 0; it only bounds later typing
// and does not cut the current text.
void dialog_limit_text(DialogState& dlg, int id, int limit) {
    if (DialogItem* item = dialog_item(dlg, id)) {
        if (limit < 0) limit = 0;
        if (limit > DIALOG_TEXT_CAPACITY - 1) limit = DIALOG_TEXT_CAPACITY - 1;
        item->limit = limit;
    }
}

// An unknown id reads as unchecked.
bool dialog_checked(const DialogState& dlg, int id) {
    const DialogItem* item = dialog_item(dlg, id);
    return item && item->checked;
}

void dialog_set_check(DialogState& dlg, int id, bool checked) {
    if (DialogItem* item = dialog_item(dlg, id)) item->checked = checked;
}

void dialog_show(DialogState& dlg, int id, bool visible) {
    if (DialogItem* item = dialog_item(dlg, id)) item->visible = visible;
}

// An unknown id reads as hidden, which makes dialog_click and dialog_type ignore it.
bool dialog_visible(const DialogState& dlg, int id) {
    const DialogItem* item = dialog_item(dlg, id);
    return item && item->visible;
}

// Only records the result; the routine carries on until it returns, and a later call replaces the
// value. Since 0 means open, a result of 0 leaves the dialog looking open.
void dialog_end(DialogState& dlg, int result) { dlg.result = result; }

// Without a host or a message_box the text is dropped; the callers still skip dialog_end, so the
// dialog stays open either way.
void dialog_error(DialogState& dlg, const char* text) {
    if (dlg.host && dlg.host->message_box) {
        dlg.host->message_box(dlg.host->self, text, "Brevel", MessageStyle::Error);
    }
}

namespace {

// The template's static description of a control (kind, style, position), as opposed to the live
// DialogItem.
const DialogControl* control_of(const DialogState& dlg, int id) {
    int index = dlg.tmpl ? dialog_template_find(*dlg.tmpl, id) : -1;
    return index < 0 ? nullptr : &dlg.tmpl->controls[index];
}

}  // namespace

// Routes a click: unknown or hidden controls are dropped, check boxes toggle, then the routine
// gets Clicked.
void dialog_click(DialogState& dlg, int id) {
    const DialogControl* control = control_of(dlg, id);
    // Esc and the close box send Cancel even when the template has no such button.
    if (id != DIALOG_CANCEL && (!control || !dialog_visible(dlg, id))) return;
    // The toggle happens before Clicked, so a routine calling dialog_checked sees the new state.
    if (control && control->kind == DialogControlKind::CheckBox) {
        DialogItem* item = dialog_item(dlg, id);
        item->checked = !item->checked;
    }
    if (dlg.proc) dlg.proc(dlg, DialogEvent::Clicked, id);
}

// Typing replaces the whole text rather than appending, then the routine gets Changed.
void dialog_type(DialogState& dlg, int id, const char* text) {
    const DialogControl* control = control_of(dlg, id);
    DialogItem* item = dialog_item(dlg, id);
    if (!control || !item || control->kind != DialogControlKind::Edit || !item->visible) return;
    char typed[DIALOG_TEXT_CAPACITY];
    size_t n = 0;
    // Characters past the limit are dropped: with limit 8, "123456789" becomes "12345678". The
    // limit is at most 255, so typed always has room for the terminator.
    for (const char* p = text ? text : ""; *p && n < static_cast<size_t>(item->limit); p++) {
        char c = *p;
        // Only ASCII a-z are folded; subtracting 32 maps 'a' (97) to 'A' (65).
        if ((control->style & DLGS_UPPERCASE) && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
        typed[n++] = c;
    }
    typed[n] = '\0';
    // n + 1 also copies the terminator.
    memcpy(item->text, typed, n + 1);
    if (dlg.proc) dlg.proc(dlg, DialogEvent::Changed, id);
}

void dialog_activate_link(DialogState& dlg, int id) {
    const DialogControl* control = control_of(dlg, id);
    if (!control || control->kind != DialogControlKind::Link || !dialog_visible(dlg, id)) return;
    if (dlg.proc) dlg.proc(dlg, DialogEvent::Link, id);
}

// The first DefaultButton in template order wins. With none, Enter does nothing; a hidden one is
// ignored by dialog_click.
void dialog_press_enter(DialogState& dlg) {
    if (!dlg.tmpl) return;
    for (int i = 0; i < dlg.tmpl->control_count; i++) {
        if (dlg.tmpl->controls[i].kind == DialogControlKind::DefaultButton) {
            dialog_click(dlg, dlg.tmpl->controls[i].id);
            return;
        }
    }
}

// DIALOG_CANCEL passes dialog_click's guard even without such a control, so every routine sees
// Esc.
void dialog_press_escape(DialogState& dlg) { dialog_click(dlg, DIALOG_CANCEL); }

// ------------------------------------------------------------ helpers

bool parse_hex8(const char* text, uint32_t* value) {
    // value is written only on success, and a null value validates without storing.
    uint32_t v = 0;
    if (!hex_parse(text, 8, v)) return false;
    if (value) *value = v;
    return true;
}

// snprintf truncates to out_size and always terminates when out_size is above 0.
void key_capture_prompt(const char* label, char* out, size_t out_size) {
    snprintf(out, out_size, "Press the key you want to use for %s.\n\nPress Esc to cancel.",
             label ? label : "");
}

void pad_capture_prompt(const char* label, char* out, size_t out_size) {
    snprintf(out, out_size,
             "Press the gamepad button you want to use for %s.\n\nPress Delete for none, Esc to "
             "cancel.",
             label ? label : "");
}

// Other holders of the key are cleared first, so one key drives one binding: if binding 3 takes
// the key held by binding 7, binding 7 becomes 0. An index out of range changes nothing.
void remap_assign(KeyBinding* bindings, int index, int scancode) {
    if (index < 0 || index >= BINDING_COUNT) return;
    for (int i = 0; i < BINDING_COUNT; i++) {
        if (i != index && bindings[i].scancode == scancode) bindings[i].scancode = 0;
    }
    bindings[index].scancode = scancode;
}

const char* remap_key_name(int scancode) {
    // 0 is the unbound marker; every other value gets SDL's name for the scancode.
    if (scancode == 0) return SETTINGS_UNBOUND;
    return SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
}

void remap_store_bindings(Settings& settings, const KeyBinding* bindings) {
    for (int i = 0; i < BINDING_COUNT; i++) {
        // Each key setting is written into at most 32 bytes, so longer names are cut to 31
        // characters.
        settings_copy_text(settings_key(settings, i), 32, remap_key_name(bindings[i].scancode));
    }
}

uint32_t* color_chooser_custom_table() {
    // All black at start; shared by every "Choose..." button for the run.
    static uint32_t table[16];
    // A function-local static, so the chooser's custom colours persist between dialogs for the
    // whole run.
    return table;
}

// ------------------------------------------------------------ Edit Hardware ID

namespace {

// Edit Hardware ID: shows the current ID, and on OK accepts only eight hex digits into
// request->value.
void hardware_id_proc(DialogState& dlg, DialogEvent event, int id) {
    auto* request = static_cast<HardwareIdRequest*>(dlg.request);
    if (event == DialogEvent::Init) {
        dialog_set_text(dlg, DLG_HWID_EDIT, request->text);
        // Eight characters, matching the eight digits parse_hex8 demands.
        dialog_limit_text(dlg, DLG_HWID_EDIT, 8);
        return;
    }
    if (event != DialogEvent::Clicked) return;
    if (id == DIALOG_OK) {
        // Nine bytes: eight digits and the terminator.
        char text[9];
        settings_copy_text(text, sizeof text, dialog_text(dlg, DLG_HWID_EDIT));
        uint32_t value;
        // On a bad entry the error box is shown and the dialog stays open, with request->value
        // unchanged.
        if (parse_hex8(text, &value)) {
            request->value = value;
            dialog_end(dlg, DIALOG_OK);
        } else {
            dialog_error(dlg, "Expected exactly 8 hex digits (0-9, A-F).");
        }
    } else if (id == DIALOG_CANCEL) {
        dialog_end(dlg, DIALOG_CANCEL);
    }
}

}  // namespace

// ------------------------------------------------------------ Remap Controls

namespace {

// Remap Controls shows the current key and pad names per row. A Change button ends the dialog with
// a row-coded result, so the capture runs outside it and remap_controls_loop reopens it; e.g.
// DLG_REMAP_CHANGE + 2 ends with DLG_REMAP_RESULT + 2.
void remap_proc(DialogState& dlg, DialogEvent event, int id) {
    auto* request = static_cast<RemapRequest*>(dlg.request);
    if (event == DialogEvent::Init) {
        for (int i = 0; i < DLG_REMAP_ROWS; i++) {
            dialog_set_text(dlg, DLG_REMAP_KEY_TEXT + i,
                            remap_key_name(request->bindings[i].scancode));
            char pad[DIALOG_TEXT_CAPACITY];
            pad_inputs_label(request->bindings[i].pad, pad, sizeof pad);
            dialog_set_text(dlg, DLG_REMAP_PAD_TEXT + i, pad);
        }
        return;
    }
    if (event != DialogEvent::Clicked) return;
    if (id >= DLG_REMAP_CHANGE && id < DLG_REMAP_CHANGE + DLG_REMAP_ROWS) {
        dialog_end(dlg, DLG_REMAP_RESULT + (id - DLG_REMAP_CHANGE));
    } else if (id >= DLG_REMAP_PAD_CHANGE && id < DLG_REMAP_PAD_CHANGE + DLG_REMAP_ROWS) {
        dialog_end(dlg, DLG_REMAP_PAD_RESULT + (id - DLG_REMAP_PAD_CHANGE));
    } else if (id == DIALOG_OK || id == DIALOG_CANCEL) {
        dialog_end(dlg, DIALOG_CANCEL);
    }
}

}  // namespace

// ------------------------------------------------------------ IR Link address

namespace {

// IR Link address: the caption and prompt come from the request, and on OK a non-empty address is
// required.
void address_proc(DialogState& dlg, DialogEvent event, int id) {
    auto* request = static_cast<AddressRequest*>(dlg.request);
    if (event == DialogEvent::Init) {
        settings_copy_text(dlg.caption, sizeof dlg.caption,
                           request->caption ? request->caption : "");
        dialog_set_text(dlg, DLG_ADDRESS_PROMPT, request->prompt ? request->prompt : "");
        dialog_set_text(dlg, DLG_ADDRESS_EDIT, request->text);
        // 255 matches request->text's 256 bytes less the terminator.
        dialog_limit_text(dlg, DLG_ADDRESS_EDIT, 255);
        return;
    }
    if (event != DialogEvent::Clicked) return;
    if (id == DIALOG_OK) {
        // The text is copied before the emptiness test, so request->text holds the typed text even
        // when the error box is shown.
        settings_copy_text(request->text, sizeof request->text, dialog_text(dlg, DLG_ADDRESS_EDIT));
        if (request->text[0] == '\0') {
            dialog_error(dlg, "Enter an address.");
        } else {
            dialog_end(dlg, DIALOG_OK);
        }
    } else if (id == DIALOG_CANCEL) {
        dialog_end(dlg, DIALOG_CANCEL);
    }
}

}  // namespace

// ------------------------------------------------------------ About

namespace {

// About shows a fixed version string and a link naming the README target; activating a link opens
// its target through the host.
void about_proc(DialogState& dlg, DialogEvent event, int id) {
    auto* request = static_cast<AboutRequest*>(dlg.request);
    if (event == DialogEvent::Init) {
        dialog_set_text(dlg, DLG_ABOUT_VERSION, "Brevel v1.24");
        // The project link shows its own address (its end, should it be
        // longer than a control's text).
        const char* address = request->project_target;
        // sizeof "<a>...</a>" is 11 (ten characters plus the terminator), so room is 245. Markup,
        // ellipsis and tail then fill exactly 255 characters; a 300-character address shows "..."
        // and its last 245 characters.
        size_t room = DIALOG_TEXT_CAPACITY - sizeof "<a>...</a>";
        size_t len = strlen(address);
        char text[DIALOG_TEXT_CAPACITY];
        // An empty target is what find_document leaves when no README was found.
        if (len == 0) {
            snprintf(text, sizeof text, "README.md is not installed with this copy.");
        } else if (len <= room) {
            snprintf(text, sizeof text, "<a>%.*s</a>", static_cast<int>(len), address);
        } else {
            snprintf(text, sizeof text, "<a>...%.*s</a>", static_cast<int>(room),
                     address + len - room);
        }
        dialog_set_text(dlg, DLG_ABOUT_PROJECT_LINK, text);
        return;
    }
    if (event == DialogEvent::Link) {
        // Only the two link ids map to a target; any other id yields null and opens nothing.
        const char* target = id == DLG_ABOUT_PROJECT_LINK   ? request->project_target
                             : id == DLG_ABOUT_LICENCE_LINK ? request->licence_target
                                                            : nullptr;
        if (target && target[0] && dlg.host && dlg.host->open_link) {
            dlg.host->open_link(dlg.host->self, target);
        }
        return;
    }
    // Both buttons end with their own id; run_about_dialog ignores the result.
    if (event == DialogEvent::Clicked && (id == DIALOG_OK || id == DIALOG_CANCEL)) {
        dialog_end(dlg, id);
    }
}

// stat follows symlinks, so a link to a file counts; missing paths and directories give false.
bool is_regular_file(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// "file://" and the absolute path, with everything outside the unreserved
// characters and "/" percent-encoded, so the handler sees one plain file URI.
// An address that does not fit is left empty rather than cut to another file.
bool file_uri(const char* path, char* out, size_t out_size) {
    static const char HEX[] = "0123456789ABCDEF";
    size_t n = 0;
    const char* prefix = "file://";
    // The prefix is copied while room remains, one byte always kept for the terminator.
    for (const char* p = prefix; *p && n + 1 < out_size; p++) out[n++] = *p;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; p++) {
        unsigned char c = *p;
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        // Each character needs 1 or 3 bytes plus a terminator; if that does not fit, out is
        // emptied and false returned.
        if (n + (plain ? 1 : 3) >= out_size) {
            out[0] = '\0';
            return false;
        }
        if (plain) {
            out[n++] = static_cast<char>(c);
        } else {
            out[n++] = '%';
            // High nibble, then low nibble: a space (0x20) becomes "%20", and each byte of a
            // multibyte character is encoded on its own.
            out[n++] = HEX[c >> 4];
            out[n++] = HEX[c & 15];
        }
    }
    out[n] = '\0';
    return true;
}

}  // namespace

#ifndef BREVEL_SOURCE_TREE
// The empty default turns off the source-tree fallback in find_document.
#define BREVEL_SOURCE_TREE ""
#endif
// The installed doc directory as seen from the installed program's directory.
#ifndef BREVEL_DOCDIR_FROM_BINDIR
#define BREVEL_DOCDIR_FROM_BINDIR "../share/doc/brevel"
#endif

namespace {

// The document installed with the program: beside it, one level up (the
// build directory inside the source tree), in the shared doc directory of an
// installed copy, or in the source tree the program was built from (a build
// directory elsewhere). Empty when none of them holds it: a link must never
// lead to a file that is not there.
void find_document(const char* program_dir, const char* name, char* out, size_t out_size) {
    // out starts empty, so every path that finds nothing returns "".
    out[0] = '\0';
    // An empty or null program_dir means the current directory.
    const char* dir = program_dir && program_dir[0] ? program_dir : ".";
    // The doc-directory form is joined at compile time from the macro, so it carries the same two
    // %s as the others.
    const char* forms[] = {"%s/%s", "%s/../%s", "%s/" BREVEL_DOCDIR_FROM_BINDIR "/%s"};
    char candidate[PATH_MAX + 64];
    char resolved[PATH_MAX];
    for (const char* form : forms) {
        snprintf(candidate, sizeof candidate, form, dir, name);
        // Only regular files qualify, so a directory with the document's name is skipped; realpath
        // gives an absolute path without "..", as a file URI needs.
        if (is_regular_file(candidate) && realpath(candidate, resolved)) {
            // If the URI does not fit, file_uri leaves out empty and About shows its not-installed
            // text.
            file_uri(resolved, out, out_size);
            return;
        }
    }
    // The source tree is tried only after all three program-relative places fail.
    if (BREVEL_SOURCE_TREE[0]) {
        snprintf(candidate, sizeof candidate, "%s/%s", BREVEL_SOURCE_TREE, name);
        if (is_regular_file(candidate) && realpath(candidate, resolved))
            file_uri(resolved, out, out_size);
    }
}

}  // namespace

void about_request_init(AboutRequest& request, const char* program_dir) {
    find_document(program_dir, "README.md", request.project_target, sizeof request.project_target);
    find_document(program_dir, "LICENSE", request.licence_target, sizeof request.licence_target);
}

// ------------------------------------------------------------ Advanced Colors

enum { COLORS_EXPANDED = 0, COLORS_FULL_HEIGHT = 1, COLORS_COLLAPSED_HEIGHT = 2 };

namespace {

// The controls hidden while Advanced Colors is collapsed.
const int COLORS_EXPANDED_PART[] = {
    DLG_COLORS_GROUP,         DLG_COLORS_SCREEN_LABEL, DLG_COLORS_SCREEN_EDIT,
    DLG_COLORS_SCREEN_CHOOSE, DLG_COLORS_PIXEL_LABEL,  DLG_COLORS_PIXEL_EDIT,
    DLG_COLORS_PIXEL_CHOOSE,  DLG_COLORS_SHADOW_LABEL, DLG_COLORS_SHADOW_EDIT,
    DLG_COLORS_SHADOW_CHOOSE, DLG_COLORS_MATCH,
};

// user[COLORS_EXPANDED] keeps the state for the Expand toggle; the two heights must already be
// stored, which Init does before its first call.
void colors_set_expanded(DialogState& dlg, bool expanded) {
    dlg.user[COLORS_EXPANDED] = expanded;
    for (int id : COLORS_EXPANDED_PART) dialog_show(dlg, id, expanded);
    dialog_set_text(dlg, DLG_COLORS_EXPAND, expanded ? "Custom Colors <<" : "Custom Colors >>");
    dlg.client_height = expanded ? dlg.user[COLORS_FULL_HEIGHT] : dlg.user[COLORS_COLLAPSED_HEIGHT];
}

// dialog_set_text sends no event, so Changed is sent here by hand, as typing would.
void set_color_edit(DialogState& dlg, int id, uint32_t color) {
    char hex[7];
    format_color_hex(color, hex);
    dialog_set_text(dlg, id, hex);
    if (dlg.proc) dlg.proc(dlg, DialogEvent::Changed, id);
}

// Does nothing unless the screen edit parses; otherwise it derives pixel and shadow from it and
// writes both edits.
void colors_match(DialogState& dlg) {
    uint32_t screen;
    if (!parse_color_hex(dialog_text(dlg, DLG_COLORS_SCREEN_EDIT), &screen)) return;
    uint32_t pixel, shadow;
    match_colors(screen, &pixel, &shadow);
    set_color_edit(dlg, DLG_COLORS_PIXEL_EDIT, pixel);
    set_color_edit(dlg, DLG_COLORS_SHADOW_EDIT, shadow);
}

// 0xRRGGBBAA <-> the chooser's 0x00BBGGRR.
uint32_t rgba_to_bgr(uint32_t c) {
    // 0xRRGGBBAA to 0x00BBGGRR with alpha dropped: 0x11223344 becomes 0x00332211.
    return ((c >> 24) & 0xFF) | (((c >> 16) & 0xFF) << 8) | (((c >> 8) & 0xFF) << 16);
}
uint32_t bgr_to_rgba(uint32_t c) {
    // The reverse, with alpha forced opaque and the top byte ignored: 0x00332211 becomes
    // 0x112233FF.
    return ((c & 0xFF) << 24) | (((c >> 8) & 0xFF) << 16) | (((c >> 16) & 0xFF) << 8) | 0xFF;
}

// False when there is no chooser or the user cancels it; the edit then keeps its text.
bool colors_choose(DialogState& dlg, int edit) {
    if (!dlg.host || !dlg.host->choose_color) return false;
    uint32_t initial = 0x000000FFu;  // black when the edit holds no colour
    parse_color_hex(dialog_text(dlg, edit), &initial);
    uint32_t chosen;
    if (!dlg.host->choose_color(dlg.host->self, rgba_to_bgr(initial), color_chooser_custom_table(),
                                &chosen)) {
        return false;
    }
    set_color_edit(dlg, edit, bgr_to_rgba(chosen));
    return true;
}

// Advanced Colors: three hex edits, their choosers, a match button, a shadows check, and an expand
// toggle that resizes the dialog.
void advanced_colors_proc(DialogState& dlg, DialogEvent event, int id) {
    auto* request = static_cast<AdvancedColorsRequest*>(dlg.request);
    if (event == DialogEvent::Init) {
        // The template's full height is saved before the first collapse changes client_height.
        dlg.user[COLORS_FULL_HEIGHT] = dlg.client_height;
        int expand = dialog_template_find(*dlg.tmpl, DLG_COLORS_EXPAND);
        const DialogControl& button = dlg.tmpl->controls[expand];
        // The collapsed height ends 7 dialog units below the bottom of the expand button.
        dlg.user[COLORS_COLLAPSED_HEIGHT] =
            dialog_units_to_px_y(button.y + button.height) + dialog_units_to_px_y(7);
        dialog_set_text(dlg, DLG_COLORS_PIXEL_EDIT, request->pixel);
        dialog_set_text(dlg, DLG_COLORS_SCREEN_EDIT, request->screen);
        dialog_set_text(dlg, DLG_COLORS_SHADOW_EDIT, request->shadow);
        // Six characters for "RRGGBB".
        dialog_limit_text(dlg, DLG_COLORS_PIXEL_EDIT, 6);
        dialog_limit_text(dlg, DLG_COLORS_SCREEN_EDIT, 6);
        dialog_limit_text(dlg, DLG_COLORS_SHADOW_EDIT, 6);
        dialog_set_check(dlg, DLG_COLORS_SHADOWS_CHECK, request->show_shadows);
        // The dialog opens collapsed.
        colors_set_expanded(dlg, false);
        return;
    }
    // Text changes need nothing more: the preview is drawn from the edits
    // every time it is painted.
    if (event != DialogEvent::Clicked) return;
    switch (id) {
    case DLG_COLORS_SHADOWS_CHECK:
        // The request is updated at once, but run_advanced_colors reads it only after OK.
        request->show_shadows = dialog_checked(dlg, DLG_COLORS_SHADOWS_CHECK);
        break;
    case DLG_COLORS_EXPAND: colors_set_expanded(dlg, !dlg.user[COLORS_EXPANDED]); break;
    case DLG_COLORS_PIXEL_CHOOSE: colors_choose(dlg, DLG_COLORS_PIXEL_EDIT); break;
    case DLG_COLORS_SCREEN_CHOOSE: colors_choose(dlg, DLG_COLORS_SCREEN_EDIT); break;
    case DLG_COLORS_SHADOW_CHOOSE: colors_choose(dlg, DLG_COLORS_SHADOW_EDIT); break;
    case DLG_COLORS_CHOOSE_SCREEN:
        // Pixel and shadow are re-derived only when the chooser returned a screen colour.
        if (colors_choose(dlg, DLG_COLORS_SCREEN_EDIT)) colors_match(dlg);
        break;
    case DLG_COLORS_MATCH: colors_match(dlg); break;
    case DIALOG_OK: {
        uint32_t pixel, screen, shadow;
        // All three must parse before any request field is written, so a failed OK changes nothing
        // in the request.
        if (!parse_color_hex(dialog_text(dlg, DLG_COLORS_PIXEL_EDIT), &pixel) ||
            !parse_color_hex(dialog_text(dlg, DLG_COLORS_SCREEN_EDIT), &screen) ||
            !parse_color_hex(dialog_text(dlg, DLG_COLORS_SHADOW_EDIT), &shadow)) {
            dialog_error(dlg,
                         "Every color needs exactly 6 hex digits (0-9, A-F), e.g. \"1A2B3C\".");
            break;
        }
        request->pixel_color = pixel;
        request->screen_color = screen;
        request->shadow_color = shadow;
        request->show_shadows = dialog_checked(dlg, DLG_COLORS_SHADOWS_CHECK);
        dialog_end(dlg, DIALOG_OK);
        break;
    }
    case DIALOG_CANCEL: dialog_end(dlg, DIALOG_CANCEL); break;
    default: break;
    }
}

// The sprite of the preview: a smiling face, most significant bit leftmost.
const uint8_t PREVIEW_SPRITE[8] = {0x3C, 0x42, 0xA5, 0x81, 0xA5, 0x99, 0x42, 0x3C};

}  // namespace

// Edits that do not parse fall back to the default colours. Output is the background plus one
// rectangle per lit cell and shadow cell, in that order; rectangles beyond capacity are dropped
// but still not counted.
int advanced_colors_preview(const DialogState& dlg, int width, int height, PreviewRect* out,
                            int capacity) {
    uint32_t screen = 0xBCC7B9FFu, pixel = 0x111A15FFu, shadow = 0x909A8EFFu;
    parse_color_hex(dialog_text(dlg, DLG_COLORS_SCREEN_EDIT), &screen);
    parse_color_hex(dialog_text(dlg, DLG_COLORS_PIXEL_EDIT), &pixel);
    parse_color_hex(dialog_text(dlg, DLG_COLORS_SHADOW_EDIT), &shadow);
    bool shadows = dialog_checked(dlg, DLG_COLORS_SHADOWS_CHECK);
    int n = 0;
    auto add = [&](int x, int y, int w, int h, uint32_t color) {
        if (n < capacity) out[n++] = PreviewRect{x, y, w, h, color};
    };
    add(0, 0, width, height, screen);
    // The cell is a twelfth of the height, at least 1 pixel. Height 96 and width 120 give g = 8,
    // ox = (120 - 64) / 2 = 28 and oy = (96 - 72) / 2 = 12; the ninth row holds the bottom row's
    // shadows.
    int g = height / 12;
    if (g < 1) g = 1;
    int ox = (width - 8 * g) / 2;
    int oy = (height - 9 * g) / 2;
    for (int i = 0; i < 8; i++) {
        for (int j = 0; j < 8; j++) {
            // Column 0 tests 0x80, the most significant bit.
            uint8_t bit = static_cast<uint8_t>(0x80 >> j);
            if (!(PREVIEW_SPRITE[i] & bit)) continue;
            add(ox + j * g, oy + i * g, g, g, pixel);
            // A shadow goes one cell below a lit cell only when that cell is unlit, so shadows
            // never cover sprite pixels.
            bool below_lit = i + 1 < 8 && (PREVIEW_SPRITE[i + 1] & bit);
            if (shadows && !below_lit) add(ox + j * g, oy + (i + 1) * g, g, g, shadow);
        }
    }
    return n;
}

// Templates without a routine get null, and their dialogs run with no events handled.
DialogProc dialog_proc_for(int template_id) {
    switch (template_id) {
    case DIALOG_HARDWARE_ID: return hardware_id_proc;
    case DIALOG_ADVANCED_COLORS: return advanced_colors_proc;
    case DIALOG_REMAP_CONTROLS: return remap_proc;
    case DIALOG_ABOUT: return about_proc;
    case DIALOG_ADDRESS: return address_proc;
    default: return nullptr;
    }
}

// ------------------------------------------------------------ entry points

namespace {

// Without modal_dialog every entry function sees Cancel and reports nothing confirmed.
int run_modal(const HostServices& host, int template_id, void* request) {
    if (!host.modal_dialog) return DIALOG_CANCEL;
    return host.modal_dialog(host.self, template_id, request);
}

}  // namespace

bool run_hardware_id_dialog(const HostServices& host, HardwareIdRequest& request) {
    return run_modal(host, DIALOG_HARDWARE_ID, &request) == DIALOG_OK;
}

bool run_address_dialog(const HostServices& host, AddressRequest& request) {
    return run_modal(host, DIALOG_ADDRESS, &request) == DIALOG_OK;
}

void run_about_dialog(const HostServices& host, const char* program_dir) {
    // The request lives on the stack for the whole modal call, and the result is ignored.
    AboutRequest request;
    about_request_init(request, program_dir);
    run_modal(host, DIALOG_ABOUT, &request);
}

bool run_advanced_colors_dialog(const HostServices& host, AdvancedColorsRequest& request) {
    return run_modal(host, DIALOG_ADVANCED_COLORS, &request) == DIALOG_OK;
}

// The front end is changed only on OK; on Cancel or with no host it stays as it was.
bool run_advanced_colors(FrontEnd& fe) {
    if (!fe.host) return false;
    AdvancedColorsRequest request{};
    format_color_hex(fe.pixel_color, request.pixel);
    format_color_hex(fe.bg_color, request.screen);
    format_color_hex(fe.shadow_color, request.shadow);
    request.show_shadows = fe.show_shadows;
    if (!run_advanced_colors_dialog(*fe.host, request)) return false;
    fe.show_shadows = request.show_shadows;
    // The settings field stores the flag as 1 or 0.
    fe.settings.show_shadows = request.show_shadows ? 1 : 0;
    apply_colors(fe, request.pixel_color, request.screen_color, request.shadow_color);
    return true;
}

// Reopens the dialog after each capture, so the rows show the latest bindings, until the dialog
// ends with a result outside both row ranges.
void remap_controls_loop(FrontEnd& fe, KeyCaptureFn capture, void* ctx, PadCaptureFn pad_capture) {
    if (!fe.host) return;
    for (;;) {
        // The request points at fe.bindings itself, so each capture's change shows on the next
        // opening.
        RemapRequest request{fe.bindings};
        int result = run_modal(*fe.host, DIALOG_REMAP_CONTROLS, &request);
        // The pad range is tested first; a result there always reopens the dialog.
        if (result >= DLG_REMAP_PAD_RESULT && result < DLG_REMAP_PAD_RESULT + BINDING_COUNT) {
            int index = result - DLG_REMAP_PAD_RESULT;
            int64_t inputs = pad_capture ? pad_capture(ctx, fe, index) : -1;
            // A cancel (-1), or no pad capture at all, reopens without change; 0 is a real result
            // meaning no input.
            if (inputs < 0) continue;
            pad_assign(fe.bindings, index, static_cast<uint32_t>(inputs));
            pad_store_bindings(fe.settings, fe.bindings);
            settings_save(fe.settings, fe.settings_path);
            continue;
        }
        // Close, Esc, or no dialog at all.
        if (result < DLG_REMAP_RESULT || result >= DLG_REMAP_RESULT + BINDING_COUNT) return;
        int index = result - DLG_REMAP_RESULT;
        int scancode = capture(ctx, fe, index);
        // A cancelled key capture (0) reopens the dialog without change.
        if (scancode <= 0) continue;
        // Each capture is saved to the settings file at once, not when the dialog closes.
        remap_assign(fe.bindings, index, scancode);
        remap_store_bindings(fe.settings, fe.bindings);
        settings_save(fe.settings, fe.settings_path);
    }
}

namespace {

// The main window as the frame loop last drew it.
void repaint_main_window(void* ctx) { window_present(*static_cast<FrontEnd*>(ctx), nullptr); }

// ctx is unused; the prompt names the binding's label, and the repaint callback redraws the main
// window behind the capture box.
int capture_with_box(void*, FrontEnd& fe, int index) {
    char prompt[DIALOG_TEXT_CAPACITY];
    key_capture_prompt(fe.bindings[index].label, prompt, sizeof prompt);
    return key_capture_run(fe.window, prompt, repaint_main_window, &fe);
}

// As capture_with_box, but the pad capture also gets the front end's gamepads.
int64_t capture_pad_with_box(void*, FrontEnd& fe, int index) {
    char prompt[DIALOG_TEXT_CAPACITY];
    pad_capture_prompt(fe.bindings[index].label, prompt, sizeof prompt);
    return pad_capture_run(fe.window, fe.gamepads, prompt, repaint_main_window, &fe);
}

}  // namespace

// A null ctx is enough, since both capture functions take what they need from fe.
void run_remap_controls(FrontEnd& fe) {
    remap_controls_loop(fe, capture_with_box, nullptr, capture_pad_with_box);
}
