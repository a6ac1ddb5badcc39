// Short notices over the screen: every console message is also shown in the
// window for a few seconds, newest on top, so a program started from a
// launcher (no terminal) still tells the user what happened. Notices never
// take input. Also the hint drawn over the empty screen when no BIOS is
// loaded.
#pragma once
#include <cstdint>

constexpr int NOTICE_CAPACITY = 6;  // older ones give way to newer
constexpr int NOTICE_TEXT_SIZE = 320;
constexpr uint64_t NOTICE_SHOW_MS = 5000;  // time on screen once first drawn
constexpr uint64_t NOTICE_FADE_MS = 600;   // the last part of it fades out

struct Notice {
    char text[NOTICE_TEXT_SIZE];
    uint64_t first_shown_ms;  // 0 until first drawn: start-up messages wait for the window
    bool live;
};

struct Notices {
    Notice items[NOTICE_CAPACITY];
    int newest;  // index of the newest notice; the ring goes backwards from it
};

// Adds a console message: the "tolvik: " prefix and the line end are dropped,
// a blank message is ignored.
void notices_push(Notices& notices, const char* message);

// The live notices, newest first, at `now_ms`: marks those seen for the first
// time as shown now and retires the expired ones. Returns how many were
// written to `out` (at most NOTICE_CAPACITY); `alpha` (may be null) gets each
// one's opacity, 1 until it starts to fade.
int notices_visible(Notices& notices, uint64_t now_ms, const Notice* out[NOTICE_CAPACITY],
                    float alpha[NOTICE_CAPACITY]);

// Draws the visible notices across the top of the picture rectangle (window
// pixels) in the current ImGui frame.
void notices_draw(Notices& notices, uint64_t now_ms, float x, float y, float w, float h);

// Draws the no-BIOS hint centred in the picture rectangle, in `text_color`
// (0xRRGGBBAA: the lit-pixel colour, which the user's scheme keeps legible
// on the screen colour).
void notices_draw_no_bios(float x, float y, float w, float h, uint32_t text_color);

// A ConsoleSink that adds to the Notices record passed as its context.
void notices_console_sink(void* notices, const char* text);
