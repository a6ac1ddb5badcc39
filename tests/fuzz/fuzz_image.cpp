// Image classification and loading: whatever a downloaded file holds, the
// loaders classify it, install it or refuse it, and a refusal leaves the
// machine's flash and BIOS exactly as they were.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_common.h"
#include "media/image_loader.h"

namespace {

Machine* g_machine;
uint8_t g_flash_before[FLASH_SIZE];
uint8_t g_rom_before[BIOS_IMAGE_SIZE];
uint8_t g_scratch[CARD_IMAGE_SIZE];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_machine = fuzz::make_loop_machine(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Machine& m = *g_machine;
    ImageFormat format = detect_image_format(data, size);
    if (static_cast<int>(format) < 0 || static_cast<int>(format) > 4) std::abort();
    (void)image_format_name(format);
    (void)is_title_sector_app(data, size);

    // A card image either loads or changes nothing.
    std::memcpy(g_flash_before, machine_flash(m), FLASH_SIZE);
    const bool loaded = load_card_image(m, data, size) == ImageLoadResult::Ok;
    if (!loaded && std::memcmp(g_flash_before, machine_flash(m), FLASH_SIZE) != 0) std::abort();
    if (loaded && format == ImageFormat::RawCard &&
        std::memcmp(data, machine_flash(m), FLASH_SIZE) != 0)
        std::abort();
    if (loaded && format == ImageFormat::None) std::abort();

    // The single-app builder on a scratch card: a refusal for the length or
    // the magic, or a directory.
    std::memset(g_scratch, 0x5A, sizeof g_scratch);
    ImageLoadResult placed = place_single_app(g_scratch, data, size);
    if (placed != ImageLoadResult::Ok && placed != ImageLoadResult::WrongSize &&
        placed != ImageLoadResult::NoAppMagic)
        std::abort();
    if (placed != ImageLoadResult::Ok) {
        for (uint8_t b : g_scratch)
            if (b != 0x5A) std::abort();
    } else {
        if (std::memcmp(g_scratch + APP_FLASH_OFFSET, data, size) != 0) std::abort();
        for (size_t frame = 0; frame < CARD_DIRECTORY_FRAMES; frame++) {
            uint8_t x = 0;
            for (size_t i = 0; i < CARD_FRAME_SIZE; i++)
                x ^= g_scratch[frame * CARD_FRAME_SIZE + i];
            if (x != 0) std::abort();  // byte 127 is the XOR of bytes 0-126
        }
    }

    // The BIOS: only an exact 16 KB dump is taken.
    std::memcpy(g_rom_before, m.bus.rom, BIOS_IMAGE_SIZE);
    const bool bios = load_bios(m, data, size) == ImageLoadResult::Ok;
    if (bios != (size == BIOS_IMAGE_SIZE)) std::abort();
    if (!bios && std::memcmp(g_rom_before, m.bus.rom, BIOS_IMAGE_SIZE) != 0) std::abort();
    if (bios) fuzz::install_loop_bios(m);
    return 0;
}
