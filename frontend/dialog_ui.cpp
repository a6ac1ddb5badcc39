#include "frontend/dialog_ui.h"

#include <SDL.h>
#include <sys/stat.h>


#include "backends/imgui_impl_sdl.h"
#include "frontend/imgui_renderer.h"
#include "imgui.h"

// A proportional font close to the system dialog font; ImGui's own font when
// none of these is installed.
static const char* const DIALOG_FONTS[] = {
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "/usr/share/fonts/truetype/freefont/FreeSans.ttf",
};

static bool file_exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

static void setup_style() {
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

static bool create_font_texture(DialogUi& ui) {
    ImGuiIO& io = ImGui::GetIO();
    for (const char* path : DIALOG_FONTS) {
        if (file_exists(path) && io.Fonts->AddFontFromFileTTF(path, DIALOG_FONT_PX)) break;
    }
    if (io.Fonts->Fonts.Size == 0) io.Fonts->AddFontDefault();
    ui.renderer_ready = imgui_renderer_init(ui.renderer);
    return ui.renderer_ready;
}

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
    if (*y < 0) *y = 0;
    if (*x < 0) *x = 0;
}

bool dialog_ui_create(DialogUi& ui, const char* title, int x, int y, int w, int h,
                      uint32_t sdl_window_flags, SDL_Window* modal_for) {
    ui = DialogUi{};
    ui.previous = ImGui::GetCurrentContext();
    ui.window = SDL_CreateWindow(title ? title : "", x, y, w, h, sdl_window_flags | SDL_WINDOW_HIDDEN);
    if (!ui.window) return false;
    ui.window_id = SDL_GetWindowID(ui.window);
    if (modal_for) SDL_SetWindowModalFor(ui.window, modal_for);
    ui.renderer = SDL_CreateRenderer(ui.window, -1, SDL_RENDERER_ACCELERATED);
    if (!ui.renderer) ui.renderer = SDL_CreateRenderer(ui.window, -1, 0);
    if (!ui.renderer) {
        dialog_ui_destroy(ui);
        return false;
    }
    ui.imgui = ImGui::CreateContext();
    ImGui::SetCurrentContext(ui.imgui);
    ImGuiIO& io = ImGui::GetIO();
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
    ui.text_input_was_active = SDL_IsTextInputActive();
    SDL_StartTextInput();
    return true;
}

void dialog_ui_destroy(DialogUi& ui) {
    if (ui.imgui) {
        ImGui::SetCurrentContext(ui.imgui);
        if (ui.platform_ready) ImGui_ImplSDL2_Shutdown();
        if (ui.renderer_ready) imgui_renderer_shutdown();
        ImGui::DestroyContext(ui.imgui);
        if (!ui.text_input_was_active) SDL_StopTextInput();
    }
    ImGui::SetCurrentContext(ui.previous);
    if (ui.renderer) SDL_DestroyRenderer(ui.renderer);
    if (ui.window) SDL_DestroyWindow(ui.window);
    ui = DialogUi{};
}

void dialog_ui_activate(DialogUi& ui) { ImGui::SetCurrentContext(ui.imgui); }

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

void dialog_ui_process_event(DialogUi& ui, const SDL_Event& event) {
    dialog_ui_activate(ui);
    ImGui_ImplSDL2_ProcessEvent(&event);
}

DialogSignal dialog_ui_pump(DialogUi& ui, int wait_ms) {
    SDL_Event e;
    bool got = SDL_WaitEventTimeout(&e, wait_ms) != 0;
    while (got) {
        if (e.type == SDL_QUIT) return DialogSignal::Quit;
        if (dialog_ui_owns_event(ui, e)) {
            if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) {
                return DialogSignal::Close;
            }
            if (e.type == SDL_KEYDOWN) {
                SDL_Keycode key = e.key.keysym.sym;
                if (key == SDLK_ESCAPE) return DialogSignal::Escape;
                if (key == SDLK_RETURN || key == SDLK_KP_ENTER) return DialogSignal::Enter;
            }
            dialog_ui_process_event(ui, e);
        }
        got = SDL_PollEvent(&e) != 0;
    }
    return DialogSignal::None;
}

void dialog_ui_repost_quit() {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    quit.quit.timestamp = SDL_GetTicks();
    SDL_PushEvent(&quit);
}

void dialog_ui_new_frame(DialogUi& ui) {
    dialog_ui_activate(ui);
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
}

void dialog_ui_present(DialogUi& ui) {
    dialog_ui_activate(ui);
    ImGui::Render();
    SDL_SetRenderDrawColor(ui.renderer, 240, 240, 240, 255);
    SDL_RenderClear(ui.renderer);
    imgui_renderer_draw(ImGui::GetDrawData());
    SDL_RenderPresent(ui.renderer);
}
