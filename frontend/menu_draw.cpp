/*
 * Draws the menu bar and its open drop-down menus into ImGui's foreground draw list, using
 * rectangles already computed by menu_layout and the navigation state in MenuBar. It also supplies
 * that layout's measurements: a width callback and the bar height, both taken from the font and
 * style used for drawing, so measured and drawn text agree. All of it needs a current ImGui
 * context.
 */
#include "frontend/menu_draw.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "imgui_internal.h"

namespace {

// Falls back to the first loaded font, and returns null only when no font is loaded.
ImFont* menu_font() {
    ImGuiIO& io = ImGui::GetIO();
    if (io.FontDefault) return io.FontDefault;
    return io.Fonts->Fonts.Size > 0 ? io.Fonts->Fonts[0] : nullptr;
}

// Fits MenuMetrics::text_width and ignores its context pointer; a null font or null text measures
// 0.
float font_text_width(void*, const char* text) {
    ImFont* font = menu_font();
    if (!font || !text) return 0.0f;
    return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text).x;
}

// A label with its access key underlined when the menus are worked from the
// keyboard, as the desktop shows them.
void draw_label(ImDrawList* draw, ImFont* font, ImVec2 pos, ImU32 color, const char* raw,
                bool underline) {
    char shown[128];
    menu_display_text(raw, shown, sizeof shown);
    draw->AddText(font, font->FontSize, pos, color, shown);
    if (!underline) return;
    // The access key's place in the shown text: count what precedes it.
    size_t before = 0;
    // Counts the shown characters before the marker, with a doubled '&' counting as one. For "Save
    // &As" five characters precede it, so the underline spans the sixth shown character, the 'A'.
    for (const char* p = raw; *p; p++) {
        if (*p == '&') {
            if (p[1] == '&') {
                p++;
                before++;
                continue;
            }
            // A trailing '&' names no key.
            if (!p[1]) return;
            float x0 = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, shown, shown + before).x;
            float x1 =
                font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, shown, shown + before + 1).x;
            float y = pos.y + font->FontSize;
            draw->AddLine(ImVec2(pos.x + x0, y), ImVec2(pos.x + x1, y), color);
            return;
        }
        before++;
    }
}

}  // namespace

void menu_draw_metrics(MenuMetrics& out) {
    ImFont* font = menu_font();
    out.text_width = font_text_width;
    out.ctx = nullptr;
    // Falls back to 13 pixels without a font, as menu_draw_height does; menu_draw_height also sets
    // the bar height, so layout and drawing agree.
    out.font_size = font ? font->FontSize : 13.0f;
    out.bar_height = static_cast<float>(menu_draw_height());
}

void menu_draw(const MenuBar& menu, const MenuLayout& layout, const char* const* shortcut,
               float win_w) {
    ImFont* font = menu_font();
    if (!menu.entries || !font) return;
    // Foreground drawing lies over every window, so the menus cover the rest of the frame.
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    const MenuNav& nav = menu.nav;
    ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    ImU32 disabled = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    ImU32 highlight = ImGui::GetColorU32(ImGuiCol_HeaderHovered);
    // menu_layout gives each title the bar's height, so the first title stands for the whole bar.
    float bar_h = layout.titles > 0 ? layout.title[0].h : 0.0f;
    float fs = font->FontSize;

    draw->AddRectFilled(ImVec2(0, 0), ImVec2(win_w, bar_h), ImGui::GetColorU32(ImGuiCol_MenuBarBg));
    for (int t = 0; t < layout.titles; t++) {
        const MenuRect& r = layout.title[t];
        bool open = nav.depth > 0 && nav.popup[0] == layout.title_entry[t];
        if (open)
            draw->AddRectFilled(ImVec2(r.x, r.y), ImVec2(r.x + r.w, r.y + r.h),
                                ImGui::GetColorU32(ImGuiCol_Header));
        // Title text is centred in the bar and floored to a whole pixel. Access keys are
        // underlined only during keyboard navigation.
        draw_label(draw, font, ImVec2(layout.title_text_x[t], std::floor((bar_h - fs) / 2)), text,
                   menu.entries[layout.title_entry[t]].text, nav.by_keyboard);
    }

    for (int level = 0; level < layout.levels; level++) {
        const MenuLevelLayout& lv = layout.level[level];
        const MenuRect& m = lv.rect;
        draw->AddRectFilled(ImVec2(m.x, m.y), ImVec2(m.x + m.w, m.y + m.h),
                            ImGui::GetColorU32(ImGuiCol_PopupBg));
        draw->AddRect(ImVec2(m.x, m.y), ImVec2(m.x + m.w, m.y + m.h),
                      ImGui::GetColorU32(ImGuiCol_Border));
        for (int i = 0; i < lv.rows; i++) {
            int entry = lv.entry[i];
            const MenuEntry& e = menu.entries[entry];
            const MenuRect& r = lv.row[i];
            if (e.kind == MenuKind::Separator) {
                // Separators get a line across their middle and have no state, highlight or text.
                float y = std::floor(r.y + r.h / 2);
                draw->AddLine(ImVec2(m.x + 1, y), ImVec2(m.x + m.w - 1, y),
                              ImGui::GetColorU32(ImGuiCol_Separator));
                continue;
            }
            const MenuItemState& st = menu.state[entry];
            if (nav.hot[level] == entry)
                draw->AddRectFilled(ImVec2(r.x + 4, r.y), ImVec2(r.x + r.w - 4, r.y + r.h),
                                    highlight);
            // Row rects begin half a gap above the text line, so adding half a gap puts the text
            // back on it.
            float text_y = r.y + MENU_ROW_GAP / 2;
            ImU32 color = st.greyed ? disabled : text;
            draw_label(draw, font, ImVec2(m.x + lv.label_x, text_y), color, e.text,
                       nav.by_keyboard);
            if (e.kind == MenuKind::Popup) {
                ImGui::RenderArrow(draw, ImVec2(m.x + lv.mark_x, text_y), color, ImGuiDir_Right,
                                   1.0f);
                continue;
            }
            // Shortcuts always use the disabled colour. A null table, a null slot or empty text
            // draws nothing.
            if (shortcut && shortcut[entry] && shortcut[entry][0])
                draw->AddText(font, fs, ImVec2(m.x + lv.shortcut_x, text_y), disabled,
                              shortcut[entry]);
            // Radio items show a dot centred in the font-sized mark square; other checked items
            // show a check mark inset by a tenth of the font size.
            if (st.checked && st.radio) {
                draw->AddCircleFilled(ImVec2(m.x + lv.mark_x + fs * 0.5f, text_y + fs * 0.5f),
                                      fs * 0.2f, color, 12);
            } else if (st.checked) {
                ImGui::RenderCheckMark(draw,
                                       ImVec2(m.x + lv.mark_x + fs * 0.1f, text_y + fs * 0.1f),
                                       color, fs * 0.8f);
            }
        }
    }
}

int menu_draw_height() {
    const ImGuiStyle& style = ImGui::GetStyle();
    ImFont* font = menu_font();
    float font_size = font ? font->FontSize : 13.0f;
    // One line of the font with the frame padding above and below, plus what
    // the safe-area padding adds beyond it (the height the bar always had).
    float extra = style.DisplaySafeAreaPadding.y - style.FramePadding.y;
    if (extra < 0) extra = 0;
    // With a 13 pixel font, FramePadding.y 3 and DisplaySafeAreaPadding.y 3, extra is 0, giving
    // ceil(13 + 6) = 19.
    return static_cast<int>(std::ceil(font_size + style.FramePadding.y * 2 + extra));
}
