// Save-state files: slot paths and image fingerprints (the commands that
// save and load them are tested in test_fe_state_commands.cpp).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "scripted_host.h"
#include "machine/machine.h"
#include "media/card_writeback.h"
#include "media/image_loader.h"
#include "snapshot/crc32.h"
#include "snapshot/movie.h"
#include "snapshot/rewind.h"
#include "snapshot/savestate.h"
#include "snapshot/snapshot_alloc.h"
#include "snapshot/state.h"
#include "file_bytes.h"
#include "snapshot_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace filebytes;

// ------------------------------------------------------------- slot paths

TEST(SlotPath, NamesAndPaths) {
    struct Case {
        const char* card;
        const char* dir;
        int slot;
        const char* path;
    };
    // Each row gives a card path, a save folder, a slot and the expected file: slot 0 gets no
    // suffix and other slots get "_N", a trailing slash on the folder is not doubled, an empty
    // folder leaves a bare file name, a backslash path keeps only its last part, and a path ending
    // in a slash leaves an empty base name.
    const Case cases[] = {
        {"games/memcard.mcd", "C:/emu", 2, "C:/emu/memcard.mcd_2.sav"},
        {"games/memcard.mcd", "", 2, "memcard.mcd_2.sav"},
        {"games/memcard.mcd", "/opt/brevel", 0, "/opt/brevel/memcard.mcd.sav"},
        {"games/memcard.mcd", "/opt/brevel", 1, "/opt/brevel/memcard.mcd_1.sav"},
        {"games/memcard.mcd", "/opt/brevel/", 1, "/opt/brevel/memcard.mcd_1.sav"},
        {"C:\\cards\\race.final.mcs", "d", 0, "d/race.final.mcs.sav"},
        {"plain.pss", "", 7, "plain.pss_7.sav"},
        {"", "", 0, ".sav"},
        {"cards/", "x", 1, "x/_1.sav"},
    };
    // Display names cover slots 0 to 2 only; 3 and -1 both fall outside that range and share one
    // fallback text.
    for (const Case& c : cases) EXPECT_EQ(slot_file_path(c.card, c.dir, c.slot), c.path);
    EXPECT_STREQ(slot_display_name(0), "the quick slot");
    EXPECT_STREQ(slot_display_name(1), "slot 1");
    EXPECT_STREQ(slot_display_name(2), "slot 2");
    EXPECT_STREQ(slot_display_name(3), "an unknown slot");
    EXPECT_STREQ(slot_display_name(-1), "an unknown slot");
}

// In a folder shared by all cards, a slot belongs to one card: its file name
// carries the FNV-1a of the card's path (worked out by hand here), so two
// cards named card.mcd in two folders never meet in one file.
TEST(SlotPath, PerCardNamesKeepCardsOfOneNameApart) {
    struct Case {
        const char* card;
        const char* dir;
        int slot;
        const char* path;
    };
    // The eight hex digits go between the card's file name and the slot suffix, after a hyphen,
    // and the trailing slash rule and the empty-folder rule still hold; an empty card path gets no
    // hash at all.
    const Case cases[] = {
        {"/home/a/card.mcd", "/s", 0, "/s/card.mcd-ce119742.sav"},
        {"/home/b/card.mcd", "/s", 0, "/s/card.mcd-993eafdd.sav"},
        {"/home/a/card.mcd", "/s/", 1, "/s/card.mcd-ce119742_1.sav"},
        {"/home/b/card.mcd", "/s", 2, "/s/card.mcd-993eafdd_2.sav"},
        {"/home/a/card.mcd", "", 2, "card.mcd-ce119742_2.sav"},
        {"", "/s", 0, "/s/.sav"},  // no image: nothing to tell apart
    };
    for (const Case& c : cases) EXPECT_EQ(slot_file_path_for_card(c.card, c.dir, c.slot), c.path);
    // Pins the digits seen in the names above: 16 is the length of the path string without its
    // terminator, so the suffix is the 32-bit FNV-1a of the full path, not just of the file name.
    EXPECT_EQ(fnv1a32(reinterpret_cast<const uint8_t*>("/home/a/card.mcd"), 16), 0xce119742u);
}

// ------------------------------------------------------------ fingerprints

// A title-sector app of `blocks` 8 KB blocks with `icons` in byte 2.
std::vector<uint8_t> make_app(size_t size, uint8_t icons) {
    // The i * 13 + 5 pattern makes neighbouring bytes differ, so any byte added to or dropped from
    // the hashed range changes the hash; the magic lets detect_image_format report BareApp.
    std::vector<uint8_t> app(size);
    for (size_t i = 0; i < size; i++) app[i] = uint8_t(i * 13 + 5);
    app[2] = icons;
    std::memcpy(&app[APP_MAGIC_OFFSET], "MCX0", 4);
    return app;
}

std::vector<uint8_t> make_card() {
    // Fills the card with an i * 7 pattern, marks directory frames 1 to 15 (128 bytes apart) free
    // with 0xA0, then makes frame 1 used and writes a 20-character name plus its terminating zero
    // into the 21-byte field at offset 10.
    std::vector<uint8_t> card(CARD_IMAGE_SIZE, 0);
    for (size_t i = 0; i < card.size(); i++) card[i] = uint8_t(i * 7);
    for (size_t f = 1; f < 16; f++) card[128 * f] = 0xA0;  // free frames
    card[128 * 1] = 0x51;                                  // one used frame
    std::memcpy(&card[128 * 1 + 10], "BESLES-12345TESTNAME", 21);
    return card;
}

// Computes the expected card fingerprint by hand: starting from the FNV-1a offset basis, it chains
// the first byte of each directory frame 1 to 15 and, only for frames not marked 0xA0, the 21 name
// bytes at offset 10; frame 0 is never read.
uint32_t manual_frame_hash(const std::vector<uint8_t>& img, size_t base) {
    uint32_t h = 0x811C9DC5u;
    for (size_t f = 1; f < 16; f++) {
        const uint8_t* fr = &img[base + 128 * f];
        h = fnv1a32(fr, 1, h);
        if (fr[0] != 0xA0) h = fnv1a32(fr + 10, 21, h);
    }
    return h;
}

TEST(Fingerprint, NoImageIsTheOffsetBasis) {
    // A null pointer with length zero hashes nothing, so the result is the FNV-1a offset basis
    // itself.
    EXPECT_EQ(image_fingerprint(nullptr, 0), 0x811C9DC5u);
}

TEST(Fingerprint, CardFollowsSaveNamesNotTheirData) {
    std::vector<uint8_t> card = make_card();
    // The raw-card rule must be the one chosen, or the fingerprint below would be computed some
    // other way.
    ASSERT_EQ(detect_image_format(card.data(), card.size()), ImageFormat::RawCard);
    const uint32_t fp = image_fingerprint(card.data(), card.size());
    EXPECT_EQ(fp, manual_frame_hash(card, 0));

    // Each flip misses the hashed bytes: block 3 is save data, frame 2 is still free so its name
    // is skipped, and bytes 5 and 31 of frame 1 sit just outside its name field, which runs from
    // 10 to 30.
    std::vector<uint8_t> c = card;
    c[8192 * 3 + 100] ^= 0xFF;  // save data
    c[128 * 2 + 15] ^= 0xFF;    // name bytes of a free frame
    c[128 * 1 + 5] ^= 0xFF;     // outside the name field
    c[128 * 1 + 31] ^= 0xFF;
    EXPECT_EQ(image_fingerprint(c.data(), c.size()), fp);
    c = card;
    // 10 + 20 = 30 is the last of the 21 name bytes, so this flip must change the fingerprint.
    c[128 * 1 + 30] ^= 1;  // last byte of the name
    EXPECT_NE(image_fingerprint(c.data(), c.size()), fp);
    c = card;
    // Changing the status byte alone changes the hash, and because 0x52 is not 0xA0, frame 4's
    // name bytes are now hashed as well.
    c[128 * 4] = 0x52;  // a frame in use
    EXPECT_NE(image_fingerprint(c.data(), c.size()), fp);
    c = card;
    c[0] ^= 1;  // the header frame is not hashed
    EXPECT_EQ(image_fingerprint(c.data(), c.size()), fp);
}

TEST(Fingerprint, GmeHashesTheCardBehindItsHeader) {
    std::vector<uint8_t> card = make_card();
    // A zeroed header of GME_HEADER_SIZE bytes with a text signature, followed by only the first
    // three 8 KB blocks of the card; the fingerprint still equals the raw card's, so the header is
    // skipped and only the directory is read.
    std::vector<uint8_t> gme(GME_HEADER_SIZE, 0);
    std::memcpy(gme.data(), "123-456-STD", 11);
    gme.insert(gme.end(), card.begin(), card.begin() + 3 * 8192);
    ASSERT_EQ(detect_image_format(gme.data(), gme.size()), ImageFormat::GmeCard);
    EXPECT_EQ(image_fingerprint(gme.data(), gme.size()), manual_frame_hash(card, 0));
}

TEST(Fingerprint, AppsHashTheirTitleAndIcons) {
    struct Case {
        uint8_t icons;
        size_t hashed;
    };
    // Each row gives the icon byte and the hashed length: 256 bytes for 0 or 1 icons, then 128
    // more per icon (2 gives 384, 3 gives 512); as the table pins it, 0xFE gives 384.
    const Case cases[] = {{0, 256}, {1, 256}, {2, 384}, {3, 512}, {0xFE, 384}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.icons));
        std::vector<uint8_t> app = make_app(8192, c.icons);
        ASSERT_EQ(detect_image_format(app.data(), app.size()), ImageFormat::BareApp);
        EXPECT_EQ(image_fingerprint(app.data(), app.size()), fnv1a32(app.data(), c.hashed));
        std::vector<uint8_t> changed = app;
        // The changed copy still hashes like the unchanged app, which proves nothing past the
        // title and icons is read.
        changed[c.hashed] ^= 1;  // first byte past the title and icons
        EXPECT_EQ(image_fingerprint(changed.data(), changed.size()), fnv1a32(app.data(), c.hashed));
    }
    // A small app hashes at most its own bytes.
    std::vector<uint8_t> tiny = make_app(200, 3);
    // Three icons would ask for 512 bytes, but the app has only 200, so only those 200 bytes are
    // hashed.
    EXPECT_EQ(image_fingerprint(tiny.data(), tiny.size()), fnv1a32(tiny.data(), 200));

    // Single save: its directory frame, then the app's title and icons.
    std::vector<uint8_t> app = make_app(8192, 2);
    // A 128-byte directory frame marked used (0x51), with 8192 written little-endian at bytes 4 to
    // 7 and a name at byte 10, followed by an 8192-byte app with 2 icons.
    std::vector<uint8_t> mcs(128, 0);
    mcs[0] = 0x51;
    put_le32(mcs, 4, 8192);
    std::memcpy(&mcs[10], "BESLES-99999SAVENAME", 21);
    mcs.insert(mcs.end(), app.begin(), app.end());
    ASSERT_EQ(detect_image_format(mcs.data(), mcs.size()), ImageFormat::SingleSave);
    // Expected value: the status byte, then the 21 name bytes, then 384 app bytes starting at
    // offset 128 (2 icons), all chained in that order.
    uint32_t h = fnv1a32(&mcs[0], 1);
    h = fnv1a32(&mcs[10], 21, h);
    h = fnv1a32(&mcs[128], 384, h);
    EXPECT_EQ(image_fingerprint(mcs.data(), mcs.size()), h);
}

TEST(Fingerprint, MovieImageChecks) {
    std::vector<uint8_t> card = make_card(), bios(BIOS_IMAGE_SIZE, 0x11);
    // The movie keeps the card size, the card fingerprint and the BIOS CRC; the two match
    // functions recompute these from the images they are given.
    Movie m;
    m.card_size = uint32_t(card.size());
    m.card_fingerprint = image_fingerprint(card.data(), card.size());
    m.bios_crc = crc32_bytes(bios.data(), bios.size());
    EXPECT_TRUE(movie_matches_card(m, card.data(), card.size()));
    EXPECT_TRUE(movie_matches_bios(m, bios.data(), bios.size()));
    // Byte 128 + 11 lies inside frame 1's name field, so the card fingerprint changes; byte 100 of
    // the BIOS changes its CRC.
    card[128 + 11] ^= 1;
    EXPECT_FALSE(movie_matches_card(m, card.data(), card.size()));
    bios[100] ^= 1;
    EXPECT_FALSE(movie_matches_bios(m, bios.data(), bios.size()));
}

TEST(Fingerprint, UnrecognisedFilesHashEveryByte) {
    // Bytes counting 0 to 255 over and over match no format, so the fingerprint is a plain FNV-1a
    // of all 1000 bytes.
    std::vector<uint8_t> junk(1000);
    for (size_t i = 0; i < junk.size(); i++) junk[i] = uint8_t(i);
    ASSERT_EQ(detect_image_format(junk.data(), junk.size()), ImageFormat::None);
    EXPECT_EQ(image_fingerprint(junk.data(), junk.size()), fnv1a32(junk.data(), junk.size()));
}

}  // namespace
