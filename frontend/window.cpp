#include "frontend/window.h"

#include <SDL.h>

#include <cstdio>

#include "backends/imgui_impl_sdl.h"
#include "frontend/frontend.h"
#include "frontend/imgui_renderer.h"
#include "frontend/menu_draw.h"
#include "frontend/notices.h"
#include "frontend/screen.h"
#include "imgui.h"
#include "machine/console.h"
#include "machine/machine.h"
#include "resources/icon.h"
#include "resources/menu.h"

static void set_icon(SDL_Window* window) {
    static uint32_t pixels[ICON_SIZE * ICON_SIZE];
    icon_pixels(pixels);
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
        pixels, ICON_SIZE, ICON_SIZE, 32, ICON_SIZE * 4, SDL_PIXELFORMAT_RGBA8888);
    if (!icon) return;  // the window keeps the desktop's default icon
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}

static SDL_Renderer* create_renderer(SDL_Window* window) {
    SDL_Renderer* r = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (r) return r;
    // Without a GPU driver (a bare X server, a remote session) SDL's software
    // renderer draws the same picture.
    console_print("tolvik: no accelerated renderer (%s) - using the software renderer\n",
            SDL_GetError());
    return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
}

bool window_create(FrontEnd& fe) {
    WindowResources& ui = fe.ui;
    ui = WindowResources{};

    // The ImGui context comes first: the menu bar's height decides the
    // window's.
    IMGUI_CHECKVERSION();
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ui.imgui = ImGui::CreateContext();
    ImGui::SetCurrentContext(ui.imgui);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no imgui.ini beside the program
    io.LogFilename = nullptr;
    io.Fonts->AddFontDefault();
    // A font has its size only once the atlas is built, and the bar's height
    // follows from it.
    io.Fonts->Build();
    ImGui::StyleColorsLight();
    ui.menu_bar_height = menu_draw_height();

    int w, h;
    window_size_for_scale(1, ui.menu_bar_height, &w, &h);
    fe.window = SDL_CreateWindow("Brevel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                 SDL_WINDOW_RESIZABLE);
    if (!fe.window) {
        fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        window_destroy(fe);
        if (previous) ImGui::SetCurrentContext(previous);
        return false;
    }
    ui.renderer = create_renderer(fe.window);
    if (!ui.renderer) {
        fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
        window_destroy(fe);
        return false;
    }
    ui.texture = SDL_CreateTexture(ui.renderer, SDL_PIXELFORMAT_RGBA8888,
                                   SDL_TEXTUREACCESS_STREAMING, SCREEN_WIDTH, SCREEN_HEIGHT);
    if (!ui.texture) {
        fprintf(stderr, "SDL_CreateTexture failed: %s\n", SDL_GetError());
        window_destroy(fe);
        return false;
    }
    // Sharp LCD pixels at any window size.
    SDL_SetTextureScaleMode(ui.texture, SDL_ScaleModeNearest);

    if (!ImGui_ImplSDL2_InitForSDLRenderer(fe.window) || !imgui_renderer_init(ui.renderer)) {
        console_print("tolvik: couldn't set up the menu bar\n");
        window_destroy(fe);
        return false;
    }
    set_icon(fe.window);
    menu_bar_init(ui.menu, MENU_MAIN, MENU_MAIN_COUNT);
    menu_close(ui.menu);
    return true;
}

void window_destroy(FrontEnd& fe) {
    WindowResources& ui = fe.ui;
    if (ui.imgui) {
        ImGui::SetCurrentContext(ui.imgui);
        imgui_renderer_shutdown();
        if (ImGui::GetIO().BackendPlatformUserData) ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext(ui.imgui);
        ui.imgui = nullptr;
    }
    if (ui.texture) SDL_DestroyTexture(ui.texture);
    if (ui.renderer) SDL_DestroyRenderer(ui.renderer);
    if (fe.window) SDL_DestroyWindow(fe.window);
    ui.texture = nullptr;
    ui.renderer = nullptr;
    fe.window = nullptr;
    ui.menu = MenuBar{};
}

// The items whose action also has a key, and the binding that holds it.
static const struct {
    int command;
    int binding;
} MENU_KEYS[] = {
    {1116, BIND_RESET},         {1143, BIND_QUICK_SAVE}, {1146, BIND_QUICK_LOAD},
    {1151, BIND_PAUSE},         {1152, BIND_FRAME_ADVANCE},
    {1163, BIND_MOVIE_READ_ONLY},
};

void window_menu_shortcuts(const FrontEnd& fe, const char* out[MENU_MAX_ENTRIES]) {
    for (int i = 0; i < MENU_MAX_ENTRIES; i++) out[i] = nullptr;
    for (const auto& k : MENU_KEYS) {
        int entry = menu_find_item(fe.ui.menu, k.command);
        int scancode = fe.bindings[k.binding].scancode;
        if (entry < 0 || scancode <= 0 || scancode >= SDL_NUM_SCANCODES) continue;
        const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
        if (name && name[0]) out[entry] = name;
    }
}

// The bar and the open menus placed in the window as it is now.
static void layout_menus(FrontEnd& fe, MenuLayout& layout, const char** shortcut) {
    window_menu_shortcuts(fe, shortcut);
    ImGui::SetCurrentContext(fe.ui.imgui);
    MenuMetrics metrics;
    menu_draw_metrics(metrics);
    int w = 0, h = 0;
    if (fe.window) SDL_GetWindowSize(fe.window, &w, &h);
    menu_layout(fe.ui.menu, metrics, shortcut, static_cast<float>(w), static_cast<float>(h), layout);
}

static MenuKeyPress menu_key_of(const SDL_KeyboardEvent& key) {
    MenuKeyPress press{MenuKey::Other, 0, (key.keysym.mod & KMOD_ALT) != 0};
    SDL_Keycode sym = key.keysym.sym;
    switch (sym) {
    case SDLK_UP: press.key = MenuKey::Up; break;
    case SDLK_DOWN: press.key = MenuKey::Down; break;
    case SDLK_LEFT: press.key = MenuKey::Left; break;
    case SDLK_RIGHT: press.key = MenuKey::Right; break;
    case SDLK_HOME: press.key = MenuKey::Home; break;
    case SDLK_END: press.key = MenuKey::End; break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_SPACE: press.key = MenuKey::Enter; break;
    case SDLK_ESCAPE: press.key = MenuKey::Escape; break;
    case SDLK_F10: press.key = MenuKey::F10; break;
    default:
        if ((sym >= SDLK_a && sym <= SDLK_z) || (sym >= SDLK_0 && sym <= SDLK_9)) {
            press.key = MenuKey::Char;
            press.ch = static_cast<char>(sym);
        }
        break;
    }
    return press;
}

bool window_keys_held_back(const FrontEnd& fe) {
    return menu_is_open(fe.ui.menu) || (SDL_GetModState() & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) != 0;
}

bool window_process_event(FrontEnd& fe, const SDL_Event& event) {
    if (!fe.ui.imgui || !fe.window) return false;
    uint32_t own = SDL_GetWindowID(fe.window);
    MenuBar& menu = fe.ui.menu;
    MenuResult r{false, 0};
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if (event.key.windowID != own) return false;
        if (event.type == SDL_KEYDOWN) r = menu_key(menu, menu_key_of(event.key));
        // Keys pressed with Ctrl, Alt or the system key are the desktop's
        // and the menus', never the emulated buttons' or the hotkeys'.
        if (event.key.keysym.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) r.taken = true;
        if (menu_is_open(menu)) r.taken = true;
        break;
    case SDL_MOUSEMOTION:
        if (event.motion.windowID != own) return false;
        if (menu_is_open(menu)) {
            MenuLayout layout;
            const char* shortcut[MENU_MAX_ENTRIES];
            layout_menus(fe, layout, shortcut);
            menu_mouse_move(menu, layout, static_cast<float>(event.motion.x),
                            static_cast<float>(event.motion.y), SDL_GetTicks());
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        if (event.button.windowID != own || event.button.button != SDL_BUTTON_LEFT) return false;
        MenuLayout layout;
        const char* shortcut[MENU_MAX_ENTRIES];
        layout_menus(fe, layout, shortcut);
        float x = static_cast<float>(event.button.x), y = static_cast<float>(event.button.y);
        r = event.type == SDL_MOUSEBUTTONDOWN ? menu_mouse_down(menu, layout, x, y)
                                              : menu_mouse_up(menu, layout, x, y);
        break;
    }
    case SDL_WINDOWEVENT:
        if (event.window.windowID != own) return false;
        break;
    case SDL_TEXTINPUT:
        if (event.text.windowID != own) return false;
        break;
    default: break;
    }
    if (r.command) {
        fe.ui.pending_command = r.command;
        // The menus close on screen before the command runs: a dialog it
        // opens stops the frame loop, which would leave them drawn open.
        window_present(fe, nullptr);
    }
    // The window's own events (and those of no window) reach its ImGui
    // context; a dialog's leftovers do not.
    ImGui::SetCurrentContext(fe.ui.imgui);
    ImGui_ImplSDL2_ProcessEvent(&event);
    return r.taken;
}

void window_picture_rect(const FrontEnd& fe, int* x, int* y, int* w, int* h) {
    int ww = 0, wh = 0;
    if (fe.window) SDL_GetWindowSize(fe.window, &ww, &wh);
    int top = fe.ui.menu_bar_height;
    *x = 0;
    *y = top;
    *w = ww;
    *h = wh > top ? wh - top : 0;
}

// What is drawn over the picture: the hint when there is no BIOS to run, and
// the notices of recent messages.
static void draw_overlays(FrontEnd& fe) {
    int x, y, w, h;
    window_picture_rect(fe, &x, &y, &w, &h);
    if (fe.machine && !fe.machine->bios_loaded)
        notices_draw_no_bios(float(x), float(y), float(w), float(h), fe.pixel_color);
    notices_draw(fe.notices, SDL_GetTicks64(), float(x), float(y), float(w), float(h));
}

void window_present(FrontEnd& fe, const uint32_t* frame) {
    WindowResources& ui = fe.ui;
    if (!ui.renderer) return;
    if (frame) SDL_UpdateTexture(ui.texture, nullptr, frame, static_cast<int>(SCREEN_PITCH));

    ImGui::SetCurrentContext(ui.imgui);
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    draw_overlays(fe);
    menu_tick(ui.menu, SDL_GetTicks());
    MenuLayout layout;
    const char* shortcut[MENU_MAX_ENTRIES];
    layout_menus(fe, layout, shortcut);
    menu_draw(ui.menu, layout, shortcut, ImGui::GetIO().DisplaySize.x);
    ImGui::Render();

    // Window coordinates map to renderer pixels through the output scale
    // (1 except on high-density displays).
    int ww = 1, wh = 1, ow = 1, oh = 1;
    SDL_GetWindowSize(fe.window, &ww, &wh);
    SDL_GetRendererOutputSize(ui.renderer, &ow, &oh);
    int x, y, w, h;
    window_picture_rect(fe, &x, &y, &w, &h);
    SDL_Rect dest = {x * ow / (ww > 0 ? ww : 1), y * oh / (wh > 0 ? wh : 1),
                     w * ow / (ww > 0 ? ww : 1), h * oh / (wh > 0 ? wh : 1)};

    SDL_SetRenderDrawColor(ui.renderer, 0, 0, 0, 255);
    SDL_RenderClear(ui.renderer);
    if (dest.w > 0 && dest.h > 0) SDL_RenderCopy(ui.renderer, ui.texture, nullptr, &dest);
    imgui_renderer_draw(ImGui::GetDrawData());
    SDL_RenderPresent(ui.renderer);
}

void set_window_scale(FrontEnd& fe, int n) {
    if (!fe.window || n < 1) return;
    // A maximised window ignores a new size; make it a normal one first.
    if (SDL_GetWindowFlags(fe.window) & SDL_WINDOW_MAXIMIZED) SDL_RestoreWindow(fe.window);
    int w, h;
    window_size_for_scale(n, fe.ui.menu_bar_height, &w, &h);
    SDL_SetWindowSize(fe.window, w, h);
}
