/*
 * Turns a character drawing of the icon into colour words: each of the 32 strings in ICON_100 is
 * one row of 32 characters, and each character picks one fixed colour from the switch in
 * icon_pixels, written row by row at y * 32 + x.
 */
#include "resources/icon.h"

namespace {

// One character per pixel:
//   .  transparent      #  case outline     c  case
//   s  screen           p  lit LCD pixel    b  button
const char* const ICON_100[ICON_SIZE] = {
    "................................", "................................",
    "......####################......", ".....##cccccccccccccccccc##.....",
    ".....#cccccccccccccccccccc#.....", ".....#cc################cc#.....",
    ".....#cc#ssssssssssssss#cc#.....", ".....#cc#ssssssssssssss#cc#.....",
    ".....#cc#sssppssssppsss#cc#.....", ".....#cc#sssppssssppsss#cc#.....",
    ".....#cc#ssssssssssssss#cc#.....", ".....#cc#ssssssssssssss#cc#.....",
    ".....#cc#sspsssssssspss#cc#.....", ".....#cc#sssppppppppsss#cc#.....",
    ".....#cc#ssssssssssssss#cc#.....", ".....#cc#ssssssssssssss#cc#.....",
    ".....#cc#ssssssssssssss#cc#.....", ".....#cc################cc#.....",
    ".....#cccccccccccccccccccc#.....", ".....#cccccccccccccccccccc#.....",
    ".....#cccccbcccccccccccccc#.....", ".....#ccccbbbccccccbbccccc#.....",
    ".....#cccbbbbbccccbbbbcccc#.....", ".....#ccccbbbccccccbbccccc#.....",
    ".....#cccccbcccccccccccccc#.....", ".....#cccccccccccccccccccc#.....",
    ".....#cccccccccccccccccccc#.....", ".....##cccccccccccccccccc##.....",
    "......####################......", "................................",
    "................................", "................................",
};

}  // namespace

void icon_pixels(uint32_t out[ICON_SIZE * ICON_SIZE]) {
    for (int y = 0; y < ICON_SIZE; y++) {
        for (int x = 0; x < ICON_SIZE; x++) {
            uint32_t color;
            // Every row string must hold 32 characters, since x runs to 31 without checking for a
            // terminator.
            switch (ICON_100[y][x]) {
            case '#': color = 0x3A3F44FFu; break;
            case 'c': color = 0xD9DCDFFFu; break;
            case 's': color = 0xBCC7B9FFu; break;
            case 'p': color = 0x111A15FFu; break;
            case 'b': color = 0x6D7378FFu; break;
            // Any character outside the legend, "." included, gives 0, whose low alpha byte is 0
            // in the 0xRRGGBBAA layout. The icon scaler weights colour by that alpha, so these
            // pixels add nothing to a blend.
            default: color = 0x00000000u; break;
            }
            out[y * ICON_SIZE + x] = color;
        }
    }
}
