// The libretro core through a small libretro front end of our own: the
// built brevel_libretro.so is loaded with dlopen and driven the way RetroArch
// drives a core. What it shows must be what the machine does: each test runs
// a reference machine of the core library beside it with the same BIOS,
// content and buttons and compares pictures, sound, RAM and flash.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libretro.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "machine/lcd_picture.h"
#include "machine_fixture.h"
#include "media/image_loader.h"
#include "recognized_bios.h"
#include "snapshot/state.h"
#include "temp_dir.h"

namespace {

using filebytes::read_bytes;
using filebytes::write_bytes;

// The file name the core looks for in the system directory. put_bios writes it there, the info
// file's firmware0_path must equal it, and the load errors must name the full path built from it.
constexpr const char* BIOS_NAME = "pocketstation.bin";
// 8000 / 32 = 250. Each retro_run must hand over exactly this many stereo frames, even when the
// CPU has stopped.
constexpr size_t SAMPLES_PER_FRAME = 250;  // 8000 Hz at 32 frames per second
// The LCD is 32 by 32, and both pictures are compared pixel for pixel in one packed vector.
constexpr int PIXELS = 32 * 32;

std::string firmware(const char* name) { return std::string(BREVEL_FIRMWARE_DIR) + "/" + name; }

// ------------------------------------------------------------ the front end
// libretro calls back through plain function pointers, so the front end's
// state is one static record, cleared for every test.

struct Frontend {
    // GET_SYSTEM_DIRECTORY hands out c_str() of this string, so the string must not change while
    // the core may still hold that pointer.
    std::string system_dir;                       // empty: the environment call fails
    // Below 2, SET_CORE_OPTIONS_V2 is refused, so the defaults must then arrive through
    // SET_VARIABLES.
    unsigned options_version;                     // what GET_CORE_OPTIONS_VERSION answers
    std::map<std::string, std::string> options;   // values the player chose
    std::map<std::string, std::string> defaults;  // from the core's declaration
    // GET_VARIABLE_UPDATE reports this once and then clears it, so each time a test sets it the
    // core sees one change.
    bool options_updated;
    std::string log;       // every log line
    std::string messages;  // on-screen messages
    int pixel_format;
    bool no_game;
    // A copy of the descriptors the core announced; their ptr fields still point into the core's
    // memory.
    std::vector<retro_memory_descriptor> memory_map;

    // Rows are copied without the pitch, so two frames compare equal with operator== on the
    // vector.
    std::vector<uint32_t> frame;  // the last picture, rows packed
    unsigned width, height;
    size_t pitch;
    unsigned frames_shown;
    std::vector<int16_t> audio;  // left channel of everything played
    // Starts true in SetUp, because Frontend{} leaves it false, and any differing sample pair
    // clears it for the rest of the test.
    bool stereo_equal;           // every frame's left and right were equal
    // One count per retro_run. run() pushes a zero before each call, and fe_audio_batch adds to
    // the last entry.
    std::vector<size_t> audio_per_run;
    std::vector<unsigned> pressed;  // joypad ids held
};
// SetUp replaces this with a fresh Frontend{} for each test, so no state leaks between tests.
Frontend fe;

// Formats into a 2048-byte buffer, so vsnprintf truncates longer lines, and appends the result
// with no separator. Tests only search the log for substrings.
void fe_log(retro_log_level, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fe.log += text;
}

// Answers only the commands the tests need; any other command returns false, so the core sees it
// as unsupported.
bool fe_environment(unsigned cmd, void* data) {
    switch (cmd) {
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
        static_cast<retro_log_callback*>(data)->log = fe_log;
        return true;
    case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
        if (fe.system_dir.empty()) return false;
        *static_cast<const char**>(data) = fe.system_dir.c_str();
        return true;
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
        fe.pixel_format = *static_cast<const retro_pixel_format*>(data);
        return true;
    case RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME:
        fe.no_game = *static_cast<const bool*>(data);
        return true;
    case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION:
        *static_cast<unsigned*>(data) = fe.options_version;
        return true;
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2: {
        if (fe.options_version < 2) return false;
        auto* o = static_cast<const retro_core_options_v2*>(data);
        // The definitions array ends at the first entry with a null key.
        for (auto* d = o->definitions; d->key; d++) fe.defaults[d->key] = d->default_value;
        return true;
    }
    case RETRO_ENVIRONMENT_SET_VARIABLES:
        // "Description; default|other|...": the default comes first.
        for (auto* v = static_cast<const retro_variable*>(data); v->key; v++) {
            std::string text = v->value;
            // For a value such as "Colours; classic|dark", start is just past "; " and end is the
            // first '|', giving "classic". With no '|', find returns npos and substr runs to the
            // end of the string.
            size_t start = text.find("; ") + 2, end = text.find('|', start);
            fe.defaults[v->key] = text.substr(start, end - start);
        }
        return true;
    case RETRO_ENVIRONMENT_GET_VARIABLE: {
        auto* v = static_cast<retro_variable*>(data);
        // The player's choice wins over the core's default, and a key with neither fails the call.
        auto chosen = fe.options.find(v->key);
        if (chosen != fe.options.end()) {
            v->value = chosen->second.c_str();
            return true;
        }
        auto d = fe.defaults.find(v->key);
        if (d == fe.defaults.end()) return false;
        v->value = d->second.c_str();
        return true;
    }
    case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
        *static_cast<bool*>(data) = fe.options_updated;
        fe.options_updated = false;
        return true;
    case RETRO_ENVIRONMENT_SET_MESSAGE:
        // Messages are joined with newlines so tests can search for any one of them.
        fe.messages += static_cast<const retro_message*>(data)->msg;
        fe.messages += "\n";
        return true;
    case RETRO_ENVIRONMENT_SET_MEMORY_MAPS: {
        auto* map = static_cast<const retro_memory_map*>(data);
        fe.memory_map.assign(map->descriptors, map->descriptors + map->num_descriptors);
        return true;
    }
    case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS:
    // Accepted so the core's calls succeed, but nothing from them is kept.
    case RETRO_ENVIRONMENT_SET_SUPPORT_ACHIEVEMENTS: return true;
    default: return false;
    }
}

// Every call counts as a shown frame, but with null data the previous picture stays. Each row
// copies width * 4 bytes, which matches the XRGB8888 format the core selects, so with width 32 the
// pitch of 128 is dropped.
void fe_video(const void* data, unsigned width, unsigned height, size_t pitch) {
    fe.width = width;
    fe.height = height;
    fe.pitch = pitch;
    fe.frames_shown++;
    if (!data) return;
    fe.frame.resize(size_t(width) * height);
    for (unsigned y = 0; y < height; y++)
        std::memcpy(&fe.frame[size_t(y) * width], static_cast<const uint8_t*>(data) + y * pitch,
                    width * 4);
}

// The samples are interleaved left and right. Only the left ones are kept, and the right ones are
// just checked against them. Returning frames tells the core that all of them were taken.
size_t fe_audio_batch(const int16_t* data, size_t frames) {
    for (size_t i = 0; i < frames; i++) {
        fe.audio.push_back(data[2 * i]);
        if (data[2 * i] != data[2 * i + 1]) fe.stereo_equal = false;
    }
    fe.audio_per_run.back() += frames;
    return frames;
}

void fe_input_poll() {}

// Only port 0's joypad can be pressed, and an id reads 1 while it is in fe.pressed.
int16_t fe_input_state(unsigned port, unsigned device, unsigned, unsigned id) {
    if (port != 0 || device != RETRO_DEVICE_JOYPAD) return 0;
    for (unsigned p : fe.pressed)
        if (p == id) return 1;
    return 0;
}

// The core's entry points.
struct Api {
    void* handle = nullptr;
// Each member gets the exact type of its libretro.h declaration, so bind's cast gives a pointer
// with the right signature.
#define BREVEL_RETRO_FN(name) decltype(&::name) name = nullptr
    BREVEL_RETRO_FN(retro_api_version);
    BREVEL_RETRO_FN(retro_set_environment);
    BREVEL_RETRO_FN(retro_set_video_refresh);
    BREVEL_RETRO_FN(retro_set_audio_sample);
    BREVEL_RETRO_FN(retro_set_audio_sample_batch);
    BREVEL_RETRO_FN(retro_set_input_poll);
    BREVEL_RETRO_FN(retro_set_input_state);
    BREVEL_RETRO_FN(retro_init);
    BREVEL_RETRO_FN(retro_deinit);
    BREVEL_RETRO_FN(retro_get_system_info);
    BREVEL_RETRO_FN(retro_get_system_av_info);
    BREVEL_RETRO_FN(retro_set_controller_port_device);
    BREVEL_RETRO_FN(retro_reset);
    BREVEL_RETRO_FN(retro_run);
    BREVEL_RETRO_FN(retro_serialize_size);
    BREVEL_RETRO_FN(retro_serialize);
    BREVEL_RETRO_FN(retro_unserialize);
    BREVEL_RETRO_FN(retro_cheat_reset);
    BREVEL_RETRO_FN(retro_cheat_set);
    BREVEL_RETRO_FN(retro_load_game);
    BREVEL_RETRO_FN(retro_load_game_special);
    BREVEL_RETRO_FN(retro_unload_game);
    BREVEL_RETRO_FN(retro_get_region);
    BREVEL_RETRO_FN(retro_get_memory_data);
    BREVEL_RETRO_FN(retro_get_memory_size);
#undef BREVEL_RETRO_FN
};

// Returns false when the library does not export the name, leaving fn null.
template <typename F>
bool bind(void* handle, F& fn, const char* name) {
    fn = reinterpret_cast<F>(dlsym(handle, name));
    return fn != nullptr;
}

// ------------------------------------------------------------ the reference
// A machine of the core library run the way the core should run its own.

struct Reference {
    MachinePtr m;
    std::vector<int16_t> audio;
    uint32_t frame[PIXELS];
    // These two fields stand in for the core options a test chooses, and a test sets them to match
    // before comparing.
    LcdColors colors = LCD_COLORS_CLASSIC;
    bool shadows = false;

    // An empty card means no card image is loaded. Any failure to create the machine or load an
    // image returns false before the reset.
    bool start(const std::vector<uint8_t>& bios, const std::vector<uint8_t>& card) {
        m.reset(machine_create());
        if (!m || load_bios(*m, bios.data(), bios.size()) != ImageLoadResult::Ok) return false;
        if (!card.empty() && load_card_image(*m, card.data(), card.size()) != ImageLoadResult::Ok)
            return false;
        machine_reset(*m);
        return true;
    }
    // Runs one frame of ticks with the buttons held, then drains the machine's samples in chunks
    // of 1024 until none are left.
    void run(uint32_t buttons) {
        machine_set_buttons(*m, buttons);
        machine_run(*m, TICKS_PER_FRAME);
        int16_t chunk[1024];
        while (size_t n = take_samples(*m, chunk, 1024))
            audio.insert(audio.end(), chunk, chunk + n);
    }
    // The picture in the front end's XRGB8888.
    std::vector<uint32_t> picture() {
        render_lcd(machine_display_image(*m), colors.pixel, colors.background, shadows,
                   colors.shadow, frame);
        std::vector<uint32_t> xrgb(PIXELS);
        // Shifting each rendered pixel right by 8 drops its low byte, which gives the front end's
        // XRGB layout.
        for (int i = 0; i < PIXELS; i++) xrgb[i] = frame[i] >> 8;
        return xrgb;
    }
};

// ------------------------------------------------------------ the fixture

struct Libretro : ::testing::Test {
    Api api;
    TempDir dir{"brevel_libretro"};
    std::vector<uint8_t> bios = read_bytes(firmware("demo.bin"));
    std::vector<uint8_t> app = read_bytes(firmware("app_counter.bin"));

    void SetUp() override {
        ASSERT_EQ(bios.size(), BIOS_IMAGE_SIZE);
        ASSERT_FALSE(app.empty());
        ASSERT_FALSE(dir.path.empty());
        // A fresh front end that reports version 2 options and has the temporary directory as its
        // system directory.
        fe = Frontend{};
        fe.options_version = 2;
        fe.stereo_equal = true;
        fe.system_dir = dir.path;
        // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here and not
        // in the middle of a test.
        api.handle = dlopen(BREVEL_LIBRETRO_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(api.handle, nullptr) << dlerror();
// ASSERT_TRUE returns from SetUp on a missing symbol, and the stream names that symbol.
#define BREVEL_BIND(name) ASSERT_TRUE(bind(api.handle, api.name, #name)) << #name
        BREVEL_BIND(retro_api_version);
        BREVEL_BIND(retro_set_environment);
        BREVEL_BIND(retro_set_video_refresh);
        BREVEL_BIND(retro_set_audio_sample);
        BREVEL_BIND(retro_set_audio_sample_batch);
        BREVEL_BIND(retro_set_input_poll);
        BREVEL_BIND(retro_set_input_state);
        BREVEL_BIND(retro_init);
        BREVEL_BIND(retro_deinit);
        BREVEL_BIND(retro_get_system_info);
        BREVEL_BIND(retro_get_system_av_info);
        BREVEL_BIND(retro_set_controller_port_device);
        BREVEL_BIND(retro_reset);
        BREVEL_BIND(retro_run);
        BREVEL_BIND(retro_serialize_size);
        BREVEL_BIND(retro_serialize);
        BREVEL_BIND(retro_unserialize);
        BREVEL_BIND(retro_cheat_reset);
        BREVEL_BIND(retro_cheat_set);
        BREVEL_BIND(retro_load_game);
        BREVEL_BIND(retro_load_game_special);
        BREVEL_BIND(retro_unload_game);
        BREVEL_BIND(retro_get_region);
        BREVEL_BIND(retro_get_memory_data);
        BREVEL_BIND(retro_get_memory_size);
#undef BREVEL_BIND
        // The core must have been built against the same API version as this front end.
        ASSERT_EQ(api.retro_api_version(), unsigned(RETRO_API_VERSION));
        connect();
    }
    // Unloads and deinitialises before dlclose, so the core is left with no game and no
    // initialised state.
    void TearDown() override {
        if (!api.handle) return;
        if (api.retro_deinit) {
            api.retro_unload_game();
            api.retro_deinit();
        }
        dlclose(api.handle);
    }

    // The calls a front end makes before loading, in RetroArch's order.
    void connect() {
        api.retro_set_environment(fe_environment);
        api.retro_set_video_refresh(fe_video);
        api.retro_set_audio_sample_batch(fe_audio_batch);
        api.retro_set_input_poll(fe_input_poll);
        api.retro_set_input_state(fe_input_state);
        api.retro_init();
    }

    void put_bios(const std::vector<uint8_t>& image) { write_bytes(dir.file(BIOS_NAME), image); }

    // Loads `content` as RetroArch does for a core that reads content from
    // memory: the path and the file's bytes.
    bool load(const std::vector<uint8_t>& content, const std::string& path = "app.pss") {
        retro_game_info game = {};
        game.path = path.c_str();
        game.data = content.data();
        game.size = content.size();
        return api.retro_load_game(&game);
    }

    // Pushes the audio count entry before each retro_run, so fe_audio_batch always has one to add
    // to.
    void run(unsigned frames = 1) {
        for (unsigned i = 0; i < frames; i++) {
            fe.audio_per_run.push_back(0);
            api.retro_run();
        }
    }

    uint8_t* save_ram() {
        return static_cast<uint8_t*>(api.retro_get_memory_data(RETRO_MEMORY_SAVE_RAM));
    }
    // Each of these helpers returns an empty vector when the core exposes no such memory, so a
    // comparison fails there instead of reading through a null pointer.
    std::vector<uint8_t> flash_copy() {
        uint8_t* f = save_ram();
        return f ? std::vector<uint8_t>(f, f + FLASH_SIZE) : std::vector<uint8_t>{};
    }
    std::vector<uint8_t> ram_copy() {
        auto* r = static_cast<uint8_t*>(api.retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
        return r ? std::vector<uint8_t>(r, r + RAM_SIZE) : std::vector<uint8_t>{};
    }
    // Empty when the core reports size 0 or retro_serialize fails.
    std::vector<uint8_t> state() {
        std::vector<uint8_t> s(api.retro_serialize_size());
        if (s.empty() || !api.retro_serialize(s.data(), s.size())) s.clear();
        return s;
    }
};

// Presses Fire/Action (A) for two frames every eight frames, moving the demo's
// ball along, and the d-pad now and then.
std::vector<unsigned> script_at(unsigned frame) {
    std::vector<unsigned> ids;
    // For example, frames 0, 1, 8 and 9 hold A, and frames 5 and 21 also hold LEFT.
    if (frame % 8 < 2) ids.push_back(RETRO_DEVICE_ID_JOYPAD_A);
    if (frame % 16 == 5) ids.push_back(RETRO_DEVICE_ID_JOYPAD_LEFT);
    return ids;
}
// Only covers the ids script_at and the button tests use: A and B both map to 0x10 and LEFT to
// 0x08. PadButtonsPressTheMachineButtons passes its own bits to the reference.
uint32_t bits_of(const std::vector<unsigned>& ids) {
    uint32_t bits = 0;
    for (unsigned id : ids) {
        if (id == RETRO_DEVICE_ID_JOYPAD_A || id == RETRO_DEVICE_ID_JOYPAD_B) bits |= 0x10;
        if (id == RETRO_DEVICE_ID_JOYPAD_LEFT) bits |= 0x08;
    }
    return bits;
}

// ------------------------------------------------------------ the tests

TEST(LibretroExports, OnlyTheRetroEntryPoints) {
    // nm lists the symbols the library defines in its dynamic table, one per line, with the name
    // as the last field.
    const std::string command = std::string("nm -D --defined-only '") + BREVEL_LIBRETRO_PATH + "'";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512];
    std::vector<std::string> names;
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        // rfind(' ') + 1 takes the text after the last space. A line with no space gives npos + 1
        // = 0, which keeps the whole line.
        names.push_back(s.substr(s.rfind(' ') + 1));
    }
    ASSERT_EQ(pclose(p), 0) << "nm failed";
    // 25 is the number of entry points Api binds, so a listing shorter than that means nm did not
    // read the library.
    ASSERT_GE(names.size(), 25u);
    // rfind with position 0 only matches at the start, so this is a prefix test.
    for (const std::string& n : names) EXPECT_EQ(n.rfind("retro_", 0), 0u) << n;
}

TEST_F(Libretro, SystemInfoAgreesWithTheInfoFile) {
    retro_system_info info;
    api.retro_get_system_info(&info);
    EXPECT_STREQ(info.library_name, "Brevel");
    EXPECT_FALSE(info.need_fullpath);

    std::map<std::string, std::string> keys;
    std::ifstream in(BREVEL_LIBRETRO_INFO_PATH);
    ASSERT_TRUE(in) << BREVEL_LIBRETRO_INFO_PATH;
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find(" = ");
        // Only "key = value" lines count, and comments and blank lines are skipped. For example,
        // savestate = "true" gives key savestate and value true once the quotes are stripped.
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        std::string value = line.substr(eq + 3);
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        keys[line.substr(0, eq)] = value;
    }
    EXPECT_EQ(keys["supported_extensions"], info.valid_extensions);
    EXPECT_EQ(keys["display_version"], info.library_version);
    EXPECT_EQ(keys["firmware0_path"], BIOS_NAME);
    EXPECT_EQ(keys["firmware0_opt"], "false");
    EXPECT_EQ(keys["savestate"], "true");
    EXPECT_EQ(keys["savestate_features"], "deterministic");
    EXPECT_EQ(keys["needs_fullpath"], "false");
    // Must match what the core announced through SET_SUPPORT_NO_GAME during connect.
    EXPECT_EQ(keys["supports_no_game"], fe.no_game ? "true" : "false");
    // Both the list and the extension are wrapped in '|', so only a whole field matches, never
    // part of a longer extension.
    for (const char* ext : {"pss", "mcs", "mcd", "mcr", "gme"})
        EXPECT_NE(("|" + keys["supported_extensions"] + "|").find(std::string("|") + ext + "|"),
                  std::string::npos)
            << ext;
}

TEST_F(Libretro, RunsTheMachineFrameForFrame) {
    put_bios(bios);
    ASSERT_TRUE(load(app)) << fe.log;
    EXPECT_EQ(fe.pixel_format, RETRO_PIXEL_FORMAT_XRGB8888);
    retro_system_av_info av;
    api.retro_get_system_av_info(&av);
    EXPECT_EQ(av.geometry.base_width, 32u);
    EXPECT_EQ(av.geometry.base_height, 32u);
    EXPECT_EQ(av.geometry.max_width, 32u);
    EXPECT_FLOAT_EQ(av.geometry.aspect_ratio, 1.0f);
    EXPECT_DOUBLE_EQ(av.timing.fps, 32.0);
    EXPECT_DOUBLE_EQ(av.timing.sample_rate, 8000.0);

    Reference ref;
    ASSERT_TRUE(ref.start(bios, app));
    // Both machines get the same buttons each frame, and any frame whose picture or sample count
    // differs stops the test there.
    for (unsigned f = 0; f < 96; f++) {
        fe.pressed = script_at(f);
        run();
        ref.run(bits_of(fe.pressed));
        ASSERT_EQ(fe.audio_per_run.back(), SAMPLES_PER_FRAME) << "frame " << f;
        ASSERT_EQ(fe.frame, ref.picture()) << "frame " << f;
    }
    EXPECT_EQ(fe.width, 32u);
    EXPECT_EQ(fe.pitch, 32u * 4);
    EXPECT_EQ(fe.audio, ref.audio);
    EXPECT_TRUE(fe.stereo_equal);
    // After 96 frames the core's RAM must still equal the reference's byte for byte.
    EXPECT_EQ(ram_copy(), std::vector<uint8_t>(ref.m->bus.ram, ref.m->bus.ram + RAM_SIZE));
    // The demo sounds a square wave: the frames were not silent.
    EXPECT_NE(std::count(fe.audio.begin(), fe.audio.end(), int16_t(0)), long(fe.audio.size()));
}

// A button of the pad and the machine's buttons it presses.
struct PadCase {
    std::vector<unsigned> ids;
    uint32_t bits;
};

TEST_F(Libretro, PadButtonsPressTheMachineButtons) {
    // UP, RIGHT, DOWN and LEFT are bits 0-3, and A or B is bit 4. Buttons with no mapping press
    // nothing, so the last case must look exactly like no input.
    const PadCase cases[] = {
        {{RETRO_DEVICE_ID_JOYPAD_UP}, 0x01},
        {{RETRO_DEVICE_ID_JOYPAD_RIGHT}, 0x02},
        {{RETRO_DEVICE_ID_JOYPAD_DOWN}, 0x04},
        {{RETRO_DEVICE_ID_JOYPAD_LEFT}, 0x08},
        {{RETRO_DEVICE_ID_JOYPAD_A}, 0x10},
        {{RETRO_DEVICE_ID_JOYPAD_B}, 0x10},
        {{RETRO_DEVICE_ID_JOYPAD_A, RETRO_DEVICE_ID_JOYPAD_B}, 0x10},
        {{RETRO_DEVICE_ID_JOYPAD_UP, RETRO_DEVICE_ID_JOYPAD_LEFT}, 0x09},
        {{RETRO_DEVICE_ID_JOYPAD_X, RETRO_DEVICE_ID_JOYPAD_Y, RETRO_DEVICE_ID_JOYPAD_START,
          RETRO_DEVICE_ID_JOYPAD_SELECT, RETRO_DEVICE_ID_JOYPAD_L},
         0x00},
    };
    put_bios(bios);
    ASSERT_TRUE(load(app));
    Reference ref;
    ASSERT_TRUE(ref.start(bios, app));
    // Four frames without input first, so the demo has drawn its screen on both machines before
    // the comparisons start.
    run(4);
    for (int i = 0; i < 4; i++) ref.run(0);
    for (const PadCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits);
        // Held for three frames (the demo redraws its button boxes 64 times a
        // second), then let go for three.
        for (int held = 1; held >= 0; held--) {
            fe.pressed = held ? c.ids : std::vector<unsigned>{};
            for (int f = 0; f < 3; f++) {
                run();
                ref.run(held ? c.bits : 0);
            }
            ASSERT_EQ(fe.frame, ref.picture());
        }
    }
}

TEST_F(Libretro, ColourAndShadowOptionsFollowThePlayer) {
    put_bios(bios);
    ASSERT_TRUE(load(app));
    EXPECT_EQ(fe.defaults["brevel_colors"], "classic");
    EXPECT_EQ(fe.defaults["brevel_shadows"], "disabled");
    Reference ref;
    ASSERT_TRUE(ref.start(bios, app));
    const struct {
        const char* colors;
        const char* shadows;
        LcdColors expected;
    } cases[] = {
        {"dark", "enabled", LCD_COLORS_DARK},
        {"light", "disabled", LCD_COLORS_LIGHT},
        {"classic", "enabled", LCD_COLORS_CLASSIC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colors);
        fe.options["brevel_colors"] = c.colors;
        fe.options["brevel_shadows"] = c.shadows;
        // Set together with the new values, so the core rereads both options on the next run. The
        // reference runs the same two frames and then takes the matching colours and shadow
        // setting before the picture is compared.
        fe.options_updated = true;
        run(2);
        ref.run(0);
        ref.run(0);
        ref.colors = c.expected;
        ref.shadows = std::strcmp(c.shadows, "enabled") == 0;
        ASSERT_EQ(fe.frame, ref.picture());
    }
}

TEST_F(Libretro, OlderFrontEndsGetTheSameOptions) {
    // Starts again with options_version 0, so SET_CORE_OPTIONS_V2 fails and every default must
    // come from SET_VARIABLES.
    fe = Frontend{};
    fe.options_version = 0;
    fe.system_dir = dir.path;
    connect();
    EXPECT_EQ(fe.defaults["brevel_colors"], "classic");
    EXPECT_EQ(fe.defaults["brevel_idle_skip"], "enabled");
    EXPECT_EQ(fe.defaults["brevel_hardware_id"], "410000D3");
    EXPECT_EQ(fe.defaults["brevel_date"], "default");
}

TEST_F(Libretro, IdleSkipOffGivesTheSameFrames) {
    // Skipping idle loops only saves time; the machine must not notice.
    fe.options["brevel_idle_skip"] = "disabled";
    put_bios(bios);
    ASSERT_TRUE(load(app));
    Reference ref;
    ASSERT_TRUE(ref.start(bios, app));
    for (unsigned f = 0; f < 40; f++) {
        fe.pressed = script_at(f);
        run();
        ref.run(bits_of(fe.pressed));
    }
    EXPECT_EQ(fe.frame, ref.picture());
    EXPECT_EQ(fe.audio, ref.audio);
    EXPECT_EQ(ram_copy(), std::vector<uint8_t>(ref.m->bus.ram, ref.m->bus.ram + RAM_SIZE));
}

TEST_F(Libretro, HardwareIdOptionReachesTheMachine) {
    fe.options["brevel_hardware_id"] = "410000D5";
    put_bios(bios);
    ASSERT_TRUE(load(app));
    run();
    // The core's saved state is loaded into a separate machine to read the hardware ID it actually
    // ran with.
    MachinePtr m = make_machine();
    std::vector<uint8_t> s = state();
    ASSERT_EQ(machine_state_load(*m, s.data(), s.size()), StateLoadResult::Ok);
    EXPECT_EQ(machine_hardware_id(*m), 0x410000D5u);

    // A state saved with another ID keeps it until the option changes.
    machine_set_hardware_id(*m, 0x410000D9u);
    ASSERT_TRUE(machine_state_save(*m, s.data(), s.size()));
    ASSERT_TRUE(api.retro_unserialize(s.data(), s.size()));
    // The option is still 410000D5. Reporting an update with the same value must not overwrite the
    // ID taken from the restored state.
    fe.options_updated = true;
    run();
    ASSERT_EQ(machine_state_load(*m, state().data(), s.size()), StateLoadResult::Ok);
    EXPECT_EQ(machine_hardware_id(*m), 0x410000D9u);
    fe.options["brevel_hardware_id"] = "410000DA";
    fe.options_updated = true;
    run();
    ASSERT_EQ(machine_state_load(*m, state().data(), s.size()), StateLoadResult::Ok);
    EXPECT_EQ(machine_hardware_id(*m), 0x410000DAu);
}

TEST_F(Libretro, HostDateOnlyWhenChosen) {
    // The recognised BIOS keeps the century in RAM at 0x0CF and 0x426, where
    // the machine writes it with the date.
    put_bios(recognized_bios_image());
    // No content and an empty path. The recognised BIOS is used so that the RAM addresses of the
    // century are known.
    ASSERT_TRUE(load({}, "")) << fe.log;
    run();
    EXPECT_EQ(ram_copy()[0x0CF], 0) << "the default leaves the clock alone";

    fe.options["brevel_date"] = "os";
    fe.options_updated = true;
    run();
    const time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    // The century is stored as two BCD digits; for example, 2024 gives century 20, which is (2 <<
    // 4) | 0 = 0x20.
    const int century = (t.tm_year + 1900) / 100;
    EXPECT_EQ(ram_copy()[0x0CF], (century / 10) << 4 | century % 10);
    EXPECT_EQ(ram_copy()[0x426], (century / 10) << 4 | century % 10);
}

TEST_F(Libretro, SavedStateGivesTheSameNextFrames) {
    put_bios(bios);
    ASSERT_TRUE(load(app));
    for (unsigned f = 0; f < 20; f++) {
        fe.pressed = script_at(f);
        run();
    }
    MachinePtr probe = make_machine();
    // The core's state must have the same size as the library's own machine state, which lets the
    // hardware ID test load one into the other.
    ASSERT_EQ(api.retro_serialize_size(), size_t(machine_state_size(*probe)));
    const std::vector<uint8_t> saved = state();
    ASSERT_FALSE(saved.empty());

    // Plays frames 20-51 with the same script each time and returns only the audio from those
    // frames.
    auto play = [&](std::vector<std::vector<uint32_t>>& frames) {
        fe.audio.clear();
        for (unsigned f = 20; f < 52; f++) {
            fe.pressed = script_at(f);
            run();
            frames.push_back(fe.frame);
        }
        return fe.audio;
    };
    std::vector<std::vector<uint32_t>> first, second;
    const std::vector<int16_t> first_audio = play(first);
    const std::vector<uint8_t> first_flash = flash_copy();

    // Going back to frame 20 must reproduce the frames, the sound and the flash writes exactly.
    ASSERT_TRUE(api.retro_unserialize(saved.data(), saved.size()));
    const std::vector<int16_t> second_audio = play(second);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first_audio, second_audio);
    EXPECT_EQ(first_flash, flash_copy());

    // A damaged state is refused and changes nothing.
    std::vector<uint8_t> damaged = saved;
    // Flipping the first byte must make the state fail its checks.
    damaged[0] ^= 0xFF;
    const std::vector<uint8_t> before = state();
    EXPECT_FALSE(api.retro_unserialize(damaged.data(), damaged.size()));
    EXPECT_FALSE(api.retro_unserialize(saved.data(), saved.size() / 2));
    EXPECT_EQ(state(), before);
    // Saving into a buffer one byte short of the state's size must fail.
    EXPECT_FALSE(api.retro_serialize(damaged.data(), damaged.size() - 1));
}

TEST_F(Libretro, SaveMemoryIsTheFlashAndTheContentStaysUntouched) {
    put_bios(bios);
    // The content comes from a real file, so the test can check that the app's flash writes never
    // reach that file.
    const std::string path = dir.file("app_counter.pss");
    write_bytes(path, app);
    std::vector<uint8_t> content = read_bytes(path);
    ASSERT_TRUE(load(content, path));
    ASSERT_EQ(api.retro_get_memory_size(RETRO_MEMORY_SAVE_RAM), size_t(FLASH_SIZE));
    ASSERT_EQ(api.retro_get_memory_size(RETRO_MEMORY_SYSTEM_RAM), size_t(RAM_SIZE));

    Reference ref;
    ASSERT_TRUE(ref.start(bios, app));
    // Right after the load, the core's flash holds exactly what the reference's flash holds after
    // loading the same app.
    EXPECT_EQ(flash_copy(),
              std::vector<uint8_t>(machine_flash(*ref.m), machine_flash(*ref.m) + FLASH_SIZE));
    const std::vector<uint8_t> loaded = flash_copy();
    // Fire presses are counted in the app's data in flash.
    for (unsigned f = 0; f < 64; f++) {
        fe.pressed = script_at(f);
        run();
        ref.run(bits_of(fe.pressed));
    }
    const std::vector<uint8_t> flash = flash_copy();
    EXPECT_NE(flash, loaded) << "the app saved nothing";
    EXPECT_EQ(flash,
              std::vector<uint8_t>(machine_flash(*ref.m), machine_flash(*ref.m) + FLASH_SIZE));
    EXPECT_EQ(content, app);
    EXPECT_EQ(read_bytes(path), app);

    // The memory map shows the same memory at the machine's addresses.
    ASSERT_EQ(fe.memory_map.size(), 2u);
    EXPECT_EQ(fe.memory_map[0].ptr, api.retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
    EXPECT_EQ(fe.memory_map[0].start, 0x00000000u);
    EXPECT_EQ(fe.memory_map[0].len, size_t(RAM_SIZE));
    EXPECT_TRUE(fe.memory_map[0].flags & RETRO_MEMDESC_SYSTEM_RAM);
    EXPECT_EQ(fe.memory_map[1].ptr, save_ram());
    EXPECT_EQ(fe.memory_map[1].start, 0x08000000u);
    EXPECT_EQ(fe.memory_map[1].len, size_t(FLASH_SIZE));
    EXPECT_TRUE(fe.memory_map[1].flags & RETRO_MEMDESC_SAVE_RAM);
}

TEST_F(Libretro, SavedCardFromTheFrontEndIsTheOneThatRuns) {
    put_bios(bios);
    // First session: play, and keep the save memory as the front end keeps
    // its .srm file.
    ASSERT_TRUE(load(app));
    for (unsigned f = 0; f < 64; f++) {
        fe.pressed = script_at(f);
        run();
    }
    // Copied before the unload, which is the moment a front end would write its .srm file.
    const std::vector<uint8_t> srm = flash_copy();
    api.retro_unload_game();

    // Second session: the front end writes the .srm into the save memory
    // after loading and before the first frame.
    ASSERT_TRUE(load(app));
    // Written after retro_load_game and before the first retro_run. The reference loads the same
    // bytes as its card image, so the core must run from this memory and not from the content it
    // was given.
    std::memcpy(save_ram(), srm.data(), srm.size());
    Reference ref;
    ASSERT_TRUE(ref.start(bios, srm));
    for (unsigned f = 0; f < 64; f++) {
        fe.pressed = script_at(f);
        run();
        ref.run(bits_of(fe.pressed));
        ASSERT_EQ(fe.frame, ref.picture()) << "frame " << f;
    }
    const std::vector<uint8_t> flash = flash_copy();
    EXPECT_NE(flash, srm) << "the app saved nothing";
    EXPECT_EQ(flash,
              std::vector<uint8_t>(machine_flash(*ref.m), machine_flash(*ref.m) + FLASH_SIZE));
}

TEST_F(Libretro, ResetStartsTheMachineAgainAndKeepsTheCard) {
    put_bios(bios);
    ASSERT_TRUE(load(app));
    Reference ref;
    ASSERT_TRUE(ref.start(bios, app));
    for (unsigned f = 0; f < 30; f++) {
        fe.pressed = script_at(f);
        run();
        ref.run(bits_of(fe.pressed));
    }
    // Both machines reset at the same frame. The flash is compared afterwards to show the reset
    // left the card's contents alone.
    api.retro_reset();
    machine_reset(*ref.m);
    for (unsigned f = 0; f < 10; f++) {
        run();
        ref.run(0);
        ASSERT_EQ(fe.frame, ref.picture());
    }
    EXPECT_EQ(flash_copy(),
              std::vector<uint8_t>(machine_flash(*ref.m), machine_flash(*ref.m) + FLASH_SIZE));
}

TEST_F(Libretro, StoppedCpuIsToldOnceAndKeepsTheSoundGoing) {
    // A BIOS whose first instruction is a coprocessor opcode the ARM7TDMI
    // here does not have: the CPU stops at once.
    std::vector<uint8_t> rom(BIOS_IMAGE_SIZE, 0);
    const uint8_t undefined[4] = {0x10, 0x0F, 0x00, 0xEE};  // 0xEE000F10
    std::memcpy(rom.data(), undefined, 4);
    put_bios(rom);
    ASSERT_TRUE(load(app));
    run(4);
    // The core must log exactly this line when the CPU stops.
    const std::string said = "tolvik: CPU hit an unrecognized opcode and has stopped";
    const size_t first = fe.log.find(said);
    ASSERT_NE(first, std::string::npos) << fe.log;
    // Searching again from just past the first hit must find nothing, even though four frames ran.
    EXPECT_EQ(fe.log.find(said, first + 1), std::string::npos) << "told once";
    EXPECT_NE(fe.messages.find("unrecognized opcode"), std::string::npos);
    // The front end's audio clock needs a frame's worth of samples: silence.
    for (size_t n : fe.audio_per_run) EXPECT_EQ(n, SAMPLES_PER_FRAME);
    EXPECT_EQ(std::count(fe.audio.begin(), fe.audio.end(), int16_t(0)), long(fe.audio.size()));
    // A frame is still shown on every run while the CPU is stopped.
    EXPECT_EQ(fe.frames_shown, 4u);

    // A reset runs it again; the next frame finds it stopped and tells again.
    api.retro_reset();
    // After the reset the CPU stops again, and a second report must follow the first.
    run(2);
    EXPECT_NE(fe.log.find(said, first + 1), std::string::npos);
}

TEST_F(Libretro, WithoutContentTheCardIsBlank) {
    put_bios(bios);
    // The core announced during connect that it can run without content.
    ASSERT_TRUE(fe.no_game);
    ASSERT_TRUE(api.retro_load_game(nullptr)) << fe.log;
    run(2);
    EXPECT_EQ(fe.frames_shown, 2u);
    // With no content, the whole of flash reads as zero.
    EXPECT_EQ(flash_copy(), std::vector<uint8_t>(FLASH_SIZE, 0));
}

// A system directory and what lies in it, and what the player is told.
struct BiosCase {
    const char* what;
    bool system_dir;
    size_t bios_size;  // 0: no file
    const char* says;
};

TEST_F(Libretro, MissingOrInvalidBiosRefusesTheLoad) {
    // 16384 bytes is the only size accepted, so one byte less and one byte more must both be
    // refused with the same text.
    const BiosCase cases[] = {
        {"no file", true, 0, "couldn't read a BIOS dump at "},
        {"too short", true, 16383, "isn't a valid BIOS image (expected 16384 bytes)"},
        {"too long", true, 16385, "isn't a valid BIOS image (expected 16384 bytes)"},
        {"no system directory", false, 0, "no system directory"},
    };
    for (const BiosCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes whatever the previous case left behind, so each case starts with only the file
        // it needs.
        std::filesystem::remove(dir.file(BIOS_NAME));
        if (c.bios_size) put_bios(std::vector<uint8_t>(c.bios_size, 0));
        fe.system_dir = c.system_dir ? dir.path : "";
        fe.log.clear();
        fe.messages.clear();
        EXPECT_FALSE(load(app));
        EXPECT_NE(fe.log.find(std::string("tolvik: ")), std::string::npos) << fe.log;
        EXPECT_NE(fe.log.find(c.says), std::string::npos) << fe.log;
        EXPECT_NE(fe.messages.find(c.says), std::string::npos) << fe.messages;
        if (c.system_dir) {
            EXPECT_NE(fe.log.find(dir.file(BIOS_NAME)), std::string::npos) << "names the path";
        }
        // Nothing is loaded: the memory and the state are not there.
        EXPECT_EQ(api.retro_get_memory_data(RETRO_MEMORY_SAVE_RAM), nullptr);
        EXPECT_EQ(api.retro_serialize_size(), 0u);
        run();
        EXPECT_EQ(fe.frames_shown, 0u);
    }
}

TEST_F(Libretro, InvalidContentRefusesTheLoad) {
    put_bios(bios);
    // 300 bytes of one repeated value, which the core must reject.
    std::vector<uint8_t> junk(300, 0x5A);
    EXPECT_FALSE(load(junk, "junk.pss"));
    EXPECT_NE(fe.log.find("junk.pss isn't a valid app or memory-card image"), std::string::npos)
        << fe.log;
    EXPECT_EQ(api.retro_get_memory_data(RETRO_MEMORY_SAVE_RAM), nullptr);
    // A path without data (a front end that ignores need_fullpath) is read
    // from the file.
    const std::string path = dir.file("card.mcd");
    std::vector<uint8_t> card(FLASH_SIZE, 0);
    card[0] = 'M';
    card[1] = 'C';
    write_bytes(path, card);
    // A path with null data and size 0. The core must read the file itself, and the flash must
    // then equal the file exactly.
    retro_game_info game = {path.c_str(), nullptr, 0, nullptr};
    ASSERT_TRUE(api.retro_load_game(&game)) << fe.log;
    EXPECT_EQ(flash_copy(), card);
}

// Each of these calls is made before any game is loaded, and each must fail or do nothing.
TEST_F(Libretro, CallsInOddOrdersDoNotCrash) {
    // Before any game.
    api.retro_run();
    api.retro_reset();
    api.retro_unload_game();
    EXPECT_EQ(api.retro_serialize_size(), 0u);
    std::vector<uint8_t> buffer(1024);
    EXPECT_FALSE(api.retro_serialize(buffer.data(), buffer.size()));
    EXPECT_FALSE(api.retro_unserialize(buffer.data(), buffer.size()));
    EXPECT_EQ(api.retro_get_memory_data(RETRO_MEMORY_SAVE_RAM), nullptr);
    EXPECT_EQ(api.retro_get_memory_size(RETRO_MEMORY_SYSTEM_RAM), 0u);
    api.retro_cheat_reset();
    api.retro_cheat_set(0, true, "00000000 00");
    EXPECT_FALSE(api.retro_load_game_special(0, nullptr, 0));
    api.retro_set_controller_port_device(0, RETRO_DEVICE_JOYPAD);

    // Loaded twice without an unload, unloaded twice, run after the unload.
    put_bios(bios);
    ASSERT_TRUE(load(app));
    ASSERT_TRUE(load(app));
    run(2);
    // A null buffer of size 0 must be refused in both directions.
    EXPECT_FALSE(api.retro_serialize(nullptr, 0));
    EXPECT_FALSE(api.retro_unserialize(nullptr, 0));
    EXPECT_EQ(api.retro_get_memory_data(RETRO_MEMORY_VIDEO_RAM), nullptr);
    api.retro_unload_game();
    api.retro_unload_game();
    // After the unload, retro_run must not show a frame.
    unsigned shown = fe.frames_shown;
    run();
    EXPECT_EQ(fe.frames_shown, shown);
    // deinit with a game still loaded, then init again.
    ASSERT_TRUE(load(app));
    // Deinit with a game still loaded must also drop its memory. retro_init then runs again so
    // that TearDown's unload and deinit act on an initialised core.
    api.retro_deinit();
    EXPECT_EQ(api.retro_get_memory_data(RETRO_MEMORY_SAVE_RAM), nullptr);
    api.retro_init();
}

}  // namespace
