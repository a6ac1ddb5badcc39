/*
 * Runs a modal colour dialog in its own SDL window drawn with Dear ImGui, and holds the colour
 * logic behind it. color_chooser_run creates the window, then pumps events and redraws
 * draw_chooser until OK, Cancel, a key, the close box, a quit or the auto-close rule ends the
 * loop. draw_chooser edits ColorChooserState: basic swatches set the colour, custom swatches go
 * through color_chooser_pick_custom, the picker converts through the float helpers, and the Add
 * button calls color_chooser_add_custom. That function writes straight into the caller's custom
 * table. Colours stay 0x00BBGGRR throughout; bgr_to_imgui and rgba_to_bgr are the only conversions
 * to other layouts.
 */
#include "frontend/color_chooser.h"

#include <SDL.h>

#include "frontend/dialog_ui.h"
#include "frontend/dialog_window.h"
#include "frontend/screen.h"
#include "imgui.h"

void color_chooser_init(ColorChooserState& state, uint32_t initial_bgr, uint32_t custom[16]) {
    // The top byte is masked off, so only the three colour bytes are edited and handed back.
    state.color = initial_bgr & 0xFFFFFFu;
    state.custom = custom;
    state.selected = 0;
}

void color_chooser_add_custom(ColorChooserState& state) {
    // Slots fill round-robin: after slot 15 the next add goes to slot 0 and overwrites it.
    state.custom[state.selected] = state.color;
    state.selected = (state.selected + 1) % COLOR_CHOOSER_CUSTOM_COUNT;
}

void color_chooser_pick_custom(ColorChooserState& state, int index) {
    // An index out of range leaves the state unchanged.
    if (index < 0 || index >= COLOR_CHOOSER_CUSTOM_COUNT) return;
    state.selected = index;
    state.color = state.custom[index] & 0xFFFFFFu;
}

namespace {

uint32_t rgba_to_bgr(uint32_t c) {
    // Red comes from bits 24-31, green from 16-23 and blue from 8-15, and the low byte is dropped;
    // 0x11223344 gives 0x00332211.
    return ((c >> 24) & 0xFF) | (((c >> 16) & 0xFF) << 8) | (((c >> 8) & 0xFF) << 16);
}

}  // namespace

uint32_t color_chooser_basic(int index) {
    if (index < 0 || index >= COLOR_CHOOSER_BASIC_COUNT) return 0;
    // Six rows of eight: index 13 is row 1, column 5.
    int row = index / 8, column = index % 8;
    static const double LIGHTNESS[6] = {0.85, 0.70, 0.50, 0.38, 0.25, 0.12};
    if (column == 7) {
        // The last column runs from white to black.
        static const uint8_t GREY[6] = {255, 192, 160, 128, 64, 0};
        uint32_t g = GREY[row];
        return g | (g << 8) | (g << 16);
    }
    // Columns 0-6 pass hue column/7 with 0.8 and the row's lightness to hsl_to_color; index 10 is
    // hue 2/7 at lightness 0.70.
    return rgba_to_bgr(hsl_to_color(column / 7.0, 0.8, LIGHTNESS[row]));
}

void color_bgr_to_float(uint32_t bgr, float rgb[3]) {
    rgb[0] = static_cast<float>(bgr & 0xFF) / 255.0f;
    rgb[1] = static_cast<float>((bgr >> 8) & 0xFF) / 255.0f;
    rgb[2] = static_cast<float>((bgr >> 16) & 0xFF) / 255.0f;
}

uint32_t color_float_to_bgr(const float rgb[3]) {
    uint32_t out = 0;
    for (int i = 0; i < 3; i++) {
        float v = rgb[i];
        if (!(v > 0.0f)) v = 0.0f;  // also catches NaN
        if (v > 1.0f) v = 1.0f;
        // Rounds to the nearest step, so a channel read by color_bgr_to_float comes back as the
        // same byte; 0.5 gives 128.
        out |= static_cast<uint32_t>(v * 255.0f + 0.5f) << (8 * i);
    }
    return out;
}

namespace {

ImU32 bgr_to_imgui(uint32_t bgr) {
    return IM_COL32(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF, 0xFF);
}

// One clickable swatch; `marked` draws the selection frame.
bool swatch(int id, uint32_t bgr, ImVec2 pos, bool marked) {
    ImGui::PushID(id);
    ImGui::SetCursorPos(pos);
    // The invisible button supplies the 22 by 17 hit area, and the visible swatch is drawn over
    // its rectangle afterwards.
    bool clicked = ImGui::InvisibleButton("##swatch", ImVec2(22, 17));
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(a, b, bgr_to_imgui(bgr));
    draw->AddRect(a, b, IM_COL32(110, 110, 110, 255));
    if (marked || ImGui::IsItemHovered()) {
        // The frame lies 2 pixels outside the swatch, so it does not cover the colour.
        draw->AddRect(ImVec2(a.x - 2, a.y - 2), ImVec2(b.x + 2, b.y + 2), IM_COL32(0, 0, 0, 255));
    }
    ImGui::PopID();
    return clicked;
}

}  // namespace

enum class ChooserAction { None, Ok, Cancel };

namespace {

ChooserAction draw_chooser(ColorChooserState& state, uint32_t initial) {
    ChooserAction action = ChooserAction::None;
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin(
        "##chooser", nullptr,
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    ImGui::SetCursorPos(ImVec2(10, 8));
    ImGui::TextUnformatted("Basic colors:");
    for (int i = 0; i < COLOR_CHOOSER_BASIC_COUNT; i++) {
        // Eight per row, 27 px apart across and 22 down; the sixth row ends at 155, above the
        // "Custom colors:" label at 166.
        ImVec2 pos(12.0f + (i % 8) * 27.0f, 28.0f + (i / 8) * 22.0f);
        uint32_t c = color_chooser_basic(i);
        if (swatch(i, c, pos, false)) state.color = c;
    }
    ImGui::SetCursorPos(ImVec2(10, 166));
    ImGui::TextUnformatted("Custom colors:");
    for (int i = 0; i < COLOR_CHOOSER_CUSTOM_COUNT; i++) {
        ImVec2 pos(12.0f + (i % 8) * 27.0f, 186.0f + (i / 8) * 22.0f);
        // IDs from 100 up keep the custom swatches apart from the 48 basic ones in ImGui's ID
        // stack.
        if (swatch(100 + i, state.custom[i] & 0xFFFFFFu, pos, i == state.selected)) {
            color_chooser_pick_custom(state, i);
        }
    }

    // The full picker.
    float rgb[3];
    // The picker is fed from state.color every frame, so a swatch click shows in the picker at
    // once.
    color_bgr_to_float(state.color, rgb);
    ImGui::SetCursorPos(ImVec2(240, 10));
    ImGui::SetNextItemWidth(210);
    if (ImGui::ColorPicker3("##picker", rgb,
                            ImGuiColorEditFlags_PickerHueBar | ImGuiColorEditFlags_NoSidePreview |
                                ImGuiColorEditFlags_NoSmallPreview |
                                ImGuiColorEditFlags_DisplayRGB | ImGuiColorEditFlags_DisplayHSV |
                                ImGuiColorEditFlags_DisplayHex | ImGuiColorEditFlags_NoAlpha)) {
        // The colour is written back only when the picker reports a change, so an untouched colour
        // is never re-rounded.
        state.color = color_float_to_bgr(rgb);
    }
    // The new colour beside the one the chooser opened with, each named
    // under its half.
    float preview_y = ImGui::GetCursorPosY() + 6;
    ImVec2 o = ImGui::GetWindowPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float left = 240, middle = 345, right = 450, swatch_h = 24;
    ImVec2 p0(o.x + left, o.y + preview_y), p1(o.x + right, o.y + preview_y + swatch_h);
    draw->AddRectFilled(p0, ImVec2(o.x + middle, p1.y), bgr_to_imgui(state.color));
    // The right half keeps the colour passed in when the chooser opened, whatever is edited since.
    draw->AddRectFilled(ImVec2(o.x + middle, p0.y), p1, bgr_to_imgui(initial));
    draw->AddRect(p0, p1, IM_COL32(110, 110, 110, 255));
    const char* names[2] = {"New", "Current"};
    const float centres[2] = {(left + middle) / 2, (middle + right) / 2};
    for (int i = 0; i < 2; i++) {
        float w = ImGui::CalcTextSize(names[i]).x;
        ImGui::SetCursorPos(ImVec2(centres[i] - w / 2, preview_y + swatch_h + 3));
        ImGui::TextUnformatted(names[i]);
    }

    float buttons_y = io.DisplaySize.y - 34;
    ImGui::SetCursorPos(ImVec2(240, buttons_y));
    if (ImGui::Button("Add to Custom Colors", ImVec2(210, 23))) color_chooser_add_custom(state);
    ImGui::SetCursorPos(ImVec2(12, buttons_y));
    if (ImGui::Button("OK", ImVec2(75, 23))) action = ChooserAction::Ok;
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    // The 2 px blue frame marks OK as the default button, the one Enter also triggers in the run
    // loop.
    draw->AddRect(a, b, IM_COL32(0, 84, 153, 255), 2.0f, 0, 2.0f);
    ImGui::SetCursorPos(ImVec2(95, buttons_y));
    if (ImGui::Button("Cancel", ImVec2(75, 23))) action = ChooserAction::Cancel;
    ImGui::End();
    return action;
}

}  // namespace

bool color_chooser_run(SDL_Window* owner, uint32_t initial_bgr, uint32_t custom[16],
                       uint32_t* chosen) {
    ColorChooserState state;
    color_chooser_init(state, initial_bgr, custom);
    const int width = 462, height = 362;
    int x, y;
    dialog_ui_center_over(owner, width, height, &x, &y);
    DialogUi ui;
    // If the window cannot be created, the dialog counts as cancelled and *chosen is left alone.
    if (!dialog_ui_create(ui, "Color", x, y, width, height, 0, owner)) return false;
    SDL_ShowWindow(ui.window);
    SDL_RaiseWindow(ui.window);

    bool ok = false, quit = false, done = false;
    uint32_t opened = SDL_GetTicks();
    int frames = 0;
    while (!done) {
        // Until three frames have been drawn the pump gets 0 rather than 100, so the first frames
        // are not held back.
        DialogSignal signal = dialog_ui_pump(ui, frames < 3 ? 0 : 100);
        // Enter confirms like OK, while Escape and the close box cancel; a quit ends the dialog
        // and is passed on once the window is gone.
        if (signal == DialogSignal::Enter) {
            ok = true;
            break;
        }
        if (signal == DialogSignal::Escape || signal == DialogSignal::Close) break;
        if (signal == DialogSignal::Quit) {
            quit = true;
            break;
        }
        dialog_ui_new_frame(ui);
        ChooserAction action = draw_chooser(state, initial_bgr & 0xFFFFFFu);
        dialog_ui_present(ui);
        frames++;
        if (action == ChooserAction::Ok) ok = done = true;
        if (action == ChooserAction::Cancel) done = true;
        int auto_result;
        // dialog_auto_close_due can end the dialog by itself; a result of 1 counts as OK, any
        // other value as cancel.
        if (!done && dialog_auto_close_due(opened, frames, &auto_result)) {
            ok = auto_result == 1;
            done = true;
        }
    }
    dialog_ui_destroy(ui);
    // Focus goes back to the owner after the dialog window is destroyed.
    if (owner) SDL_RaiseWindow(owner);
    // The Quit signal taken by this loop's pump is handed back through dialog_ui_repost_quit, so
    // the program can still act on it.
    if (quit) dialog_ui_repost_quit();
    // *chosen is written only on OK; on cancel it keeps the caller's value.
    if (ok) *chosen = state.color;
    return ok;
}
