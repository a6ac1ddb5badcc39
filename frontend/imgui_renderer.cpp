/*
 * Draws Dear ImGui's output through SDL's 2D renderer. imgui_renderer_init uploads the font atlas
 * to an SDL texture and hangs a RendererData off the current context's io. imgui_renderer_draw
 * reads that record back through data() and walks every draw list, turning each command into a
 * clip rectangle and one SDL_RenderGeometryRaw call. imgui_renderer_shutdown destroys the texture
 * and clears the io fields. Drawing and shutdown do nothing until init has succeeded for the
 * current context.
 */
#include "frontend/imgui_renderer.h"

#include <SDL.h>

#include <cstddef>

#include "imgui.h"

namespace {

// The renderer is borrowed, while font_texture belongs to this record and is destroyed in
// shutdown.
struct RendererData {
    SDL_Renderer* renderer;
    SDL_Texture* font_texture;
};

// Null when there is no current context or init has not run, which is what makes draw and shutdown
// no-ops then.
RendererData* data() {
    if (!ImGui::GetCurrentContext()) return nullptr;
    return static_cast<RendererData*>(ImGui::GetIO().BackendRendererUserData);
}

}  // namespace

bool imgui_renderer_init(SDL_Renderer* renderer) {
    ImGuiIO& io = ImGui::GetIO();
    // A second init returns false and leaves the first setup, and its texture, untouched.
    if (io.BackendRendererUserData) return false;  // already set up for this context

    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // ABGR8888 is R, G, B, A in memory on a little-endian host: ImGui's order.
    SDL_Texture* font = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888,
                                          SDL_TEXTUREACCESS_STATIC, width, height);
    if (!font) return false;
    // The row pitch is 4 bytes per RGBA32 pixel; an atlas 512 pixels wide gives 2048-byte rows.
    SDL_UpdateTexture(font, nullptr, pixels, 4 * width);
    SDL_SetTextureBlendMode(font, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(font, SDL_ScaleModeLinear);

    RendererData* d = IM_NEW(RendererData)();
    d->renderer = renderer;
    d->font_texture = font;
    io.BackendRendererUserData = d;
    io.BackendRendererName = "brevel_sdl_renderer";
    // Large meshes with 16-bit indices: draw commands carry a vertex offset.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    // Commands that draw text hand this texture back through GetTexID, which the draw loop passes
    // to SDL.
    io.Fonts->SetTexID(static_cast<ImTextureID>(font));
    return true;
}

void imgui_renderer_shutdown() {
    RendererData* d = data();
    if (!d) return;
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->SetTexID(nullptr);
    SDL_DestroyTexture(d->font_texture);
    io.BackendRendererUserData = nullptr;
    io.BackendRendererName = nullptr;
    // Every io field init set is undone, so init can run again on this context.
    io.BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
    IM_DELETE(d);
}

void imgui_renderer_draw(ImDrawData* draw_data) {
    RendererData* d = data();
    if (!d || !draw_data) return;
    SDL_Renderer* r = d->renderer;

    // ImGui works in window coordinates; on a high-density display the
    // renderer's output is larger by the framebuffer scale.
    float scale_x = draw_data->FramebufferScale.x, scale_y = draw_data->FramebufferScale.y;
    // A 640×480 display at scale 2 gives a 1280×960 output; a zero size skips drawing before any
    // renderer state is changed.
    int fb_width = static_cast<int>(draw_data->DisplaySize.x * scale_x);
    int fb_height = static_cast<int>(draw_data->DisplaySize.y * scale_y);
    if (fb_width <= 0 || fb_height <= 0) return;

    SDL_Rect old_viewport;
    SDL_Rect old_clip;
    bool old_clip_on = SDL_RenderIsClipEnabled(r) == SDL_TRUE;
    float old_scale_x, old_scale_y;
    SDL_RenderGetViewport(r, &old_viewport);
    SDL_RenderGetClipRect(r, &old_clip);
    SDL_RenderGetScale(r, &old_scale_x, &old_scale_y);
    SDL_RenderSetViewport(r, nullptr);
    SDL_RenderSetScale(r, 1.0f, 1.0f);

    ImVec2 offset = draw_data->DisplayPos;
    for (int n = 0; n < draw_data->CmdListsCount; n++) {
        const ImDrawList* list = draw_data->CmdLists[n];
        const ImDrawVert* vertices = list->VtxBuffer.Data;
        const ImDrawIdx* indices = list->IdxBuffer.Data;
        for (int c = 0; c < list->CmdBuffer.Size; c++) {
            const ImDrawCmd& cmd = list->CmdBuffer[c];
            if (cmd.UserCallback) {
                // Nothing to reset: every command sets its own clip and texture.
                if (cmd.UserCallback != ImDrawCallback_ResetRenderState)
                    cmd.UserCallback(list, &cmd);
                continue;
            }
            // Clip rectangles are relative to DisplayPos and in window units; ClipRect.x 100 with
            // DisplayPos.x 0 at scale 2 gives x0 = 200.
            float x0 = (cmd.ClipRect.x - offset.x) * scale_x;
            float y0 = (cmd.ClipRect.y - offset.y) * scale_y;
            float x1 = (cmd.ClipRect.z - offset.x) * scale_x;
            float y1 = (cmd.ClipRect.w - offset.y) * scale_y;
            if (x0 < 0) x0 = 0;
            if (y0 < 0) y0 = 0;
            if (x1 > fb_width) x1 = static_cast<float>(fb_width);
            if (y1 > fb_height) y1 = static_cast<float>(fb_height);
            // A clip that is empty or lies wholly off the output skips its command.
            if (x1 <= x0 || y1 <= y0) continue;
            SDL_Rect clip = {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                             static_cast<int>(y1 - y0)};
            SDL_RenderSetClipRect(r, &clip);

            // Positions are scaled through the render scale, not per vertex.
            SDL_RenderSetScale(r, scale_x, scale_y);
            const ImDrawVert* first = vertices + cmd.VtxOffset;
            const char* base = reinterpret_cast<const char*>(first);
            const int stride = static_cast<int>(sizeof(ImDrawVert));
            // Indices count from VtxOffset, so the vertex count given is what remains of the
            // buffer from there.
            SDL_RenderGeometryRaw(
                r, static_cast<SDL_Texture*>(cmd.GetTexID()),
                reinterpret_cast<const float*>(base + offsetof(ImDrawVert, pos)), stride,
                reinterpret_cast<const SDL_Color*>(base + offsetof(ImDrawVert, col)), stride,
                reinterpret_cast<const float*>(base + offsetof(ImDrawVert, uv)), stride,
                list->VtxBuffer.Size - static_cast<int>(cmd.VtxOffset), indices + cmd.IdxOffset,
                static_cast<int>(cmd.ElemCount), static_cast<int>(sizeof(ImDrawIdx)));
            SDL_RenderSetScale(r, 1.0f, 1.0f);
        }
    }

    SDL_RenderSetScale(r, old_scale_x, old_scale_y);
    SDL_RenderSetViewport(r, &old_viewport);
    // The saved rectangle is restored only when clipping was on before, because the rectangle
    // alone does not show whether it was enabled.
    SDL_RenderSetClipRect(r, old_clip_on ? &old_clip : nullptr);
}
