// The headless runner as scripts use it: started as a program, judged by its
// exit code, its files and what it prints. Runs our own demo firmware.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "headless_test_util.h"
#include "machine/lcd_picture.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

using namespace headless_test;

// Digest lines that do not depend on the host's speed.
std::string stable_digest(const std::string& out) {
    // Drops the lines whose keys vary with the host or the run's settings. "idle skip" must go
    // because the runs compared in IdleSkipChangesNothingButSpeed differ exactly there ("on"
    // against "off"), and their equality check would otherwise fail.
    return digest_without(out,
                          {"wall seconds", "real time", "emulated instructions per", "idle skip"});
}

// Reads the samples after the 44-byte header at the start of the file.
std::vector<int16_t> wav_samples(const Bytes& wav) {
    std::vector<int16_t> s;
    // Each pair is little-endian; the cast to int16_t turns a high byte of 0xE0 with a low byte of
    // 0x00 into -8192 and 0x20/0x00 into 8192. The i + 1 bound drops a stray odd last byte instead
    // of reading past the end.
    for (size_t i = 44; i + 1 < wav.size(); i += 2) s.push_back(int16_t(wav[i] | wav[i + 1] << 8));
    return s;
}

// Rising edges of the square wave per second of sound.
double tone_hz(const std::vector<int16_t>& s) {
    // Only a negative sample followed directly by a positive one counts as a rise, so an edge that
    // passes through a 0 sample is not counted.
    size_t rises = 0;
    for (size_t i = 1; i < s.size(); i++) rises += s[i - 1] < 0 && s[i] > 0;
    // The samples are turned into seconds at 8000 per second. For example, 16000 samples (two
    // seconds) with 880 rises give 880 * 8000 / 16000 = 440 Hz. Leading silence has no rises, so
    // it pulls the result slightly low.
    return double(rises) * 8000.0 / double(s.size());
}

}  // namespace

// ------------------------------------------------------------ command line

TEST(Headless, HelpDocumentsOptionsAndExitCodes) {
    // Help goes to standard output and counts as success, exit code 0.
    TempDir dir;
    Result r = run_tool(dir, {"--help"});
    EXPECT_EQ(r.exit_code, 0);
    for (const char* text :
         {"usage:", "--frames N", "--png FILE", "--wav FILE", "--report FILE", "--hold-save",
          "--no-idle-skip", "--digest", "INPUT SCRIPTS", "EXIT CODES", "  4  the emulated CPU"}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
}

// Every malformed command line exits with 1 and names the problem on standard error. The cases
// cover missing values, values out of range, the "--opt=value" spelling and a surplus positional
// argument.
TEST(Headless, BadCommandLinesExitWithUsageCode) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{}, "no BIOS given"},
        {{"--bios", DEMO, "--frobnicate"}, "unknown option --frobnicate"},
        {{"--bios", DEMO, "--frames", "many"}, "--frames takes a whole number"},
        {{"--bios", DEMO, "--frames", "-1"}, "--frames takes a whole number"},
        {{"--bios", DEMO, "--scale", "0"}, "--scale takes a whole number from 1 to 64"},
        {{"--bios", DEMO, "--pixel-color", "12345"}, "--pixel-color takes six hex digits"},
        {{"--bios", DEMO, "--bg-color=GG0000"}, "--bg-color takes six hex digits"},
        {{"--bios", DEMO, "--hardware-id", "410000D"}, "--hardware-id takes exactly 8 hex"},
        {{"--bios", DEMO, "--png"}, "--png needs a value"},
        {{"--bios", DEMO, "--digest=yes"}, "--digest takes no value"},
        {{DEMO, "a.pss", "b.pss"}, "unexpected argument b.pss"},
        {{DEMO, "--wav", "x.wav", "--frames", "8000001"}, "--wav holds at most 8000000 frames"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh directory so no file from one run can affect the next.
        TempDir dir;
        Result r = run_tool(dir, c.args);
        EXPECT_EQ(r.exit_code, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// Unreadable or invalid images and input scripts exit with 2 and print nothing on standard output.
// The image messages are matched as whole lines, newline included.
TEST(Headless, MissingAndInvalidImagesUseTheProgramsMessages) {
    TempDir dir;
    const std::string missing = dir.file("missing.bin");
    const std::string short_bios = dir.file("short.bin");
    const std::string garbage = dir.file("garbage.pss");
    // One byte short of the 16384 that the message says a BIOS must have.
    Bytes bytes(16383, 0);
    ASSERT_EQ(platform_write_file_atomic(short_bios, bytes.data(), bytes.size()),
              FileWriteResult::Ok);
    // 5000 bytes of a single repeated value, readable but no valid app or card image.
    bytes.assign(5000, 0x42);
    ASSERT_EQ(platform_write_file_atomic(garbage, bytes.data(), bytes.size()), FileWriteResult::Ok);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{missing},
         "tolvik: couldn't read a BIOS dump at " + missing +
             " - launching anyway; use File > Load BIOS...\n"},
        {{short_bios},
         "tolvik: " + short_bios +
             " isn't a valid BIOS image (expected 16384 bytes) - ignoring; use File > Load "
             "BIOS...\n"},
        {{DEMO, missing},
         "tolvik: couldn't read an app or memory-card image at " + missing +
             " - launching anyway; use File > Open App/Card...\n"},
        {{DEMO, garbage},
         "tolvik: " + garbage +
             " isn't a valid app or memory-card image - ignoring; use File > Open "
             "App/Card...\n"},
        {{"--bios", DEMO, "--input", "5:jump"}, "names no buttons I know"},
        {{"--bios", DEMO, "--input", "9-3:up"}, "has no valid frame range"},
        {{"--bios", DEMO, "--input", "0x10"}, "is not FRAMES:BUTTONS"},
        {{"--bios", DEMO, "--input-file", missing}, "couldn't read the input script"},
    };
    for (const auto& c : cases) {
        Result r = run_tool(dir, c.args);
        EXPECT_EQ(r.exit_code, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// ------------------------------------------------------------ the demo

// The PNG is drawn by render_lcd, the function that paints the window's
// picture: decoded, it is exactly that function's frame for the LCD the run
// ended with (read back from --lcd-text), scaled, in any colours, shadows on.
TEST(Headless, PngIsTheWindowsPictureOfTheFinalLcd) {
    // The PNG is checked pixel for pixel against render_lcd's output for the LCD contents that
    // --lcd-text printed.
    TempDir dir;
    const std::string png = dir.file("lcd.png");
    Result r = run_tool(dir, {"--bios", DEMO, "--frames", "40", "--png", png, "--scale", "3",
                              "--shadows", "--pixel-color", "102030", "--bg-color", "F0E0D0",
                              "--shadow-color", "807060", "--lcd-text"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    uint8_t display[128] = {};
    // --lcd-text prints 32 rows of 32 characters plus a newline, so row y starts at offset y * 33.
    ASSERT_GE(r.out.size(), 32u * 33);
    // The text is packed back into the 128-byte display format: pixel (x, y) is bit x % 8 of byte
    // 4 * y + x / 8. For example, (10, 1) sets bit 2 of byte 5.
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            if (r.out[size_t(y) * 33 + size_t(x)] == '#')
                display[4 * y + x / 8] |= uint8_t(1 << (x % 8));
    uint32_t frame[LCD_PICTURE_WIDTH * LCD_PICTURE_HEIGHT];
    // Colours are passed as 0xRRGGBBAA with full alpha, matching the hex strings given on the
    // command line.
    render_lcd(display, 0x102030FFu, 0xF0E0D0FFu, true, 0x807060FFu, frame);

    Bytes file = read_file(png);
    int w = 0, h = 0, channels = 0;
    // Four requested channels make each pixel R, G, B, A, which are packed below in the same order
    // as render_lcd's values.
    unsigned char* pixels =
        stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(w, 96);
    ASSERT_EQ(h, 96);
    int shadows = 0, mismatches = 0;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const unsigned char* p = pixels + (y * w + x) * 4;
            const uint32_t got =
                uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
            // At scale 3 each LCD pixel is a 3x3 block. A PNG pixel (x, y) maps back to frame
            // entry (y / 3) * 32 + x / 3, so (7, 4) reads entry 34.
            const uint32_t want = frame[(y / 3) * 32 + x / 3];
            mismatches += got != want;
            // Counts the pixels that should be drawn in the shadow colour. A render with shadows
            // silently off would still match if none were expected, so some must exist.
            shadows += want == 0x807060FFu;
        }
    }
    stbi_image_free(pixels);
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(shadows, 0) << "the demo's picture should show some shadow";
}

// A 64-frame demo run that checks four outputs at once: the LCD text, the PNG, the WAV and the
// digest.
TEST(Headless, DemoFirmwareMakesPictureSoundAndDigest) {
    TempDir dir;
    const std::string png = dir.file("lcd.png"), wav = dir.file("tone.wav");
    Result r = run_tool(dir, {"--bios", DEMO, "--frames", "64", "--png", png, "--wav", wav,
                              "--scale", "4", "--digest", "--lcd-text"});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    // The LCD: "BREVEL" on rows 2-8, the rule on row 11, five empty boxes,
    // and a seconds bar two columns long after two emulated seconds.
    const char* expected_rows[] = {
        "................................", "................................",
        "..###..###..####.#..#.####.#....", "..#..#.#..#.#....#..#.#....#....",
        "..#..#.#..#.#....#..#.#....#....", "..###..###..###..#..#.###..#....",
        "..#..#.#.#..#....#..#.#....#....", "..#..#.#..#.#.....##..#....#....",
        "..###..#..#.####..##..####.####.", "................................",
        "................................", ".##############################.",
    };
    std::string expected_top;
    for (const char* row : expected_rows) expected_top += std::string(row) + "\n";
    EXPECT_EQ(r.out.substr(0, expected_top.size()), expected_top);
    // Row 28 of the text is the seconds bar, at offset 28 * 33.
    const size_t bar = 28 * 33;
    EXPECT_EQ(r.out.substr(bar, 33), "##..............................\n");
    // Row 22 holds the five boxes, all empty because no buttons are pressed.
    EXPECT_EQ(r.out.substr(22 * 33, 33), "..#..#..#..#..#..#..#..#..#..#..\n");

    // The PNG has the LCD in the default colours, 4 pixels per LCD pixel.
    int w = 0, h = 0, channels = 0;
    Bytes file = read_file(png);
    ASSERT_GT(file.size(), 8u);
    EXPECT_EQ(0, std::memcmp(file.data(), "\x89PNG", 4));
    unsigned char* pixels =
        stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &channels, 3);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 128);
    // Reads the colour of the scaled pixel (x, y) as 0xRRGGBB from the 3-channel decode.
    auto rgb = [&](int x, int y) {
        const unsigned char* p = pixels + (y * w + x) * 3;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(rgb(0, 0), 0xBCC7B9u);          // screen
    // At scale 4, LCD pixel (2, 2) covers PNG pixels 8..11 on both axes. This line and the next
    // check two opposite corners of that block.
    EXPECT_EQ(rgb(2 * 4, 2 * 4), 0x111A15u);  // top-left of the "B"
    EXPECT_EQ(rgb(2 * 4 + 3, 2 * 4 + 3), 0x111A15u);
    // LCD pixel (5, 2) is a '.' in row 2 of the text, so it has the screen colour.
    EXPECT_EQ(rgb(5 * 4, 2 * 4), 0xBCC7B9u);  // gap after the "B"
    stbi_image_free(pixels);

    // The WAV: 8000 Hz mono 16-bit, 250 samples a frame, a 440 Hz square
    // wave of +-8192 (after a short silence while the program starts).
    Bytes sound = read_file(wav);
    ASSERT_GE(sound.size(), 44u);
    EXPECT_EQ(0, std::memcmp(sound.data(), "RIFF", 4));
    EXPECT_EQ(0, std::memcmp(sound.data() + 8, "WAVEfmt ", 8));
    // Header fields read at fixed offsets: 24 is the sample rate, 22 the channel count, 34 the
    // bits per sample and 40 the data size in bytes.
    EXPECT_EQ(le32(sound, 24), 8000u);
    EXPECT_EQ(sound[22], 1);   // mono
    EXPECT_EQ(sound[34], 16);  // bits
    // 64 frames * 250 samples * 2 bytes = 32000 bytes of data.
    EXPECT_EQ(le32(sound, 40), 64u * 250 * 2);
    // The RIFF size at offset 4 counts every byte after the first 8.
    EXPECT_EQ(le32(sound, 4), sound.size() - 8);
    const std::vector<int16_t> samples = wav_samples(sound);
    ASSERT_EQ(samples.size(), 64u * 250);
    // Besides the two square-wave levels, 0 is allowed for the silence at the start.
    for (int16_t s : samples) ASSERT_TRUE(s == 8192 || s == -8192 || s == 0) << s;
    EXPECT_NEAR(tone_hz(samples), 440.0, 3.0);

    // The digest.
    EXPECT_EQ(digest_value(r.out, "frames"), "64");
    // 2112000 ticks over 64 frames is 33000 ticks a frame. Two emulated seconds make 32 frames a
    // second, which matches 250 samples * 32 = 8000 Hz.
    EXPECT_EQ(digest_value(r.out, "ticks"), "2112000");
    EXPECT_EQ(digest_value(r.out, "emulated seconds"), "2.000000");
    EXPECT_EQ(digest_value(r.out, "cpu faulted"), "no");
    EXPECT_EQ(digest_value(r.out, "clk mode"), "0x00000008");
    EXPECT_EQ(digest_value(r.out, "audio samples"), "16000");
    // These values depend on the host's speed, so only their presence is checked.
    EXPECT_NE(digest_value(r.out, "wall seconds"), "");
    EXPECT_NE(digest_value(r.out, "real time multiple"), "");
    EXPECT_NE(digest_value(r.out, "emulated instructions per second"), "");
}

// The same input run with and without idle skipping must give the same digest apart from the speed
// lines.
TEST(Headless, IdleSkipChangesNothingButSpeed) {
    TempDir dir;
    Result fast = run_tool(dir, {DEMO, "--frames", "40", "--digest", "--input", "10-20:fire"});
    Result slow = run_tool(
        dir, {DEMO, "--frames", "40", "--digest", "--input", "10-20:fire", "--no-idle-skip"});
    ASSERT_EQ(fast.exit_code, 0);
    ASSERT_EQ(slow.exit_code, 0);
    EXPECT_EQ(digest_value(fast.out, "idle skip"), "on");
    EXPECT_EQ(digest_value(slow.out, "idle skip"), "off");
    EXPECT_EQ(stable_digest(fast.out), stable_digest(slow.out));
}

// The reference loop (every device advanced after every instruction) gives
// the same machine, sound and picture as the normal one.
TEST(Headless, ReferenceLoopChangesNothingButSpeed) {
    TempDir dir;
    // The empty string stands for the default setting and is not passed as an argument.
    for (const char* skip : {"", "--no-idle-skip"}) {
        std::vector<std::string> args = {DEMO, "--frames", "40", "--digest", "--input", "10-20:fire"};
        if (*skip) args.push_back(skip);
        Result normal = run_tool(dir, args);
        // The flag is appended to the same argument list, so the two runs differ only in
        // --reference.
        args.push_back("--reference");
        Result reference = run_tool(dir, args);
        ASSERT_EQ(normal.exit_code, 0);
        ASSERT_EQ(reference.exit_code, 0);
        EXPECT_EQ(stable_digest(normal.out), stable_digest(reference.out)) << skip;
    }
}

TEST(Headless, ButtonsReachTheDemo) {
    TempDir dir;
    const std::string wav = dir.file("high.wav");
    // Fire/Action and Left held from frame 0: both boxes filled, tone an
    // octave up.
    Result r = run_tool(dir, {DEMO, "--frames", "32", "--lcd-text", "--wav", wav, "--input",
                              "# held throughout\n0-:fire+left"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Compared with the empty boxes in the 64-frame demo run, the first and last boxes on row 22
    // are now filled.
    EXPECT_EQ(r.out.substr(22 * 33, 33), "..####..#..#..#..#..#..#..####..\n");
    // The first 1/64 s still plays the low tone.
    EXPECT_NEAR(tone_hz(wav_samples(read_file(wav))), 880.0, 15.0);

    // The same byte from a raw input file.
    const std::string bytes_path = dir.file("input.bin");
    // 32 bytes of 0x18 for the 32 frames. The whole standard output must equal the scripted run's,
    // LCD text included.
    const Bytes raw(32, 0x18);
    ASSERT_EQ(platform_write_file_atomic(bytes_path, raw.data(), raw.size()), FileWriteResult::Ok);
    Result from_bytes =
        run_tool(dir, {DEMO, "--frames", "32", "--lcd-text", "--input-bytes", bytes_path});
    EXPECT_EQ(from_bytes.out, r.out);
}

TEST(Headless, ResetInTheInputRestartsTheMachine) {
    TempDir dir;
    // The reset comes at frame 8, leaving frames 8 to 39, that is 32 frames, for comparison with a
    // fresh 32-frame run.
    Result r = run_tool(dir, {DEMO, "--frames", "40", "--digest", "--input", "8:reset"});
    Result fresh = run_tool(dir, {DEMO, "--frames", "32", "--digest"});
    ASSERT_EQ(r.exit_code, 0);
    // 32 frames after the reset the machine looks like a fresh one after 32.
    EXPECT_EQ(digest_value(r.out, "lcd hash"), digest_value(fresh.out, "lcd hash"));
    EXPECT_EQ(digest_value(r.out, "ram hash"), digest_value(fresh.out, "ram hash"));
}

// ------------------------------------------------------------ saving

TEST(Headless, HoldSaveWritesTheAppBack) {
    TempDir dir;
    const std::string app = dir.file("counter.pss");
    const Bytes original = read_file(TEST_APP);
    // The app copy is 512 bytes, the size of the write-back message below.
    ASSERT_EQ(original.size(), 512u);
    ASSERT_EQ(platform_write_file_atomic(app, original.data(), original.size()),
              FileWriteResult::Ok);

    // Without --hold-save or --write-back the file is never touched.
    Result plain = run_tool(dir, {DEMO, app, "--frames", "20", "--input", "5:fire"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(read_file(app), original);
    EXPECT_FALSE(platform_file_exists(app + ".bak"));

    Result r = run_tool(dir, {DEMO, app, "--frames", "10", "--hold-save", "--digest"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The exact standard error shows the per-frame change line, the summary and the write-back
    // line, in that order.
    EXPECT_EQ(r.err,
              "hold-save: frame 1: 1 byte(s) changed (running total 1)\n"
              "hold-save: 1 byte(s) across 1 frame(s)\n"
              "tolvik: wrote 512 bytes back to " +
                  app + "\n");
    Bytes saved = read_file(app);
    ASSERT_EQ(saved.size(), 512u);
    EXPECT_EQ(saved[0x108], 1);  // one Fire/Action press counted
    // Putting the counter byte back and comparing the whole image proves that no other byte
    // changed.
    saved[0x108] = original[0x108];
    EXPECT_EQ(saved, original);
    // The .bak holds the image as it was before the write.
    EXPECT_EQ(read_file(app + ".bak"), original);
    EXPECT_EQ(digest_value(r.out, "image"), app + " (bare app)");
    EXPECT_EQ(digest_value(r.out, "card writes"), "1");
    EXPECT_EQ(digest_value(r.out, "hold-save"), "1 byte(s) across 1 frame(s)");
}

TEST(Headless, WriteBackAfterEveryFrame) {
    TempDir dir;
    const std::string app = dir.file("counter.pss");
    const Bytes original = read_file(TEST_APP);
    ASSERT_EQ(platform_write_file_atomic(app, original.data(), original.size()),
              FileWriteResult::Ok);
    Result r = run_tool(dir, {DEMO, app, "--frames", "30", "--write-back", "--digest", "--input",
                              "5:fire, 10-12:fire, 20:fire"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(digest_value(r.out, "card writes"), "3");
    EXPECT_EQ(read_file(app)[0x108], 3);
    // With several writes the .bak is not replaced by an intermediate version.
    EXPECT_EQ(read_file(app + ".bak"), original) << "the backup keeps the first version";
}

TEST(Headless, NoHoldSaveChangeWithoutOurTestApp) {
    TempDir dir;
    // No app image is given, so there is no flash to change. The expected message names 300
    // frames, not the 1 passed with --frames.
    Result r = run_tool(dir, {DEMO, "--frames", "1", "--hold-save"});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "hold-save: no flash change after 300 frames\n");
}

TEST(Headless, ReportAndUnwritableOutputs) {
    TempDir dir;
    const std::string report = dir.file("report.log");
    Result r = run_tool(dir, {DEMO, "--frames", "3", "--report", report});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The only text on standard error is the line naming the report file.
    EXPECT_EQ(r.err, "tolvik: wrote diagnostic report to " + report + "\n");
    const std::string text = read_text(report);
    // rfind(..., 0) == 0 checks that the report starts with these lines. "app: " is empty because
    // no app was given.
    EXPECT_EQ(text.rfind("reason: headless run\nbios: " + DEMO + "\napp: \nframe: 3\n", 0), 0u)
        << text.substr(0, 200);
    EXPECT_NE(text.find("tolvik diagnostic report\n"), std::string::npos);
    EXPECT_NE(text.find("clk mode: 0x00000008\n"), std::string::npos);

    const std::string nowhere = dir.file("no/such/dir/out.png");
    // A PNG path in a directory that does not exist gives exit code 3. The run still prints its
    // digest.
    Result bad = run_tool(dir, {DEMO, "--frames", "1", "--png", nowhere, "--digest"});
    EXPECT_EQ(bad.exit_code, 3);
    EXPECT_NE(bad.err.find("couldn't write the PNG to " + nowhere), std::string::npos) << bad.err;
    EXPECT_EQ(digest_value(bad.out, "frames"), "1") << "the run itself still happened";
}

TEST(Headless, CpuFaultIsReportedWithItsOwnExitCode) {
    TempDir dir;
    // A BIOS whose first instruction is a coprocessor transfer (MCR), which
    // the PocketStation's core does not have.
    Bytes bios(16384, 0);
    // The MCR opcode is stored little-endian in the first word of the image: byte 0 gets 0x10 and
    // byte 3 gets 0xEE.
    const uint32_t mcr = 0xEE000F10;
    for (int i = 0; i < 4; i++) bios[i] = uint8_t(mcr >> (8 * i));
    const std::string bios_path = dir.file("fault.bin");
    const std::string report = dir.file("fault.log");
    // The image has the full 16384 bytes, so it passes the size check and the failure comes only
    // from the CPU.
    ASSERT_EQ(platform_write_file_atomic(bios_path, bios.data(), bios.size()), FileWriteResult::Ok);
    Result r = run_tool(dir, {bios_path, "--frames", "4", "--report", report, "--digest"});
    // Exit code 4 is the CPU entry listed in the help text.
    EXPECT_EQ(r.exit_code, 4);
    // Not a BIOS the machine knows: the dump, not the emulator, is suspected.
    EXPECT_EQ(
        r.err.find("tolvik: CPU hit an unrecognized opcode and has stopped - the BIOS image " +
                   bios_path + " may be damaged or not a real PocketStation BIOS dump."),
        0u)
        << r.err;
    EXPECT_EQ(digest_value(r.out, "cpu faulted"), "yes");
    const std::string text = read_text(report);
    EXPECT_NE(text.find("cpu faulted (unrecognized opcode): YES\n"), std::string::npos);
    // The report names the faulting opcode and the address of the BIOS's first word, where it was
    // fetched.
    EXPECT_NE(text.find("fault: unrecognized arm opcode 0xEE000F10, fetched from 0x04000000"),
              std::string::npos)
        << text.substr(0, 1500);
}
