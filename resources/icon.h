// The program's icon (icon 100): a 32 × 32 picture of the handheld, kept as
// data so the window can set it without loading a file.
#pragma once
#include <cstdint>

constexpr int ICON_SIZE = 32;

// Fills `out` with 32 × 32 colour words 0xRRGGBBAA, row 0 at the top.
void icon_pixels(uint32_t out[ICON_SIZE * ICON_SIZE]);
