// File > Load BIOS... and File > Open App/Card... with a scripted host.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/image_commands.h"
#include "frontend_fixture.h"
#include "scripted_host.h"
#include "machine/machine.h"
#include "media/card_writeback.h"
#include "snapshot/movie.h"
#include "snapshot/rewind.h"
#include "snapshot/state.h"
#include "machine_fixture.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Each path pushed onto host.paths answers the next file dialog, and an empty path means the
// dialog was cancelled. host.messages collects what would have been shown.
class ImageCommands : public FrontEndFixture {
protected:
    ImageCommands() : FrontEndFixture("brevel_images") {}
    void SetUp() override {
        FrontEndFixture::SetUp();
        // dir keeps the temporary directory, so that file() can build paths inside it.
        dir = tmp.path;
    }
    // Writes size copies of fill, so any offset can later be checked for that byte.
    std::string file(const char* name, size_t size, uint8_t fill) {
        std::string path = dir + "/" + name;
        std::vector<char> bytes(size, static_cast<char>(fill));
        std::ofstream(path, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(size));
        return path;
    }
    // Returns an empty string when nothing was shown, so tests can compare it without checking the
    // size first.
    std::string last_message() { return host.messages.empty() ? "" : host.messages.back().text; }

    std::string dir;
};

// A valid BIOS is exactly 16384 bytes. Loading one also saves its path to the settings file, which
// is read back from disk here.
TEST_F(ImageCommands, LoadBiosKeepsTheFileAndSavesItsPath) {
    std::string bios = file("bios.bin", 16384, 0x00);
    host.paths.push_back(bios);
    ASSERT_TRUE(load_bios_command(*fe));
    EXPECT_TRUE(fe->machine->bios_loaded);
    EXPECT_EQ(fe->bios_image_size, 16384u);
    EXPECT_STREQ(fe->bios_path, bios.c_str());
    Settings saved;
    ASSERT_TRUE(settings_load(saved, fe->settings_path));
    EXPECT_EQ(std::string(saved.bios), bios);
    EXPECT_TRUE(host.messages.empty());
    ASSERT_EQ(host.file_titles.size(), 1u);
    EXPECT_EQ(host.file_titles[0], "Load BIOS dump");
}

TEST_F(ImageCommands, BadBiosIsRefusedAndTheOldOneStays) {
    host.paths.push_back(file("good.bin", 16384, 0x11));
    ASSERT_TRUE(load_bios_command(*fe));
    const uint8_t* before = fe->bios_image;

    // One byte short, one byte over and empty are each refused. The earlier image's pointer and
    // size both stay.
    for (size_t size : {16383u, 16385u, 0u}) {
        host.paths.push_back(file("bad.bin", size, 0x22));
        EXPECT_FALSE(load_bios_command(*fe));
        EXPECT_EQ(last_message(), "Not a valid BIOS image (expected a 16384-byte dump).");
        EXPECT_EQ(host.messages.back().style, MessageStyle::Error);
        EXPECT_EQ(fe->bios_image, before);
        EXPECT_EQ(fe->bios_image_size, 16384u);
    }
    // A path that does not exist gets the read error, not the invalid-image message.
    host.paths.push_back(dir + "/missing.bin");
    EXPECT_FALSE(load_bios_command(*fe));
    EXPECT_EQ(last_message(), "Couldn't read that file.");
    EXPECT_TRUE(fe->machine->bios_loaded);
}

TEST_F(ImageCommands, CancelDoesNothing) {
    size_t shown = host.messages.size();
    // A cancelled dialog shows no message and loads no image.
    host.paths.push_back("");
    EXPECT_FALSE(load_bios_command(*fe));
    host.paths.push_back("");
    EXPECT_FALSE(open_card_command(*fe));
    EXPECT_EQ(host.messages.size(), shown);
    EXPECT_EQ(fe->bios_image, nullptr);
    EXPECT_EQ(fe->card_image, nullptr);
}

TEST_F(ImageCommands, OpenCardLoadsAndRemembersIt) {
    std::string card = file("memcard.mcd", 131072, 0x5A);
    host.paths.push_back(card);
    ASSERT_TRUE(open_card_command(*fe));
    EXPECT_EQ(fe->card_image_size, 131072u);
    EXPECT_STREQ(fe->card_path, card.c_str());
    // Offset 1000 now holds the card's fill byte in the machine's flash.
    EXPECT_EQ(machine_flash(*fe->machine)[1000], 0x5A);
    EXPECT_TRUE(write_back.active);
    EXPECT_EQ(write_back.path, card);
    EXPECT_EQ(host.file_titles.back(), "Open app or memory card");
    // The card path is not a setting.
    Settings saved;
    settings_load(saved, fe->settings_path);
    // The saved BIOS path stays empty: opening a card wrote no card path into the settings.
    EXPECT_STREQ(saved.bios, "");
}

TEST_F(ImageCommands, BadCardLeavesTheFlashAlone) {
    host.paths.push_back(file("memcard.mcd", 131072, 0x5A));
    ASSERT_TRUE(open_card_command(*fe));
    // 5000 bytes of filler is neither a card nor an app, so it is refused and the first card stays
    // in flash.
    host.paths.push_back(file("junk.pss", 5000, 0x33));
    EXPECT_FALSE(open_card_command(*fe));
    EXPECT_EQ(last_message(), "Not a valid app or memory-card image.");
    EXPECT_EQ(machine_flash(*fe->machine)[1000], 0x5A);
    EXPECT_EQ(fe->card_image_size, 131072u);
}

// What follows a new image: the movie is stopped (and written), the rewind
// history emptied and a reported fault forgotten; a replaced card gets its
// last flash changes first, unless a movie made them.
TEST_F(ImageCommands, NewImagesStartAfresh) {
    host.paths.push_back(file("memcard.mcd", 131072, 0x00));
    ASSERT_TRUE(open_card_command(*fe));
    std::string first_card = fe->card_path;
    uint64_t state_size = machine_state_size(*fe->machine);
    // 64ull << 20 is 64 MiB. Each round pushes only one entry.
    ASSERT_TRUE(rewind_create(fe->rewind, state_size, 16, 64ull << 20));
    std::vector<uint8_t> state(state_size);
    ASSERT_TRUE(machine_state_save(*fe->machine, state.data(), state.size()));
    // Reads the first card's file back from disk. It returns -1 when the file is too short to hold
    // the offset.
    auto card_byte = [&](size_t offset) {
        std::ifstream in(first_card, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        return bytes.size() > offset ? static_cast<int>(static_cast<uint8_t>(bytes[offset])) : -1;
    };

    // There are three rounds: a BIOS loaded during a movie, a card swapped during a movie, and a
    // card swapped without one. change is the flash byte written just before the new image.
    const struct {
        bool bios;
        const char* name;
        size_t size;
        bool movie;
        uint8_t change;
    } cases[] = {{true, "bios.bin", 16384, true, 0xA5},
                 {false, "movie_card.mcd", 131072, true, 0xA6},
                 {false, "other.mcd", 131072, false, 0xA7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every round starts on the first card.
        if (!c.bios && std::string(fe->card_path) != first_card) {
            host.paths.push_back(first_card);
            ASSERT_TRUE(open_card_command(*fe));
        }
        std::string movie_path = dir + "/take.bvm";
        if (c.movie) {
            ASSERT_TRUE(
                movie_begin_recording(movie, *fe->machine, movie_path, 1, 0, 0, 0, 0, "v1.24"));
        }
        // One rewind entry and a reported fault are set before each load, so that their clearing
        // can be seen.
        rewind_push(fe->rewind, state.data(), 0);
        ASSERT_EQ(rewind_available(fe->rewind), 1u);
        fe->fault_reported = true;
        // Each round writes a different byte at flash offset 0x2000, so a byte left over from an
        // earlier round cannot pass.
        machine_flash_mut(*fe->machine)[0x2000] = c.change;

        host.paths.push_back(file(c.name, c.size, 0x11));
        ASSERT_TRUE(c.bios ? load_bios_command(*fe) : open_card_command(*fe));
        EXPECT_EQ(movie.state, MovieState::Idle);
        // The movie file exists only when a movie was recording, because stopping it writes the
        // file.
        EXPECT_EQ(fs::exists(movie_path), c.movie);
        EXPECT_EQ(rewind_available(fe->rewind), 0u);
        EXPECT_FALSE(fe->fault_reported);
        if (!c.bios) {
            // A movie's flash changes never reach the card file.
            EXPECT_EQ(card_byte(0x2000), c.movie ? 0x00 : c.change);
            // The new image's fill byte 0x11 is now in flash, and write-back follows the new file.
            EXPECT_EQ(machine_flash(*fe->machine)[0x2000], 0x11);
            EXPECT_EQ(write_back.path, dir + "/" + c.name);
        }
        // Removing the movie file keeps the next round's exists check about that round alone.
        fs::remove(movie_path);
    }
}

}  // namespace
