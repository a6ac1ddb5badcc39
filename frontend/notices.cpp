/*
 * Keeps a small ring of short text notices and draws them as fading overlay boxes. notices_push
 * trims a message and stores it over the oldest slot. notices_visible walks the ring newest first.
 * It starts each notice's clock on its first draw, retires it after NOTICE_SHOW_MS and fades it
 * over the last NOTICE_FADE_MS. notices_draw stacks what remains from the top of the given area.
 * notices_console_sink lets a text callback with a void* context feed the ring.
 */
#include "frontend/notices.h"

#include <cstdio>
#include <cstring>

#include "imgui.h"

namespace {

// The overlays take no input, focus or saved settings, so they never catch clicks or keys meant
// for the window beneath.
const ImGuiWindowFlags OVERLAY_FLAGS =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoNav |
    ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoMove;

}  // namespace

void notices_push(Notices& notices, const char* message) {
    if (!message) return;
    const char* prefix = "tolvik: ";
    if (strncmp(message, prefix, strlen(prefix)) == 0) message += strlen(prefix);
    size_t n = strlen(message);
    // Trailing newlines, carriage returns and spaces are cut; a message of nothing else is dropped
    // below.
    while (n > 0 && (message[n - 1] == '\n' || message[n - 1] == '\r' || message[n - 1] == ' '))
        n--;
    if (n == 0) return;
    // Longer text is cut to leave room for the terminator.
    if (n >= NOTICE_TEXT_SIZE) n = NOTICE_TEXT_SIZE - 1;
    // Advancing before writing lands on the oldest slot, so a full ring loses its oldest notice.
    notices.newest = (notices.newest + 1) % NOTICE_CAPACITY;
    Notice& slot = notices.items[notices.newest];
    memcpy(slot.text, message, n);
    slot.text[n] = '\0';
    // The clock starts when the notice is first drawn, not when it is pushed.
    slot.first_shown_ms = 0;
    slot.live = true;
}

int notices_visible(Notices& notices, uint64_t now_ms, const Notice* out[NOTICE_CAPACITY],
                    float alpha[NOTICE_CAPACITY]) {
    int count = 0;
    for (int k = 0; k < NOTICE_CAPACITY; k++) {
        // Adding NOTICE_CAPACITY keeps the index non-negative; k = 0 is the newest.
        Notice& n = notices.items[(notices.newest - k + NOTICE_CAPACITY) % NOTICE_CAPACITY];
        if (!n.live) continue;
        // 0 stands for "not yet drawn": a clock reading of 0 itself counts as 1.
        if (n.first_shown_ms == 0) n.first_shown_ms = now_ms ? now_ms : 1;
        // A clock that reads earlier than the first draw gives age 0 instead of wrapping.
        uint64_t age = now_ms > n.first_shown_ms ? now_ms - n.first_shown_ms : 0;
        if (age >= NOTICE_SHOW_MS) {
            n.live = false;
            continue;
        }
        uint64_t left = NOTICE_SHOW_MS - age;
        // alpha may be null; out may not.
        if (alpha)
            alpha[count] = left >= NOTICE_FADE_MS ? 1.0f : float(left) / float(NOTICE_FADE_MS);
        out[count++] = &n;
    }
    return count;
}

void notices_draw(Notices& notices, uint64_t now_ms, float x, float y, float w, float h) {
    const Notice* shown[NOTICE_CAPACITY];
    float alpha[NOTICE_CAPACITY];
    int count = notices_visible(notices, now_ms, shown, alpha);
    if (count == 0 || w < 16 || h < 16) return;
    const float margin = 4;
    float top = y + margin;
    // Boxes stop once the next would start inside the bottom margin.
    for (int i = 0; i < count && top < y + h - margin; i++) {
        char id[32];
        snprintf(id, sizeof id, "##notice%d", i);
        ImGui::SetNextWindowPos(ImVec2(x + margin, top));
        ImGui::SetNextWindowSize(ImVec2(w - 2 * margin, 0));
        ImGui::SetNextWindowBgAlpha(alpha[i]);
        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, alpha[i]);
        ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(32, 32, 32, 255));
        ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 255, 255));
        ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(0, 0, 0, 0));
        if (ImGui::Begin(id, nullptr, OVERLAY_FLAGS | ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextUnformatted(shown[i]->text);
            ImGui::PopTextWrapPos();
            top += ImGui::GetWindowHeight() + margin;
        }
        // End and the pops run whether or not Begin returned true, as ImGui requires.
        ImGui::End();
        ImGui::PopStyleColor(3);
        ImGui::PopStyleVar();
    }
}

void notices_draw_no_bios(float x, float y, float w, float h, uint32_t text_color) {
    if (w < 16 || h < 16) return;
    const float margin = 12;
    ImGui::SetNextWindowPos(ImVec2(x + w * 0.5f, y + h * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(w - 2 * margin, 0));
    ImGui::SetNextWindowBgAlpha(0.0f);
    // The top three bytes of text_color are taken as red, green and blue; the low byte is ignored
    // and alpha is forced to 255.
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(text_color >> 24, (text_color >> 16) & 0xFF,
                                                  (text_color >> 8) & 0xFF, 255));
    ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(0, 0, 0, 0));
    if (ImGui::Begin("##no_bios", nullptr, OVERLAY_FLAGS | ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted("No BIOS loaded.");
        ImGui::Spacing();
        ImGui::TextUnformatted(
            "Choose File > Load BIOS... and pick a 16 KB PocketStation BIOS dump, or start "
            "Brevel with one: brevel <bios.bin> <app or card>");
        ImGui::PopTextWrapPos();
    }
    ImGui::End();
    ImGui::PopStyleColor(2);
}

// A null context drops the text.
void notices_console_sink(void* notices, const char* text) {
    if (notices) notices_push(*static_cast<Notices*>(notices), text);
}
