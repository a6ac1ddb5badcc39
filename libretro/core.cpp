// Brevel as a libretro core: the same machine, image loader, LCD renderer
// and state blob as the program, driven by a libretro front end (RetroArch)
// one frame per retro_run.
//
// What the front end sees:
//   - the BIOS "pocketstation.bin" from its system directory; the content
//     (a card or app image, or none) loaded by the program's own loader;
//   - the LCD as 32 x 32 XRGB8888 at 32 frames per second, the DAC's
//     8000 Hz samples (mono, sent as stereo frames);
//   - the d-pad as the four direction buttons, A and B both as Fire/Action;
//   - the 128 KB flash as save memory, so the front end keeps the card's
//     saves in its own .srm file and the content file is never written;
//   - a memory map of RAM and flash, the state blob for save states.
//
// Everything the core needs per frame lives in one static record: nothing
// is allocated while frames run, and nothing throws across the C boundary.
#include <libretro.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "machine/hex.h"
#include "machine/host_date.h"
#include "machine/lcd_picture.h"
#include "machine/machine.h"
#include "media/image_loader.h"
#include "snapshot/state.h"

namespace {

constexpr const char* CORE_BIOS_NAME = "pocketstation.bin";
constexpr unsigned CORE_FPS = 32;
constexpr unsigned CORE_SAMPLE_RATE = 8000;
constexpr unsigned CORE_SAMPLES_PER_FRAME = CORE_SAMPLE_RATE / CORE_FPS;  // 250
constexpr size_t CORE_SAMPLE_CHUNK = 1024;
constexpr int CORE_PIXELS = LCD_PICTURE_WIDTH * LCD_PICTURE_HEIGHT;
constexpr unsigned CORE_MESSAGE_FRAMES = 10 * CORE_FPS;

// Joypad buttons and the machine's button bits they press.
struct PadButton {
    unsigned id;
    uint32_t bits;
};
constexpr PadButton CORE_PAD[] = {
    {RETRO_DEVICE_ID_JOYPAD_UP, MACHINE_BUTTON_UP},
    {RETRO_DEVICE_ID_JOYPAD_RIGHT, MACHINE_BUTTON_RIGHT},
    {RETRO_DEVICE_ID_JOYPAD_DOWN, MACHINE_BUTTON_DOWN},
    {RETRO_DEVICE_ID_JOYPAD_LEFT, MACHINE_BUTTON_LEFT},
    {RETRO_DEVICE_ID_JOYPAD_A, MACHINE_BUTTON_FIRE},
    {RETRO_DEVICE_ID_JOYPAD_B, MACHINE_BUTTON_FIRE},
};

struct Core {
    retro_environment_t environment;
    retro_video_refresh_t video;
    retro_audio_sample_batch_t audio_batch;
    retro_input_poll_t input_poll;
    retro_input_state_t input_state;
    retro_log_printf_t log;

    Machine* machine;       // null while no game is loaded
    bool fault_reported;    // the CPU fault has been logged
    LcdColors colors;       // core option brevel_colors
    bool show_shadows;      // brevel_shadows
    bool follow_host_date;  // brevel_date
    bool idle_skip;         // brevel_idle_skip
    uint32_t hardware_id;   // brevel_hardware_id

    uint32_t frame[CORE_PIXELS];  // render_lcd's colour words
    uint32_t video_out[CORE_PIXELS];
    int16_t mono[CORE_SAMPLE_CHUNK];
    int16_t stereo[2 * CORE_SAMPLE_CHUNK];
};
Core core;

// ------------------------------------------------------------------ messages

void say(retro_log_level level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say(retro_log_level level, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (core.log) {
        core.log(level, "tolvik: %s\n", text);
    } else {
        std::fprintf(stderr, "tolvik: %s\n", text);
    }
}

// A failure the player has to act on: logged, and shown on the screen.
void tell_player(const char* text) {
    say(RETRO_LOG_ERROR, "%s", text);
    if (!core.environment) return;
    retro_message message = {text, CORE_MESSAGE_FRAMES};
    core.environment(RETRO_ENVIRONMENT_SET_MESSAGE, &message);
}

// ------------------------------------------------------------------ options

constexpr const char* OPT_COLORS = "brevel_colors";
constexpr const char* OPT_SHADOWS = "brevel_shadows";
constexpr const char* OPT_DATE = "brevel_date";
constexpr const char* OPT_IDLE_SKIP = "brevel_idle_skip";
constexpr const char* OPT_HARDWARE_ID = "brevel_hardware_id";

retro_core_option_v2_category CORE_CATEGORIES[] = {
    {"video", "Screen", "The LCD's colours and its ghosting trail."},
    {"system", "System", "The emulated PocketStation's clock, speed and identity."},
    {nullptr, nullptr, nullptr},
};

retro_core_option_v2_definition CORE_OPTIONS[] = {
    {OPT_COLORS,
     "Screen > Colours",
     "Colours",
     "Colours of the lit pixels and of the screen.",
     nullptr,
     "video",
     {{"classic", "Classic (LCD-style)"},
      {"light", "Light (black on white)"},
      {"dark", "Dark (white on black)"},
      {nullptr, nullptr}},
     "classic"},
    {OPT_SHADOWS,
     "Screen > Sprite Shadows",
     "Sprite Shadows",
     "Draws the one-pixel trail the real LCD leaves under lit pixels.",
     nullptr,
     "video",
     {{"disabled", nullptr}, {"enabled", nullptr}, {nullptr, nullptr}},
     "disabled"},
    {OPT_DATE,
     "System > Date/Time",
     "Date/Time",
     "Host's local time: the BIOS menu's clock follows the computer's date and time (with the "
     "BIOS revision that keeps the century in RAM). Default: the emulated clock keeps its own.",
     nullptr,
     "system",
     {{"default", "Default"}, {"os", "Host's local time"}, {nullptr, nullptr}},
     "default"},
    {OPT_IDLE_SKIP,
     "System > Idle-Loop Skip",
     "Idle-Loop Skip",
     "Jumps over short loops that only wait for an interrupt. The result is the same; "
     "disabling it only costs speed.",
     nullptr,
     "system",
     {{"enabled", nullptr}, {"disabled", nullptr}, {nullptr, nullptr}},
     "enabled"},
    {OPT_HARDWARE_ID,
     "System > Hardware ID",
     "Hardware ID",
     "The PocketStation's own ID, which apps can read (two linked units should differ).",
     nullptr,
     "system",
     {{"410000D3", "410000D3 (default)"},
      {"410000D0", nullptr},
      {"410000D1", nullptr},
      {"410000D2", nullptr},
      {"410000D4", nullptr},
      {"410000D5", nullptr},
      {"410000D6", nullptr},
      {"410000D7", nullptr},
      {"410000D8", nullptr},
      {"410000D9", nullptr},
      {"410000DA", nullptr},
      {"410000DB", nullptr},
      {"410000DC", nullptr},
      {"410000DD", nullptr},
      {"410000DE", nullptr},
      {"410000DF", nullptr},
      {nullptr, nullptr}},
     "410000D3"},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {{nullptr, nullptr}}, nullptr},
};
constexpr size_t CORE_OPTION_COUNT = sizeof CORE_OPTIONS / sizeof CORE_OPTIONS[0] - 1;

// The same options for front ends that only know the first options
// interface: "Description; default|other|...".
char legacy_option_text[CORE_OPTION_COUNT][512];
retro_variable legacy_options[CORE_OPTION_COUNT + 1];

void declare_options() {
    unsigned version = 0;
    if (!core.environment(RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION, &version)) version = 0;
    if (version >= 2) {
        retro_core_options_v2 options = {CORE_CATEGORIES, CORE_OPTIONS};
        if (core.environment(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2, &options)) return;
    }
    for (size_t i = 0; i < CORE_OPTION_COUNT; i++) {
        const retro_core_option_v2_definition& d = CORE_OPTIONS[i];
        char* text = legacy_option_text[i];
        const size_t size = sizeof legacy_option_text[i];
        size_t used = size_t(std::snprintf(text, size, "%s; %s", d.desc, d.default_value));
        for (const retro_core_option_value* v = d.values; v->value && used < size; v++) {
            if (std::strcmp(v->value, d.default_value) == 0) continue;
            used += size_t(std::snprintf(text + used, size - used, "|%s", v->value));
        }
        legacy_options[i] = {d.key, text};
    }
    legacy_options[CORE_OPTION_COUNT] = {nullptr, nullptr};
    core.environment(RETRO_ENVIRONMENT_SET_VARIABLES, legacy_options);
}

const char* option_value(const char* key) {
    retro_variable variable = {key, nullptr};
    if (!core.environment || !core.environment(RETRO_ENVIRONMENT_GET_VARIABLE, &variable))
        return nullptr;
    return variable.value;
}

bool option_is(const char* key, const char* value, bool fallback) {
    const char* v = option_value(key);
    return v ? std::strcmp(v, value) == 0 : fallback;
}

// Reads every option. `loading`: the machine is new and takes the hardware
// ID whatever it was; otherwise only a change of the option touches the ID,
// so a loaded state keeps the ID it was saved with.
void apply_options(bool loading) {
    const char* colors = option_value(OPT_COLORS);
    core.colors = LCD_COLORS_CLASSIC;
    if (colors && std::strcmp(colors, "light") == 0) core.colors = LCD_COLORS_LIGHT;
    if (colors && std::strcmp(colors, "dark") == 0) core.colors = LCD_COLORS_DARK;
    core.show_shadows = option_is(OPT_SHADOWS, "enabled", false);
    core.follow_host_date = option_is(OPT_DATE, "os", false);
    core.idle_skip = !option_is(OPT_IDLE_SKIP, "disabled", false);

    uint32_t id = FLASH_DEFAULT_HARDWARE_ID;
    const char* id_text = option_value(OPT_HARDWARE_ID);
    if (id_text && !hex_parse(id_text, 8, id)) {
        say(RETRO_LOG_WARN,
            "couldn't parse hardware ID %s (expected exactly 8 hex digits, e.g. \"EEEEEEEE\") - "
            "ignoring, using the default",
            id_text);
        id = FLASH_DEFAULT_HARDWARE_ID;
    }
    const bool id_changed = id != core.hardware_id;
    core.hardware_id = id;
    if (!core.machine) return;
    core.machine->idle_skip = core.idle_skip;
    if (loading || id_changed) machine_set_hardware_id(*core.machine, id);
}

// ------------------------------------------------------------------ loading

void unload() {
    if (core.machine) machine_destroy(core.machine);
    core.machine = nullptr;
    core.fault_reported = false;
}

// The BIOS from the front end's system directory into the machine.
bool load_system_bios(Machine& m) {
    const char* dir = nullptr;
    if (!core.environment(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, &dir) || !dir || !dir[0]) {
        tell_player(
            "the front end names no system directory, so the PocketStation BIOS "
            "(pocketstation.bin) cannot be found - not starting");
        return false;
    }
    const std::string path = std::string(dir) + "/" + CORE_BIOS_NAME;
    std::vector<uint8_t> image;
    char text[1024];
    const ImageReadResult read = read_image_file(path, image);
    if (read == ImageReadResult::Unreadable) {
        std::snprintf(text, sizeof text,
                      "couldn't read a BIOS dump at %s - put the 16 KB PocketStation BIOS "
                      "there as %s; not starting",
                      path.c_str(), CORE_BIOS_NAME);
        tell_player(text);
        return false;
    }
    if (read != ImageReadResult::Ok ||
        load_bios(m, image.data(), image.size()) != ImageLoadResult::Ok) {
        std::snprintf(text, sizeof text,
                      "%s isn't a valid BIOS image (expected %zu bytes) - not starting",
                      path.c_str(), BIOS_IMAGE_SIZE);
        tell_player(text);
        return false;
    }
    say(RETRO_LOG_INFO, "BIOS %s%s", path.c_str(),
        machine_bios_recognized(m) ? "" : " (not the revision the host date needs)");
    return true;
}

// The content into the flash: the bytes the front end read, or its file
// when it passes only a path; without content the card stays blank.
bool load_content(Machine& m, const retro_game_info* game) {
    const bool has_path = game && game->path && game->path[0];
    if (!game || ((!game->data || game->size == 0) && !has_path)) {
        say(RETRO_LOG_INFO, "no content: a blank memory card");
        return true;
    }
    const char* name = has_path ? game->path : "the content";
    std::vector<uint8_t> file;
    const uint8_t* bytes = static_cast<const uint8_t*>(game->data);
    size_t size = game->size;
    if (!bytes || size == 0) {
        if (read_image_file(game->path, file) == ImageReadResult::Unreadable) {
            char text[1024];
            std::snprintf(text, sizeof text, "couldn't read an app or memory-card image at %s",
                          name);
            tell_player(text);
            return false;
        }
        bytes = file.data();
        size = file.size();
    }
    if (size == 0 || load_card_image(m, bytes, size) != ImageLoadResult::Ok) {
        char text[1024];
        std::snprintf(text, sizeof text, "%s isn't a valid app or memory-card image", name);
        tell_player(text);
        return false;
    }
    say(RETRO_LOG_INFO, "%s: %s", image_format_name(detect_image_format(bytes, size)), name);
    return true;
}

void declare_memory(Machine& m) {
    // The emulated address space: RAM at 0, the flash's physical view at
    // 0x08000000 (the banked view at 0x02000000 moves with the running app,
    // so it is left out).
    retro_memory_descriptor descriptors[2] = {};
    descriptors[0].flags = RETRO_MEMDESC_SYSTEM_RAM;
    descriptors[0].ptr = m.bus.ram;
    descriptors[0].start = ADDR_RAM;
    descriptors[0].len = RAM_SIZE;
    descriptors[0].addrspace = "RAM";
    descriptors[1].flags = RETRO_MEMDESC_SAVE_RAM;
    descriptors[1].ptr = m.flash.data;
    descriptors[1].start = ADDR_FLASH_PHYSICAL;
    descriptors[1].len = FLASH_SIZE;
    descriptors[1].addrspace = "FLASH";
    retro_memory_map map = {descriptors, 2};
    core.environment(RETRO_ENVIRONMENT_SET_MEMORY_MAPS, &map);
}

void declare_input() {
    static const retro_input_descriptor descriptors[] = {
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_UP, "Up"},
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_DOWN, "Down"},
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_LEFT, "Left"},
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_RIGHT, "Right"},
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_A, "Fire/Action"},
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_B, "Fire/Action"},
        {0, 0, 0, 0, nullptr},
    };
    core.environment(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS,
                     const_cast<retro_input_descriptor*>(descriptors));
}

bool load_game(const retro_game_info* game) {
    retro_pixel_format format = RETRO_PIXEL_FORMAT_XRGB8888;
    if (!core.environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format)) {
        say(RETRO_LOG_ERROR, "the front end cannot show XRGB8888 pictures - not starting");
        return false;
    }
    Machine* m = machine_create();
    if (!m) {
        say(RETRO_LOG_ERROR, "out of memory for the machine");
        return false;
    }
    core.machine = m;
    if (!load_system_bios(*m) || !load_content(*m, game)) {
        unload();
        return false;
    }
    apply_options(true);
    machine_reset(*m);
    declare_memory(*m);
    declare_input();
    return true;
}

// ------------------------------------------------------------------ a frame

uint32_t read_pad() {
    uint32_t bits = 0;
    for (const PadButton& b : CORE_PAD) {
        if (core.input_state && core.input_state(0, RETRO_DEVICE_JOYPAD, 0, b.id)) bits |= b.bits;
    }
    return bits;
}

// The frame's DAC samples to the front end, each as a left and right pair.
// A stopped CPU makes no sound; silence then keeps the front end's audio
// clock going.
void send_audio(Machine& m) {
    size_t sent = 0;
    for (;;) {
        const size_t n = take_samples(m, core.mono, CORE_SAMPLE_CHUNK);
        if (n == 0) break;
        for (size_t i = 0; i < n; i++) core.stereo[2 * i] = core.stereo[2 * i + 1] = core.mono[i];
        if (core.audio_batch) core.audio_batch(core.stereo, n);
        sent += n;
    }
    if (sent == 0 && machine_cpu_faulted(m) && core.audio_batch) {
        std::memset(core.stereo, 0, sizeof core.stereo);
        core.audio_batch(core.stereo, CORE_SAMPLES_PER_FRAME);
    }
}

void send_video(const Machine& m) {
    render_lcd(machine_display_image(m), core.colors.pixel, core.colors.background,
               core.show_shadows, core.colors.shadow, core.frame);
    // Colour words are 0xRRGGBBAA; XRGB8888 wants 0x00RRGGBB.
    for (int i = 0; i < CORE_PIXELS; i++) core.video_out[i] = core.frame[i] >> 8;
    if (core.video)
        core.video(core.video_out, LCD_PICTURE_WIDTH, LCD_PICTURE_HEIGHT,
                   LCD_PICTURE_WIDTH * sizeof(uint32_t));
}

void run_frame(Machine& m) {
    bool updated = false;
    if (core.environment(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &updated) && updated)
        apply_options(false);
    if (core.input_poll) core.input_poll();
    machine_set_buttons(m, read_pad());
    // The front end writes the flash directly: the saved card (.srm) right
    // after loading, cheats between frames. Tell the machine the array may
    // have changed.
    machine_flash_mut(m);
    if (core.follow_host_date) machine_follow_host_date(m);

    if (!machine_cpu_faulted(m)) {
        machine_run(m, TICKS_PER_FRAME);
    } else if (!core.fault_reported) {
        core.fault_reported = true;
        tell_player(machine_bios_recognized(m)
                        ? "CPU hit an unrecognized opcode and has stopped - this is a real "
                          "emulator bug, not something you did. The game is frozen on its last "
                          "good frame; please report this along with what you were doing right "
                          "before it happened."
                        : "CPU hit an unrecognized opcode and has stopped - the BIOS image may "
                          "be damaged or not a real PocketStation BIOS dump. The game is frozen "
                          "on its last good frame.");
    }
    send_audio(m);
    send_video(m);
}

}  // namespace

// ------------------------------------------------------------------ the API

RETRO_API unsigned retro_api_version(void) { return RETRO_API_VERSION; }

RETRO_API void retro_set_environment(retro_environment_t cb) {
    core.environment = cb;
    if (!cb) return;
    retro_log_callback logging = {nullptr};
    core.log = cb(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &logging) ? logging.log : nullptr;
    bool no_game = true;
    cb(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, &no_game);
    bool achievements = true;
    cb(RETRO_ENVIRONMENT_SET_SUPPORT_ACHIEVEMENTS, &achievements);
    declare_options();
}
RETRO_API void retro_set_video_refresh(retro_video_refresh_t cb) { core.video = cb; }
RETRO_API void retro_set_audio_sample(retro_audio_sample_t) {}
RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t cb) {
    core.audio_batch = cb;
}
RETRO_API void retro_set_input_poll(retro_input_poll_t cb) { core.input_poll = cb; }
RETRO_API void retro_set_input_state(retro_input_state_t cb) { core.input_state = cb; }

RETRO_API void retro_init(void) {}
RETRO_API void retro_deinit(void) { unload(); }

RETRO_API void retro_get_system_info(retro_system_info* info) {
    if (!info) return;
    std::memset(info, 0, sizeof *info);
    info->library_name = "Brevel";
    info->library_version = BREVEL_VERSION;
    info->valid_extensions = "pss|mcs|mcr|mcd|gme|bin";
    info->need_fullpath = false;
    info->block_extract = false;
}

RETRO_API void retro_get_system_av_info(retro_system_av_info* info) {
    if (!info) return;
    std::memset(info, 0, sizeof *info);
    info->geometry.base_width = info->geometry.max_width = LCD_PICTURE_WIDTH;
    info->geometry.base_height = info->geometry.max_height = LCD_PICTURE_HEIGHT;
    info->geometry.aspect_ratio = 1.0f;
    info->timing.fps = CORE_FPS;
    info->timing.sample_rate = CORE_SAMPLE_RATE;
}

RETRO_API void retro_set_controller_port_device(unsigned, unsigned) {}

RETRO_API void retro_reset(void) {
    if (!core.machine) return;
    machine_reset(*core.machine);
    core.fault_reported = false;
}

RETRO_API void retro_run(void) {
    if (core.machine && core.environment) run_frame(*core.machine);
}

RETRO_API size_t retro_serialize_size(void) {
    return core.machine ? size_t(machine_state_size(*core.machine)) : 0;
}

RETRO_API bool retro_serialize(void* data, size_t size) {
    return core.machine && data &&
           machine_state_save(*core.machine, static_cast<uint8_t*>(data), size);
}

RETRO_API bool retro_unserialize(const void* data, size_t size) {
    if (!core.machine || !data) return false;
    if (machine_state_load(*core.machine, static_cast<const uint8_t*>(data), size) !=
        StateLoadResult::Ok)
        return false;
    core.fault_reported = false;
    return true;
}

RETRO_API void retro_cheat_reset(void) {}
RETRO_API void retro_cheat_set(unsigned, bool, const char*) {}

RETRO_API bool retro_load_game(const retro_game_info* game) {
    unload();
    if (!core.environment) return false;
    try {
        return load_game(game);
    } catch (...) {
        // Only allocations can throw here; nothing crosses into the front end.
        say(RETRO_LOG_ERROR, "out of memory while loading");
        unload();
        return false;
    }
}

RETRO_API bool retro_load_game_special(unsigned, const retro_game_info*, size_t) { return false; }

RETRO_API void retro_unload_game(void) { unload(); }

RETRO_API unsigned retro_get_region(void) { return RETRO_REGION_NTSC; }

RETRO_API void* retro_get_memory_data(unsigned id) {
    if (!core.machine) return nullptr;
    switch (id) {
    case RETRO_MEMORY_SAVE_RAM: return core.machine->flash.data;
    case RETRO_MEMORY_SYSTEM_RAM: return core.machine->bus.ram;
    default: return nullptr;
    }
}

RETRO_API size_t retro_get_memory_size(unsigned id) {
    if (!core.machine) return 0;
    switch (id) {
    case RETRO_MEMORY_SAVE_RAM: return FLASH_SIZE;
    case RETRO_MEMORY_SYSTEM_RAM: return RAM_SIZE;
    default: return 0;
    }
}
