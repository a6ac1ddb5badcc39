// The colour chooser: a modal window with a full colour picker (hue bar,
// saturation/value square, RGB, HSV and hex fields), 48 basic colours and the
// table of 16 custom colours, which the caller keeps for the whole run.
// Colours are 0x00BBGGRR as the callers pass them.
#pragma once
#include <cstdint>

struct SDL_Window;

// Opens the chooser over `owner` with `initial_bgr` selected. True with the
// colour in *chosen after OK; false after Cancel, Esc or the close box (the
// custom colours the user added are kept either way).
bool color_chooser_run(SDL_Window* owner, uint32_t initial_bgr, uint32_t custom[16],
                       uint32_t* chosen);

// The chooser's state and what its buttons do, apart from the drawing.
struct ColorChooserState {
    uint32_t color;    // the colour being edited, 0x00BBGGRR
    uint32_t* custom;  // 16 entries
    int selected;      // the custom slot "Add to Custom Colors" fills next
};
void color_chooser_init(ColorChooserState& state, uint32_t initial_bgr, uint32_t custom[16]);
// "Add to Custom Colors": the colour goes into the selected slot, and the
// next slot is selected.
void color_chooser_add_custom(ColorChooserState& state);
// A click on custom slot `index`: selects it and takes its colour.
void color_chooser_pick_custom(ColorChooserState& state, int index);
// Basic colour `index` (0..47), 0x00BBGGRR.
uint32_t color_chooser_basic(int index);
constexpr int COLOR_CHOOSER_BASIC_COUNT = 48;
constexpr int COLOR_CHOOSER_CUSTOM_COUNT = 16;

// 0x00BBGGRR <-> three channels in [0, 1], rounded to the nearest step.
void color_bgr_to_float(uint32_t bgr, float rgb[3]);
uint32_t color_float_to_bgr(const float rgb[3]);
