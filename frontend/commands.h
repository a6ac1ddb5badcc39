// Menu commands, the menu's marks and the window title.
#pragma once
#include <cstddef>
#include <cstdint>

struct FrontEnd;
struct Movie;

// Menu command numbers.
enum MenuCommand {
    CMD_LOAD_BIOS = 1101,
    CMD_OPEN_CARD = 1102,
    CMD_EXIT = 1103,
    CMD_EDIT_HARDWARE_ID = 1104,
    CMD_ABOUT = 1105,
    CMD_SCALE_1X = 1106,
    CMD_SCALE_2X = 1107,
    CMD_COLORS_LIGHT = 1108,
    CMD_COLORS_DARK = 1109,
    CMD_COLORS_CLASSIC = 1110,
    CMD_ADVANCED_COLORS = 1111,
    CMD_REMAP_CONTROLS = 1115,
    CMD_RESET = 1116,
    CMD_IR_HOST_LOCAL = 1119,
    CMD_IR_CONNECT_LOCAL = 1120,
    CMD_IR_DISCONNECT = 1121,
    CMD_DATETIME_DEFAULT = 1126,
    CMD_DATETIME_OS = 1127,
    CMD_VOLUME_MUTE = 1128,
    CMD_VOLUME_FULL = 1138,
    CMD_SPEAKER_FIRST = 1139,
    CMD_SPEAKER_LAST = 1142,
    CMD_SAVE_QUICK = 1143,
    CMD_SAVE_SLOT2 = 1145,
    CMD_LOAD_QUICK = 1146,
    CMD_LOAD_SLOT2 = 1148,
    CMD_IR_HOST_NETWORK = 1149,
    CMD_IR_CONNECT_NETWORK = 1150,
    CMD_PAUSE = 1151,
    CMD_FRAME_ADVANCE = 1152,
    CMD_REWIND = 1153,
    CMD_SPEED_FIRST = 1154,
    CMD_SPEED_LAST = 1159,
    CMD_RECORD_MOVIE = 1160,
    CMD_PLAY_MOVIE = 1161,
    CMD_STOP_MOVIE = 1162,
    CMD_MOVIE_READ_ONLY = 1163,
    CMD_DEBUGGER = 1170,
    // Window sizes beyond double size: 1200 + n for n = 3..8.
    CMD_SCALE_3X = 1203,
    CMD_SCALE_8X = 1208,
    CMD_FULLSCREEN = 1210,
    CMD_SAVE_SCREENSHOT = 1211,
};

// Runs one menu command between frames, then refreshes the title (when the
// command changed what it shows) and the menu.
void on_menu_command(FrontEnd& fe, int command);

// Brings the menu bar's marks and greyed items in line with the state, and
// its recent-file submenus with the lists.
void refresh_menu_state(FrontEnd& fe);
// Gives the window its menu bar: the template with the recent files in it
// (the template alone should that not fit). Every menu closed, every item
// unmarked: refresh_menu_state marks them.
void menu_bar_attach(FrontEnd& fe);
// Composes the title and sets it on the window when it changed.
void refresh_title(FrontEnd& fe);
// The title alone (at most 191 characters), for the window and for tests.
void compose_title(const FrontEnd& fe, char* out, size_t size);

