// Writes the seed corpora of the fuzz targets: valid inputs of every kind,
// plus patches that aim at the fields a damaged file is most likely to get
// wrong (queue and ring counts, indices, latches, clock modes).
//
//   make_seeds <dir> [--large] [<firmware dir>]
// writes <dir>/<target>/<name>. The small seeds are committed under
// tests/fuzz/corpus; --large adds the big ones (a whole blob, a whole card,
// the assembled firmware as BIOS images), which the smoke run makes afresh.
// The tables here keep one entry a line, aligned by hand: clang-format leaves
// this file as it is.
// clang-format off
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "frontend/settings.h"
#include "fuzz_common.h"
#include "irlink/ir_link.h"
#include "media/image_loader.h"
#include "snapshot/movie.h"
#include "snapshot/state.h"

using Bytes = std::vector<uint8_t>;
namespace {

std::string g_dir;

// Creates the root folder and the target's subfolder on every call; mkdir's result is not checked,
// so a folder that already exists is fine. A failed write ends the whole program with status 1, so
// a run never goes on with a corpus missing a seed.
void put(const std::string& target, const std::string& name, const Bytes& b) {
    std::string d = g_dir + "/" + target;
    mkdir(g_dir.c_str(), 0755);
    mkdir(d.c_str(), 0755);
    if (!fuzz::write_file(d + "/" + name, b.data(), b.size())) {
        std::fprintf(stderr, "make_seeds: can't write %s/%s\n", d.c_str(), name.c_str());
        std::exit(1);
    }
}
// Appends the low n bytes of v, least significant first: le(b, 0x1234, 3) appends 0x34, 0x12,
// 0x00. Bytes above n are dropped, so 0x1000000 with n = 3 writes three zeros.
void le(Bytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

}  // namespace

// A patch over a valid file: length op, k, then (offset, bytes) records.
struct Patch {
    // The encoded patch, ready to be written as a seed; the builders below only ever append to it.
    Bytes b;
    // The header is five bytes: mode, op, then k in three little-endian bytes, so Patch(2, 1, 9)
    // starts with 02 01 09 00 00.
    Patch(uint8_t mode, uint8_t op = 0, uint32_t k = 0) { b.push_back(mode); b.push_back(op); le(b, k, 3); }
    // Each record is a three-byte offset, a one-byte count and the bytes themselves. It returns
    // the patch so records can be chained.
    Patch& at(uint32_t offset, const Bytes& bytes) {
        le(b, offset, 3);
        b.push_back(static_cast<uint8_t>(bytes.size()));
        b.insert(b.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // Writes v as four little-endian bytes at offset, so u32(4, 2) adds the record 04 00 00 04 02
    // 00 00 00.
    Patch& u32(uint32_t offset, uint32_t v) { Bytes x; le(x, v, 4); return at(offset, x); }
};

namespace {

// The i * 13 fill is cut to a byte, so the body is not all zeros: byte 3 holds 39 and byte 20
// holds 260 - 256 = 4. The magic and byte 2 are written afterwards and overwrite the pattern
// there, as fuzz_savestate does for its card.
Bytes bare_app(size_t n) {
    Bytes a(n, 0);
    for (size_t i = 0; i < n; i++) a[i] = static_cast<uint8_t>(i * 13);
    std::memcpy(a.data() + APP_MAGIC_OFFSET, "MCX1", 4);
    a[2] = 0x11;
    return a;
}

void image_seeds(bool large) {
    put("image", "bare_128.pss", bare_app(128));
    put("image", "bare_1000.pss", bare_app(1000));
    Bytes mcs(128, 0);
    mcs[0] = 0x51;
    mcs[4] = 0x00; mcs[5] = 0x20;  // 8192 in the size word
    // The payload after the 128-byte header has exactly the length given in the size word, so the
    // header and the data agree.
    Bytes app = bare_app(8192);
    mcs.insert(mcs.end(), app.begin(), app.end());
    put("image", "single.mcs", mcs);
    Bytes gme(GME_HEADER_SIZE, 0);
    std::memcpy(gme.data(), "123-456-STD", 11);
    Bytes block(CARD_BLOCK_SIZE, 0);
    block[0] = 'M'; block[1] = 'C';
    gme.insert(gme.end(), block.begin(), block.end());
    put("image", "one_block.gme", gme);
    // The empty file and the plain text file are there for the refusal paths.
    put("image", "empty", {});
    put("image", "not_an_image.txt", text("hello"));
    // Only the large run writes the full-size card and BIOS images.
    if (large) {
        Bytes card(CARD_IMAGE_SIZE, 0);
        card[0] = 'M'; card[1] = 'C';
        put("image", "raw.mcr", card);
        put("image", "bios.bin", Bytes(BIOS_IMAGE_SIZE, 0));
    }
}

void state_seeds(bool large) {
    // The mode byte follows fuzz_state's input: bits 0..1 choose the fresh (1) or running (2)
    // blob, and bit 2 loads into the running machine. Patch(6) is therefore the running blob
    // loaded into the running machine.
    put("state", "fresh_as_is", Patch(1).b);
    put("state", "running_as_is", Patch(2).b);
    put("state", "running_into_running", Patch(6).b);
    put("state", "cut_short", Patch(2, 1, 9).b);
    put("state", "longer", Patch(2, 2, 100).b);
    // Mode 0 makes the remaining eight bytes the blob itself: four letters, then 5 as a
    // little-endian u32.
    put("state", "header_only", Bytes{0, 'B', 'V', 'S', 'T', 5, 0, 0, 0});
    put("state", "wrong_version", Patch(1).at(4, {6, 0, 0, 0}).b);
    // Fields a load must not trust.
    put("state", "protected_index", Patch(2).u32(2250, 0xFFFFFFFF).b);
    // The offsets are absolute byte positions in the running blob. Each pair gives one value at
    // the boundary and one just past it, as with 4096 and 4097 here and 8192 and 8193 below.
    put("state", "tx_queue_full", Patch(2).u32(133771, 4096).b);
    put("state", "tx_queue_over", Patch(2).u32(133771, 4097).b);
    put("state", "rx_queue_edges", Patch(2).u32(170639, 3).at(170643, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1}).b);
    put("state", "dac_ring_full", Patch(2).u32(207602, 8192).b);
    put("state", "dac_ring_over", Patch(2).u32(207602, 8193).b);
    put("state", "flash_page_open", Patch(2).at(133698, {7}).u32(133699, 0xFFFFFFFF).at(133703, {0xFF}).b);
    put("state", "bank_values", Patch(2).u32(133620, 0xFFFFFFFF).u32(133628, 0xFFFFFFFF).u32(133688, 0x7FFFFFFF).b);
    put("state", "clock_modes", Patch(2).u32(223990, 0xFFFFFFFF).u32(223994, 0xFFFFFFFF).u32(224006, 0xFFFFFFFF).b);
    put("state", "rtc_odd", Patch(2).u32(207570, 0xFFFFFFFF).u32(207574, 0xFFFFFFFF).u32(207578, 0xFFFFFFFF).u32(207582, 0xFFFFFFFF).b);
    put("state", "timers_odd", Patch(2).u32(207518, 0).u32(207526, 0xFFFFFFFF).u32(207530, 0xFFFFFFFF).b);
    put("state", "cpu_mode_odd", Patch(2).u32(72, 0x0000003F).u32(68, 0xFFFFFFFE).b);
    put("state", "cpu_thumb_in_io", Patch(2).u32(72, 0x00000033).u32(68, 0x0A000000).b);
    put("state", "lcd_odd", Patch(2).u32(2511, 0xFFFFFFFF).u32(2515, 0xFFFFFFFF).b);
    put("state", "com_odd", Patch(2).u32(133708, 0xFFFFFFFF).u32(133716, 0xFFFFFFFF).u32(133741, 0xFFFFFFFF).b);
    put("state", "time_at_end", Patch(2).at(224014, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}).b);
    put("state", "ir_clock_at_end", Patch(2).at(133754, {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}).at(207508, {1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}).b);
    put("state", "app_running_ticks", Patch(2).at(224027, {1, 0xFF, 0xFF, 0xFF, 0xFF}).b);
    // Mode 0 is put in front, so the whole blob of a machine built like fuzz_state's running one
    // is read as it stands. The machine is destroyed once its blob is taken.
    if (large) {
        Machine* m = fuzz::make_loop_machine(3);
        Bytes b = fuzz::blob_of(*m);
        b.insert(b.begin(), 0);
        put("state", "raw_running_blob", b);
        machine_destroy(m);
    }
}

// Bits 0..1 of the mode choose the plain (1) or movie (2) file. Bits 2..3 choose the movie that is
// open: 4 read-only, 8 recording, 12 read-only and rewound.
void savestate_seeds() {
    put("savestate", "plain_no_movie", Patch(1).b);
    put("savestate", "movie_file_no_movie", Patch(2).b);
    put("savestate", "movie_file_read_only", Patch(2 | 4).b);
    put("savestate", "movie_file_recording", Patch(2 | 8).b);
    put("savestate", "movie_file_rewound", Patch(2 | 12).b);
    put("savestate", "plain_with_movie", Patch(1 | 4).b);
    put("savestate", "seven_extra_bytes", Patch(1, 2, 7).b);
    put("savestate", "blob_short", Patch(1, 1, 1).b);
    // Mode 0 makes the following twelve bytes the entire file.
    put("savestate", "header_only", Bytes{0, 'B', 'V', 'Q', 'S', 7, 0, 0, 0, 128, 0, 0, 0});
    // Each of the three records below lands at a fixed distance past this offset.
    const uint32_t snap = 16 + 224032;
    put("savestate", "snapshot_count_big", Patch(2 | 4).u32(snap + 16, 0xFFFFFFFF).b);
    put("savestate", "snapshot_frame_past", Patch(2 | 4).u32(snap + 12, 1000).b);
    put("savestate", "snapshot_other_movie", Patch(2 | 8).at(snap + 4, {1}).b);
}

void movie_seeds() {
    put("movie", "valid", Patch(1).b);
    put("movie", "valid_read_write", Patch(3).b);
    put("movie", "format_2", Patch(1).u32(4, 2).b);
    put("movie", "one_byte_longer", Patch(1, 2, 1).b);
    put("movie", "state_size_zero", Patch(1).u32(40, 0).b);
    put("movie", "length_huge", Patch(1).u32(24, 0xFFFFFFFF).b);
    put("movie", "state_size_huge", Patch(1).u32(40, 0xFFFFFFF0).b);
    put("movie", "version_text_full", Patch(1).at(44, Bytes(36, 'v')).b);
    // A small movie whose start state is not a blob: read, then refused on play.
    Bytes m = text("BVMV");
    // Once the magic is in, the fields are appended in little-endian order.
    le(m, 1, 4); le(m, 0, 4); le(m, 3, 4); le(m, 77, 8); le(m, 4, 4);
    le(m, 0, 4); le(m, 0, 4); le(m, 0, 4); le(m, 1, 4);
    Bytes ver(36, 0);
    std::memcpy(ver.data(), "v1.24", 5);
    m.insert(m.end(), ver.begin(), ver.end());
    m.push_back(0xEE);
    for (uint8_t b : {0x01, 0x00, 0x90, 0x10}) m.push_back(b);
    // The mode byte is inserted at the front only at the end, so the field offsets stay simple
    // while the movie is built.
    m.insert(m.begin(), 0);
    put("movie", "tiny_state", m);
    put("movie", "not_a_movie", Bytes{0, 'B', 'V', 'M', 'X'});
}

void settings_seeds() {
    Settings s;
    std::string path = g_dir + "/defaults.tmp.cfg";
    // Loading from a path that cannot exist should leave the defaults, and saving them gives the
    // default file. Neither result is checked; if the file cannot be opened, b stays empty and an
    // empty defaults.cfg is written.
    settings_load(s, "/nonexistent/settings.cfg");
    settings_save(s, path.c_str());
    FILE* f = std::fopen(path.c_str(), "rb");
    Bytes b;
    int c;
    while (f && (c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
    if (f) std::fclose(f);
    // The temporary file sits in the root folder, not in a target folder, and is removed once it
    // has been read.
    std::remove(path.c_str());
    put("settings", "defaults.cfg", b);
    // Covers an out-of-range volume, a CRLF ending, words where numbers are expected, an empty
    // value, a line that starts with a space and a key given three times.
    put("settings", "edge_values.cfg",
        text("master_volume=250\r\nspeaker=loud\ndatetime_override=OS\nkey_fire=(unbound)\n"
             "key_up=\n rewind=0\nrewind=0\nrewind=1\nshow_console=  -7x\nhardware_id=123456789ABC\n"));
    // Both values are longer than the members they load into, at 1500 and 300 characters.
    std::string longline = "bios=" + std::string(1500, 'x') + "\nir_link_peer_address=" + std::string(300, 'y') + "\n";
    put("settings", "long_lines.cfg", text(longline.c_str()));
    put("settings", "empty.cfg", {});
}

void irlink_seeds() {
    // A message record is 20 bytes: tag 1, type, level, two little-endian 64-bit times and a flags
    // byte.
    auto msg = [](Bytes& b, uint8_t type, uint8_t level, uint64_t t1, uint64_t t2, uint8_t flags = 0) {
        b.push_back(1); b.push_back(type); b.push_back(level); le(b, t1, 8); le(b, t2, 8); b.push_back(flags);
    };
    // A poll record is 6 bytes: tag 2, two single bytes and a 16-bit time in milliseconds.
    auto poll = [](Bytes& b, uint8_t rl, uint8_t wb, uint16_t ms) { b.push_back(2); b.push_back(rl); b.push_back(wb); le(b, ms, 2); };
    const uint64_t now = 13000000000000000ull;
    Bytes a{0};
    msg(a, 1, 0, 0, 0); poll(a, 0, 0, 1);
    msg(a, 3, 0, now, now + 5); poll(a, 0, 0, 1);          // answers our ping
    msg(a, 0, 1, now + 1000, 0); msg(a, 0, 0, now + 2000, 0); msg(a, 7, 1, now + 3000, 0);
    msg(a, 2, 0, now, 0);
    a.push_back(3); a.push_back(20);                        // the program sends 20 edges
    poll(a, 5, 7, 40); poll(a, 1, 1, 40); poll(a, 0, 0, 600);
    put("irlink", "session", a);
    Bytes b{6};
    msg(b, 1, 0, 0, 0); msg(b, 3, 0, now, now); poll(b, 23, 25, 1000);
    // These two times sit on either side of the signed 64-bit boundary. The 0x8000 sets the top
    // bit of the poll's time word on top of 3000.
    msg(b, 0, 1, 0x7FFFFFFFFFFFFFFFull, 0); msg(b, 0, 1, 0x8000000000000000ull, 0); poll(b, 0, 0, 0x8000 | 3000);
    put("irlink", "real_port_and_break", b);
    Bytes c{0};
    msg(c, 1, 0, 0, 0, 1); poll(c, 0, 0, 1);
    put("irlink", "bad_magic", c);
    Bytes d{0};
    msg(d, 1, 0, 0, 0, 2); poll(d, 0, 0, 1);
    put("irlink", "bad_version", d);
    Bytes e{1};
    // The 30 counts the raw bytes that follow: 24 from the HELLO message and 6 of 0x42.
    e.push_back(0); e.push_back(30);
    Bytes hello(24, 0);
    LinkMessage h = link_message_make(LinkMessageType::HELLO, 0, 0, 0);
    e.insert(e.end(), h.bytes, h.bytes + 24);
    e.insert(e.end(), 6, 0x42);
    poll(e, 3, 0, 10);
    put("irlink", "raw_bytes", e);
}

void tcp_seeds() {
    // The seeds are named address_0 through address_11, in list order.
    int i = 0;
    for (const char* s : {"127.0.0.1:5000", "[::1]:5000", "[::1]", "[::1]:", "fe80::1", "5000", ":5000",
                          "localhost", "host:", "[", "]:1", ""})
        put("tcp_address", "address_" + std::to_string(i++), text(s));
}

// Writes a head byte, 0x12345678 and then each word in little-endian order. The firmware seeds
// below build the same prefix by hand with head 3.
Bytes program(const std::vector<uint32_t>& words, uint8_t head = 3) {
    Bytes b{head};
    le(b, 0x12345678, 4);
    for (uint32_t w : words) le(b, w, 4);
    return b;
}

void machine_seeds(const std::string& firmware_dir) {
    // The button loop.
    put("machine", "button_loop", program({0xE3A0040A, 0xE3A03000, 0xE5901004, 0xE5932000,
                                           0xE0822001, 0xE2822001, 0xE5832000, 0xEAFFFFF9}));
    // Stores across the whole address space: r1 walks in 64 KB steps.
    put("machine", "store_sweep", program({0xE3A01000, 0xE5811000, 0xE2811801, 0xEAFFFFFC}));
    // An MRC (coprocessor): faults.
    put("machine", "coprocessor", program({0xEE100F10, 0xEAFFFFFE}));
    // To Thumb and an undefined Thumb encoding.
    put("machine", "thumb", program({0xE28F0001, 0xE12FFF10, 0xE7FEE7FE}));
    // SWI and an undefined instruction with no handlers in RAM.
    put("machine", "exceptions", program({0xEF000000, 0xE7F000F0, 0xEAFFFFFE}));
    // Interrupts enabled with every source, the timers running, then sleep.
    put("machine", "irq_storm", program({0xE3A0040A, 0xE3E01000, 0xE5801008, 0xE10F1000,
                                         0xE3C110C0, 0xE121F001, 0xEAFFFFFE}));
    // The size check makes sure a name has at least one character before ".bin". Files that cannot
    // be opened are skipped, and if opendir fails the loop never runs.
    if (!firmware_dir.empty()) {
        DIR* d = opendir(firmware_dir.c_str());
        while (d) {
            dirent* e = readdir(d);
            if (!e) break;
            std::string name = e->d_name;
            if (name.size() < 5 || name.substr(name.size() - 4) != ".bin") continue;
            FILE* f = std::fopen((firmware_dir + "/" + name).c_str(), "rb");
            if (!f) continue;
            Bytes b{3};
            le(b, 0x12345678, 4);
            int c;
            while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
            std::fclose(f);
            put("machine", "firmware_" + name, b);
        }
        if (d) closedir(d);
    }
}

}  // namespace

// --large is recognized only as the second argument, and the firmware folder only as the third.
// The large run writes just the image, state and machine seeds. The small run writes every target
// and leaves out firmware, even when a folder is given.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_seeds <dir> [--large] [<firmware dir>]\n");
        return 2;
    }
    g_dir = argv[1];
    bool large = argc > 2 && std::strcmp(argv[2], "--large") == 0;
    std::string firmware = argc > 3 ? argv[3] : "";
    if (large) {
        image_seeds(true);
        state_seeds(true);
        machine_seeds(firmware);
        return 0;
    }
    image_seeds(false);
    state_seeds(false);
    savestate_seeds();
    movie_seeds();
    settings_seeds();
    irlink_seeds();
    tcp_seeds();
    machine_seeds("");
    return 0;
}
// clang-format on
