// Brevel's entry point: start-up, the frame loop and the shutdown with its
// hold-save pass. Everything runs on this one thread; menu commands and
// dialogs run between frames.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/audio_device.h"
#include "frontend/commands.h"
#include "frontend/debugger_window.h"
#include "frontend/dialogs.h"
#include "frontend/drop.h"
#include "frontend/frontend.h"
#include "frontend/gamepad.h"
#include "frontend/host_sdl.h"
#include "frontend/image_commands.h"
#include "frontend/menu_nav.h"
#include "frontend/movie_commands.h"
#include "frontend/notices.h"
#include "frontend/pacing.h"
#include "frontend/paths.h"
#include "frontend/screen.h"
#include "frontend/state_commands.h"
#include "frontend/window.h"
#include "irlink/ir_link_machine.h"
#include "machine/console.h"
#include "machine/host_date.h"
#include "machine/machine.h"
#include "machine/platform.h"
#include "machine/report.h"
#include "media/card_writeback.h"
#include "media/hold_save.h"
#include "media/image_loader.h"
#include "snapshot/movie.h"
#include "snapshot/rewind.h"
#include "snapshot/savestate.h"
#include "snapshot/state.h"

namespace {

// The directory of the executable (not of argument 0, which may be a bare
// name found through PATH), without a trailing separator.
void find_program_dir(FrontEnd& fe, const char* argv0) {
    std::string dir = platform_program_dir(argv0);
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    if (dir.size() >= sizeof fe.program_dir) {
        // A cut directory would name some other folder: use the working one.
        console_print(
            "tolvik: the program's directory path is too long - using the working directory for "
            "settings and save states\n");
        dir.clear();
    }
    snprintf(fe.program_dir, sizeof fe.program_dir, "%s", dir.c_str());
}

// Where the settings, slots, reports and default images are (beside the
// program when it is marked portable, else the user's XDG directories). The
// settings' folder is made and checked now: the settings are written at once.
// False when it cannot be written (the notice says which folder and why).
bool find_places(FrontEnd& fe) {
    fe.paths = paths_resolve(paths_input_from_system(fe.program_dir));
    snprintf(fe.settings_path, sizeof fe.settings_path, "%s", fe.paths.settings_path);
    if (fe.paths.no_home)
        console_print(
            "tolvik: HOME is not set to an absolute path - keeping settings and save states "
            "beside the program\n");
    return paths_ensure_dir(fe.paths.config_dir);
}

int sdl_scancode_from_name(const char* name) {
    return static_cast<int>(SDL_GetScancodeFromName(name));
}

// Reports go to the user's state folder, made when the first one is
// written (a failure is a notice of its own); portable, to the working
// directory.
void write_report(FrontEnd& fe, const char* reason, unsigned long frame) {
    if (fe.paths.reports_dir[0]) paths_ensure_dir(fe.paths.reports_dir);
    report_write(*fe.machine, fe.paths.reports_dir, platform_local_time(), reason, fe.bios_path,
                 fe.card_path, frame);
}

// The command bindings' actions, for a key pressed or a pad input newly
// held; `name` is what pressed it (for the report's reason). Repeats (key
// auto-repeat) redo only the report, reset and the quick slot.
void run_binding_command(FrontEnd& fe, int index, const char* name, bool repeat,
                         unsigned long frame) {
    RunControl& rc = fe.run_control;
    switch (index) {
    case BIND_DEBUG_LOG: {
        char reason[64];
        snprintf(reason, sizeof reason, "manual (%s)", name);
        write_report(fe, reason, frame);
        return;
    }
    case BIND_RESET: reset_command(fe, refresh_title); return;
    case BIND_QUICK_SAVE: save_state_to_slot(fe, SLOT_QUICK); return;
    case BIND_QUICK_LOAD:
        if (load_state_from_slot(fe, SLOT_QUICK)) refresh_title(fe);
        refresh_menu_state(fe);
        return;
    default: break;
    }
    if (repeat) return;
    switch (index) {
    case BIND_PAUSE:
        rc.paused = !rc.paused;
        rc.advance_frames = 0;
        refresh_title(fe);
        refresh_menu_state(fe);
        break;
    case BIND_FRAME_ADVANCE:
        rc.paused = true;
        rc.advance_frames += 1;
        refresh_menu_state(fe);
        break;
    case BIND_MOVIE_READ_ONLY:
        toggle_movie_read_only(fe, refresh_title);
        refresh_menu_state(fe);
        break;
    default: break;
    }
}

bool is_command_binding(int index) {
    return index >= BIND_DEBUG_LOG && index != BIND_FAST_FORWARD && index != BIND_REWIND;
}

// Key-down handling of the frame loop: the first binding that matches wins.
void on_key_down(FrontEnd& fe, const SDL_KeyboardEvent& key, unsigned long frame) {
    int sc = key.keysym.scancode;
    if (sc == 0) return;
    for (int i = 0; i < BINDING_COUNT; i++) {
        if (!is_command_binding(i) || fe.bindings[i].scancode != sc) continue;
        run_binding_command(fe, i, SDL_GetScancodeName(key.keysym.scancode), key.repeat != 0,
                            frame);
        return;
    }
    if (key.repeat) return;
    if (int command = window_program_key_command(sc)) {
        on_menu_command(fe, command);  // fullscreen, screenshot
    }
}

// Pad inputs newly held run their bindings' commands as a key press would
// (pads have no auto-repeat).
void on_pad_presses(FrontEnd& fe, uint16_t pressed, unsigned long frame) {
    for (int i = 0; i < BINDING_COUNT; i++) {
        if (!((pressed >> i) & 1) || !is_command_binding(i)) continue;
        char name[80];
        char inputs[64];
        pad_inputs_label(fe.bindings[i].pad & fe.gamepads->held, inputs, sizeof inputs);
        snprintf(name, sizeof name, "pad %s", inputs);
        run_binding_command(fe, i, name, false, frame);
    }
}

struct LoopState {
    unsigned long frame_counter = 0;
    int advance_held = 0;
    uint32_t last_render_ms = 0;
    FramePacer pacer = {};        // when the next iteration may start
    uint32_t last_events_ms = 0;  // SDL tick count of the last event poll
    uint8_t* snapshot = nullptr;  // one state blob; null: rewind is off
    uint64_t snapshot_size = 0;
    // What the last save left in `snapshot`: a save over it rewrites only
    // what may have changed, and the rewind push compares only that.
    StateSaveMemo snapshot_memo = {};
    // What the last rewind pop left in `snapshot`: the next pop over it
    // writes only what differs instead of the whole state.
    RewindPopMemo pop_memo = {};
    uint32_t frame[SCREEN_WIDTH * SCREEN_HEIGHT] = {};
    bool rewind_held_before = false;
    uint16_t pad_held = 0;  // bindings held on a gamepad this iteration
    // Files being dropped on the window.
    DropBatch drops;
};

// Pops one rewind entry and loads it; true when the iteration counts as a
// rewind (even when the history was empty).
void rewind_step(FrontEnd& fe, LoopState& ls) {
    int32_t movie_frame = 0;
    if (!rewind_pop_over(fe.rewind, ls.snapshot, movie_frame, ls.pop_memo)) return;
    ls.snapshot_memo.valid = false;  // the buffer now holds the popped state
    if (ir_link_is_active(fe.ir_link)) {
        ir_link_disconnect(fe.ir_link);
        refresh_title(fe);
    }
    if (machine_state_load(*fe.machine, ls.snapshot, ls.snapshot_size) == StateLoadResult::Ok) {
        if (fe.movie)
            movie_go_back_to(*fe.movie, static_cast<uint32_t>(movie_frame), !ls.rewind_held_before);
        if (fe.write_back) resync_card(*fe.write_back, *fe.machine);
        fe.fault_reported = false;
        fe.run_control.reset_pending = false;
    }
}

// One emulated frame. False when paused with nothing to advance.
bool emulate_frame(FrontEnd& fe, LoopState& ls, const uint8_t* keys, int key_count) {
    RunControl& rc = fe.run_control;
    Machine& m = *fe.machine;
    // A debugger holding the machine stops the frames as a pause does.
    if (debugger_stopped(fe.debugger)) return false;
    if (rc.paused) {
        if (rc.advance_frames < 1) return false;
        rc.advance_frames -= 1;
    } else if (rc.advance_frames > 0) {
        rc.advance_frames -= 1;
    }

    uint8_t input =
        build_input_byte(fe.bindings, keys, key_count, fe.press_state, rc.paused, ls.pad_held);

    if (ls.snapshot && fe.settings.rewind) {
        StateSameRanges same;
        ls.pop_memo.valid = false;  // the save writes over the popped state
        if (machine_state_save_over(m, ls.snapshot, ls.snapshot_size, ls.snapshot_memo, same))
            rewind_push_same(fe.rewind, ls.snapshot,
                             fe.movie ? static_cast<int32_t>(fe.movie->frame) : 0, same);
    }
    if (rc.reset_pending) {
        input |= INPUT_RESET;
        rc.reset_pending = false;
    }
    uint8_t effective = fe.movie ? movie_pass_input(*fe.movie, input) : input;
    rc.buttons = effective & INPUT_BUTTONS;
    if (effective & INPUT_RESET) {
        if (!movie_is_open(fe.movie)) frontend_check_card(fe);
        reset_procedure(fe, refresh_title);
    }
    machine_set_buttons(m, effective & INPUT_BUTTONS);

    if (fe.settings.datetime_override == 1 && !movie_is_open(fe.movie)) machine_follow_host_date(m);

    if (!machine_cpu_faulted(m)) {
        // With breakpoints or watchpoints set the debug controller runs the
        // frame (the same run, but it may stop inside); otherwise as always.
        if (debugger_active(fe.debugger))
            debugger_frame(fe.debugger, m, TICKS_PER_FRAME);
        else
            machine_run(m, TICKS_PER_FRAME);
    } else if (!fe.fault_reported) {
        fe.fault_reported = true;
        report_cpu_fault_message(m, fe.bios_path);
        write_report(fe, "cpu fault (unrecognized opcode)", ls.frame_counter);
    }

    char status[128];
    snprintf(status, sizeof status, "%s", ir_link_status(fe.ir_link));
    ir_link_poll(fe.ir_link, m);
    if (strcmp(status, ir_link_status(fe.ir_link)) != 0) refresh_title(fe);

    bool audible = !rc.fast_forward && rc.speed_index == SPEED_NORMAL;
    audio_play_frame(fe, audible);
    return true;
}

void frame_loop(FrontEnd& fe, LoopState& ls) {
    RunControl& rc = fe.run_control;
    while (true) {
        // Polling asks the window system over its socket, a system call of
        // several microseconds even when nothing is waiting. Unthrottled
        // frames come about every 0.1 ms, so the events are taken at most
        // once per millisecond; at every other speed iterations start at
        // least 7 ms apart (unless catching up a late one) and poll every time.
        uint32_t events_now = SDL_GetTicks();
        bool poll_events = ls.frame_counter == 0 || events_now != ls.last_events_ms;
        ls.last_events_ms = events_now;
        SDL_Event event;
        if (poll_events) debugger_window_take_held(fe.debugger_window, fe.debugger, *fe.machine);
        while (poll_events && SDL_PollEvent(&event)) {
            // The debugger window's events are its own.
            if (debugger_window_handle_event(fe.debugger_window, fe.debugger, *fe.machine, event))
                continue;
            bool menu_took = window_process_event(fe, event);
            gamepads_handle_event(*fe.gamepads, event);
            if (event.type == SDL_QUIT) {
                fe.running = false;
            } else if (event.type == SDL_WINDOWEVENT &&
                       event.window.event == SDL_WINDOWEVENT_CLOSE && fe.window &&
                       event.window.windowID == SDL_GetWindowID(fe.window)) {
                fe.running = false;
            } else if (event.type == SDL_KEYDOWN && !menu_took) {
                on_key_down(fe, event.key, ls.frame_counter);
            } else {
                drop_handle_event(fe, ls.drops, event);
            }
        }
        // A menu choice of the last presented frame runs here, between frames.
        if (fe.ui.pending_command) {
            int command = fe.ui.pending_command;
            fe.ui.pending_command = 0;
            on_menu_command(fe, command);
            // A pad input held through a dialog the command opened (the
            // button that Remap Controls captured, say) is no new press.
            gamepads_update(*fe.gamepads, fe.bindings, nullptr);
        }

        int key_count = 0;
        const uint8_t* keys = SDL_GetKeyboardState(&key_count);
        // No key counts while the menus or the desktop's shortcuts have the keyboard.
        if (window_keys_held_back(fe)) key_count = 0;
        // Nor while they are typed into the debugger window: Backspace in an
        // address field must not rewind the machine.
        if (debugger_window_has_keyboard(fe.debugger_window)) key_count = 0;
        // The pads: held inputs count as their bindings' keys held, newly
        // held ones run their commands. An open menu holds them back too.
        gamepad_test_hook_poll();
        uint16_t pad_pressed = 0;
        ls.pad_held = gamepads_update(*fe.gamepads, fe.bindings, &pad_pressed);
        if (menu_is_open(fe.ui.menu)) ls.pad_held = pad_pressed = 0;
        on_pad_presses(fe, pad_pressed, ls.frame_counter);
        auto held = [&](int index) {
            return binding_down(fe.bindings[index], keys, key_count) ||
                   ((ls.pad_held >> index) & 1);
        };
        rc.fast_forward = held(BIND_FAST_FORWARD);
        bool rewind_held = held(BIND_REWIND);

        if (rc.paused && held(BIND_FRAME_ADVANCE)) {
            ls.advance_held += 1;
            if (ls.advance_held > 12 && rc.advance_frames == 0) rc.advance_frames = 1;
        } else {
            ls.advance_held = 0;
        }

        // The GDB client's packets; while it holds the machine stopped its
        // next packet is waited for a few milliseconds, so a debugging
        // session is quick and the window still redraws every frame.
        if (fe.gdb)
            gdb_server_poll(*fe.gdb, fe.debugger, *fe.machine,
                            debugger_stopped(fe.debugger) ? 4 : 0);
        fe.debugger_window.gdb_client = fe.gdb && gdb_server_connected(*fe.gdb);

        rc.rewinding = false;
        bool emulated = false;
        if (rewind_held && ls.snapshot && fe.settings.rewind) {
            rewind_step(fe, ls);
            rc.rewinding = true;
        } else {
            emulated = emulate_frame(fe, ls, keys, key_count);
        }

        int speed = rc.fast_forward ? 0 : SPEED_TABLE[rc.speed_index];
        uint32_t now = SDL_GetTicks();
        if (speed != 0 || now - ls.last_render_ms >= 16) {
            ls.last_render_ms = now;
            render_lcd(machine_display_image(*fe.machine), fe.pixel_color, fe.bg_color,
                       fe.show_shadows, fe.shadow_color, ls.frame);
            window_present(fe, ls.frame);
            debugger_window_draw(fe.debugger_window, fe.debugger, *fe.machine);
            if (!movie_is_open(fe.movie)) frontend_check_card(fe);
            refresh_title(fe);
        }
        // Each iteration starts one period after the previous one's start
        // on the monotonic clock, whatever this one spent working.
        uint64_t pace_now = pacing_now_ns();
        uint64_t start_next =
            pacer_next(ls.pacer, pace_now, frame_pace_speed(emulated || rc.rewinding, speed));
        if (start_next > pace_now) pacing_sleep_until(start_next);

        ls.frame_counter += 1;
        if (!fe.running) break;
        ls.rewind_held_before = rewind_held;
    }
}

// "--help", "--version" and unknown options end the run before anything
// else happens: -1 to go on, else the exit status.
int answer_informational_options(const CommandLine& command_line, const char* argv0) {
    if (command_line.help) {
        print_help(stdout, argv0);
        return 0;
    }
    if (command_line.version) {
        print_version(stdout);
        return 0;
    }
    if (command_line.unknown_option) {
        fprintf(stderr, "tolvik: unknown option %s\n", command_line.unknown_option);
        print_usage(stderr, argv0);
        return 2;
    }
    return -1;
}

// Which BIOS and which app or card to run: the two paths given, else the
// remembered BIOS (or bios.bin) and memcard.mcd in the data folder (beside
// the program when it is portable). A path
// from the command line that does not fit is read as absent, with its
// message.
struct StartupImages {
    std::vector<uint8_t> bios, card;
    bool bios_read = false, card_read = false;
};
void read_startup_images(FrontEnd& fe, const CommandLine& command_line, StartupImages& images) {
    const char* const* positional = command_line.positional;
    bool bios_fits = true, card_fits = true;
    if (command_line.positional_count >= 2) {
        // Remembered paths (the BIOS goes into settings.cfg) must still name
        // the same files when the program is started from elsewhere.
        bios_fits = absolute_path(positional[0], fe.bios_path, sizeof fe.bios_path);
        card_fits = absolute_path(positional[1], fe.card_path, sizeof fe.card_path);
    } else {
        if (fe.settings.bios[0])
            settings_copy_text(fe.bios_path, sizeof fe.bios_path, fe.settings.bios);
        else paths_join(fe.bios_path, sizeof fe.bios_path, fe.paths.data_dir, "bios.bin");
        paths_join(fe.card_path, sizeof fe.card_path, fe.paths.data_dir, "memcard.mcd");
    }
    if (bios_fits) {
        images.bios_read = startup_read_bios(fe.bios_path, images.bios);
    } else {
        console_print(
            "tolvik: couldn't read a BIOS dump at %s - launching anyway; use File > Load BIOS...\n",
            positional[0]);
    }
    if (card_fits) {
        images.card_read = startup_read_card(fe.card_path, images.card);
    } else {
        console_print(
            "tolvik: couldn't read an app or memory-card image at %s - launching anyway; use "
            "File > Open App/Card...\n",
            positional[1]);
    }
}

// The machine with its hardware ID and the images loaded, reset, and the
// card write-back's baseline; the screen colours. False when memory ran out.
// A BIOS that loads is remembered in the settings, and the file rewritten
// when `save_settings`.
bool create_machine(FrontEnd& fe, StartupImages& images, bool save_settings) {
    fe.machine = machine_create();
    if (!fe.machine) {
        console_print("tolvik: not enough memory for the machine\n");
        return false;
    }
    if (fe.settings.hardware_id[0]) {
        uint32_t id;
        if (parse_hex8(fe.settings.hardware_id, &id)) {
            machine_set_hardware_id(*fe.machine, id);
        } else {
            console_print(
                "tolvik: couldn't parse hardware ID from %s (expected exactly 8 hex digits, "
                "e.g. \"EEEEEEEE\") - ignoring, using the default\n",
                fe.settings_path);
        }
    }
    fe.pixel_color = color_from_setting(fe.settings.pixel_color, COLOR_FALLBACK_PIXEL);
    fe.bg_color = color_from_setting(fe.settings.bg_color, COLOR_FALLBACK_BG);
    fe.shadow_color = color_from_setting(fe.settings.shadow_color, COLOR_FALLBACK_SHADOW);
    fe.show_shadows = fe.settings.show_shadows != 0;

    bool bios_ok = images.bios_read && startup_load_bios(*fe.machine, fe.bios_path, images.bios);
    if (images.card_read) startup_load_card(*fe.machine, fe.card_path, images.card);
    if (!frontend_keep_image(&fe.bios_image, &fe.bios_image_size, images.bios) ||
        !frontend_keep_image(&fe.card_image, &fe.card_image_size, images.card)) {
        console_print("tolvik: not enough memory for the image files\n");
        return false;
    }
    images = StartupImages();

    machine_reset(*fe.machine);
    fe.write_back = new CardWriteBack();
    remember_card(*fe.write_back, *fe.machine, fe.card_path, fe.card_image, fe.card_image_size);
    if (bios_ok) {
        settings_copy_text(fe.settings.bios, sizeof fe.settings.bios, fe.bios_path);
        if (save_settings) settings_save(fe.settings, fe.settings_path);
    }
    return true;
}

// Images named on the command line that loaded join the recent lists, as
// if opened from the menu.
void remember_startup_images(FrontEnd& fe, bool save_settings) {
    bool changed = false;
    if (fe.machine->bios_loaded) changed |= recent_add(fe.settings.recent_bios, fe.bios_path);
    if (fe.card_image) changed |= recent_add(fe.settings.recent_cards, fe.card_path);
    if (changed && save_settings) settings_save(fe.settings, fe.settings_path);
}

// SDL, the window, the sound device, the IR link and the host services.
// False when SDL or the window cannot start (the message is printed).
bool open_window(FrontEnd& fe, SdlHost& host, bool fullscreen) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) {
        fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    if (!window_driver_shows(SDL_GetCurrentVideoDriver(), SDL_GetHint(SDL_HINT_VIDEODRIVER))) {
        const char* display = getenv("DISPLAY");
        const char* wayland = getenv("WAYLAND_DISPLAY");
        if ((display && display[0]) || (wayland && wayland[0])) {
            fprintf(stderr, "SDL_Init failed: couldn't open the display %s\n",
                    display && display[0] ? display : wayland);
        } else {
            fprintf(stderr, "SDL_Init failed: no display to open the window on (DISPLAY is not set)\n");
        }
        SDL_Quit();
        return false;
    }
    if (!window_create(fe, fullscreen)) return false;
    fe.ui.audio_device = audio_device_open();

    fe.running = true;
    fe.fault_reported = false;
    ir_link_init(fe.ir_link, IR_TRANSPORT_PIPE);
    fe.ir_link.diagnostics = fe.settings.ir_link_diagnostics != 0;

    sdl_host_init(host, fe.window);
    fe.host = &host.services;
    return true;
}

// The loop's own state: the rewind snapshot buffer and history (off for the
// session, with a message, when there is no memory for them).
LoopState* create_loop_state(FrontEnd& fe) {
    LoopState* loop = new LoopState();
    loop->snapshot_size = machine_state_size(*fe.machine);
    loop->snapshot = static_cast<uint8_t*>(malloc(loop->snapshot_size));
    if (!loop->snapshot ||
        !rewind_create(fe.rewind, loop->snapshot_size, REWIND_MAX_ENTRIES, REWIND_BYTE_BUDGET)) {
        console_print(
            "tolvik: no memory for the rewind history - rewind is off for this session\n");
        free(loop->snapshot);
        loop->snapshot = nullptr;
    }
    return loop;
}

// After the loop: the movie is written and closed, the hold-save pass gives
// the app its chance to store its data, the card is written back, and
// everything is torn down.
void shut_down(FrontEnd& fe, SdlHost& host, LoopState* loop) {
    if (movie_is_open(fe.movie)) {
        stop_movie(fe);  // writes unsaved changes, closes it, resynchronises the card
        fe.run_control.reset_pending = false;
    }
    rewind_free(fe.rewind);
    free(loop->snapshot);
    delete loop;

    // The debugger lets go before the exit's hold-save pass runs the machine.
    debugger_window_close(fe.debugger_window, fe.debugger, *fe.machine);
    if (fe.gdb) gdb_server_close(*fe.gdb, fe.debugger, *fe.machine);
    debugger_detach(fe.debugger, *fe.machine);
    debugger_free(fe.debugger);

    hold_save_and_write_back(*fe.machine, *fe.write_back);
    ir_link_disconnect(fe.ir_link);

    audio_device_close(fe.ui.audio_device);
    fe.ui.audio_device = 0;
    fe.host = nullptr;
    sdl_host_shutdown(host);
    gamepads_stop(*fe.gamepads);
    window_destroy(fe);
    SDL_Quit();

    machine_destroy(fe.machine);
    delete fe.movie;
    delete fe.write_back;
    frontend_free_images(fe);
}

}  // namespace

int main(int argc, char** argv) {
    // Zero-initialised: every member starts empty, null or false. One record
    // for the whole run, in static storage: the early exits (usage, a failed
    // start) leave everything it holds reachable.
    static FrontEnd fe_storage{};
    FrontEnd& fe = fe_storage;
    debugger_init(fe.debugger);

    const char* argv0 = argc > 0 && argv[0] ? argv[0] : "brevel";
    // The command line first: asking for the help or the version, or a
    // mistyped option, must not create or change any file.
    CommandLine command_line;
    parse_command_line(argc, argv, command_line);
    int status = answer_informational_options(command_line, argv0);
    if (status >= 0) return status;
    // From here on every message is also shown over the screen.
    console_set_sink(notices_console_sink, &fe.notices);

    find_program_dir(fe, argc > 0 ? argv[0] : "");
    // When the settings' folder cannot be written, its notice says so once:
    // start-up does not add two "failed to persist" ones that would push it
    // off the screen. Changes the user makes still try, and say so.
    bool settings_writable = find_places(fe);
    if (!settings_load(fe.settings, fe.settings_path) && settings_writable)
        settings_save(fe.settings, fe.settings_path);

    // Standard error is the console on this system: a wanted console is
    // already there, and the usage text and every message reach it.
    (void)console_wanted(command_line, fe.settings.show_console != 0);
    if (command_line.positional_count == 1) {
        print_usage(stderr, argv0);
        return 1;
    }
    StartupImages images;
    read_startup_images(fe, command_line, images);
    if (!create_machine(fe, images, settings_writable)) return 1;
    if (command_line.positional_count >= 2) remember_startup_images(fe, settings_writable);

    SdlHost host;
    if (!open_window(fe, host, command_line.fullscreen)) return 1;
    build_bindings(fe.bindings, fe.settings, sdl_scancode_from_name);
    pad_build_bindings(fe.bindings, fe.settings);
    // Pads after the window: without joystick support the program runs on
    // without them.
    static Gamepads gamepads{};
    fe.gamepads = &gamepads;
    gamepads_start(gamepads);
    console_print(
        "tolvik: press %s at any time to write a diagnostic report to a brevel_report_*.log file\n",
        SDL_GetScancodeName(static_cast<SDL_Scancode>(fe.bindings[BIND_DEBUG_LOG].scancode)));

    if (command_line.gdb) {
        static GdbServer gdb_server;
        gdb_server_init(gdb_server);
        const char* address = command_line.gdb_listen ? command_line.gdb_listen : GDB_DEFAULT_LISTEN;
        if (gdb_server_open(gdb_server, address, command_line.gdb_port)) fe.gdb = &gdb_server;
    }
    fe.movie = new Movie();
    LoopState* loop = create_loop_state(fe);
    fe.run_control = RunControl{};
    fe.run_control.speed_index = SPEED_NORMAL;
    speaker_filter_init(fe.speaker);
    memset(fe.press_state, 0, sizeof fe.press_state);
    refresh_menu_state(fe);
    refresh_title(fe);

    frame_loop(fe, *loop);

    shut_down(fe, host, loop);
    return 0;
}
