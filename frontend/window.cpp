#include "frontend/window.h"

#include <SDL.h>

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "backends/imgui_impl_sdl.h"
#include "frontend/commands.h"
#include "frontend/display.h"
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

namespace {

void set_icon(SDL_Window* window) {
    static uint32_t pixels[ICON_SIZE * ICON_SIZE];
    icon_pixels(pixels);
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(pixels, ICON_SIZE, ICON_SIZE, 32,
                                                           ICON_SIZE * 4, SDL_PIXELFORMAT_RGBA8888);
    if (!icon) return;  // the window keeps the desktop's default icon
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}

SDL_Renderer* create_renderer(SDL_Window* window) {
    SDL_Renderer* r = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (r) return r;
    // Without a GPU driver (a bare X server, a remote session) SDL's software
    // renderer draws the same picture.
    console_print("tolvik: no accelerated renderer (%s) - using the software renderer\n",
                  SDL_GetError());
    return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
}

}  // namespace

bool window_create(FrontEnd& fe, bool fullscreen) {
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
    // On a dense display the desktop says so by its DPI (X11 draws windows in
    // device pixels): the menu font grows with it, in quarter steps.
    float dpi = 0.0f;
    float ui_scale =
        SDL_GetDisplayDPI(0, nullptr, &dpi, nullptr) == 0 ? ui_scale_for_dpi(dpi) : 1.0f;
    ImFontConfig font_config;
    font_config.SizePixels = 13.0f * ui_scale;
    io.Fonts->AddFontDefault(&font_config);
    // A font has its size only once the atlas is built, and the bar's height
    // follows from it.
    io.Fonts->Build();
    ImGui::StyleColorsLight();
    if (ui_scale > 1.0f) ImGui::GetStyle().ScaleAllSizes(ui_scale);
    ui.menu_bar_height = menu_draw_height();

    // The size chosen last time, else one that suits the display.
    int scale = fe.settings.window_scale;
    if (scale < WINDOW_SCALE_MIN || scale > WINDOW_SCALE_MAX) {
        SDL_Rect usable;
        scale = SDL_GetDisplayUsableBounds(0, &usable) == 0
                    ? initial_window_scale(usable.w, usable.h, ui.menu_bar_height)
                    : WINDOW_SCALE_MIN;
    }
    int w, h;
    window_size_for_scale(scale, ui.menu_bar_height, &w, &h);
    fe.window = SDL_CreateWindow("Brevel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                 SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                                     (fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0));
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
    menu_bar_attach(fe);
    return true;
}

bool window_driver_shows(const char* driver, const char* requested) {
    if (!driver) return false;
    if (strcmp(driver, "offscreen") != 0 && strcmp(driver, "dummy") != 0) return true;
    return requested && strcasecmp(requested, driver) == 0;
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

namespace {

// The items whose action also has a key, and the binding that holds it.
const struct {
    int command;
    int binding;
} MENU_KEYS[] = {
    {1116, BIND_RESET}, {1143, BIND_QUICK_SAVE},    {1146, BIND_QUICK_LOAD},
    {1151, BIND_PAUSE}, {1152, BIND_FRAME_ADVANCE}, {1163, BIND_MOVIE_READ_ONLY},
};

// The program's fixed keys, shown beside their items as well.
const struct {
    int command;
    SDL_Scancode scancode;
} PROGRAM_KEYS[] = {
    {CMD_FULLSCREEN, SDL_SCANCODE_F11},
    {CMD_SAVE_SCREENSHOT, SDL_SCANCODE_F6},
    {CMD_SAVE_SCREENSHOT, SDL_SCANCODE_PRINTSCREEN},
};

}  // namespace

int window_program_key_command(int scancode) {
    for (const auto& k : PROGRAM_KEYS)
        if (scancode == k.scancode) return k.command;
    return 0;
}

void window_menu_shortcuts(const FrontEnd& fe, const char* out[MENU_MAX_ENTRIES]) {
    for (int i = 0; i < MENU_MAX_ENTRIES; i++) out[i] = nullptr;
    for (const auto& k : MENU_KEYS) {
        int entry = menu_find_item(fe.ui.menu, k.command);
        int scancode = fe.bindings[k.binding].scancode;
        if (entry < 0 || scancode <= 0 || scancode >= SDL_NUM_SCANCODES) continue;
        const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
        if (name && name[0]) out[entry] = name;
    }
    for (const auto& k : PROGRAM_KEYS) {
        int entry = menu_find_item(fe.ui.menu, k.command);
        if (entry >= 0 && !out[entry]) out[entry] = SDL_GetScancodeName(k.scancode);
    }
}

namespace {

// The bar and the open menus placed in the window as it is now.
void layout_menus(FrontEnd& fe, MenuLayout& layout, const char** shortcut) {
    window_menu_shortcuts(fe, shortcut);
    ImGui::SetCurrentContext(fe.ui.imgui);
    MenuMetrics metrics;
    menu_draw_metrics(metrics);
    int w = 0, h = 0;
    if (fe.window) SDL_GetWindowSize(fe.window, &w, &h);
    menu_layout(fe.ui.menu, metrics, shortcut, static_cast<float>(w), static_cast<float>(h),
                layout);
}

MenuKeyPress menu_key_of(const SDL_KeyboardEvent& key) {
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

}  // namespace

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
        if (event.type == SDL_KEYDOWN && !menu_is_open(menu) && (event.key.keysym.mod & KMOD_ALT) &&
            !(event.key.keysym.mod & (KMOD_CTRL | KMOD_GUI)) &&
            (event.key.keysym.sym == SDLK_RETURN || event.key.keysym.sym == SDLK_KP_ENTER)) {
            // Alt+Enter: fullscreen, as in most programs that show a picture.
            if (!event.key.repeat) r.command = CMD_FULLSCREEN;
        } else if (event.type == SDL_KEYDOWN) {
            r = menu_key(menu, menu_key_of(event.key));
        }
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
        // The desktop may end fullscreen by itself (its own key, another
        // program taking the screen): the menu's mark follows.
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
            menu_check_item(menu, CMD_FULLSCREEN, window_is_fullscreen(fe));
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
    PictureFit fit = picture_fit(ww, wh > top ? wh - top : 0);
    *x = fit.x;
    *y = top + fit.y;
    *w = fit.size;
    *h = fit.size;
}

namespace {

// The picture in the renderer's pixels: the area below the menu bar (whose
// height is in window pixels) scaled by the output's density.
PictureFit picture_in_output(const FrontEnd& fe, int* top) {
    int ww = 1, wh = 1, ow = 0, oh = 0;
    SDL_GetWindowSize(fe.window, &ww, &wh);
    if (fe.ui.renderer) SDL_GetRendererOutputSize(fe.ui.renderer, &ow, &oh);
    if (ow <= 0 || oh <= 0) {
        ow = ww;
        oh = wh;
    }
    *top = wh > 0 ? fe.ui.menu_bar_height * oh / wh : 0;
    return picture_fit(ow, oh > *top ? oh - *top : 0);
}

}  // namespace

int window_picture_scale(const FrontEnd& fe) {
    if (!fe.window) return picture_fit(SCREEN_SCALE_PIXELS, SCREEN_SCALE_PIXELS).scale;
    int top;
    return picture_in_output(fe, &top).scale;
}

namespace {

// What is drawn over the picture: the hint when there is no BIOS to run, and
// the notices of recent messages.
void draw_overlays(FrontEnd& fe) {
    int x, y, w, h;
    window_picture_rect(fe, &x, &y, &w, &h);
    if (fe.machine && !fe.machine->bios_loaded)
        notices_draw_no_bios(float(x), float(y), float(w), float(h), fe.pixel_color);
    notices_draw(fe.notices, SDL_GetTicks64(), float(x), float(y), float(w), float(h));
}

}  // namespace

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

    // The picture is placed in the renderer's own pixels, so that on a
    // high-density display every LCD pixel is still a whole number of them.
    int top;
    PictureFit fit = picture_in_output(fe, &top);
    SDL_Rect dest = {fit.x, top + fit.y, fit.size, fit.size};

    // Around the square, the screen's background colour.
    uint32_t bg = fe.bg_color;
    SDL_SetRenderDrawColor(ui.renderer, static_cast<uint8_t>(bg >> 24),
                           static_cast<uint8_t>(bg >> 16), static_cast<uint8_t>(bg >> 8), 255);
    SDL_RenderClear(ui.renderer);
    if (dest.w > 0 && dest.h > 0) SDL_RenderCopy(ui.renderer, ui.texture, nullptr, &dest);
    imgui_renderer_draw(ImGui::GetDrawData());
    SDL_RenderPresent(ui.renderer);
}

void set_window_scale(FrontEnd& fe, int n) {
    if (!fe.window || n < WINDOW_SCALE_MIN || n > WINDOW_SCALE_MAX) return;
    if (window_is_fullscreen(fe)) window_set_fullscreen(fe, false);
    // A maximised window ignores a new size; make it a normal one first.
    if (SDL_GetWindowFlags(fe.window) & SDL_WINDOW_MAXIMIZED) SDL_RestoreWindow(fe.window);
    int w, h;
    window_size_for_scale(n, fe.ui.menu_bar_height, &w, &h);
    SDL_SetWindowSize(fe.window, w, h);
}

bool window_is_fullscreen(const FrontEnd& fe) {
    return fe.window && (SDL_GetWindowFlags(fe.window) & SDL_WINDOW_FULLSCREEN) != 0;
}

void window_set_fullscreen(FrontEnd& fe, bool on) {
    if (!fe.window || window_is_fullscreen(fe) == on) return;
    // The desktop's own mode: no mode switch, and the picture keeps whole
    // pixels per LCD pixel at the screen's size.
    if (SDL_SetWindowFullscreen(fe.window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0)
        console_print("tolvik: couldn't %s fullscreen: %s\n", on ? "switch to" : "leave",
                      SDL_GetError());
}
