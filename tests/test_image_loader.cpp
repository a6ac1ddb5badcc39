// Image classification, the synthesised directory of a single app, loading
// into the machine, and the start-up messages for missing or refused files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "machine/machine.h"
#include "machine/platform.h"
#include "media/image_loader.h"
#include "machine_fixture.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An app of n bytes with a recognisable pattern and the given magic at 0x52.
Bytes make_app(size_t n, const char* magic = "MCX0") {
    // Each byte is i * 7 + 3 truncated to 8 bits, so byte 0 is 3 and byte 1 is 10.
    Bytes app(n);
    for (size_t i = 0; i < n; i++) app[i] = uint8_t(i * 7 + 3);
    // The magic is written only if the app reaches past its offset. A null magic leaves the
    // pattern there, so the app has no magic.
    if (magic && n >= APP_MAGIC_OFFSET + 4) std::memcpy(&app[APP_MAGIC_OFFSET], magic, 4);
    return app;
}

// A .mcs file: a 128-byte frame whose size word is `size_word`, then the app.
Bytes make_single_save(const Bytes& app, uint32_t size_word) {
    // The 128-byte frame is filled with 0x5A. Only its first byte and the size word are set below.
    Bytes file(SINGLE_SAVE_FRAME_SIZE + app.size(), 0x5A);
    file[0] = 0x51;
    // The size word, least significant byte first, in bytes 4 to 7.
    for (int i = 0; i < 4; i++) file[4 + i] = uint8_t(size_word >> (8 * i));
    std::memcpy(file.data() + SINGLE_SAVE_FRAME_SIZE, app.data(), app.size());
    return file;
}

Bytes make_gme(size_t blocks) {
    // A header followed by whole blocks; the header is zero except for its magic.
    Bytes file(GME_HEADER_SIZE + blocks * CARD_BLOCK_SIZE);
    // The 11-byte magic that the detector requires; the case without it is refused.
    std::memcpy(file.data(), "123-456-STD", 11);
    // Block bytes follow i * 13 + 1 by file offset, so each block's contents differ and a
    // misplaced copy shows.
    for (size_t i = GME_HEADER_SIZE; i < file.size(); i++) file[i] = uint8_t(i * 13 + 1);
    return file;
}

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    // Deterministic bytes from the seed: equal seeds give equal data, so "before" copies can be
    // compared.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        // Each byte is bits 16 to 23 of the next state; an n of 0 gives an empty vector.
        v = uint8_t(x >> 16);
    }
    return b;
}

// XOR of a frame's first 127 bytes, the value each directory frame must hold in its byte 127.
uint8_t frame_xor(const uint8_t* frame) {
    uint8_t x = 0;
    for (int i = 0; i < 127; i++) x ^= frame[i];
    return x;
}

std::string firmware_path(const char* name) {
    return std::string(BREVEL_FIRMWARE_DIR) + "/" + name;
}

}  // namespace

// ---------------------------------------------------------------- detection

struct DetectCase {
    const char* name;
    Bytes bytes;
    ImageFormat expected;
};

TEST(DetectImageFormat, ClassifiesEveryShape) {
    // The size of a raw card decides first, even with the gme magic in its first bytes.
    Bytes raw_with_gme_magic(CARD_IMAGE_SIZE, 0);
    std::memcpy(raw_with_gme_magic.data(), "123-456-STD", 11);
    // Three whole blocks plus one byte: the length is no longer header plus whole blocks.
    Bytes gme_wrong_length = make_gme(3);
    gme_wrong_length.push_back(0);
    Bytes gme_header_only = make_gme(0);
    Bytes gme_bad_magic = make_gme(2);
    gme_bad_magic[0] = '0';
    // The size word 8000 doesn't match the 8192 bytes that follow. The whole file, with MCX1 at
    // 0x52 of the frame, is then taken as a bare app.
    Bytes mcs_whole_file_magic = make_single_save(make_app(8192), 8000);
    std::memcpy(&mcs_whole_file_magic[APP_MAGIC_OFFSET], "MCX1", 4);
    // The frame is valid, but the app inside has no magic, so the file isn't a single save.
    Bytes mcs_no_inner_magic = make_single_save(make_app(8192, nullptr), 8192);

    const DetectCase cases[] = {
        {"empty", {}, ImageFormat::None},
        {"raw card of zeros", Bytes(CARD_IMAGE_SIZE, 0), ImageFormat::RawCard},
        {"raw card wins over a gme header", raw_with_gme_magic, ImageFormat::RawCard},
        {"raw card one byte short", Bytes(CARD_IMAGE_SIZE - 1, 0), ImageFormat::None},
        {"raw card one byte long", Bytes(CARD_IMAGE_SIZE + 1, 0), ImageFormat::None},
        {"128-byte app MCX1", make_app(128, "MCX1"), ImageFormat::BareApp},
        {"128 bytes without magic", make_app(128, nullptr), ImageFormat::None},
        {"127-byte app", make_app(127), ImageFormat::None},
        {"20000-byte app", make_app(20000), ImageFormat::BareApp},
        {"largest app", make_app(APP_MAX_SIZE), ImageFormat::BareApp},
        {"app one byte too long", make_app(APP_MAX_SIZE + 1), ImageFormat::None},
        {"wrong magic MCX2", make_app(512, "MCX2"), ImageFormat::None},
        {"gme with 3 blocks", make_gme(3), ImageFormat::GmeCard},
        {"gme with 16 blocks", make_gme(16), ImageFormat::GmeCard},
        {"gme with 17 blocks", make_gme(17), ImageFormat::None},
        {"gme header only", gme_header_only, ImageFormat::None},
        {"gme length off by one", gme_wrong_length, ImageFormat::None},
        {"gme without its magic", gme_bad_magic, ImageFormat::None},
        {"single save of one block", make_single_save(make_app(8192), 8192),
         ImageFormat::SingleSave},
        {"single save of 15 blocks", make_single_save(make_app(APP_MAX_SIZE), APP_MAX_SIZE),
         ImageFormat::SingleSave},
        {"single save with a wrong size word", make_single_save(make_app(8192), 8000),
         ImageFormat::None},
        {"single save data not whole blocks", make_single_save(make_app(8000), 8000),
         ImageFormat::None},
        {"wrong size word, magic in the frame", mcs_whole_file_magic, ImageFormat::BareApp},
        {"single save without app magic", mcs_no_inner_magic, ImageFormat::None},
        {"garbage", pattern(5000, 1), ImageFormat::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detect_image_format(c.bytes.data(), c.bytes.size()), c.expected) << c.name;
    }
    // A null pointer with zero size is None, like the empty vector.
    EXPECT_EQ(detect_image_format(nullptr, 0), ImageFormat::None);
}

// --------------------------------------------------------- place_single_app

TEST(PlaceSingleApp, OneBlockAppGetsAFreshDirectory) {
    // Filled with 0xEE so that anything the placement clears shows as zero.
    std::vector<uint8_t> flash(CARD_IMAGE_SIZE, 0xEE);
    Bytes app = make_app(128, "MCX1");
    ASSERT_EQ(place_single_app(flash.data(), app.data(), app.size()), ImageLoadResult::Ok);

    // Frame 0 keeps 'M' and 'C' in its first two bytes and its XOR in byte 127.
    EXPECT_EQ(flash[0], 'M');
    EXPECT_EQ(flash[1], 'C');
    EXPECT_EQ(flash[127], frame_xor(&flash[0]));
    const uint8_t* f1 = &flash[128];
    // Frame 1 describes the app: kind 0x51 for its first block, size 128 in bytes 4 to 7, 0x50 at
    // 0x10, and link 0xFFFF as the last block.
    EXPECT_EQ(f1[0], 0x51);
    EXPECT_EQ(f1[4] | f1[5] << 8 | f1[6] << 16 | f1[7] << 24, 128);
    EXPECT_EQ(f1[0x10], 0x50);
    EXPECT_EQ(f1[8] | f1[9] << 8, 0xFFFF);
    EXPECT_EQ(f1[127], frame_xor(f1));
    // Frames 2 to 15 are free entries: 0xA0, link 0xFFFF and a valid XOR.
    for (int m = 2; m <= 15; m++) {
        const uint8_t* f = &flash[128 * m];
        EXPECT_EQ(f[0], 0xA0) << "frame " << m;
        EXPECT_EQ(f[8] | f[9] << 8, 0xFFFF) << "frame " << m;
        EXPECT_EQ(f[127], frame_xor(f)) << "frame " << m;
    }
    EXPECT_EQ(0, std::memcmp(&flash[APP_FLASH_OFFSET], app.data(), app.size()));
    // Everything else is cleared: the rest of the frames, frames 16-63, and
    // the flash after the app.
    for (size_t i = 2; i < CARD_IMAGE_SIZE; i++) {
        // frame is the 128-byte directory frame the byte belongs to, at its offset in it.
        const size_t frame = i / 128, at = i % 128;
        if (i >= APP_FLASH_OFFSET && i < APP_FLASH_OFFSET + app.size()) continue;
        if (frame <= 15 && (at == 0 || at == 127 || at == 8 || at == 9)) continue;
        if (frame == 1 && ((at >= 4 && at <= 7) || at == 0x10)) continue;
        if (frame == 0 && at == 1) continue;
        ASSERT_EQ(flash[i], 0) << "byte " << i;
    }
}

TEST(PlaceSingleApp, MultiBlockAppsChainTheirBlocks) {
    struct Case {
        size_t size;
        std::vector<uint8_t> kinds;
        std::vector<uint16_t> next;
    };
    // 20000 bytes need three 8192-byte blocks: kinds 0x51, 0x52 and 0x53, with links 1, 2 and
    // 0xFFFF. 8193 needs two blocks, and 8192 exactly one.
    const Case cases[] = {
        {20000, {0x51, 0x52, 0x53}, {1, 2, 0xFFFF}},
        {8193, {0x51, 0x53}, {1, 0xFFFF}},
        {8192, {0x51}, {0xFFFF}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> flash(CARD_IMAGE_SIZE, 0);
        Bytes app = make_app(c.size);
        ASSERT_EQ(place_single_app(flash.data(), app.data(), app.size()), ImageLoadResult::Ok);
        for (size_t m = 1; m <= 15; m++) {
            const uint8_t* f = &flash[128 * m];
            // Frames past the app's blocks stay free; each frame's XOR is checked either way.
            if (m <= c.kinds.size()) {
                EXPECT_EQ(f[0], c.kinds[m - 1]) << c.size << " frame " << m;
                EXPECT_EQ(f[8] | f[9] << 8, c.next[m - 1]) << c.size << " frame " << m;
            } else {
                EXPECT_EQ(f[0], 0xA0) << c.size << " frame " << m;
            }
            EXPECT_EQ(f[127], frame_xor(f));
        }
        EXPECT_EQ(0, std::memcmp(&flash[APP_FLASH_OFFSET], app.data(), app.size()));
    }
}

TEST(PlaceSingleApp, LargestAppFillsBlocksOneToFifteen) {
    std::vector<uint8_t> flash(CARD_IMAGE_SIZE, 0);
    Bytes app = make_app(APP_MAX_SIZE);
    ASSERT_EQ(place_single_app(flash.data(), app.data(), app.size()), ImageLoadResult::Ok);
    // At the largest size the last block falls in frame 15; frame 14 links on with 14.
    EXPECT_EQ(flash[128 * 15], 0x53);
    EXPECT_EQ(flash[128 * 15 + 8] | flash[128 * 15 + 9] << 8, 0xFFFF);
    EXPECT_EQ(flash[128 * 14 + 8], 14);
    EXPECT_EQ(0, std::memcmp(&flash[APP_FLASH_OFFSET], app.data(), app.size()));
}

TEST(PlaceSingleApp, RefusesWithoutChangingTheFlash) {
    // Random bytes rather than zeros, so an untouched flash is told apart from a cleared one.
    const std::vector<uint8_t> before = pattern(CARD_IMAGE_SIZE, 9);
    struct Case {
        const char* name;
        Bytes app;
        ImageLoadResult expected;
    };
    const Case cases[] = {
        {"too short", make_app(127), ImageLoadResult::WrongSize},
        {"too long", make_app(APP_MAX_SIZE + 1), ImageLoadResult::WrongSize},
        {"no magic", make_app(4096, nullptr), ImageLoadResult::NoAppMagic},
        {"lower-case magic", make_app(4096, "mcx0"), ImageLoadResult::NoAppMagic},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> flash = before;
        EXPECT_EQ(place_single_app(flash.data(), c.app.data(), c.app.size()), c.expected) << c.name;
        // The flash must be unchanged after each refusal: size and magic are checked before
        // anything is written.
        EXPECT_EQ(flash, before) << c.name;
    }
}

// ----------------------------------------------------------- loading

TEST(LoadCardImage, RawCardIsTakenAsItIs) {
    MachinePtr m = make_machine();
    ASSERT_NE(m, nullptr);
    Bytes card = pattern(CARD_IMAGE_SIZE, 2);
    ASSERT_EQ(load_card_image(*m, card.data(), card.size()), ImageLoadResult::Ok);
    // A raw card is copied into the flash byte for byte.
    EXPECT_EQ(0, std::memcmp(machine_flash(*m), card.data(), card.size()));
}

TEST(LoadCardImage, GmeCardClearsTheBlocksItDoesNotCarry) {
    MachinePtr m = make_machine();
    ASSERT_NE(m, nullptr);
    // Filled with 0xEE, so the blocks the file doesn't carry must be cleared.
    std::memset(machine_flash_mut(*m), 0xEE, FLASH_SIZE);
    Bytes gme = make_gme(3);
    ASSERT_EQ(load_card_image(*m, gme.data(), gme.size()), ImageLoadResult::Ok);
    const uint8_t* flash = machine_flash(*m);
    EXPECT_EQ(0, std::memcmp(flash, gme.data() + GME_HEADER_SIZE, 3 * CARD_BLOCK_SIZE));
    // Everything after the three carried blocks is zero.
    for (size_t i = 3 * CARD_BLOCK_SIZE; i < FLASH_SIZE; i++) ASSERT_EQ(flash[i], 0) << i;
}

TEST(LoadCardImage, SingleSaveAndBareAppArePlacedInBlockOne) {
    Bytes app = make_app(2 * CARD_BLOCK_SIZE);
    // The same two-block app, as a single save and as a bare app, must give the same flash.
    const Bytes files[] = {make_single_save(app, uint32_t(app.size())), app};
    for (const auto& file : files) {
        MachinePtr m = make_machine();
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(load_card_image(*m, file.data(), file.size()), ImageLoadResult::Ok);
        const uint8_t* flash = machine_flash(*m);
        EXPECT_EQ(flash[0], 'M');
        EXPECT_EQ(flash[128], 0x51);
        // A two-block app: 0x51 then 0x53, as in the 8193-byte case.
        EXPECT_EQ(flash[256], 0x53);
        EXPECT_EQ(0, std::memcmp(flash + APP_FLASH_OFFSET, app.data(), app.size()));
    }
}

TEST(LoadCardImage, RefusedImagesLeaveTheFlashAlone) {
    MachinePtr m = make_machine();
    ASSERT_NE(m, nullptr);
    const Bytes before = pattern(FLASH_SIZE, 4);
    std::memcpy(machine_flash_mut(*m), before.data(), FLASH_SIZE);
    const Bytes refused[] = {
        {},
        Bytes(CARD_IMAGE_SIZE - 1, 0),  // truncated card
        Bytes(GME_MAX_SIZE + 8192, 0),  // oversized
        pattern(7000, 5),               // garbage
        make_app(127),                  // too short to be an app
        make_single_save(make_app(8192), 1),
    };
    // No refused image changes the machine's flash, whatever its size.
    for (const auto& file : refused) {
        EXPECT_NE(load_card_image(*m, file.data(), file.size()), ImageLoadResult::Ok)
            << file.size();
        ASSERT_EQ(0, std::memcmp(machine_flash(*m), before.data(), FLASH_SIZE)) << file.size();
    }
}

TEST(LoadBios, OnlyAnExactDumpIsTaken) {
    MachinePtr m = make_machine();
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->bios_loaded);
    // Empty, one byte short and one byte long are all refused, and none of them marks a BIOS as
    // loaded.
    for (size_t size : {size_t(0), BIOS_IMAGE_SIZE - 1, BIOS_IMAGE_SIZE + 1}) {
        Bytes bios = pattern(size, 6);
        EXPECT_EQ(load_bios(*m, bios.data(), bios.size()), ImageLoadResult::WrongSize) << size;
        EXPECT_FALSE(m->bios_loaded);
    }
    Bytes bios = pattern(BIOS_IMAGE_SIZE, 7);
    ASSERT_EQ(load_bios(*m, bios.data(), bios.size()), ImageLoadResult::Ok);
    EXPECT_TRUE(m->bios_loaded);
    EXPECT_EQ(0, std::memcmp(m->bus.rom, bios.data(), bios.size()));

    // A later refusal keeps the BIOS that is there.
    Bytes wrong = pattern(BIOS_IMAGE_SIZE - 1, 8);
    // A refused dump after a good one keeps both the flag and the ROM contents.
    EXPECT_EQ(load_bios(*m, wrong.data(), wrong.size()), ImageLoadResult::WrongSize);
    EXPECT_TRUE(m->bios_loaded);
    EXPECT_EQ(0, std::memcmp(m->bus.rom, bios.data(), bios.size()));
}

// ----------------------------------------------------------- start-up loading

TEST(StartupLoading, MissingFilesAreReportedAndSkipped) {
    TempDir dir;
    const std::string missing = dir.file("nothing.bin");
    Bytes image;
    // Both messages are captured and checked in the order they were printed.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(startup_read_bios(missing, image));
    // The folder's own path exists but can't be read as a file.
    EXPECT_FALSE(startup_read_card(dir.path, image));  // a directory cannot be read
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "tolvik: couldn't read a BIOS dump at " + missing +
                       " - launching anyway; use File > Load BIOS...\n"
                       "tolvik: couldn't read an app or memory-card image at " +
                       dir.path + " - launching anyway; use File > Open App/Card...\n");
}

TEST(StartupLoading, InvalidImagesAreRefusedWithTheirMessages) {
    TempDir dir;
    MachinePtr m = make_machine();
    ASSERT_NE(m, nullptr);
    const std::string bios_path = dir.file("short.bin");
    const std::string card_path = dir.file("garbage.pss");
    const std::string huge_path = dir.file("huge.mcd");
    Bytes short_bios = pattern(BIOS_IMAGE_SIZE - 1, 1);
    Bytes garbage = pattern(3000, 2);
    ASSERT_EQ(platform_write_file_atomic(bios_path, short_bios.data(), short_bios.size()),
              FileWriteResult::Ok);
    ASSERT_EQ(platform_write_file_atomic(card_path, garbage.data(), garbage.size()),
              FileWriteResult::Ok);
    // Larger than any image; made sparse so that the test stays cheap.
    FILE* f = std::fopen(huge_path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(truncate(huge_path.c_str(), off_t(IMAGE_FILE_READ_LIMIT) + 1), 0);

    // Reading succeeds for all three; only the load step judges the contents.
    Bytes bios, card, huge;
    ASSERT_TRUE(startup_read_bios(bios_path, bios));
    ASSERT_TRUE(startup_read_card(card_path, card));
    ASSERT_TRUE(startup_read_card(huge_path, huge));
    // Only slightly more than the largest card is read, enough to see that the file is too large.
    EXPECT_LE(huge.size(), GME_MAX_SIZE + 1) << "an oversized file is not read whole";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(startup_load_bios(*m, bios_path, bios));
    EXPECT_FALSE(startup_load_card(*m, card_path, card));
    EXPECT_FALSE(startup_load_card(*m, huge_path, huge));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "tolvik: " + bios_path +
                       " isn't a valid BIOS image (expected 16384 bytes) - ignoring; use File > "
                       "Load BIOS...\n"
                       "tolvik: " +
                       card_path +
                       " isn't a valid app or memory-card image - ignoring; use File > Open "
                       "App/Card...\n"
                       "tolvik: " +
                       huge_path +
                       " isn't a valid app or memory-card image - ignoring; use File > Open "
                       "App/Card...\n");
    // A refused image also empties the buffer it was read into.
    EXPECT_TRUE(bios.empty());
    EXPECT_TRUE(card.empty());
    EXPECT_FALSE(m->bios_loaded);
}

TEST(StartupLoading, ValidImagesLoadQuietly) {
    TempDir dir;
    MachinePtr m = make_machine();
    ASSERT_NE(m, nullptr);
    const std::string bios_path = dir.file("bios.bin");
    const std::string card_path = dir.file("app.pss");
    Bytes bios_bytes = pattern(BIOS_IMAGE_SIZE, 3);
    // A 300-byte bare app, which detection accepts because it carries the magic.
    Bytes app = make_app(300);
    ASSERT_EQ(platform_write_file_atomic(bios_path, bios_bytes.data(), bios_bytes.size()),
              FileWriteResult::Ok);
    ASSERT_EQ(platform_write_file_atomic(card_path, app.data(), app.size()), FileWriteResult::Ok);
    Bytes bios, card;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(startup_read_bios(bios_path, bios));
    EXPECT_TRUE(startup_read_card(card_path, card));
    EXPECT_TRUE(startup_load_bios(*m, bios_path, bios));
    EXPECT_TRUE(startup_load_card(*m, card_path, card));
    // Valid files print nothing to stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Accepted images stay in their buffers after loading.
    EXPECT_EQ(bios, bios_bytes);
    EXPECT_EQ(card, app);
    EXPECT_TRUE(m->bios_loaded);
    EXPECT_EQ(0, std::memcmp(machine_flash(*m) + APP_FLASH_OFFSET, app.data(), app.size()));
}

// Our own test app, assembled by the build, is a one-block bare app.
TEST(FirmwareImages, TestAppIsABareApp) {
    Bytes app;
    // Read with a limit of 1 MiB, far above any app.
    ASSERT_EQ(platform_read_file(firmware_path("app_counter.bin"), app, 1 << 20),
              FileReadStatus::Ok);
    EXPECT_EQ(detect_image_format(app.data(), app.size()), ImageFormat::BareApp);
    MachinePtr m = make_machine();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(load_card_image(*m, app.data(), app.size()), ImageLoadResult::Ok);
    // One block is enough: frame 1 holds 0x51, the kind given to an app's first block.
    EXPECT_EQ(machine_flash(*m)[128], 0x51);
}
