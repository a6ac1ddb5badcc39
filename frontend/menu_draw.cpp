#include "frontend/menu_draw.h"

#include <cmath>
#include <cstdio>

#include "imgui.h"
#include "resources/menu.h"

namespace {

// ImGui identifies widgets by their label; "##<index>" keeps two items of
// the same text (the Quick Slot of Save State and of Load State) apart.
void label_for(const MenuBar& menu, int index, char* out, size_t size) {
    char shown[128];
    menu_display_text(menu.entries[index].text, shown, sizeof shown);
    snprintf(out, size, "%s##%d", shown, index);
}

// A radio mark is a filled bullet where ImGui puts its tick.
void draw_radio_bullet() {
    ImVec2 min = ImGui::GetItemRectMin();
    ImVec2 max = ImGui::GetItemRectMax();
    float size = ImGui::GetFontSize();
    ImVec2 center(max.x - size * 0.75f, (min.y + max.y) * 0.5f);
    ImGui::GetWindowDrawList()->AddCircleFilled(center, size * 0.2f,
                                                ImGui::GetColorU32(ImGuiCol_Text), 12);
}

// Draws the positions from `first` to the End at `end`; returns the command
// chosen among them.
int draw_entries(const MenuBar& menu, int first, int end) {
    int chosen = 0;
    char label[160];
    for (int i = first; i < end; i++) {
        const MenuEntry& e = menu.entries[i];
        const MenuItemState& st = menu.state[i];
        switch (e.kind) {
        case MenuKind::Popup: {
            int close = menu_popup_end(menu, i);
            label_for(menu, i, label, sizeof label);
            if (ImGui::BeginMenu(label)) {
                int c = draw_entries(menu, i + 1, close);
                if (c) chosen = c;
                ImGui::EndMenu();
            }
            i = close;
            break;
        }
        case MenuKind::Item: {
            label_for(menu, i, label, sizeof label);
            bool tick = st.checked && !st.radio;
            if (ImGui::MenuItem(label, nullptr, tick, !st.greyed)) chosen = e.command;
            if (st.checked && st.radio) draw_radio_bullet();
            break;
        }
        case MenuKind::Separator:
            ImGui::Separator();
            break;
        case MenuKind::End:
            break;
        }
    }
    return chosen;
}

}  // namespace

int menu_draw(const MenuBar& menu) {
    if (!menu.entries) return 0;
    int chosen = 0;
    if (ImGui::BeginMainMenuBar()) {
        chosen = draw_entries(menu, 0, menu.count);
        ImGui::EndMainMenuBar();
    }
    return chosen;
}

int menu_draw_height() {
    const ImGuiStyle& style = ImGui::GetStyle();
    ImFont* font = ImGui::GetIO().FontDefault;
    if (!font && ImGui::GetIO().Fonts->Fonts.Size > 0) font = ImGui::GetIO().Fonts->Fonts[0];
    float font_size = font ? font->FontSize : 13.0f;
    // BeginMainMenuBar: one frame height, plus what the safe-area padding
    // adds beyond the frame padding.
    float extra = style.DisplaySafeAreaPadding.y - style.FramePadding.y;
    if (extra < 0) extra = 0;
    return static_cast<int>(std::ceil(font_size + style.FramePadding.y * 2 + extra));
}
