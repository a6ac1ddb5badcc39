// Card write-back: when the emulated PocketStation saves, it writes its flash.
// This remembers which file the card or app came from and in which format,
// keeps a baseline copy of the flash, and whenever the flash differs from it
// rebuilds the file in its own format and replaces it safely: through a
// unique "<path>.tmp.XXXXXX" beside it, flushed and renamed over the image,
// with a one-time "<path>.bak" of the file as it was before the first
// write-back. The new file and the backup keep the card's permissions. A card
// reached through a symbolic link is written where the link leads (its backup
// beside it), so the link stays a link; of a card with several hard links only
// the name it was opened by gets the new contents (platform_write_file_atomic).
//
// Flash changes that do not come from the running program (a state load, a
// rewind step, a movie starting or stopping, a reset) are never written: after
// them the baseline is simply moved to the current flash (resync_card).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "media/image_loader.h"

struct Machine;

struct CardWriteBack {
    bool active = false;  // a writable image is known
    ImageFormat format = ImageFormat::None;
    std::string path;                                  // the image file
    uint32_t compare_offset = 0;                       // first flash byte that belongs to the file
    uint32_t compare_length = 0;                       // flash bytes that belong to the file
    uint8_t saved_frame[SINGLE_SAVE_FRAME_SIZE] = {};  // .mcs directory frame, written back as is
    uint8_t saved_header[GME_HEADER_SIZE] = {};        // .gme header, written back as is
    uint8_t baseline[CARD_IMAGE_SIZE] = {};  // flash as last loaded, written or resynchronised
    bool dirty = false;                      // a difference has not been written yet
    uint8_t output[GME_MAX_SIZE] = {};       // the rebuilt file; a .gme is the largest
};

// Takes a freshly loaded image (already in the flash, machine reset) as the
// card to write back to. `bytes` may be null (no image): write-back is off.
void remember_card(CardWriteBack& wb, const Machine& machine, const std::string& path,
                   const uint8_t* bytes, size_t length);

// Compares the file's part of the flash with the baseline and writes the file
// back when they differ. Changes outside that part (the synthesised directory
// of a single app) never cause a write. True when the file was rewritten.
bool check_card(CardWriteBack& wb, const Machine& machine);

// Rebuilds the file from the flash and replaces it. Runs only when active and
// dirty; returns true when the file was written. Every failure leaves the file
// on disk as it was and prints why.
bool write_back_card(CardWriteBack& wb, const Machine& machine);

// Takes the current flash as the baseline without writing anything.
void resync_card(CardWriteBack& wb, const Machine& machine);
