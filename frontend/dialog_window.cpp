/*
 * Runs each modal dialog and message box in a top-level window of its own. dialog_run_modal opens
 * a DialogState, and dialog_run_state opens a DialogWindow, steps it until the state's result is
 * set, then closes it. Each step pumps events, turns Enter, Esc, the close box and quit requests
 * into dialog actions, draws the template's controls through ImGui, and only after presenting acts
 * on the clicks, edits and links gathered in that frame. While the window is open, the dialog's
 * host services are replaced by the window's own, and the caller's are put back on close. Message
 * boxes try SDL's own box first and fall back to one drawn here.
 */
#include "frontend/dialog_window.h"

#include <SDL.h>

#include <cstring>

#include "frontend/color_chooser.h"
#include "frontend/dialog_ui.h"
#include "frontend/dialogs.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "resources/dialogs.h"

namespace {

// Process-wide auto-close settings, read by dialog_auto_close_due at every step of every window
// here; a value of 0 ms or less turns it off.
int g_auto_close_ms = 0;
int g_auto_close_result = 0;

}  // namespace

// Windows already open are affected too, since each of their steps reads these values again.
void dialog_set_auto_close(int ms, int result) {
    g_auto_close_ms = ms;
    g_auto_close_result = result;
}

// Both conditions must hold: at least two frames drawn and the delay passed. For example, opened
// at 1000 with 500 ms, it is false at 1400 and true at 1500 once two frames are drawn; the
// unsigned subtraction still gives the elapsed time when SDL's tick counter wraps.
bool dialog_auto_close_due(uint32_t opened_ms, int frames, int* result) {
    if (g_auto_close_ms <= 0 || frames < 2) return false;
    if (SDL_GetTicks() - opened_ms < static_cast<uint32_t>(g_auto_close_ms)) return false;
    *result = g_auto_close_result;
    return true;
}

// A plain pass-through: unlike dialog_host_color, it drops no input queued for the owner
// afterwards.
bool dialog_choose_color(SDL_Window* owner, uint32_t initial_bgr, uint32_t custom[16],
                         uint32_t* chosen) {
    return color_chooser_run(owner, initial_bgr, custom, chosen);
}

// ------------------------------------------------------------ message boxes

namespace {

// The box drawn in a window of our own, for when SDL cannot show its own
// (its X11 box needs a core font of a kind a bare X server may not have,
// and then fails without showing anything). Enter and Esc press the buttons
// so marked; the close box and a quit request press the Esc one. Returns
// the button id pressed, -1 when the window cannot be made.
int drawn_message_box(const SDL_MessageBoxData& data) {
    // Each id stays -1 when no button carries its flag; then Enter does nothing and Esc, the close
    // box and quit fall back to the first button.
    int escape_id = -1, enter_id = -1;
    for (int i = 0; i < data.numbuttons; i++) {
        if (data.buttons[i].flags & SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT)
            escape_id = data.buttons[i].buttonid;
        if (data.buttons[i].flags & SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT)
            enter_id = data.buttons[i].buttonid;
    }
    const int width = 360;
    const float margin = 16, button_w = 75, button_h = 23, gap = 8;
    // A line per 50 characters or per line break, at the dialog font's height.
    int lines = 1, column = 0;
    for (const char* p = data.message; *p; p++) {
        if (*p == '\n' || ++column > 50) {
            lines++;
            column = 0;
        }
    }
    // Three margins, one button row and 15 px a line: with 3 lines, 48 + 23 + 45 = 116 px.
    int height = static_cast<int>(margin * 3 + button_h) + lines * 15;
    int x, y;
    dialog_ui_center_over(const_cast<SDL_Window*>(data.window), width, height, &x, &y);
    DialogUi ui;
    // The window is created hidden and marked modal for the owner; when it cannot be made the
    // caller gets -1 and falls back to its safe answer.
    if (!dialog_ui_create(ui, data.title, x, y, width, height, 0,
                          const_cast<SDL_Window*>(data.window)))
        return -1;
    SDL_ShowWindow(ui.window);
    SDL_RaiseWindow(ui.window);
    int pressed = -1, frames = 0;
    uint32_t opened = SDL_GetTicks();
    bool quit = false;
    while (pressed < 0) {
        // The first three frames are drawn without waiting; after that, the pump sleeps up to 100
        // ms for input.
        DialogSignal signal = dialog_ui_pump(ui, frames < 3 ? 0 : 100);
        // Enter is ignored when no button is marked for it.
        if (signal == DialogSignal::Enter && enter_id >= 0) pressed = enter_id;
        if (signal == DialogSignal::Escape || signal == DialogSignal::Close ||
            signal == DialogSignal::Quit)
            pressed = escape_id >= 0 ? escape_id : data.buttons[0].buttonid;
        // Set on every pass, but the loop leaves right after a quit signal, so this is true at the
        // end only when a quit closed the box.
        quit = signal == DialogSignal::Quit;
        // Leaving before dialog_ui_new_frame means no frame is begun and left without a present.
        if (pressed >= 0) break;
        dialog_ui_new_frame(ui);
        ImGuiIO& io = ImGui::GetIO();
        // The ImGui window fills the whole client area, with no title bar and no moving.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("##message", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings);
        ImGui::SetCursorPos(ImVec2(margin, margin));
        ImGui::PushTextWrapPos(io.DisplaySize.x - margin);
        ImGui::TextUnformatted(data.message);
        ImGui::PopTextWrapPos();
        // The buttons in a row across the middle, as SDL's own box has them.
        float bx =
            (io.DisplaySize.x - data.numbuttons * button_w - (data.numbuttons - 1) * gap) / 2;
        // The row sits a margin above the bottom: with a height of 116, y = 116 − 16 − 23 = 77.
        float by = io.DisplaySize.y - margin - button_h;
        for (int i = 0; i < data.numbuttons; i++) {
            ImGui::SetCursorPos(ImVec2(bx + i * (button_w + gap), by));
            if (ImGui::Button(data.buttons[i].text, ImVec2(button_w, button_h)))
                pressed = data.buttons[i].buttonid;
            // The Enter button gets the same darker frame that draw_button gives a dialog's
            // default button.
            if (data.buttons[i].buttonid == enter_id) {
                ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
                ImGui::GetWindowDrawList()->AddRect(a, b, IM_COL32(0, 84, 153, 255), 2.0f, 0, 2.0f);
            }
        }
        ImGui::End();
        dialog_ui_present(ui);
        frames++;
        // The auto-close result is not used here: when due, the box ends as Esc would end it.
        int auto_result;
        if (pressed < 0 && dialog_auto_close_due(opened, frames, &auto_result))
            pressed = escape_id >= 0 ? escape_id : data.buttons[0].buttonid;
    }
    // The quit request is put back only after this window is gone, so the window underneath is the
    // one to take it.
    dialog_ui_destroy(ui);
    if (data.window) SDL_RaiseWindow(const_cast<SDL_Window*>(data.window));
    if (quit) dialog_ui_repost_quit();
    return pressed;
}

}  // namespace

MessageButton dialog_message_box(SDL_Window* owner, const char* text, const char* caption,
                                 MessageStyle style) {
    // The button arrays are locals whose addresses go into data; they live until the return, past
    // both SDL_ShowMessageBox and drawn_message_box.
    SDL_MessageBoxButtonData ok[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT,
         static_cast<int>(MessageButton::Ok), "OK"}};
    SDL_MessageBoxButtonData yes_no[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, static_cast<int>(MessageButton::Yes), "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, static_cast<int>(MessageButton::No), "No"}};
    SDL_MessageBoxButtonData yes_no_cancel[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, static_cast<int>(MessageButton::Yes), "Yes"},
        {0, static_cast<int>(MessageButton::No), "No"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, static_cast<int>(MessageButton::Cancel),
         "Cancel"}};
    // Zero-initialised, so any field not set below, such as the colour scheme, is null.
    SDL_MessageBoxData data{};
    data.window = owner;
    // Null caption and text are replaced, so neither box is given a null string.
    data.title = caption ? caption : "Brevel";
    data.message = text ? text : "";
    switch (style) {
    case MessageStyle::Error:
        data.flags = SDL_MESSAGEBOX_ERROR;
        data.buttons = ok;
        data.numbuttons = 1;
        break;
    case MessageStyle::Warning:
        data.flags = SDL_MESSAGEBOX_WARNING;
        data.buttons = ok;
        data.numbuttons = 1;
        break;
    case MessageStyle::WarningYesNo:
        data.flags = SDL_MESSAGEBOX_WARNING;
        data.buttons = yes_no;
        data.numbuttons = 2;
        break;
    case MessageStyle::QuestionYesNoCancel:
        data.flags = SDL_MESSAGEBOX_INFORMATION;
        data.buttons = yes_no_cancel;
        data.numbuttons = 3;
        break;
    }
    int pressed = -1;
    // A nonzero return means SDL showed no box, and the drawn box is tried instead; a -1 from
    // either one leads to the safe answers below.
    if (SDL_ShowMessageBox(&data, &pressed) != 0) pressed = drawn_message_box(data);
    if (pressed < 0) {
        // No box could be shown: the safe answer of each style.
        return style == MessageStyle::QuestionYesNoCancel ? MessageButton::Cancel
               : style == MessageStyle::WarningYesNo      ? MessageButton::No
                                                          : MessageButton::Ok;
    }
    // The button ids are MessageButton values cast to int in the arrays above, so casting back
    // gives the button.
    return static_cast<MessageButton>(pressed);
}

// ------------------------------------------------------------ the dialog's host

namespace {

// The services a dialog calls, with message boxes and the colour chooser
// owned by the dialog's own window. Each of those runs its own loop over the
// dialog; whatever was queued for the dialog meanwhile is dropped when it
// returns: a Return that reached the dialog while an error box was up would
// otherwise press OK again as soon as the box closed, and bring up the box
// again, without end.
MessageButton dialog_host_message(void* self, const char* text, const char* caption,
                                  MessageStyle style) {
    // self is the DialogWindow that dialog_window_open stored in services.self.
    auto* w = static_cast<DialogWindow*>(self);
    // The call goes through w->message, so a test can replace the box, and the box is owned by the
    // dialog's window rather than the main one.
    MessageButton pressed = w->message(w->ui.window, text, caption, style);
    dialog_ui_discard_input(w->ui);
    return pressed;
}

bool dialog_host_color(void* self, uint32_t initial, uint32_t custom[16], uint32_t* chosen) {
    auto* w = static_cast<DialogWindow*>(self);
    bool ok = color_chooser_run(w->ui.window, initial, custom, chosen);
    dialog_ui_discard_input(w->ui);
    return ok;
}

bool dialog_host_link(void* self, const char* target) {
    auto* w = static_cast<DialogWindow*>(self);
    // Links and beeps are handed to the caller's services; without them, a link reports false and
    // a beep does nothing.
    if (!w->outer || !w->outer->open_link) return false;
    return w->outer->open_link(w->outer->self, target);
}

void dialog_host_beep(void* self) {
    auto* w = static_cast<DialogWindow*>(self);
    if (w->outer && w->outer->beep) w->outer->beep(w->outer->self);
}

}  // namespace

// ------------------------------------------------------------ drawing

enum class PendingKind { Click, Changed, Link };
struct Pending {
    PendingKind kind;
    int id;
};
// Up to 8 actions a frame are kept, and any more are not recorded; count must start at zero, as
// the `pending{}` in dialog_window_step ensures.
struct PendingList {
    Pending list[8];
    int count;
    void add(PendingKind kind, int id) {
        if (count < 8) list[count++] = Pending{kind, id};
    }
};

struct PxRect {
    float x, y, w, h;
};

namespace {

// Converts the template's dialog units to pixels, relative to the ImGui window's top left corner.
PxRect control_rect(const DialogControl& c) {
    return PxRect{static_cast<float>(dialog_units_to_px_x(c.x)),
                  static_cast<float>(dialog_units_to_px_y(c.y)),
                  static_cast<float>(dialog_units_to_px_x(c.width)),
                  static_cast<float>(dialog_units_to_px_y(c.height))};
}

// The colour's top byte becomes red, the next green and the third blue; the lowest byte is ignored
// and alpha is always opaque. For example, 0x3366CC00 gives (0x33, 0x66, 0xCC, 255).
ImU32 rgba_to_imgui(uint32_t c) {
    return IM_COL32((c >> 24) & 0xFF, (c >> 16) & 0xFF, (c >> 8) & 0xFF, 0xFF);
}

void draw_text(const PxRect& r, const char* raw, bool centred) {
    char text[DIALOG_TEXT_CAPACITY];
    dialog_display_text(raw, text, sizeof text);
    if (!centred) {
        // Texts wrap inside controls of two lines or more; a one-line label
        // stays on its line, even should the font run a little wider than
        // the template's.
        ImGui::SetCursorPos(ImVec2(r.x, r.y));
        bool wrap = r.h >= 2 * ImGui::GetTextLineHeight();
        if (wrap) ImGui::PushTextWrapPos(r.x + r.w);
        ImGui::TextUnformatted(text);
        if (wrap) ImGui::PopTextWrapPos();
        return;
    }
    // Centred text never wraps: each line between line breaks is measured and centred alone. For
    // example, a 40 px line in a 100 px control starts 30 px in.
    float y = r.y;
    const char* line = text;
    for (;;) {
        const char* end = line;
        while (*end && *end != '\n') end++;
        float tw = ImGui::CalcTextSize(line, end).x;
        ImGui::SetCursorPos(ImVec2(r.x + (r.w - tw) / 2, y));
        ImGui::TextUnformatted(line, end);
        y += ImGui::GetTextLineHeight();
        if (!*end) break;
        line = end + 1;
    }
}

void draw_group_box(const PxRect& r, const char* raw) {
    char text[DIALOG_TEXT_CAPACITY];
    dialog_display_text(raw, text, sizeof text);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImVec2 origin = ImGui::GetWindowPos();
    float font = ImGui::GetFontSize();
    // The frame starts half a font height down so the caption sits across its top edge; the filled
    // rectangle behind the caption hides the line there.
    ImVec2 p0(origin.x + r.x, origin.y + r.y + font / 2);
    ImVec2 p1(origin.x + r.x + r.w, origin.y + r.y + r.h);
    // Draw-list calls take screen coordinates, so the window position is added here, unlike with
    // SetCursorPos.
    draw->AddRect(p0, p1, IM_COL32(170, 170, 170, 255));
    ImVec2 ts = ImGui::CalcTextSize(text);
    ImVec2 t0(origin.x + r.x + 6, origin.y + r.y);
    draw->AddRectFilled(ImVec2(t0.x - 2, t0.y), ImVec2(t0.x + ts.x + 2, t0.y + ts.y),
                        ImGui::GetColorU32(ImGuiCol_WindowBg));
    draw->AddText(t0, ImGui::GetColorU32(ImGuiCol_Text), text);
}

bool draw_button(const PxRect& r, const char* raw, bool is_default) {
    char text[DIALOG_TEXT_CAPACITY];
    dialog_display_text(raw, text, sizeof text);
    ImGui::SetCursorPos(ImVec2(r.x, r.y));
    bool clicked = ImGui::Button(text, ImVec2(r.w, r.h));
    if (is_default) {
        // The default button carries the darker frame.
        ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddRect(a, b, IM_COL32(0, 84, 153, 255), 2.0f, 0, 2.0f);
    }
    return clicked;
}

bool draw_edit(const PxRect& r, const DialogControl& c, DialogItem& item) {
    // The vertical padding centres the font in the control's height, with at least 1 px. For
    // example, a 21 px control with a 12 px font gets 4.5 px.
    float pad_y = (r.h - ImGui::GetFontSize()) / 2;
    if (pad_y < 1) pad_y = 1;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, pad_y));
    ImGui::SetCursorPos(ImVec2(r.x, r.y));
    ImGui::SetNextItemWidth(r.w);
    ImGuiInputTextFlags flags = 0;
    if (c.style & DLGS_UPPERCASE) flags |= ImGuiInputTextFlags_CharsUppercase;
    // Room for `limit` characters plus the terminator, capped at DIALOG_TEXT_CAPACITY.
    int size = item.limit + 1;
    if (size > DIALOG_TEXT_CAPACITY) size = DIALOG_TEXT_CAPACITY;
    // The label "##edit" stays distinct for each control because draw_dialog pushes the control's
    // index as an ID.
    bool changed = ImGui::InputText("##edit", item.text, static_cast<size_t>(size), flags);
    ImGui::PopStyleVar();
    return changed;
}

bool draw_check_box(const PxRect& r, const char* raw, bool checked) {
    char text[DIALOG_TEXT_CAPACITY];
    dialog_display_text(raw, text, sizeof text);
    // The same padding on both axes, because ImGui sizes the check square from the frame padding.
    float pad_y = (r.h - ImGui::GetFontSize()) / 2;
    if (pad_y < 0) pad_y = 0;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pad_y, pad_y));
    ImGui::SetCursorPos(ImVec2(r.x, r.y));
    // ImGui toggles only a local copy; the item's checked state changes only through the Click
    // recorded for dialog_click.
    bool value = checked;
    bool clicked = ImGui::Checkbox(text, &value);
    ImGui::PopStyleVar();
    return clicked;
}

// A link line: plain text around one underlined part. When the line is too
// wide, the start of the link is cut and marked with "...", so the end of an
// address (the file name) stays readable; the whole address shows on hover.
bool draw_link(const PxRect& r, const char* text) {
    LinkTextParts parts = dialog_split_link_text(text);
    ImVec2 origin = ImGui::GetWindowPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImU32 text_color = ImGui::GetColorU32(ImGuiCol_Text);
    ImU32 link_color = IM_COL32(0, 102, 204, 255);
    float x = r.x;
    float before_w = ImGui::CalcTextSize(parts.before, parts.before + parts.before_len).x;
    float after_w = ImGui::CalcTextSize(parts.after, parts.after + parts.after_len).x;
    draw->AddText(ImVec2(origin.x + x, origin.y + r.y), text_color, parts.before,
                  parts.before + parts.before_len);
    x += before_w;

    const char* link = parts.link;
    const char* link_end = parts.link + parts.link_len;
    float room = r.w - before_w - after_w;
    bool cut = false;
    const char* ellipsis = "...";
    float ellipsis_w = ImGui::CalcTextSize(ellipsis).x;
    // Bytes are cut from the front one at a time, with the ellipsis's width counted once cutting
    // has begun, until the rest of the link fits in the room left between the plain parts.
    while (link < link_end &&
           ImGui::CalcTextSize(link, link_end).x + (cut ? ellipsis_w : 0) > room) {
        link++;
        cut = true;
    }
    // link_x is the start of the ellipsis, so the underline and the hit area cover it as well.
    float link_x = x;
    if (cut) {
        draw->AddText(ImVec2(origin.x + x, origin.y + r.y), link_color, ellipsis);
        x += ellipsis_w;
    }
    float lw = ImGui::CalcTextSize(link, link_end).x;
    draw->AddText(ImVec2(origin.x + x, origin.y + r.y), link_color, link, link_end);
    float underline_y = origin.y + r.y + ImGui::GetFontSize();
    draw->AddLine(ImVec2(origin.x + link_x, underline_y), ImVec2(origin.x + x + lw, underline_y),
                  link_color);
    x += lw;
    draw->AddText(ImVec2(origin.x + x, origin.y + r.y), text_color, parts.after,
                  parts.after + parts.after_len);

    // The invisible button over the link is what takes clicks, hover and keyboard focus; its width
    // is kept at 1 px or more because ImGui rejects a zero-size button.
    ImGui::SetCursorPos(ImVec2(link_x, r.y));
    float hit_w = x - link_x;
    bool clicked = ImGui::InvisibleButton("##link", ImVec2(hit_w > 1 ? hit_w : 1, r.h));
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // The tooltip shows the whole link from parts.link, not the shortened pointer.
        if (cut) ImGui::SetTooltip("%.*s", static_cast<int>(parts.link_len), parts.link);
    }
    return clicked;
}

void draw_preview(const PxRect& r, const DialogState& dlg) {
    // advanced_colors_preview fills at most 160 rectangles and returns how many it filled, with
    // positions relative to the preview's corner.
    PreviewRect rects[160];
    int w = static_cast<int>(r.w), h = static_cast<int>(r.h);
    int n = advanced_colors_preview(dlg, w, h, rects, 160);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImVec2 o = ImGui::GetWindowPos();
    o.x += r.x;
    o.y += r.y;
    for (int i = 0; i < n; i++) {
        const PreviewRect& p = rects[i];
        draw->AddRectFilled(ImVec2(o.x + p.x, o.y + p.y),
                            ImVec2(o.x + p.x + p.width, o.y + p.y + p.height),
                            rgba_to_imgui(p.color));
    }
    // A grey frame drawn 1 px outside the preview's area.
    draw->AddRect(ImVec2(o.x - 1, o.y - 1), ImVec2(o.x + w + 1, o.y + h + 1),
                  IM_COL32(130, 130, 130, 255));
}

}  // namespace

// The push button or link the user has moved the keyboard focus to (Tab or
// the arrow keys): Enter acts on it rather than on the default button, as
// Enter on a focused link opens it. The focus ImGui gives the first item of
// a new window, and the one a mouse click leaves, do not count.
struct FocusedControl {
    // 0 means no control has keyboard focus.
    int id;
    bool link;
};

namespace {

bool keyboard_focus() {
    // ImGui sets NavDisableHighlight when the mouse was used last, so only focus moved by Tab or
    // the arrow keys counts.
    return ImGui::IsItemFocused() && !ImGui::GetCurrentContext()->NavDisableHighlight;
}

void draw_dialog(DialogState& dlg, PendingList& pending, FocusedControl& focused) {
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    // NoScrollWithMouse keeps the mouse wheel from moving the fixed layout.
    ImGui::Begin("##dialog", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse);
    // Control i of the template goes with items[i]; PushID(i) keeps the "##edit" and "##link"
    // labels of different controls apart.
    for (int i = 0; i < dlg.tmpl->control_count; i++) {
        const DialogControl& c = dlg.tmpl->controls[i];
        DialogItem& item = dlg.items[i];
        // A hidden control is neither drawn nor able to record an action.
        if (!item.visible) continue;
        PxRect r = control_rect(c);
        ImGui::PushID(i);
        switch (c.kind) {
        case DialogControlKind::Text: draw_text(r, item.text, false); break;
        case DialogControlKind::CenteredText: draw_text(r, item.text, true); break;
        case DialogControlKind::Edit:
            if (draw_edit(r, c, item)) pending.add(PendingKind::Changed, c.id);
            break;
        case DialogControlKind::Button:
        case DialogControlKind::DefaultButton:
            if (draw_button(r, item.text, c.kind == DialogControlKind::DefaultButton)) {
                pending.add(PendingKind::Click, c.id);
            }
            // Only the item ImGui has focused passes keyboard_focus, so at most one control sets
            // this in a frame.
            if (keyboard_focus()) focused = FocusedControl{c.id, false};
            break;
        case DialogControlKind::CheckBox:
            if (draw_check_box(r, item.text, item.checked)) pending.add(PendingKind::Click, c.id);
            break;
        case DialogControlKind::GroupBox: draw_group_box(r, item.text); break;
        case DialogControlKind::Link:
            if (draw_link(r, item.text)) pending.add(PendingKind::Link, c.id);
            if (keyboard_focus()) focused = FocusedControl{c.id, true};
            break;
        case DialogControlKind::OwnerDrawn:
            // Only the Advanced Colors preview has a drawing; any other owner-drawn control stays
            // empty.
            if (dlg.tmpl->id == DIALOG_ADVANCED_COLORS && c.id == DLG_COLORS_PREVIEW) {
                draw_preview(r, dlg);
            }
            break;
        }
        ImGui::PopID();
    }
    ImGui::End();
}

}  // namespace

// ------------------------------------------------------------ the modal loop

bool dialog_window_open(DialogWindow& w, SDL_Window* owner, DialogState& dlg) {
    // Resets the whole record, so frames, quit and focused_id start at zero.
    w = DialogWindow{};
    w.outer = dlg.host;
    w.owner = owner;
    w.message = dialog_message_box;
    // The caller's services are copied first and four of them replaced, so any other field keeps
    // the caller's value.
    if (dlg.host) w.services = *dlg.host;
    // services.self points at w, so w must stay at this address while the dialog is open;
    // dialog_run_state keeps it on its stack.
    w.services.self = &w;
    w.services.message_box = dialog_host_message;
    w.services.choose_color = dialog_host_color;
    w.services.open_link = dialog_host_link;
    w.services.beep = dialog_host_beep;

    int x, y;
    dialog_ui_center_over(owner, dlg.client_width, dlg.client_height, &x, &y);
    if (!dialog_ui_create(w.ui, dlg.caption, x, y, dlg.client_width, dlg.client_height, 0, owner))
        return false;
    // The host is switched only once the window exists, so a failed open leaves dlg.host as it
    // was.
    dlg.host = &w.services;
    SDL_ShowWindow(w.ui.window);
    SDL_RaiseWindow(w.ui.window);
    // The height and caption now shown, so that a step resizes or retitles the window only when
    // the dialog changes them.
    w.shown_height = dlg.client_height;
    memcpy(w.shown_caption, dlg.caption, sizeof w.shown_caption);
    w.opened_ms = SDL_GetTicks();
    return true;
}

bool dialog_window_step(DialogWindow& w, DialogState& dlg, int wait_ms) {
    // A result already set, by the routine's Init or an earlier step, ends the loop before any
    // event is taken.
    if (dlg.result) return false;
    DialogSignal signal = dialog_ui_pump(w.ui, wait_ms);
    switch (signal) {
    case DialogSignal::Enter:
        // Enter acts on the control focused in the previous frame's drawing, or on the default
        // button when none was.
        if (w.focused_id == 0) {
            dialog_press_enter(dlg);
        } else if (w.focused_link) {
            dialog_activate_link(dlg, w.focused_id);
        } else {
            dialog_click(dlg, w.focused_id);
        }
        break;
    case DialogSignal::Escape:
    case DialogSignal::Close: dialog_press_escape(dlg); break;
    case DialogSignal::Quit:
        w.quit = true;
        // Esc is pressed first, so the routine's own Cancel handling runs; if the routine does not
        // end the dialog, it is ended with Cancel, so a quit always closes it.
        dialog_press_escape(dlg);
        if (!dlg.result) dialog_end(dlg, DIALOG_CANCEL);
        break;
    case DialogSignal::None: break;
    }
    // A dialog ended by the signal is not drawn again.
    if (dlg.result) return false;
    if (strcmp(w.shown_caption, dlg.caption) != 0) {
        memcpy(w.shown_caption, dlg.caption, sizeof w.shown_caption);
        SDL_SetWindowTitle(w.ui.window, dlg.caption);
    }
    // Only the height is compared, so a change of width alone does not resize the window.
    if (dlg.client_height != w.shown_height) {
        w.shown_height = dlg.client_height;
        SDL_SetWindowSize(w.ui.window, dlg.client_width, dlg.client_height);
    }
    PendingList pending{};
    FocusedControl focused{0, false};
    dialog_ui_new_frame(w.ui);
    draw_dialog(dlg, pending, focused);
    dialog_ui_present(w.ui);
    // Kept for the next step, whose Enter acts on it.
    w.focused_id = focused.id;
    w.focused_link = focused.link;
    w.frames++;
    // Acted on outside the frame: a click may open a message box or the
    // colour chooser, each with its own loop.
    for (int i = 0; i < pending.count && !dlg.result; i++) {
        const Pending& p = pending.list[i];
        switch (p.kind) {
        case PendingKind::Click: dialog_click(dlg, p.id); break;
        case PendingKind::Link: dialog_activate_link(dlg, p.id); break;
        case PendingKind::Changed:
            if (dlg.proc) dlg.proc(dlg, DialogEvent::Changed, p.id);
            break;
        }
    }
    int auto_result;
    // Auto-close counts the frames this window has drawn, so it never ends a dialog before two
    // frames are shown.
    if (!dlg.result && dialog_auto_close_due(w.opened_ms, w.frames, &auto_result)) {
        dialog_end(dlg, auto_result);
    }
    return !dlg.result;
}

void dialog_window_close(DialogWindow& w, DialogState& dlg) {
    // Destroying the UI restores the ImGui context that was current when the window opened.
    dialog_ui_destroy(w.ui);
    // The routine's later calls go to the caller's services again.
    dlg.host = w.outer;
    if (w.owner) SDL_RaiseWindow(w.owner);
    if (w.quit) dialog_ui_repost_quit();
}

int dialog_run_state(SDL_Window* owner, DialogState& dlg) {
    DialogWindow w;
    // When the window cannot be made, the result is Cancel and dlg.host is left as it was.
    if (!dialog_window_open(w, owner, dlg)) return DIALOG_CANCEL;
    // Draw the first frames at once; then wake for input, or now and then
    // for the caret.
    while (dialog_window_step(w, dlg, w.frames < 3 ? 0 : 100)) {
    }
    dialog_window_close(w, dlg);
    return dlg.result;
}

int dialog_run_modal(SDL_Window* owner, const HostServices* host, int template_id, void* request) {
    // A null request, or a template with no routine, gives Cancel without opening anything.
    if (!request || !dialog_proc_for(template_id)) return DIALOG_CANCEL;
    DialogState dlg;
    if (!dialog_open(dlg, template_id, host, request)) return DIALOG_CANCEL;
    return dialog_run_state(owner, dlg);
}
