// Card write-back: each format rebuilt from the flash and written through a
// unique "<path>.tmp.XXXXXX" with a one-time "<path>.bak"; the compare ranges; resync; and
// failed writes that must leave the image on disk as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "file_faults.h"
#include "machine/machine.h"
#include "machine/platform.h"
#include "media/card_writeback.h"
#include "media/hold_save.h"
#include "media/image_loader.h"
#include "machine_fixture.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each byte is i*5+1 so that neighbouring bytes differ. The magic is copied in after the fill so
// the fill cannot overwrite it, which means n must reach past APP_MAGIC_OFFSET + 4.
Bytes make_app(size_t n) {
    Bytes app(n);
    for (size_t i = 0; i < n; i++) app[i] = uint8_t(i * 5 + 1);
    std::memcpy(&app[APP_MAGIC_OFFSET], "MCX1", 4);
    return app;
}

Bytes make_card() {
    Bytes card(CARD_IMAGE_SIZE);
    // Adding i >> 9 shifts the pattern every 512 bytes, so equal offsets in different stretches of
    // the card hold different bytes.
    for (size_t i = 0; i < card.size(); i++) card[i] = uint8_t(i * 3 + (i >> 9));
    return card;
}

Bytes make_single_save(const Bytes& app) {
    Bytes file(SINGLE_SAVE_FRAME_SIZE + app.size(), 0);
    // The frame is filled with 0x80 + i first; bytes 4..7 are then overwritten with the app
    // length, least significant byte first. For a 2-block app, n is 2 * CARD_BLOCK_SIZE.
    for (size_t i = 0; i < SINGLE_SAVE_FRAME_SIZE; i++) file[i] = uint8_t(0x80 + i);
    const uint32_t n = uint32_t(app.size());
    for (int i = 0; i < 4; i++) file[4 + i] = uint8_t(n >> (8 * i));
    std::memcpy(file.data() + SINGLE_SAVE_FRAME_SIZE, app.data(), app.size());
    return file;
}

Bytes make_gme(size_t blocks) {
    // The body is exactly blocks * CARD_BLOCK_SIZE after the header, and the first 11 bytes are
    // replaced by a fixed text after the pattern fill.
    Bytes file(GME_HEADER_SIZE + blocks * CARD_BLOCK_SIZE);
    for (size_t i = 0; i < file.size(); i++) file[i] = uint8_t(i * 11);
    std::memcpy(file.data(), "123-456-STD", 11);
    return file;
}

Bytes read_file(const std::string& path) {
    Bytes out;
    // A failed read is recorded as a non-fatal failure naming the path, and whatever was read is
    // still returned. Files over 1 MiB are not accepted.
    EXPECT_EQ(platform_read_file(path, out, 1 << 20), FileReadStatus::Ok) << path;
    return out;
}

void write_file(const std::string& path, const Bytes& bytes) {
    // ASSERT in a void helper returns only from this helper, so the calling test keeps running
    // after a failed write.
    ASSERT_EQ(platform_write_file_atomic(path, bytes.data(), bytes.size()), FileWriteResult::Ok)
        << path;
}

// A machine with the image loaded, reset and remembered, as at start-up.
struct Loaded {
    // The machine and the write-back state are owned here and freed with the Loaded object.
    MachinePtr machine{machine_create()};
    std::unique_ptr<CardWriteBack> wb = std::make_unique<CardWriteBack>();
    std::string path;
    Bytes image;

    Loaded(const std::string& file_path, const Bytes& bytes) : path(file_path), image(bytes) {
        // The steps run in start-up order: the file is written to disk, the same bytes are loaded
        // into the machine, the machine is reset, and only then does remember_card record the path
        // and bytes.
        write_file(path, image);
        EXPECT_EQ(load_card_image(*machine, image.data(), image.size()), ImageLoadResult::Ok);
        machine_reset(*machine);
        remember_card(*wb, *machine, path, image.data(), image.size());
    }
    uint8_t* flash() { return machine_flash_mut(*machine); }
    // Stderr is captured around check_card so tests can compare the exact message; an empty string
    // means nothing was written and nothing went wrong.
    std::string check() {
        testing::internal::CaptureStderr();
        check_card(*wb, *machine);
        return testing::internal::GetCapturedStderr();
    }
};

}  // namespace

// ------------------------------------------------------------ round trips

struct RoundTrip {
    const char* name;
    const char* file_name;
    Bytes image;
    ImageFormat format;
    // compare_offset and compare_length give the flash range that write-back watches: 0x2000 plus
    // the app length for the app formats, and the whole card for the card formats.
    uint32_t compare_offset;
    uint32_t compare_length;
    size_t change_at;     // flash offset of a byte inside the file's part
    size_t written_size;  // length of the rewritten file
    size_t file_offset;   // where that flash byte lands in the file
};

TEST(CardWriteBack, EachFormatIsRebuiltFromFlash) {
    const Bytes app = make_app(300);
    const Bytes save_app = make_app(2 * CARD_BLOCK_SIZE);
    // For single save, flash byte 0x2000 + 9000 lands at file offset 128 + 9000 because the
    // 128-byte frame comes first. For gme, three blocks come back as GME_MAX_SIZE bytes, with
    // flash byte 100000 at GME_HEADER_SIZE + 100000.
    const RoundTrip cases[] = {
        {"bare app", "app.pss", app, ImageFormat::BareApp, 0x2000, 300, 0x2000 + 200, 300, 200},
        {"single save", "app.mcs", make_single_save(save_app), ImageFormat::SingleSave, 0x2000,
         uint32_t(save_app.size()), 0x2000 + 9000, 128 + save_app.size(), 128 + 9000},
        {"raw card", "card.mcd", make_card(), ImageFormat::RawCard, 0, CARD_IMAGE_SIZE, 70000,
         CARD_IMAGE_SIZE, 70000},
        // A .gme that carried 3 blocks comes back as a whole card.
        {"gme card", "card.gme", make_gme(3), ImageFormat::GmeCard, 0, CARD_IMAGE_SIZE, 100000,
         GME_MAX_SIZE, GME_HEADER_SIZE + 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Loaded l(dir.file(c.file_name), c.image);
        ASSERT_TRUE(l.wb->active);
        EXPECT_EQ(l.wb->format, c.format);
        EXPECT_EQ(l.wb->compare_offset, c.compare_offset);
        EXPECT_EQ(l.wb->compare_length, c.compare_length);
        // No write has happened yet, so no backup should exist either.
        EXPECT_EQ(l.check(), "") << "nothing changed yet";
        EXPECT_FALSE(platform_file_exists(l.path + ".bak"));

        // Flipping every bit guarantees that the byte differs from the loaded image.
        l.flash()[c.change_at] ^= 0xFF;
        EXPECT_EQ(l.check(), "tolvik: wrote " + std::to_string(c.written_size) + " bytes back to " +
                                 l.path + "\n");
        EXPECT_FALSE(l.wb->dirty);
        const Bytes written = read_file(l.path);
        ASSERT_EQ(written.size(), c.written_size);
        EXPECT_EQ(written[c.file_offset], l.machine->flash.data[c.change_at]);
        // The file is exactly its format rebuilt from the flash.
        switch (c.format) {
        case ImageFormat::BareApp:
        case ImageFormat::SingleSave: {
            // The frame bytes are taken unchanged from the original file, and the app body after
            // them is the watched flash range starting at 0x2000.
            const size_t frame = c.format == ImageFormat::SingleSave ? 128 : 0;
            EXPECT_EQ(0, std::memcmp(written.data(), c.image.data(), frame));
            EXPECT_EQ(0, std::memcmp(written.data() + frame, l.flash() + 0x2000, c.compare_length));
            break;
        }
        case ImageFormat::RawCard:
            EXPECT_EQ(0, std::memcmp(written.data(), l.flash(), CARD_IMAGE_SIZE));
            break;
        case ImageFormat::GmeCard:
            // The original gme header is kept even though the body now covers the whole card
            // rather than the three blocks it first carried.
            EXPECT_EQ(0, std::memcmp(written.data(), c.image.data(), GME_HEADER_SIZE));
            EXPECT_EQ(0, std::memcmp(written.data() + GME_HEADER_SIZE, l.flash(), CARD_IMAGE_SIZE));
            break;
        case ImageFormat::None: break;
        }
        // The rewritten file is still the same kind of image.
        EXPECT_EQ(detect_image_format(written.data(), written.size()), c.format);
        // The backup holds the image as first loaded, and a successful write leaves no temporary
        // file.
        EXPECT_EQ(read_file(l.path + ".bak"), c.image);
        EXPECT_FALSE(filefaults::temp_file_left(l.path));

        // A second change rewrites the file; the backup keeps the original.
        l.flash()[c.change_at] ^= 0x0F;
        EXPECT_NE(l.check(), "");
        EXPECT_EQ(read_file(l.path)[c.file_offset], l.machine->flash.data[c.change_at]);
        EXPECT_EQ(read_file(l.path + ".bak"), c.image);
        // A check with no further flash change writes nothing, so the remembered copy must follow
        // each successful write.
        EXPECT_EQ(l.check(), "") << "written once per change";
    }
}

TEST(CardWriteBack, ChangesOutsideTheAppNeverWrite) {
    TempDir dir;
    Loaded l(dir.file("app.pss"), make_app(1000));
    // All three bytes lie outside 0x2000..0x2000+1000: one in the directory region, one just past
    // the app, and the last byte of the card.
    l.flash()[128] ^= 1;                  // the synthesised directory
    l.flash()[0x2000 + 1000] ^= 1;        // just past the app
    l.flash()[CARD_IMAGE_SIZE - 1] ^= 1;  // the end of the card
    EXPECT_EQ(l.check(), "");
    EXPECT_FALSE(l.wb->dirty);
    EXPECT_EQ(read_file(l.path), l.image);
    EXPECT_FALSE(platform_file_exists(l.path + ".bak"));
}

TEST(CardWriteBack, ResyncTakesTheFlashWithoutWriting) {
    TempDir dir;
    Loaded l(dir.file("card.mcd"), make_card());
    // A state load that changed the flash: nothing is written.
    l.flash()[5000] ^= 0xFF;
    // After resync the current flash, including the flipped byte at 5000, becomes the reference,
    // so the check that follows sees no change.
    resync_card(*l.wb, *l.machine);
    EXPECT_EQ(l.check(), "");
    EXPECT_EQ(read_file(l.path), l.image);
    // A later change by the program writes the whole flash, the restored byte
    // included.
    l.flash()[6000] ^= 0xFF;
    EXPECT_NE(l.check(), "");
    const Bytes written = read_file(l.path);
    // The raw-card format rewrites the whole flash, so byte 5000 taken at resync reaches the file
    // along with byte 6000.
    EXPECT_EQ(0, std::memcmp(written.data(), l.flash(), CARD_IMAGE_SIZE));
}

TEST(CardWriteBack, AnExistingBackupIsNeverReplaced) {
    TempDir dir;
    const std::string path = dir.file("app.pss");
    const Bytes old_backup = {1, 2, 3};
    // The backup exists before Loaded runs, so the first write must find it and leave it alone.
    write_file(path + ".bak", old_backup);
    Loaded l(path, make_app(256));
    l.flash()[0x2000 + 100] ^= 1;
    EXPECT_NE(l.check(), "");
    EXPECT_EQ(read_file(path + ".bak"), old_backup);
}

TEST(CardWriteBack, UnrecognisedOrMissingImagesAreNeverWritten) {
    TempDir dir;
    MachinePtr m(machine_create());
    auto wb = std::make_unique<CardWriteBack>();
    const std::string path = dir.file("junk.bin");
    const Bytes junk(5000, 0x33);
    write_file(path, junk);
    // 5000 bytes of 0x33 match no format, so remember_card stays inactive with an empty path, and
    // check_card and write_back_card then do nothing and print nothing.
    remember_card(*wb, *m, path, junk.data(), junk.size());
    EXPECT_FALSE(wb->active);
    EXPECT_TRUE(wb->path.empty());
    machine_flash_mut(*m)[0x2000] ^= 1;
    testing::internal::CaptureStderr();
    check_card(*wb, *m);
    EXPECT_FALSE(write_back_card(*wb, *m));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_file(path), junk);

    // A null pointer with size zero is also refused and leaves the state inactive.
    remember_card(*wb, *m, path, nullptr, 0);
    EXPECT_FALSE(wb->active);
}

// ------------------------------------------------------------ failed writes

TEST(CardWriteBack, FailedWriteKeepsTheImageAndRetries) {
    TempDir dir;
    Loaded l(dir.file("app.pss"), make_app(512));
    // No file can be opened (too many open files): the temporary file
    // cannot be created, whatever the user's rights.
    auto check_without_descriptors = [&l] {
        // Capture starts before the descriptors are used up and ends after they are freed, so only
        // check_card runs without free descriptors.
        testing::internal::CaptureStderr();
        {
            filefaults::NoFreeDescriptors none;
            EXPECT_TRUE(none.active());
            check_card(*l.wb, *l.machine);
        }
        return testing::internal::GetCapturedStderr();
    };
    l.flash()[0x2000 + 300] ^= 0xFF;
    // The message names the temporary file by its XXXXXX pattern rather than by a generated name.
    const std::string message = "tolvik: couldn't write the updated file to " + l.path +
                                ".tmp.XXXXXX - " + l.path + " is unchanged.\n";
    EXPECT_EQ(check_without_descriptors(), message);
    // The failed write leaves dirty set and the file as it was, which is why the next check tries
    // again and prints the same message.
    EXPECT_TRUE(l.wb->dirty);
    EXPECT_EQ(read_file(l.path), l.image);
    EXPECT_EQ(check_without_descriptors(), message) << "the next check tries again";
    EXPECT_FALSE(filefaults::temp_file_left(l.path));

    // Once the obstacle is gone the change reaches the file.
    EXPECT_EQ(l.check(), "tolvik: wrote 512 bytes back to " + l.path + "\n");
    EXPECT_EQ(read_file(l.path)[300], l.machine->flash.data[0x2000 + 300]);
    EXPECT_FALSE(l.wb->dirty);
}

TEST(CardWriteBack, FailedReplaceKeepsTheImage) {
    TempDir dir;
    Loaded l(dir.file("card.mcd"), make_card());
    // The image's name now belongs to a non-empty directory, which no rename
    // can replace; the temporary file must not be left behind either.
    ASSERT_EQ(rename(l.path.c_str(), (l.path + ".moved").c_str()), 0);
    ASSERT_EQ(mkdir(l.path.c_str(), 0755), 0);
    write_file(l.path + "/keep", {1});
    l.flash()[10] ^= 1;
    EXPECT_EQ(l.check(),
              "tolvik: couldn't replace " + l.path + " with the updated file - it is unchanged.\n");
    EXPECT_TRUE(l.wb->dirty);
    // The directory's content survives the failed replace.
    EXPECT_EQ(read_file(l.path + "/keep"), Bytes{1});
    EXPECT_FALSE(filefaults::temp_file_left(l.path));
}

TEST(CardWriteBack, ReadOnlyDirectoryLeavesThePreviousFileIntact) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    TempDir dir;
    Loaded l(dir.file("app.pss"), make_app(400));
    // With write permission removed, the temporary file cannot be created, and no backup appears
    // either.
    ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
    l.flash()[0x2000 + 10] ^= 1;
    EXPECT_EQ(l.check(), "tolvik: couldn't write the updated file to " + l.path + ".tmp.XXXXXX - " +
                             l.path + " is unchanged.\n");
    EXPECT_EQ(read_file(l.path), l.image);
    EXPECT_FALSE(platform_file_exists(l.path + ".bak"));
    // Write permission is restored before TempDir goes out of scope.
    chmod(dir.path.c_str(), 0755);
}

// ------------------------------------------------------------ hold-save

TEST(HoldSave, WithoutABiosNothingChanges) {
    TempDir dir;
    Loaded l(dir.file("app.pss"), make_app(256));
    testing::internal::CaptureStderr();
    // Loaded puts no BIOS in the machine, so 300 frames pass with no flash change and the file
    // stays byte for byte as written.
    HoldSaveResult r = hold_save_and_write_back(*l.machine, *l.wb);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "hold-save: no flash change after 300 frames\n");
    EXPECT_EQ(r.changed_bytes, 0u);
    EXPECT_EQ(r.changed_frames, 0u);
    EXPECT_EQ(l.machine->buttons, 0u) << "the buttons are released afterwards";
    EXPECT_EQ(read_file(l.path), l.image);
}
