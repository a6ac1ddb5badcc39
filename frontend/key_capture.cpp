#include "frontend/key_capture.h"

#include <SDL.h>

#include "frontend/dialog_ui.h"
#include "frontend/dialogs.h"
#include "frontend/drop.h"
#include "frontend/gamepad.h"
#include "imgui.h"
#include "resources/dialogs.h"

KeyCaptureStep key_capture_event(const SDL_Event& event, int* scancode) {
    if (event.type == SDL_QUIT) return KeyCaptureStep::Cancel;
    if (event.type != SDL_KEYDOWN) return KeyCaptureStep::Ignore;
    int code = event.key.keysym.scancode;
    if (code == SDL_SCANCODE_ESCAPE) return KeyCaptureStep::Cancel;
    // A key SDL has no name for could not be written to the settings file
    // (an empty key setting reads back as the default key), so it is not taken.
    if (code <= 0 || code >= SDL_NUM_SCANCODES) return KeyCaptureStep::Ignore;
    const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
    if (!name || !name[0]) return KeyCaptureStep::Ignore;
    *scancode = code;
    return KeyCaptureStep::Key;
}

void key_capture_box_position(int x, int y, int w, int h, int box_w, int box_h, int* box_x,
                              int* box_y) {
    *box_x = x + (w - box_w) / 2;
    *box_y = y + (h - box_h) / 2;
}

namespace {

// The main window's outer rectangle, frame included where SDL knows it.
void window_rect(SDL_Window* window, int* x, int* y, int* w, int* h) {
    SDL_GetWindowPosition(window, x, y);
    SDL_GetWindowSize(window, w, h);
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) == 0) {
        *x -= left;
        *y -= top;
        *w += left + right;
        *h += top + bottom;
    }
}

void draw_box(DialogUi& ui, const DialogState& box) {
    dialog_ui_new_frame(ui);
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##capture", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRect(ImVec2(0, 0), ImVec2(io.DisplaySize.x, io.DisplaySize.y),
                  IM_COL32(100, 100, 100, 255));
    const DialogControl& c = box.tmpl->controls[0];
    float left = static_cast<float>(dialog_units_to_px_x(c.x));
    float top = static_cast<float>(dialog_units_to_px_y(c.y));
    float width = static_cast<float>(dialog_units_to_px_x(c.width));
    // Each line centred in the control.
    const char* text = box.items[0].text;
    float line_y = top;
    while (true) {
        const char* end = text;
        while (*end && *end != '\n') end++;
        float tw = ImGui::CalcTextSize(text, end).x;
        ImGui::SetCursorPos(ImVec2(left + (width - tw) / 2, line_y));
        ImGui::TextUnformatted(text, end);
        line_y += ImGui::GetTextLineHeight();
        if (!*end) break;
        text = end + 1;
    }
    ImGui::End();
    dialog_ui_present(ui);
}

}  // namespace

namespace {

// What one event means to a capture: 1 captured (*value set), 0 keep
// waiting, -1 cancel.
typedef int (*CaptureStepFn)(void* ctx, const SDL_Event& event, int64_t* value);

// Shows the box and waits for the step to capture something or cancel;
// `idle` (when given) runs whenever no event is waiting.
int64_t run_box(SDL_Window* main_window, const char* prompt, CaptureStepFn step, void* step_ctx,
                void (*idle)(), int64_t cancelled, void (*repaint)(void* ctx), void* repaint_ctx) {
    DialogState box;
    if (!dialog_open(box, DIALOG_KEY_CAPTURE, nullptr, nullptr)) return cancelled;
    dialog_set_text(box, DLG_CAPTURE_TEXT, prompt);

    int mx = 0, my = 0, mw = 0, mh = 0;
    if (main_window) window_rect(main_window, &mx, &my, &mw, &mh);
    int bx, by;
    key_capture_box_position(mx, my, mw, mh, box.client_width, box.client_height, &bx, &by);

    // A tooltip window is not managed as a top-level window: it never takes
    // the keyboard focus from the main window.
    const char* old_hint = SDL_GetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN);
    char old_value[16] = "";
    if (old_hint) SDL_strlcpy(old_value, old_hint, sizeof old_value);
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
    DialogUi ui;
    bool shown = dialog_ui_create(
        ui, "", bx, by, box.client_width, box.client_height,
        SDL_WINDOW_BORDERLESS | SDL_WINDOW_TOOLTIP | SDL_WINDOW_SKIP_TASKBAR, nullptr);
    if (shown) {
        SDL_ShowWindow(ui.window);
        draw_box(ui, box);
    }
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, old_hint ? old_value : nullptr);
    if (main_window) {
        SDL_RaiseWindow(main_window);
        SDL_SetWindowInputFocus(main_window);
        if (shown) SDL_RaiseWindow(ui.window);
    }
    uint32_t main_id = main_window ? SDL_GetWindowID(main_window) : 0;
    if (repaint) repaint(repaint_ctx);

    int64_t value = cancelled;
    for (;;) {
        SDL_Event event;
        if (!SDL_PollEvent(&event)) {
            if (idle) idle();
            SDL_Delay(10);
            continue;
        }
        if (drop_discard_event(event)) continue;  // no file is opened while a key is awaited
        int64_t captured = cancelled;
        int result = step(step_ctx, event, &captured);
        if (result > 0) {
            value = captured;
            break;
        }
        if (result < 0) break;
        // Repaint the box, or the main window, when it was uncovered; every
        // other event is dropped.
        bool uncovered =
            event.type == SDL_WINDOWEVENT && (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                                              event.window.event == SDL_WINDOWEVENT_SHOWN);
        if (shown && uncovered && event.window.windowID == ui.window_id) draw_box(ui, box);
        if (repaint && uncovered && main_id && event.window.windowID == main_id)
            repaint(repaint_ctx);
    }
    if (shown) dialog_ui_destroy(ui);
    return value;
}

int key_step(void*, const SDL_Event& event, int64_t* value) {
    int scancode = 0;
    KeyCaptureStep step = key_capture_event(event, &scancode);
    if (step == KeyCaptureStep::Key) *value = scancode;
    return step == KeyCaptureStep::Key ? 1 : step == KeyCaptureStep::Cancel ? -1 : 0;
}

int pad_step(void* ctx, const SDL_Event& event, int64_t* value) {
    uint32_t inputs = 0;
    int result = pad_capture_event(static_cast<Gamepads*>(ctx), event, &inputs);
    if (result > 0) *value = inputs;
    return result;
}

}  // namespace

int key_capture_run(SDL_Window* main_window, const char* prompt, void (*repaint)(void* ctx),
                    void* repaint_ctx) {
    return static_cast<int>(
        run_box(main_window, prompt, key_step, nullptr, nullptr, 0, repaint, repaint_ctx));
}

int64_t pad_capture_run(SDL_Window* main_window, Gamepads* pads, const char* prompt,
                        void (*repaint)(void* ctx), void* repaint_ctx) {
    // The test hook's virtual pads are pressed while the box waits too.
    return run_box(main_window, prompt, pad_step, pads, gamepad_test_hook_poll, -1, repaint,
                   repaint_ctx);
}
