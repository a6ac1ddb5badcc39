/*
 * Gives a dialog its own SDL window, renderer and ImGui context, and runs it from the program's
 * single event queue. dialog_ui_create builds these in order, saving the ImGui context that was
 * current, which dialog_ui_destroy restores. dialog_ui_pump takes queued events: a quit, a close,
 * Return or Escape become a DialogSignal, and the window's other events reach ImGui through
 * dialog_ui_process_event. A key release arriving after a key already taken this frame is parked
 * in held_key and handed out first by the next pump. dialog_ui_new_frame sets ImGui's mouse from
 * the pointer and buttons this window tracked itself, and dialog_ui_present draws the frame.
 */
#include "frontend/dialog_ui.h"

#include <SDL.h>
#include <sys/stat.h>

#include <cfloat>
#include <cstring>

#include "backends/imgui_impl_sdl.h"
#include "frontend/drop.h"
#include "frontend/imgui_renderer.h"
#include "imgui.h"
#include "imgui_internal.h"

// dialog_ui_pump copies a whole SDL_Event into and out of held_key, so the buffer must hold one.
static_assert(sizeof(SDL_Event) <= sizeof DialogUi{}.held_key);

namespace {

// A proportional font close to the system dialog font; ImGui's own font when
// none of these is installed.
const char* const DIALOG_FONTS[] = {
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "/usr/share/fonts/truetype/freefont/FreeSans.ttf",
};

// Only a regular file counts; a missing path makes stat fail and gives false, so the next font in
// the list is tried.
bool file_exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

void setup_style() {
    ImGui::StyleColorsLight();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 0;
    style.WindowBorderSize = 0;
    style.WindowPadding = ImVec2(0, 0);
    style.FrameRounding = 2;
    style.FrameBorderSize = 1;
    style.ItemSpacing = ImVec2(4, 4);
    style.Colors[ImGuiCol_WindowBg] = ImVec4(0.94f, 0.94f, 0.94f, 1.0f);
    style.Colors[ImGuiCol_Button] = ImVec4(0.88f, 0.88f, 0.88f, 1.0f);
    style.Colors[ImGuiCol_ButtonHovered] = ImVec4(0.80f, 0.88f, 0.97f, 1.0f);
    style.Colors[ImGuiCol_ButtonActive] = ImVec4(0.70f, 0.82f, 0.95f, 1.0f);
    style.Colors[ImGuiCol_FrameBg] = ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
    style.Colors[ImGuiCol_Border] = ImVec4(0.55f, 0.55f, 0.55f, 1.0f);
}

bool create_font_texture(DialogUi& ui) {
    ImGuiIO& io = ImGui::GetIO();
    for (const char* path : DIALOG_FONTS) {
        // The first listed font that exists and loads wins; a failed load returns null, so the
        // loop goes on to the next.
        if (file_exists(path) && io.Fonts->AddFontFromFileTTF(path, DIALOG_FONT_PX)) break;
    }
    if (io.Fonts->Fonts.Size == 0) io.Fonts->AddFontDefault();
    // renderer_ready is recorded so that dialog_ui_destroy shuts the renderer down only after a
    // successful init.
    ui.renderer_ready = imgui_renderer_init(ui.renderer);
    return ui.renderer_ready;
}

}  // namespace

// Centres a w by h rectangle over the owner, or over display 0 without one: an owner at (100,50)
// sized 800x600 puts a 400x300 dialog at (300,200).
void dialog_ui_center_over(SDL_Window* owner, int w, int h, int* x, int* y) {
    int ox = 0, oy = 0, ow = 0, oh = 0;
    if (owner) {
        SDL_GetWindowPosition(owner, &ox, &oy);
        SDL_GetWindowSize(owner, &ow, &oh);
    } else {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(0, &r) == 0) {
            ox = r.x;
            oy = r.y;
            ow = r.w;
            oh = r.h;
        }
    }
    *x = ox + (ow - w) / 2;
    *y = oy + (oh - h) / 2;
    // A dialog larger than its owner is kept from starting above or left of the screen: an owner
    // at x 0 and 300 wide with a 400-wide dialog gives -50, clamped to 0.
    if (*y < 0) *y = 0;
    if (*x < 0) *x = 0;
}

bool dialog_ui_create(DialogUi& ui, const char* title, int x, int y, int w, int h,
                      uint32_t sdl_window_flags, SDL_Window* modal_for) {
    // Starting from an empty DialogUi lets dialog_ui_destroy, on any failure below, tear down only
    // what this call made.
    ui = DialogUi{};
    ui.previous = ImGui::GetCurrentContext();
    ui.window =
        SDL_CreateWindow(title ? title : "", x, y, w, h, sdl_window_flags | SDL_WINDOW_HIDDEN);
    if (!ui.window) return false;
    ui.window_id = SDL_GetWindowID(ui.window);
    if (modal_for) SDL_SetWindowModalFor(ui.window, modal_for);
    ui.renderer = SDL_CreateRenderer(ui.window, -1, SDL_RENDERER_ACCELERATED);
    // Falls back to any renderer when no accelerated one can be made.
    if (!ui.renderer) ui.renderer = SDL_CreateRenderer(ui.window, -1, 0);
    if (!ui.renderer) {
        dialog_ui_destroy(ui);
        return false;
    }
    ui.imgui = ImGui::CreateContext();
    ImGui::SetCurrentContext(ui.imgui);
    ImGuiIO& io = ImGui::GetIO();
    // No ini or log file is written for dialogs.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    setup_style();
    if (!create_font_texture(ui)) {
        dialog_ui_destroy(ui);
        return false;
    }
    ui.platform_ready = ImGui_ImplSDL2_InitForSDLRenderer(ui.window);
    if (!ui.platform_ready) {
        dialog_ui_destroy(ui);
        return false;
    }
    // The pointer starts outside, so nothing shows as hovered until the first motion event.
    ui.mouse_x = ui.mouse_y = -FLT_MAX;
    // Remembers whether text input was already on, so destroy stops it only when this call started
    // it.
    ui.text_input_was_active = SDL_IsTextInputActive();
    SDL_StartTextInput();
    return true;
}

// Works on a partly built DialogUi: each part is torn down only when its handle or ready flag
// shows it was made.
void dialog_ui_destroy(DialogUi& ui) {
    if (ui.imgui) {
        ImGui::SetCurrentContext(ui.imgui);
        if (ui.platform_ready) ImGui_ImplSDL2_Shutdown();
        if (ui.renderer_ready) imgui_renderer_shutdown();
        ImGui::DestroyContext(ui.imgui);
        if (!ui.text_input_was_active) SDL_StopTextInput();
    }
    // Restores the previous context even when this dialog never made its own.
    ImGui::SetCurrentContext(ui.previous);
    if (ui.renderer) SDL_DestroyRenderer(ui.renderer);
    if (ui.window) SDL_DestroyWindow(ui.window);
    ui = DialogUi{};
}

void dialog_ui_activate(DialogUi& ui) { ImGui::SetCurrentContext(ui.imgui); }

// Only event types carrying a window ID can match; quit, drop and every other type belong to no
// dialog.
bool dialog_ui_owns_event(const DialogUi& ui, const SDL_Event& e) {
    switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID == ui.window_id;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return e.key.windowID == ui.window_id;
    case SDL_TEXTINPUT: return e.text.windowID == ui.window_id;
    case SDL_TEXTEDITING: return e.edit.windowID == ui.window_id;
    case SDL_MOUSEMOTION: return e.motion.windowID == ui.window_id;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID == ui.window_id;
    case SDL_MOUSEWHEEL: return e.wheel.windowID == ui.window_id;
    default: return false;
    }
}

namespace {

// Maps SDL's buttons to ImGui's first three mouse indices; any other button gives -1 and is
// ignored.
int button_index(uint8_t sdl_button) {
    switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return -1;
    }
}

void track_pointer(DialogUi& ui, int x, int y) {
    ui.mouse_x = static_cast<float>(x);
    ui.mouse_y = static_cast<float>(y);
    int w = 0, h = 0;
    if (ui.window) SDL_GetWindowSize(ui.window, &w, &h);
    // In a 400x300 window, x 399 is inside and x 400 is not.
    ui.mouse_inside = x >= 0 && y >= 0 && x < w && y < h;
}

}  // namespace

void dialog_ui_process_event(DialogUi& ui, const SDL_Event& event) {
    switch (event.type) {
    case SDL_MOUSEMOTION: track_pointer(ui, event.motion.x, event.motion.y); break;
    case SDL_MOUSEBUTTONDOWN: {
        track_pointer(ui, event.button.x, event.button.y);
        int i = button_index(event.button.button);
        // A press outside the window is ignored; mouse_pressed keeps a press that is released
        // before the next frame visible as down for one frame.
        if (i >= 0 && ui.mouse_inside) ui.mouse_down[i] = ui.mouse_pressed[i] = true;
        break;
    }
    case SDL_MOUSEBUTTONUP: {
        track_pointer(ui, event.button.x, event.button.y);
        int i = button_index(event.button.button);
        // A release ends the press wherever the pointer is.
        if (i >= 0) ui.mouse_down[i] = false;
        break;
    }
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_LEAVE) ui.mouse_inside = false;
        break;
    default: break;
    }
    // The backend writes into the current context's IO, so this dialog's context must be current
    // first.
    dialog_ui_activate(ui);
    ImGui_ImplSDL2_ProcessEvent(&event);
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
        // The backend takes the modifiers from SDL's latest state, which has
        // already seen a Ctrl released later in the queue: those this key
        // came with count.
        ImGuiIO& io = ImGui::GetIO();
        uint16_t mod = event.key.keysym.mod;
        io.KeyShift = (mod & KMOD_SHIFT) != 0;
        io.KeyCtrl = (mod & KMOD_CTRL) != 0;
        io.KeyAlt = (mod & KMOD_ALT) != 0;
        io.KeySuper = (mod & KMOD_GUI) != 0;
        // Marks a key press or typing taken since the last frame; dialog_ui_pump then holds back a
        // following release.
        if (event.type == SDL_KEYDOWN) ui.keys_since_frame = true;
    }
    if (event.type == SDL_TEXTINPUT) ui.keys_since_frame = true;
}

namespace {

// A release reported to another window (SDL hands a captured pointer's
// release to the window that has the keyboard) still ends this window's
// press; it does not move the pointer here.
void note_foreign_event(DialogUi& ui, const SDL_Event& e) {
    if (e.type != SDL_MOUSEBUTTONUP) return;
    int i = button_index(e.button.button);
    if (i >= 0) ui.mouse_down[i] = false;
}

// SDL_FilterEvents keeps what this returns 1 for.
int keep_unless_own_input(void* userdata, SDL_Event* e) {
    const DialogUi& ui = *static_cast<const DialogUi*>(userdata);
    bool input = e->type == SDL_KEYDOWN || e->type == SDL_KEYUP || e->type == SDL_TEXTINPUT ||
                 e->type == SDL_TEXTEDITING || e->type == SDL_MOUSEBUTTONDOWN ||
                 e->type == SDL_MOUSEBUTTONUP || e->type == SDL_MOUSEWHEEL;
    // Returns 0, removing the event, only for this window's input; its window events and
    // everything else stay queued.
    return input && dialog_ui_owns_event(ui, *e) ? 0 : 1;
}

}  // namespace

void dialog_ui_discard_input(DialogUi& ui) {
    // Pumping first lets events not yet queued from the system be filtered too.
    SDL_PumpEvents();
    // Removed where they stand: every other event keeps its place.
    SDL_FilterEvents(keep_unless_own_input, &ui);
    for (int i = 0; i < 3; i++) ui.mouse_down[i] = ui.mouse_pressed[i] = false;
    ui.key_held = false;
    ui.keys_since_frame = false;
    if (ui.imgui) {
        dialog_ui_activate(ui);
        ImGui::ClearActiveID();  // a button held when the other window opened stays unpressed
    }
}

DialogSignal dialog_ui_pump(DialogUi& ui, int wait_ms) {
    SDL_Event e;
    // Polled, not waited for: while SDL 2.26 waits on X11 it sends itself a
    // wake-up message to the newest window over a second connection to the X
    // server, and a dialog closed right after that can be gone by the time
    // the server takes the message - a BadWindow error, fatal to the program.
    bool got = ui.key_held;
    // A held event goes before anything still in the queue.
    if (got) {
        memcpy(&e, ui.held_key, sizeof e);
        ui.key_held = false;
    } else {
        got = SDL_PollEvent(&e) != 0;
    }
    uint32_t start = SDL_GetTicks();
    // Waits in 5 ms steps for at most wait_ms; zero or less polls once. Unsigned subtraction keeps
    // the elapsed time right across tick wraparound.
    while (!got && wait_ms > 0 && SDL_GetTicks() - start < static_cast<uint32_t>(wait_ms)) {
        SDL_Delay(5);
        got = SDL_PollEvent(&e) != 0;
    }
    while (got) {
        // Quit returns at once, leaving later events queued.
        if (e.type == SDL_QUIT) return DialogSignal::Quit;
        // Files dropped on any window while a dialog is up are not opened.
        if (drop_discard_event(e)) {
            got = SDL_PollEvent(&e) != 0;
            continue;
        }
        if (dialog_ui_owns_event(ui, e)) {
            if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) {
                return DialogSignal::Close;
            }
            bool is_key = e.type == SDL_KEYDOWN || e.type == SDL_KEYUP;
            SDL_Keycode key = is_key ? e.key.keysym.sym : SDLK_UNKNOWN;
            bool enter = key == SDLK_RETURN || key == SDLK_KP_ENTER;
            bool signal = e.type == SDL_KEYDOWN && (enter || key == SDLK_ESCAPE);
            // Parks a release, Return or Escape that follows a key already taken this frame, so
            // ImGui sees the press in one frame and the release in the next: 'a' then Return in
            // one turn gives 'a' now, None returned, and Enter from the next pump.
            if ((e.type == SDL_KEYUP || signal) && ui.keys_since_frame) {
                memcpy(ui.held_key, &e, sizeof e);
                ui.key_held = true;
                return DialogSignal::None;  // the frame takes what came first
            }
            // Return and Escape presses become signals only and never reach ImGui.
            if (signal) return enter ? DialogSignal::Enter : DialogSignal::Escape;
            dialog_ui_process_event(ui, e);
        } else {
            note_foreign_event(ui, e);
        }
        got = SDL_PollEvent(&e) != 0;
    }
    return DialogSignal::None;
}

// Pushes a new SDL_QUIT, so a quit that dialog_ui_pump took off the queue and reported as Quit is
// seen again by the next poll.
void dialog_ui_repost_quit() {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    quit.quit.timestamp = SDL_GetTicks();
    SDL_PushEvent(&quit);
}

void dialog_ui_new_frame(DialogUi& ui) {
    dialog_ui_activate(ui);
    ImGui_ImplSDL2_NewFrame();
    // The backend took the buttons from SDL's state of the whole program and
    // the position from whichever window had the focus: this window's own
    // events decide instead.
    ImGuiIO& io = ImGui::GetIO();
    for (int i = 0; i < 3; i++) {
        // A button pressed since the last frame counts as down this frame even if already
        // released; the pressed mark is then cleared.
        io.MouseDown[i] = ui.mouse_down[i] || ui.mouse_pressed[i];
        ui.mouse_pressed[i] = false;
    }
    // With the pointer outside, -FLT_MAX tells ImGui there is no mouse position.
    io.MousePos = ui.mouse_inside ? ImVec2(ui.mouse_x, ui.mouse_y) : ImVec2(-FLT_MAX, -FLT_MAX);
    ui.keys_since_frame = false;
    ImGui::NewFrame();
}

void dialog_ui_present(DialogUi& ui) {
    dialog_ui_activate(ui);
    ImGui::Render();
    // 240 matches the WindowBg colour of 0.94 set in setup_style (0.94 x 255 is about 240).
    SDL_SetRenderDrawColor(ui.renderer, 240, 240, 240, 255);
    SDL_RenderClear(ui.renderer);
    imgui_renderer_draw(ImGui::GetDrawData());
    SDL_RenderPresent(ui.renderer);
}
