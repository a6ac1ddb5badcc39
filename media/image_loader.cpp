/*
 * Recognises memory-card and app image formats by their length and signature, loads them into the
 * emulated flash or ROM, and reads image files at start-up. detect_image_format picks the format
 * and load_card_image acts on it. place_single_app builds a card directory so that a lone app
 * looks like a card holding one save. The start-up helpers run in two steps: the read step turns
 * an oversized file into a length the loaders refuse, and the load step frees the buffer when the
 * image is refused.
 */
#include "media/image_loader.h"

#include <cstdio>
#include <cstring>

#include "machine/bytes.h"
#include "machine/console.h"
#include "machine/machine.h"
#include "machine/platform.h"

// The loaders copy CARD_IMAGE_SIZE bytes straight into the flash and BIOS_IMAGE_SIZE bytes into
// the ROM, which depends on these equalities.
static_assert(CARD_IMAGE_SIZE == FLASH_SIZE, "a card image is the whole flash");
static_assert(BIOS_IMAGE_SIZE == ROM_SIZE, "a BIOS image is the whole ROM");

bool is_title_sector_app(const uint8_t* bytes, size_t n) {
    // The magic is looked for only when the length falls within APP_MIN_SIZE to APP_MAX_SIZE.
    if (bytes == nullptr || n < APP_MIN_SIZE || n > APP_MAX_SIZE) return false;
    const uint8_t* magic = bytes + APP_MAGIC_OFFSET;
    return std::memcmp(magic, "MCX0", 4) == 0 || std::memcmp(magic, "MCX1", 4) == 0;
}

ImageFormat detect_image_format(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || length == 0) return ImageFormat::None;
    // All size arithmetic in 64 bits so that no length can wrap.
    const uint64_t n = length;
    // The order of the checks matters: a file of exactly the card size is always a raw card, even
    // if it also matches a later pattern.
    if (n == CARD_IMAGE_SIZE) return ImageFormat::RawCard;
    // Past this point n is larger than one frame, so the subtraction for data_length cannot go
    // below zero.
    if (n <= SINGLE_SAVE_FRAME_SIZE) {
        return is_title_sector_app(bytes, length) ? ImageFormat::BareApp : ImageFormat::None;
    }
    // Besides the "123-456-STD" signature, the length must leave GME_HEADER_SIZE as its remainder
    // modulo CARD_BLOCK_SIZE and must not exceed GME_MAX_SIZE.
    if (n > GME_HEADER_SIZE && n <= GME_MAX_SIZE && n % CARD_BLOCK_SIZE == GME_HEADER_SIZE &&
        std::memcmp(bytes, "123-456-STD", 11) == 0) {
        return ImageFormat::GmeCard;
    }
    const uint64_t data_length = n - SINGLE_SAVE_FRAME_SIZE;
    // A single save is one directory frame followed by a block-aligned app. Bytes 4-7 of that
    // frame must hold the app length, the same field that place_single_app fills in.
    if (data_length % CARD_BLOCK_SIZE == 0 && load_le32(bytes + 4) == data_length &&
        is_title_sector_app(bytes + SINGLE_SAVE_FRAME_SIZE, size_t(data_length))) {
        return ImageFormat::SingleSave;
    }
    // The last fallback is a bare app, which need not be block-aligned.
    if (is_title_sector_app(bytes, length)) return ImageFormat::BareApp;
    return ImageFormat::None;
}

const char* image_format_name(ImageFormat format) {
    switch (format) {
    case ImageFormat::None: return "none";
    case ImageFormat::RawCard: return "raw card";
    case ImageFormat::SingleSave: return "single save";
    case ImageFormat::BareApp: return "bare app";
    case ImageFormat::GmeCard: return "gme card";
    }
    // Reached only by a value outside the listed enumerators.
    return "none";
}

ImageLoadResult load_bios(Machine& machine, const uint8_t* bytes, size_t length) {
    // A null pointer is reported as WrongSize as well.
    if (bytes == nullptr || length != BIOS_IMAGE_SIZE) return ImageLoadResult::WrongSize;
    std::memcpy(machine.bus.rom, bytes, BIOS_IMAGE_SIZE);
    machine.bios_loaded = true;
    return ImageLoadResult::Ok;
}

namespace {

// Byte 127 of a directory frame is the XOR of bytes 0-126.
void seal_frame(uint8_t* frame) {
    uint8_t x = 0;
    for (size_t i = 0; i < CARD_FRAME_SIZE - 1; i++) x ^= frame[i];
    frame[CARD_FRAME_SIZE - 1] = x;
}

}  // namespace

ImageLoadResult place_single_app(uint8_t* flash, const uint8_t* app, size_t n) {
    if (flash == nullptr || app == nullptr || n < APP_MIN_SIZE || n > APP_MAX_SIZE) {
        return ImageLoadResult::WrongSize;
    }
    if (!is_title_sector_app(app, n)) return ImageLoadResult::NoAppMagic;
    // Rounds up: an app of CARD_BLOCK_SIZE + 1 bytes takes 2 blocks.
    const size_t blocks = (n + CARD_BLOCK_SIZE - 1) / CARD_BLOCK_SIZE;  // 1 to 15

    // Validation is finished before this line, so a refused app never touches the flash. From here
    // on, everything except the two signature bytes is cleared.
    std::memset(flash + 2, 0, CARD_IMAGE_SIZE - 2);
    flash[0] = 'M';
    flash[1] = 'C';
    seal_frame(flash);

    for (size_t m = 1; m <= blocks; m++) {
        uint8_t* frame = flash + CARD_FRAME_SIZE * m;
        // 0x51: first block of a save, 0x52: middle block, 0x53: last block.
        frame[0] = m == 1 ? 0x51 : (m == blocks ? 0x53 : 0x52);
        if (m == 1) {
            // The app length is stored little-endian in bytes 4-7 of the first frame only.
            frame[4] = uint8_t(n);
            frame[5] = uint8_t(n >> 8);
            frame[6] = uint8_t(n >> 16);
            frame[7] = uint8_t(n >> 24);
            frame[0x10] = 0x50;
        }
        // Link to the next block of the save; 0xFFFF ends the chain.
        const uint16_t next = m < blocks ? uint16_t(m) : 0xFFFF;
        frame[8] = uint8_t(next);
        frame[9] = uint8_t(next >> 8);
        seal_frame(frame);
    }
    // Every remaining directory frame is marked free with an end-of-chain link.
    for (size_t m = blocks + 1; m < CARD_DIRECTORY_FRAMES; m++) {
        uint8_t* frame = flash + CARD_FRAME_SIZE * m;
        frame[0] = 0xA0;  // free block
        frame[8] = 0xFF;
        frame[9] = 0xFF;
        seal_frame(frame);
    }
    std::memcpy(flash + APP_FLASH_OFFSET, app, n);
    return ImageLoadResult::Ok;
}

ImageLoadResult load_card_image(Machine& machine, const uint8_t* bytes, size_t length) {
    uint8_t* flash = machine_flash_mut(machine);
    switch (detect_image_format(bytes, length)) {
    case ImageFormat::RawCard:
        std::memcpy(flash, bytes, CARD_IMAGE_SIZE);
        return ImageLoadResult::Ok;
    case ImageFormat::GmeCard:
        // Blocks the file does not carry read as zero.
        std::memset(flash, 0, CARD_IMAGE_SIZE);
        // For a .gme, only the blocks the file carries are copied after its header.
        std::memcpy(flash, bytes + GME_HEADER_SIZE, length - GME_HEADER_SIZE);
        return ImageLoadResult::Ok;
    case ImageFormat::SingleSave:
        return place_single_app(flash, bytes + SINGLE_SAVE_FRAME_SIZE,
                                length - SINGLE_SAVE_FRAME_SIZE);
    case ImageFormat::BareApp: return place_single_app(flash, bytes, length);
    case ImageFormat::None: break;
    }
    // Nothing recognised it, so it is no title-sector app either: placing it
    // as one fails with its own reason and leaves the flash alone.
    return place_single_app(flash, bytes, length);
}

// ------------------------------------------------------------ start-up loading

ImageReadResult read_image_file(const std::string& path, std::vector<uint8_t>& out) {
    switch (platform_read_file(path, out, IMAGE_FILE_READ_LIMIT)) {
    case FileReadStatus::Ok: return ImageReadResult::Ok;
    // The buffer is emptied so that no partial data is left in it.
    case FileReadStatus::TooLarge: out.clear(); return ImageReadResult::TooLarge;
    case FileReadStatus::NotFound:
    case FileReadStatus::NotRegular:  // a FIFO or device is refused, never waited on
    case FileReadStatus::Error: break;
    }
    out.clear();
    return ImageReadResult::Unreadable;
}

namespace {

// An oversized file is kept as one marker byte past the largest valid image
// size, so that the loaders refuse it by its length like any other misfit.
bool startup_read(const std::string& path, std::vector<uint8_t>& image) {
    switch (read_image_file(path, image)) {
    case ImageReadResult::Ok: return true;
    case ImageReadResult::TooLarge: image.assign(GME_MAX_SIZE + 1, 0); return true;
    case ImageReadResult::Unreadable: break;
    }
    return false;
}

}  // namespace

bool startup_read_bios(const std::string& path, std::vector<uint8_t>& image) {
    if (startup_read(path, image)) return true;
    console_print(
        "tolvik: couldn't read a BIOS dump at %s - launching anyway; use File > Load "
        "BIOS...\n",
        path.c_str());
    return false;
}

bool startup_read_card(const std::string& path, std::vector<uint8_t>& image) {
    if (startup_read(path, image)) return true;
    console_print(
        "tolvik: couldn't read an app or memory-card image at %s - launching anyway; "
        "use File > Open App/Card...\n",
        path.c_str());
    return false;
}

bool startup_load_bios(Machine& machine, const std::string& path, std::vector<uint8_t>& image) {
    // Every load failure, including a wrong length from the oversized marker, ends up in the
    // message below.
    if (load_bios(machine, image.data(), image.size()) == ImageLoadResult::Ok) return true;
    console_print(
        "tolvik: %s isn't a valid BIOS image (expected %d bytes) - ignoring; use File > "
        "Load BIOS...\n",
        path.c_str(), int(BIOS_IMAGE_SIZE));
    // Swapping with an empty vector releases the buffer's capacity, which clear alone would keep.
    std::vector<uint8_t>().swap(image);
    return false;
}

bool startup_load_card(Machine& machine, const std::string& path, std::vector<uint8_t>& image) {
    // load_card_image also refuses an empty vector, since detect_image_format and place_single_app
    // both reject a null or short input.
    if (load_card_image(machine, image.data(), image.size()) == ImageLoadResult::Ok) return true;
    console_print(
        "tolvik: %s isn't a valid app or memory-card image - ignoring; use File > Open "
        "App/Card...\n",
        path.c_str());
    std::vector<uint8_t>().swap(image);
    return false;
}
