// Where the program keeps its files.
//
// Installed for a user, it follows the XDG base directories:
//   settings      $XDG_CONFIG_HOME/brevel/settings.cfg   (~/.config)
//   BIOS, card    $XDG_DATA_HOME/brevel/bios.bin, memcard.mcd, looked for
//                 when no paths are given                 (~/.local/share)
//   state slots   $XDG_DATA_HOME/brevel/states/
//   reports       $XDG_STATE_HOME/brevel/                 (~/.local/state)
//   screenshots   ~/Pictures/Brevel when ~/Pictures exists, else
//                 $XDG_DATA_HOME/brevel/screenshots
// A variable that is unset, empty or not an absolute path is ignored, as the
// XDG rules ask.
//
// Portable: with settings.cfg or a file named portable.txt beside the
// executable, everything stays where a copy on a stick expects it: settings,
// slots, screenshots and the default BIOS and card beside the program,
// reports in the working directory. A program from before this layout left
// settings.cfg beside itself, so such an installation stays as it was. Without
// a home directory (HOME unset or relative, and no XDG variable to stand in)
// the program falls back to the portable places and says so.
#pragma once
#include <cstddef>

// Room for every path of the record, terminator included.
constexpr size_t PATHS_SIZE = 1024;
// A base directory (HOME, an XDG variable, the program's directory) longer
// than this is not used, so every path built on it fits into PATHS_SIZE.
constexpr size_t PATHS_BASE_MAX = 899;

enum PathsMode {
    PATHS_PORTABLE = 0,  // beside the program
    PATHS_USER = 1,      // the XDG directories of the user
};

struct Paths {
    PathsMode mode;
    bool no_home;                 // portable only because no home directory was found
    char config_dir[PATHS_SIZE];  // holds settings.cfg
    char settings_path[PATHS_SIZE];
    char data_dir[PATHS_SIZE];     // default bios.bin and memcard.mcd
    char states_dir[PATHS_SIZE];   // state slot files
    char reports_dir[PATHS_SIZE];  // diagnostic reports; empty: the working directory
    char screenshots_dir[PATHS_SIZE];
};

// What the places depend on: the executable's directory (without a trailing
// '/'; empty for the working directory), the environment's values (null when
// unset) and two facts about the file system.
struct PathsInput {
    const char* exe_dir;
    bool portable_marker;  // settings.cfg or portable.txt beside the executable
    const char* xdg_config_home;
    const char* xdg_data_home;
    const char* xdg_state_home;
    const char* home;
    bool pictures_exists;  // $HOME/Pictures is a directory
};

// The places for these inputs; no file system access.
Paths paths_resolve(const PathsInput& input);

// The inputs of this process: its environment, the markers beside `exe_dir`
// and ~/Pictures. The strings point into the environment and `exe_dir`.
PathsInput paths_input_from_system(const char* exe_dir);

// "<dir>/<name>", or the name alone for an empty directory. False (and an
// empty `out`) when it does not fit.
bool paths_join(char* out, size_t size, const char* dir, const char* name);

// Makes `dir` and its missing parents (mode 0700, like mkdir -p) and checks
// that files can be created in it. 0, or the errno of the step that failed
// (ENOTDIR when something other than a directory is in the way). An empty
// `dir` is the working directory, which is only checked.
int paths_make_dir(const char* dir);

// paths_make_dir, and on failure the message "cannot create or write
// directory <dir>: <reason>" on the console (and so over the screen).
bool paths_ensure_dir(const char* dir);
