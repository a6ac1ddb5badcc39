#include "media/card_writeback.h"

#include <cstdio>
#include <cstring>

#include "machine/console.h"
#include "machine/machine.h"
#include "machine/platform.h"

void remember_card(CardWriteBack& wb, const Machine& machine, const std::string& path,
                   const uint8_t* bytes, size_t length) {
    wb.dirty = false;
    wb.format = bytes ? detect_image_format(bytes, length) : ImageFormat::None;
    switch (wb.format) {
    case ImageFormat::None:
        wb.active = false;
        wb.path.clear();
        return;
    case ImageFormat::RawCard:
        wb.compare_offset = 0;
        wb.compare_length = CARD_IMAGE_SIZE;
        break;
    case ImageFormat::SingleSave:
        std::memcpy(wb.saved_frame, bytes, SINGLE_SAVE_FRAME_SIZE);
        wb.compare_offset = APP_FLASH_OFFSET;
        wb.compare_length = uint32_t(length - SINGLE_SAVE_FRAME_SIZE);
        break;
    case ImageFormat::BareApp:
        wb.compare_offset = APP_FLASH_OFFSET;
        wb.compare_length = uint32_t(length);
        break;
    case ImageFormat::GmeCard:
        std::memcpy(wb.saved_header, bytes, GME_HEADER_SIZE);
        wb.compare_offset = 0;
        wb.compare_length = CARD_IMAGE_SIZE;
        break;
    }
    wb.active = true;
    wb.path = path;
    std::memcpy(wb.baseline, machine_flash(machine), CARD_IMAGE_SIZE);
}

bool check_card(CardWriteBack& wb, const Machine& machine) {
    if (!wb.active) return false;
    const uint8_t* flash = machine_flash(machine);
    if (std::memcmp(flash + wb.compare_offset, wb.baseline + wb.compare_offset,
                    wb.compare_length) != 0) {
        wb.dirty = true;
        return write_back_card(wb, machine);
    }
    wb.dirty = false;
    return false;
}

namespace {

// Assembles the file in wb.output; returns its length, or 0 when the flash
// cannot hold what the file needs.
size_t rebuild_image(CardWriteBack& wb, const uint8_t* flash) {
    const uint64_t app_length = wb.compare_length;
    switch (wb.format) {
    case ImageFormat::RawCard:
        std::memcpy(wb.output, flash, CARD_IMAGE_SIZE);
        return CARD_IMAGE_SIZE;
    case ImageFormat::SingleSave:
        if (SINGLE_SAVE_FRAME_SIZE + app_length > CARD_IMAGE_SIZE || app_length > APP_MAX_SIZE) {
            return 0;
        }
        std::memcpy(wb.output, wb.saved_frame, SINGLE_SAVE_FRAME_SIZE);
        std::memcpy(wb.output + SINGLE_SAVE_FRAME_SIZE, flash + APP_FLASH_OFFSET, app_length);
        return SINGLE_SAVE_FRAME_SIZE + app_length;
    case ImageFormat::BareApp:
        if (SINGLE_SAVE_FRAME_SIZE + app_length > CARD_IMAGE_SIZE || app_length > APP_MAX_SIZE) {
            return 0;
        }
        std::memcpy(wb.output, flash + APP_FLASH_OFFSET, app_length);
        return app_length;
    case ImageFormat::GmeCard:
        // Always the whole card, however many blocks the file carried before.
        std::memcpy(wb.output, wb.saved_header, GME_HEADER_SIZE);
        std::memcpy(wb.output + GME_HEADER_SIZE, flash, CARD_IMAGE_SIZE);
        return GME_MAX_SIZE;
    case ImageFormat::None: break;
    }
    return 0;
}

}  // namespace

bool write_back_card(CardWriteBack& wb, const Machine& machine) {
    if (!wb.active || !wb.dirty) return false;
    const char* path = wb.path.c_str();
    const uint8_t* flash = machine_flash(machine);

    const size_t size = rebuild_image(wb, flash);
    if (size == 0) {
        console_print("tolvik: couldn't rebuild %s from flash - it is unchanged on disk.\n", path);
        wb.dirty = false;
        return false;
    }

    // A card reached through a symbolic link is written where the link
    // leads, so the link stays a link and the real card gets the saves; its
    // backup lies beside the real card. The backup keeps the file as it was
    // before the first write-back; it is never refreshed, and a failed copy
    // does not stop the write.
    std::string target;
    if (!platform_resolve_target(wb.path, target)) target = wb.path;
    const std::string bak_path = target + ".bak";
    if (!platform_file_exists(bak_path)) platform_copy_file_no_overwrite(target, bak_path);

    AtomicWriteReport report;
    const FileWriteResult written = platform_write_file_atomic(wb.path, wb.output, size, &report);
    if (written != FileWriteResult::Ok) {
        if (written == FileWriteResult::ReplaceFailed) {
            console_print("tolvik: couldn't replace %s with the updated file - it is unchanged.\n",
                          path);
        } else {
            console_print("tolvik: couldn't write the updated file to %s - %s is unchanged.\n",
                          report.temp_pattern.c_str(), path);
        }
        return false;  // still dirty: the next check tries again
    }

    std::memcpy(wb.baseline, flash, CARD_IMAGE_SIZE);
    wb.dirty = false;
    console_print("tolvik: wrote %zu bytes back to %s\n", size, path);
    return true;
}

void resync_card(CardWriteBack& wb, const Machine& machine) {
    if (!wb.active) return;
    std::memcpy(wb.baseline, machine_flash(machine), CARD_IMAGE_SIZE);
    wb.dirty = false;
}
