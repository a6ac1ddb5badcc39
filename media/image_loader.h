// Reading BIOS dumps and card or app images into the machine.
//
// The flash can come from a whole memory card (raw, or a .gme file with its
// 3904-byte header), which the real BIOS menu then browses, or from a single
// app (bare .pss, or .mcs with a 128-byte directory frame in front), for which
// a fresh card directory holding only that app is synthesised.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Machine;

enum class ImageFormat : int {
    None = 0,        // nothing below matched
    RawCard = 1,     // exactly 131072 bytes (.mcr, .mcd, .bin)
    SingleSave = 2,  // 128-byte directory frame + one app save (.mcs)
    BareApp = 3,     // a title-sector app on its own (.pss)
    GmeCard = 4,     // card image behind a 3904-byte header (.gme)
};

constexpr size_t BIOS_IMAGE_SIZE = 16384;
constexpr size_t CARD_IMAGE_SIZE = 131072;
constexpr size_t CARD_BLOCK_SIZE = 8192;
constexpr size_t CARD_FRAME_SIZE = 128;         // one directory frame
constexpr size_t CARD_DIRECTORY_FRAMES = 16;    // header frame + blocks 1-15
constexpr size_t SINGLE_SAVE_FRAME_SIZE = 128;  // the .mcs directory frame
constexpr size_t GME_HEADER_SIZE = 3904;
constexpr size_t GME_MAX_SIZE = GME_HEADER_SIZE + CARD_IMAGE_SIZE;  // 134976
constexpr size_t APP_MIN_SIZE = 128;
constexpr size_t APP_MAX_SIZE = 122880;      // fifteen 8 KB blocks
constexpr size_t APP_FLASH_OFFSET = 0x2000;  // a single app starts in block 1
constexpr size_t APP_MAGIC_OFFSET = 0x52;    // "MCX0" or "MCX1" in the title sector

// Largest file the loaders read at all. Anything bigger cannot be a valid
// image, so it is refused without reading it into memory.
constexpr uint64_t IMAGE_FILE_READ_LIMIT = 16u * 1024u * 1024u;

// A title sector: 128 <= n <= 122880 and "MCX0"/"MCX1" at offset 0x52.
bool is_title_sector_app(const uint8_t* bytes, size_t n);

ImageFormat detect_image_format(const uint8_t* bytes, size_t length);
const char* image_format_name(ImageFormat format);

// How loading an image ended. On anything but Ok the machine is unchanged.
enum class ImageLoadResult {
    Ok,
    WrongSize,   // a BIOS of other than 16384 bytes; an app outside 128-122880 bytes
    NoAppMagic,  // an app without "MCX0"/"MCX1" at 0x52
};

// The bytes become the BIOS ROM and bios_loaded is set. Only an image of
// exactly 16384 bytes is taken; otherwise WrongSize.
ImageLoadResult load_bios(Machine& machine, const uint8_t* bytes, size_t length);

// Installs a card or app image into the flash. A file of no known format is
// tried as a bare app, which refuses it with the reason.
ImageLoadResult load_card_image(Machine& machine, const uint8_t* bytes, size_t length);

// Builds a card in `flash` (131072 bytes) that holds only the given app in
// blocks 1 onward, with a directory describing it; the flash is unchanged on
// failure.
ImageLoadResult place_single_app(uint8_t* flash, const uint8_t* app, size_t n);

// ------------------------------------------------------------ start-up loading
// The program and the headless runner load the images named on their command
// lines the same way, with the same console messages.

// How reading an image file ended: Unreadable when it is missing or cannot
// be read (a FIFO, device or directory is refused at once); TooLarge for a
// file above IMAGE_FILE_READ_LIMIT, which is not read at all, so the caller
// refuses it as an invalid image rather than as an unreadable file.
enum class ImageReadResult { Ok, TooLarge, Unreadable };

// Reads a whole image file (platform_read_file); `out` is empty unless Ok.
ImageReadResult read_image_file(const std::string& path, std::vector<uint8_t>& out);

// Step one: read the file, printing "couldn't read a BIOS dump at %s" or
// "couldn't read an app or memory-card image at %s" when it is missing or
// unreadable (the program then launches without it). False in that case.
bool startup_read_bios(const std::string& path, std::vector<uint8_t>& image);
bool startup_read_card(const std::string& path, std::vector<uint8_t>& image);

// Step two, once the machine exists: load what was read, printing "%s isn't a
// valid BIOS image" or "%s isn't a valid app or memory-card image" when the
// loader refuses it; `image` is then emptied (the program forgets it).
bool startup_load_bios(Machine& machine, const std::string& path, std::vector<uint8_t>& image);
bool startup_load_card(Machine& machine, const std::string& path, std::vector<uint8_t>& image);
