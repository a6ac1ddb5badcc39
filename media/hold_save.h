// The hold-save pass at exit. Many apps store their data only when told the
// device is being put away; holding Fire/Action for a while gives them that
// chance. The machine runs 300 more frames with Fire/Action held, and every
// flash change they make is counted and reported on standard error with
// "hold-save: " lines, so that the card write-back can then store it.
#pragma once
#include <cstdint>

struct Machine;
struct CardWriteBack;

constexpr uint32_t HOLD_SAVE_FRAMES = 300;
constexpr uint32_t HOLD_SAVE_BUTTONS = 0x10;  // Fire/Action

struct HoldSaveResult {
    uint32_t changed_bytes;   // flash bytes changed, summed over the frames
    uint32_t changed_frames;  // frames in which anything changed
};

// Runs all 300 frames without pacing or drawing, then releases the buttons.
// With no BIOS loaded the machine does not advance and nothing changes.
HoldSaveResult hold_save_pass(Machine& machine);

// The two exit steps the program and the headless runner share: the pass,
// then check_card so that what it wrote reaches the card file.
HoldSaveResult hold_save_and_write_back(Machine& machine, CardWriteBack& write_back);
