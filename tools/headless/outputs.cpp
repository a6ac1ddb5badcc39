/*
 * Turns the finished machine into the run's outputs. The LCD is rendered in the chosen colours and
 * scaled into a PNG, the samples are wrapped in a 44-byte WAV header, and the diagnostic report is
 * captured in memory, so each file goes out in one atomic platform write. A failed write says why
 * on stderr and returns false. The print functions write text to stdout instead: the LCD as rows,
 * the movie's figures, and a digest built from the machine, the run figures and the optional
 * hold-save and movie results.
 */
#include "tools/headless/outputs.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "machine/bytes.h"
#include "machine/lcd_picture.h"
#include "machine/machine.h"
#include "machine/platform.h"
#include "machine/report.h"
#include "media/hold_save.h"
#include "tools/headless/options.h"

namespace {

constexpr uint32_t SAMPLE_RATE = 8000;
// One constant serves as both the row count and the row length in print_lcd_text.
constexpr uint32_t LCD_SIZE = LCD_PICTURE_WIDTH;  // the LCD is square

// On failure the message names `what` and the platform's error text from the report.
bool write_output(const std::string& path, const std::vector<uint8_t>& bytes, const char* what) {
    AtomicWriteReport report;
    if (platform_write_file_atomic(path, bytes.data(), bytes.size(), &report) ==
        FileWriteResult::Ok) {
        return true;
    }
    std::fprintf(stderr, "brevel-headless: couldn't write the %s to %s: %s\n", what, path.c_str(),
                 report.error.c_str());
    return false;
}

// WAV files are little-endian throughout.
void put_le16(std::vector<uint8_t>& out, uint16_t v) {
    uint8_t bytes[2];
    store_le16(bytes, v);
    out.insert(out.end(), bytes, bytes + 2);
}
void put_le32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t bytes[4];
    store_le32(bytes, v);
    out.insert(out.end(), bytes, bytes + 4);
}

// The fallback covers a value outside the four enum cases, which the switch would otherwise fall
// out of without a return.
const char* movie_state_name(MovieState state) {
    switch (state) {
    case MovieState::Idle: return "closed";
    case MovieState::Recording: return "recording";
    case MovieState::Playing: return "playing";
    case MovieState::Finished: return "finished";
    }
    return "unknown";
}

}  // namespace

bool write_png(const std::string& path, const Machine& m, const Options& o) {
    // One 32-bit colour per LCD pixel, filled by render_lcd before the PNG encoder scales it by
    // o.scale.
    uint32_t lcd[LCD_PICTURE_WIDTH * LCD_PICTURE_HEIGHT];
    render_lcd(machine_display_image(m), o.pixel_color, o.bg_color, o.shadows, o.shadow_color, lcd);
    std::vector<uint8_t> png;
    if (!lcd_picture_png(lcd, int(o.scale), png)) {
        std::fprintf(stderr, "brevel-headless: couldn't encode the PNG for %s\n", path.c_str());
        return false;
    }
    return write_output(path, png, "PNG");
}

bool write_wav(const std::string& path, const std::vector<int16_t>& samples) {
    const uint64_t data_bytes = uint64_t(samples.size()) * 2;
    // The RIFF size field holds 36 plus the data bytes and must fit in 32 bits, so at 2 bytes per
    // sample this allows just under 2^31 samples.
    if (data_bytes > 0xFFFFFFFFull - 36) {
        std::fprintf(stderr, "brevel-headless: too much sound for one WAV file (%s)\n",
                     path.c_str());
        return false;
    }
    std::vector<uint8_t> wav;
    // 44 bytes of header: 12 for RIFF/WAVE, 24 for the fmt chunk and 8 for the data chunk header.
    wav.reserve(44 + data_bytes);
    wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts everything after its first 8 bytes: "WAVE" (4), the fmt chunk (24) and
    // the data header (8), which makes 36, plus the samples.
    put_le32(wav, uint32_t(36 + data_bytes));
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le32(wav, 16);  // format chunk size
    put_le16(wav, 1);   // PCM
    put_le16(wav, 1);   // mono
    put_le32(wav, SAMPLE_RATE);
    // 8000 samples a second times 2 bytes a sample gives 16000.
    put_le32(wav, SAMPLE_RATE * 2);  // bytes per second
    put_le16(wav, 2);                // bytes per frame
    put_le16(wav, 16);               // bits per sample
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    put_le32(wav, uint32_t(data_bytes));
    // The cast keeps the two's-complement bits, so -1 is stored as 0xFFFF.
    for (int16_t s : samples) put_le16(wav, uint16_t(s));
    return write_output(path, wav, "WAV file");
}

bool write_report_file(const std::string& path, Machine& m, const Options& o,
                       unsigned long frames) {
    char* text = nullptr;
    size_t size = 0;
    // The report is collected in a growing buffer first, so the file is written whole or not at
    // all.
    FILE* out = open_memstream(&text, &size);
    if (!out) {
        std::fprintf(stderr, "tolvik: failed to write diagnostic report to %s\n", path.c_str());
        return false;
    }
    report_write_header(out, "headless run", o.bios_path.c_str(), o.card_path.c_str(), frames);
    machine_write_report(m, out);
    // The stream must be closed before `text` and `size` are read, since it updates them on flush
    // and close.
    std::fclose(out);
    std::vector<uint8_t> bytes(text, text + size);
    // The buffer belongs to the caller and is freed once it has been copied.
    std::free(text);
    if (platform_write_file_atomic(path, bytes.data(), bytes.size()) != FileWriteResult::Ok) {
        std::fprintf(stderr, "tolvik: failed to write diagnostic report to %s\n", path.c_str());
        return false;
    }
    std::fprintf(stderr, "tolvik: wrote diagnostic report to %s\n", path.c_str());
    return true;
}

void print_lcd_text(const Machine& m) {
    const uint8_t* d = machine_display_image(m);
    for (uint32_t y = 0; y < LCD_SIZE; y++) {
        char row[LCD_SIZE + 1];
        for (uint32_t x = 0; x < LCD_SIZE; x++) {
            // Each row takes 4 bytes of 8 pixels each, lowest bit leftmost: x = 10 on row y reads
            // bit 2 of byte 4y + 1.
            row[x] = (d[4 * y + x / 8] >> (x % 8)) & 1 ? '#' : '.';
        }
        row[LCD_SIZE] = '\0';
        std::printf("%s\n", row);
    }
}

void print_movie_figures(const MovieFigures& mv) {
    std::printf("movie: %s (%s, %s)\n", mv.path.c_str(), movie_state_name(mv.state),
                mv.read_only ? "read-only" : "read-write");
    std::printf("movie frame: %u\n", mv.frame);
    std::printf("movie length: %u\n", mv.length);
    std::printf("movie rerecords: %u\n", mv.rerecords);
}

void print_digest(const Machine& m, const Options& o, ImageFormat format, const RunFigures& r,
                  const HoldSaveResult* hold, const MovieFigures* movie) {
    // Ticks are converted to seconds of emulated time.
    const double emulated_s = double(r.ticks) / TICKS_PER_SECOND;
    const double wall_s = double(r.wall_us) / 1e6;
    std::printf("bios: %s (recognized: %s)\n", o.bios_path.c_str(),
                machine_bios_recognized(m) ? "yes" : "no");
    std::printf("image: %s (%s)\n", o.card_path.empty() ? "none" : o.card_path.c_str(),
                image_format_name(format));
    std::printf("frames: %u\n", r.frames_run);
    std::printf("ticks: %" PRIu64 "\n", r.ticks);
    // The rate line at the end uses the run's own count, r.instructions, not this CPU counter.
    std::printf("instructions: %" PRIu64 "\n", m.cpu.instruction_count);
    std::printf("cpu faulted: %s\n", machine_cpu_faulted(m) ? "yes" : "no");
    std::printf("pc: 0x%08X\n", m.cpu.r[15]);
    std::printf("cpsr: 0x%08X\n", cpu_cpsr(m.cpu));
    std::printf("clk mode: 0x%08X\n", m.clock.CLK_MODE);
    std::printf("buttons: 0x%02X\n", m.buttons);
    std::printf("app running: %s\n", machine_app_running(m) ? "yes" : "no");
    std::printf("idle skip: %s\n", m.idle_skip ? "on" : "off");
    std::printf("lcd hash: 0x%08X\n", fnv1a32(machine_display_image(m), DISPLAY_IMAGE_SIZE));
    std::printf("ram hash: 0x%08X\n", fnv1a32(m.bus.ram, RAM_SIZE));
    std::printf("flash hash: 0x%08X\n", fnv1a32(machine_flash(m), FLASH_SIZE));
    std::printf("audio samples: %" PRIu64 "\n", r.samples);
    std::printf("audio hash: 0x%08X\n", r.audio_hash);
    std::printf("card writes: %u\n", r.card_writes);
    if (movie) print_movie_figures(*movie);
    if (hold) {
        std::printf("hold-save: %u byte(s) across %u frame(s)\n", hold->changed_bytes,
                    hold->changed_frames);
    }
    std::printf("emulated seconds: %.6f\n", emulated_s);
    std::printf("wall seconds: %.6f\n", wall_s);
    // With no measurable wall time, 0 is printed instead of dividing by zero.
    std::printf("real time multiple: %.2f\n", wall_s > 0 ? emulated_s / wall_s : 0.0);
    std::printf("emulated instructions per second: %.0f\n",
                wall_s > 0 ? double(r.instructions) / wall_s : 0.0);
}
