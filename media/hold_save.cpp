/*
 * Runs the machine one frame at a time with HOLD_SAVE_BUTTONS pressed and, after each frame,
 * compares the whole flash with a reference copy to count changed bytes and frames. The reference
 * moves to the current flash only after a frame that changed something, so each change is counted
 * in the frame where it happens. The combined exit step then lets check_card decide whether the
 * card file needs rewriting.
 */
#include "media/hold_save.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "machine/machine.h"
#include "media/card_writeback.h"

HoldSaveResult hold_save_pass(Machine& machine) {
    HoldSaveResult result{0, 0};
    // The allocation is nothrow; if it fails, zero counts are returned before any button is
    // pressed or any frame is run.
    std::unique_ptr<uint8_t[]> reference(new (std::nothrow) uint8_t[FLASH_SIZE]);
    if (!reference) {
        std::fprintf(stderr, "hold-save: no memory for the flash copy - skipped\n");
        return result;
    }
    std::memcpy(reference.get(), machine_flash(machine), FLASH_SIZE);
    machine_set_buttons(machine, HOLD_SAVE_BUTTONS);
    for (uint32_t pass = 1; pass <= HOLD_SAVE_FRAMES; pass++) {
        machine_run(machine, TICKS_PER_FRAME);
        const uint8_t* flash = machine_flash(machine);
        uint32_t changed = 0;
        // Each differing byte adds one, because the comparison yields 0 or 1.
        for (uint32_t i = 0; i < FLASH_SIZE; i++) changed += flash[i] != reference[i];
        if (changed == 0) continue;
        result.changed_bytes += changed;
        result.changed_frames++;
        std::fprintf(stderr, "hold-save: frame %u: %u byte(s) changed (running total %u)\n", pass,
                     changed, result.changed_bytes);
        // After this copy the next frame counts only new changes. For example, one byte altered in
        // frame 3 and again in frame 7 adds 2 to changed_bytes and 2 to changed_frames.
        std::memcpy(reference.get(), flash, FLASH_SIZE);
    }
    machine_set_buttons(machine, 0);
    if (result.changed_bytes != 0) {
        std::fprintf(stderr, "hold-save: %u byte(s) across %u frame(s)\n", result.changed_bytes,
                     result.changed_frames);
    } else {
        std::fprintf(stderr, "hold-save: no flash change after %u frames\n", HOLD_SAVE_FRAMES);
    }
    return result;
}

HoldSaveResult hold_save_and_write_back(Machine& machine, CardWriteBack& write_back) {
    HoldSaveResult result = hold_save_pass(machine);
    // The result of check_card is discarded, so the caller gets only the counts. A write happens
    // only when write-back is active and the file's part of the flash differs from its baseline.
    check_card(write_back, machine);
    return result;
}
