/*
 * Turns menu commands into actions on the FrontEnd, and keeps the menu bar and the window title in
 * step with its state. on_menu_command dispatches a command and saves settings where the choice is
 * remembered. It then runs refresh_menu_state, plus refresh_title when the title may have changed;
 * commands that change nothing the menu shows return early instead. refresh_menu_state rebuilds
 * the bar when the recent lists changed, and sets check marks and enabled flags from the settings,
 * the machine and the movie. compose_title builds the title from the IR link, the movie, a pause
 * or debugger stop, and the speed; refresh_title touches the window only when that text changes.
 */
#include "frontend/commands.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/debugger_window.h"
#include "frontend/dialogs.h"
#include "frontend/display.h"
#include "frontend/frontend.h"
#include "frontend/image_commands.h"
#include "frontend/menu_nav.h"
#include "frontend/movie_commands.h"
#include "frontend/recent.h"
#include "frontend/screen.h"
#include "frontend/state_commands.h"
#include "frontend/window.h"
#include "irlink/ir_link.h"
#include "irlink/ir_link_machine.h"
#include "machine/host_services.h"
#include "machine/machine.h"
#include "snapshot/movie.h"
#include "snapshot/rewind.h"
#include "snapshot/savestate.h"

namespace {

// The buffer size comes from the array's type, so no call can pass a wrong length; longer text is
// cut by settings_copy_text.
template <size_t N>
void set_text_cut(char (&member)[N], const char* text) {
    settings_copy_text(member, N, text);
}

}  // namespace

namespace {

void save_settings(FrontEnd& fe) { settings_save(fe.settings, fe.settings_path); }

// Ends the link's session; the edges its peer left in the IrDA port, not yet
// due, go with it.
void end_link_session(FrontEnd& fe) {
    // With a machine, the disconnect also gets the machine, so the pending edges can be removed
    // from it.
    if (fe.machine) ir_link_disconnect(fe.ir_link, *fe.machine);
    else ir_link_disconnect(fe.ir_link);
}

// Host or Connect Over Network: the address dialog, then the TCP transport.
// True when the dialog was confirmed.
bool network_link(FrontEnd& fe, bool host_session) {
    // Without a host there is no dialog to ask for the address, so nothing happens and the title
    // is not refreshed.
    if (!fe.host) return false;
    AddressRequest request{};
    if (host_session) {
        request.caption = "Host Over Network";
        request.prompt =
            "Listen on this port. Give the peer the address of this machine and this port.";
        // The dialog opens with the remembered setting as its text.
        settings_copy_text(request.text, sizeof request.text, fe.settings.ir_link_listen_port);
    } else {
        request.caption = "Connect Over Network";
        request.prompt = "Address of the machine that hosts the session, as host:port.";
        settings_copy_text(request.text, sizeof request.text, fe.settings.ir_link_peer_address);
    }
    if (!run_address_dialog(*fe.host, request)) return false;
    if (host_session) {
        set_text_cut(fe.settings.ir_link_listen_port, request.text);
    } else {
        set_text_cut(fe.settings.ir_link_peer_address, request.text);
    }
    save_settings(fe);
    // Any running session is ended before the transport is switched, whichever transport it used.
    end_link_session(fe);
    ir_link_select_transport(fe.ir_link, IR_TRANSPORT_TCP);
    // The link gets the whole text as typed, even when the setting was cut.
    if (host_session) ir_link_host(fe.ir_link, request.text);
    else ir_link_connect(fe.ir_link, request.text);
    return true;
}

// Both ends of a local session meet at the fixed IR_LINK_PIPE_NAME, so no dialog is needed.
void local_link(FrontEnd& fe, bool host_session) {
    end_link_session(fe);
    ir_link_select_transport(fe.ir_link, IR_TRANSPORT_PIPE);
    if (host_session) ir_link_host(fe.ir_link, IR_LINK_PIPE_NAME);
    else ir_link_connect(fe.ir_link, IR_LINK_PIPE_NAME);
}

void edit_hardware_id(FrontEnd& fe) {
    if (!fe.host || !fe.machine) return;
    HardwareIdRequest request{};
    // The current ID is shown as eight upper-case hex digits; 0x1A2B shows as 00001A2B.
    snprintf(request.text, sizeof request.text, "%08X", machine_hardware_id(*fe.machine));
    if (!run_hardware_id_dialog(*fe.host, request)) return;
    // The machine takes the new ID at once, and the settings store the same eight-digit text for
    // the next start.
    machine_set_hardware_id(*fe.machine, request.value);
    snprintf(fe.settings.hardware_id, sizeof fe.settings.hardware_id, "%08X", request.value);
    save_settings(fe);
}

// A window size chosen in the menu is remembered for the next start.
void choose_window_scale(FrontEnd& fe, int n) {
    set_window_scale(fe, n);
    // Settings are saved only when the scale actually differs from the stored one.
    if (fe.settings.window_scale != n) {
        fe.settings.window_scale = n;
        save_settings(fe);
    }
}

}  // namespace

void on_menu_command(FrontEnd& fe, int command) {
    RunControl& rc = fe.run_control;
    // Set by cases that change the title; refresh_title then runs once after the switch.
    bool title = false;
    switch (command) {
    case CMD_LOAD_BIOS: load_bios_command(fe); break;
    case CMD_OPEN_CARD: open_card_command(fe); break;
    case CMD_RESET: reset_command(fe, refresh_title); break;
    case CMD_RECORD_MOVIE: record_movie(fe, refresh_title); break;
    case CMD_PLAY_MOVIE: play_movie(fe, refresh_title); break;
    case CMD_STOP_MOVIE: stop_movie(fe); break;
    case CMD_MOVIE_READ_ONLY: toggle_movie_read_only(fe, refresh_title); break;
    case CMD_IR_HOST_LOCAL:
    case CMD_IR_CONNECT_LOCAL:
        // While movie_blocks returns true, the link is left untouched and the title is not
        // refreshed.
        if (movie_blocks(fe, "IR Link")) break;
        local_link(fe, command == CMD_IR_HOST_LOCAL);
        title = true;
        break;
    case CMD_IR_HOST_NETWORK:
    case CMD_IR_CONNECT_NETWORK:
        if (movie_blocks(fe, "IR Link")) break;
        // The title is refreshed only when the dialog was confirmed.
        title = network_link(fe, command == CMD_IR_HOST_NETWORK);
        break;
    case CMD_EDIT_HARDWARE_ID:
        if (movie_blocks(fe, "A change of the hardware ID")) break;
        edit_hardware_id(fe);
        break;
    case CMD_REMAP_CONTROLS:
        if (fe.host) run_remap_controls(fe);
        break;
    case CMD_ADVANCED_COLORS:
        if (fe.host) run_advanced_colors(fe);
        break;
    case CMD_ABOUT:
        if (fe.host) run_about_dialog(*fe.host, fe.program_dir);
        break;
    case CMD_EXIT: fe.running = false; break;
    case CMD_PAUSE:
        rc.paused = !rc.paused;
        // Pausing or resuming drops any frame advances still pending.
        rc.advance_frames = 0;
        title = true;
        break;
    case CMD_FRAME_ADVANCE:
        // Each frame advance pauses and adds one more frame, so repeated presses add up.
        rc.paused = true;
        rc.advance_frames += 1;
        break;
    case CMD_REWIND:
        fe.settings.rewind = fe.settings.rewind ? 0 : 1;
        // Turning rewind off also throws away the recorded history.
        if (!fe.settings.rewind) rewind_clear(fe.rewind);
        save_settings(fe);
        break;
    case CMD_SAVE_QUICK:
    case CMD_SAVE_QUICK + 1:
    case CMD_SAVE_SLOT2:
        // The slot is the command's offset from CMD_SAVE_QUICK: 0 for the quick save, 1 for
        // CMD_SAVE_QUICK + 1.
        save_state_to_slot(fe, command - CMD_SAVE_QUICK);
        return;  // saving changes nothing the menu shows
    case CMD_LOAD_QUICK:
    case CMD_LOAD_QUICK + 1:
    case CMD_LOAD_SLOT2:
        // The title is refreshed only after a successful load.
        if (load_state_from_slot(fe, command - CMD_LOAD_QUICK)) title = true;
        break;
    case CMD_IR_DISCONNECT:
        end_link_session(fe);
        title = true;
        break;
    case CMD_COLORS_CLASSIC:
    case CMD_COLORS_LIGHT:
    case CMD_COLORS_DARK:
        // Each preset carries its command, and only the matching preset is applied.
        for (const ColorPreset& p : COLOR_PRESETS)
            if (p.command == command) apply_colors(fe, p.pixel, p.background, p.shadow);
        break;
    case CMD_SCALE_1X:
    case CMD_SCALE_2X: choose_window_scale(fe, command == CMD_SCALE_1X ? 1 : 2); break;
    case CMD_FULLSCREEN: window_set_fullscreen(fe, !window_is_fullscreen(fe)); break;
    case CMD_SAVE_SCREENSHOT: save_screenshot(fe); return;  // nothing the menu shows changed
    case CMD_DEBUGGER:
        // Without a main window the command does nothing; a failed open is reported as an error
        // message.
        if (fe.window && !debugger_window_open(fe.debugger_window, fe.window))
            frontend_message(fe, "The debugger window could not be opened.", MessageStyle::Error);
        return;
    case CMD_DATETIME_DEFAULT:
    case CMD_DATETIME_OS:
        // 0 is the default date and time and 1 the OS clock, the same values the radio in
        // refresh_menu_state reads.
        fe.settings.datetime_override = command - CMD_DATETIME_DEFAULT;
        save_settings(fe);
        break;
    case CMD_RECENT_CARD_CLEAR:
        recent_clear(fe.settings.recent_cards);
        save_settings(fe);
        break;
    case CMD_RECENT_BIOS_CLEAR:
        recent_clear(fe.settings.recent_bios);
        save_settings(fe);
        break;
    default:
        // The ranges are checked in turn; a command in none of them only refreshes the menu.
        if (command >= CMD_RECENT_CARD_FIRST && command <= CMD_RECENT_CARD_LAST) {
            open_recent_card(fe, command - CMD_RECENT_CARD_FIRST);
        } else if (command >= CMD_RECENT_BIOS_FIRST && command <= CMD_RECENT_BIOS_LAST) {
            load_recent_bios(fe, command - CMD_RECENT_BIOS_FIRST);
        } else if (command >= CMD_SPEED_FIRST && command <= CMD_SPEED_LAST) {
            rc.speed_index = command - CMD_SPEED_FIRST;
            title = true;
        } else if (command >= CMD_VOLUME_MUTE && command <= CMD_VOLUME_FULL) {
            // Volume moves in steps of 10: the mute command gives 0, and the third command in the
            // range gives 20.
            fe.settings.master_volume = (command - CMD_VOLUME_MUTE) * 10;
            save_settings(fe);
        } else if (command >= CMD_SCALE_3X && command <= CMD_SCALE_8X) {
            // CMD_SCALE_3X maps to scale 3, and each following command maps to one more.
            choose_window_scale(fe, command - CMD_SCALE_3X + 3);
        } else if (command >= CMD_SPEAKER_FIRST && command <= CMD_SPEAKER_LAST) {
            fe.settings.speaker = command - CMD_SPEAKER_FIRST;
            save_settings(fe);
        }
        break;
    }
    if (title) refresh_title(fe);
    refresh_menu_state(fe);
}

void menu_bar_attach(FrontEnd& fe) {
    WindowResources& ui = fe.ui;
    // If building the bar with the recent lists fails at either step, the bare template is used,
    // which shows the recent submenus empty.
    if (!recent_menu_build(MENU_MAIN, MENU_MAIN_COUNT, fe.settings.recent_cards,
                           fe.settings.recent_bios, getenv("HOME"), ui.menu_entries) ||
        !menu_bar_init(ui.menu, ui.menu_entries.entries, ui.menu_entries.count))
        menu_bar_init(ui.menu, MENU_MAIN, MENU_MAIN_COUNT);
    // Attaching leaves every menu closed.
    menu_close(ui.menu);
}

namespace {

// The recent-file submenus follow their lists: a bar built from other lists
// (or the bare template, which shows them empty) is built again. That closes
// any open menu, as a file dropped on the window or loaded from the menus
// changes them.
void follow_recent_lists(FrontEnd& fe) {
    const Settings& s = fe.settings;
    MenuBar& menu = fe.ui.menu;
    static const RecentList NONE{};
    // A bar not built from ui.menu_entries is the bare template, so its recent lists count as
    // empty when the digests are compared.
    uint32_t shown = menu.entries == fe.ui.menu_entries.entries ? fe.ui.menu_entries.digest
                                                                : recent_lists_digest(NONE, NONE);
    // Rebuilding is skipped while the digests match, so an open menu is not closed when the lists
    // did not change.
    if (recent_lists_digest(s.recent_cards, s.recent_bios) != shown) menu_bar_attach(fe);
    bool cards = s.recent_cards.count > 0, bios = s.recent_bios.count > 0;
    menu_enable_item(menu, CMD_RECENT_CARD_FIRST, cards);
    menu_enable_item(menu, CMD_RECENT_CARD_CLEAR, cards);
    menu_enable_item(menu, CMD_RECENT_BIOS_FIRST, bios);
    menu_enable_item(menu, CMD_RECENT_BIOS_CLEAR, bios);
}

}  // namespace

void refresh_menu_state(FrontEnd& fe) {
    MenuBar& menu = fe.ui.menu;
    // There is nothing to update before the bar has been attached.
    if (!menu.entries) return;
    const Settings& s = fe.settings;
    follow_recent_lists(fe);

    // The date and time options stay greyed until the machine has recognised its BIOS, and also
    // when there is no machine.
    bool recognized = fe.machine && machine_bios_recognized(*fe.machine);
    menu_enable_item(menu, CMD_DATETIME_DEFAULT, recognized);
    menu_enable_item(menu, CMD_DATETIME_OS, recognized);
    // Any value other than 1 shows the default as checked.
    int dt = s.datetime_override == 1 ? 1 : 0;
    menu_check_radio(menu, menu_find_submenu_with(menu, CMD_DATETIME_DEFAULT), CMD_DATETIME_DEFAULT,
                     CMD_DATETIME_OS, CMD_DATETIME_DEFAULT + dt);

    int v = master_volume(s.master_volume);
    // (v + 5) / 10 rounds to the nearest step: 45 checks the step for 50, and 44 the step for 40.
    menu_check_radio(menu, menu_find_submenu_with(menu, CMD_VOLUME_MUTE), CMD_VOLUME_MUTE,
                     CMD_VOLUME_FULL, CMD_VOLUME_MUTE + (v + 5) / 10);

    // A speaker setting outside 0..3 shows as the PocketStation model, the same model
    // speaker_filter falls back to.
    int speaker = s.speaker >= 0 && s.speaker <= 3 ? s.speaker : SPEAKER_POCKETSTATION;
    menu_check_radio(menu, menu_find_submenu_with(menu, CMD_SPEAKER_FIRST), CMD_SPEAKER_FIRST,
                     CMD_SPEAKER_LAST, CMD_SPEAKER_FIRST + speaker);

    // All three presets are unchecked first, so colours that match no preset leave none checked.
    menu_check_item(menu, CMD_COLORS_CLASSIC, false);
    menu_check_item(menu, CMD_COLORS_LIGHT, false);
    menu_check_item(menu, CMD_COLORS_DARK, false);
    int preset = color_preset_index(fe.pixel_color, fe.bg_color, fe.shadow_color);
    // A preset is checked only when the pixel, background and shadow colours all match it.
    if (preset >= 0)
        menu_check_radio(menu, menu_find_submenu_with(menu, CMD_COLORS_CLASSIC), CMD_COLORS_LIGHT,
                         CMD_COLORS_CLASSIC, COLOR_PRESETS[preset].command);

    menu_check_item(menu, CMD_PAUSE, fe.run_control.paused);
    menu_check_item(menu, CMD_FULLSCREEN, window_is_fullscreen(fe));
    menu_check_item(menu, CMD_REWIND, s.rewind != 0);

    int speed = fe.run_control.speed_index;
    // An out-of-range speed index leaves the speed radio as it was.
    if (speed >= 0 && speed < SPEED_COUNT)
        menu_check_radio(menu, menu_find_submenu_with(menu, CMD_SPEED_FIRST), CMD_SPEED_FIRST,
                         CMD_SPEED_LAST, CMD_SPEED_FIRST + speed);

    // Stop and read-only apply only to an open movie, and while one is open the link and hardware
    // ID commands are greyed, matching the movie_blocks checks in on_menu_command.
    bool open = movie_is_open(fe.movie);
    menu_enable_item(menu, CMD_STOP_MOVIE, open);
    menu_enable_item(menu, CMD_MOVIE_READ_ONLY, open);
    menu_check_item(menu, CMD_MOVIE_READ_ONLY, open && fe.movie->read_only);

    for (int cmd : {CMD_IR_HOST_LOCAL, CMD_IR_CONNECT_LOCAL, CMD_IR_HOST_NETWORK,
                    CMD_IR_CONNECT_NETWORK, CMD_EDIT_HARDWARE_ID})
        menu_enable_item(menu, cmd, !open);
}

void compose_title(const FrontEnd& fe, char* out, size_t size) {
    const RunControl& rc = fe.run_control;

    char base[160];
    if (!ir_link_is_active(fe.ir_link)) {
        // Without an active link, the title starts with the program name alone.
        snprintf(base, sizeof base, "Brevel");
    } else if (fe.ir_link.state == LinkState::Waiting) {
        snprintf(base, sizeof base, "IR - Waiting...");
    } else if (fe.ir_link.state == LinkState::Connecting) {
        snprintf(base, sizeof base, "IR - Connecting...");
    } else {
        snprintf(base, sizeof base, "IR - %s", ir_link_status(fe.ir_link));
    }

    char movie[96] = "";
    if (movie_is_open(fe.movie)) {
        const Movie& m = *fe.movie;
        char input[6];
        const struct {
            uint8_t bit;
            char letter;
        } order[5] = {{0x01, 'U'}, {0x04, 'D'}, {0x08, 'L'}, {0x02, 'R'}, {0x10, 'F'}};
        // The letters follow the order U, D, L, R, F, each taken from its button bit; buttons 0x05
        // show "UD...".
        for (int i = 0; i < 5; i++) input[i] = (rc.buttons & order[i].bit) ? order[i].letter : '.';
        input[5] = '\0';
        if (m.state == MovieState::Recording) {
            snprintf(movie, sizeof movie, " - Rec %u rr%u %s", m.frame, m.rerecords, input);
        } else {
            // A movie that is not recording shows Play while playing and End otherwise, followed
            // by frame/length, rerecords, RO or RW and the input.
            snprintf(movie, sizeof movie, " - %s %u/%u rr%u %s %s",
                     m.state == MovieState::Playing ? "Play" : "End", m.frame, m.length,
                     m.rerecords, m.read_only ? "RO" : "RW", input);
        }
    }

    const char* pause = rc.paused ? " - Paused" : "";
    // A debugger holds the machine: the GDB client or the debugger window.
    if (debugger_stopped(fe.debugger))
        pause = fe.gdb && gdb_server_connected(*fe.gdb) ? " - Stopped (GDB)" : " - Stopped";

    char speed[24] = "";
    if (rc.rewinding) {
        snprintf(speed, sizeof speed, " - Rewind");
    } else if (rc.fast_forward) {
        snprintf(speed, sizeof speed, " - Fast Forward");
    } else if (rc.speed_index >= 0 && rc.speed_index < SPEED_COUNT &&
               rc.speed_index != SPEED_NORMAL) {
        // A SPEED_TABLE entry of 0 is shown as Max Speed, and any other entry as a percentage.
        int pct = SPEED_TABLE[rc.speed_index];
        if (pct == 0) snprintf(speed, sizeof speed, " - Max Speed");
        else snprintf(speed, sizeof speed, " - %d%%", pct);
    }

    // The title holds at most 191 characters; a longer one is cut there.
    char title[192];
    // If snprintf reports an error, the title is made empty instead of being left unset.
    if (snprintf(title, sizeof title, "%s%s%s%s", base, movie, pause, speed) < 0) title[0] = '\0';
    // The composed title is cut again to fit the caller's buffer.
    snprintf(out, size, "%s", title);
}

void refresh_title(FrontEnd& fe) {
    char title[192];
    compose_title(fe, title, sizeof title);
    RunControl& rc = fe.run_control;
    // The window title is set only when the text differs from the last one set; last_title keeps
    // that text for the next compare.
    if (strcmp(title, rc.last_title) == 0) return;
    snprintf(rc.last_title, sizeof rc.last_title, "%s", title);
    if (fe.window) SDL_SetWindowTitle(fe.window, title);
}
