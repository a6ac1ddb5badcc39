// Dear ImGui drawn with SDL's 2D renderer. Debian's libimgui ships the SDL2
// platform backend (input) but not a renderer backend for SDL_Renderer, so
// this small one turns ImGui's triangle lists into SDL_RenderGeometryRaw
// calls. One instance per ImGui context (the state hangs off its io).
#pragma once

struct SDL_Renderer;
struct ImDrawData;

// Creates the font texture for the current ImGui context on `renderer`.
bool imgui_renderer_init(SDL_Renderer* renderer);
void imgui_renderer_shutdown();
// Draws the current context's draw data; the renderer's viewport, clip
// rectangle and scale are restored afterwards.
void imgui_renderer_draw(ImDrawData* draw_data);
