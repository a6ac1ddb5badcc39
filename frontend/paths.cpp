#include "frontend/paths.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "machine/console.h"
#include "machine/platform.h"

namespace {

// An absolute path short enough to build on; anything else (unset, empty,
// relative, too long) does not count.
bool usable_base(const char* dir) { return dir && dir[0] == '/' && strlen(dir) <= PATHS_BASE_MAX; }

// A base directory from its XDG variable, else from the home directory and
// the usual place under it. False when neither is usable.
bool base_dir(const char* variable, const char* home, const char* under_home, char* out) {
    if (usable_base(variable)) return paths_join(out, PATHS_SIZE, variable, "");
    if (usable_base(home)) return paths_join(out, PATHS_SIZE, home, under_home);
    return false;
}

void set_portable(Paths& p, const char* exe_dir) {
    const char* dir = exe_dir && strlen(exe_dir) <= PATHS_BASE_MAX ? exe_dir : "";
    p.mode = PATHS_PORTABLE;
    paths_join(p.config_dir, PATHS_SIZE, dir, "");
    paths_join(p.settings_path, PATHS_SIZE, dir, "settings.cfg");
    paths_join(p.data_dir, PATHS_SIZE, dir, "");
    paths_join(p.states_dir, PATHS_SIZE, dir, "");
    p.reports_dir[0] = '\0';  // the working directory
    paths_join(p.screenshots_dir, PATHS_SIZE, dir, "");
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

bool paths_join(char* out, size_t size, const char* dir, const char* name) {
    if (size == 0) return false;
    if (!dir) dir = "";
    if (!name) name = "";
    size_t n = strlen(dir);
    // No separator after an empty directory, after one that ends in '/', or
    // before an empty name.
    const char* sep = n == 0 || dir[n - 1] == '/' || !name[0] ? "" : "/";
    int w = snprintf(out, size, "%s%s%s", dir, sep, name);
    if (w < 0 || static_cast<size_t>(w) >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

Paths paths_resolve(const PathsInput& in) {
    Paths p{};
    if (in.portable_marker) {
        set_portable(p, in.exe_dir);
        return p;
    }
    char config_base[PATHS_SIZE], data_base[PATHS_SIZE], state_base[PATHS_SIZE];
    if (!base_dir(in.xdg_config_home, in.home, ".config", config_base) ||
        !base_dir(in.xdg_data_home, in.home, ".local/share", data_base) ||
        !base_dir(in.xdg_state_home, in.home, ".local/state", state_base)) {
        set_portable(p, in.exe_dir);
        p.no_home = true;
        return p;
    }
    p.mode = PATHS_USER;
    paths_join(p.config_dir, PATHS_SIZE, config_base, "brevel");
    paths_join(p.settings_path, PATHS_SIZE, p.config_dir, "settings.cfg");
    paths_join(p.data_dir, PATHS_SIZE, data_base, "brevel");
    paths_join(p.states_dir, PATHS_SIZE, p.data_dir, "states");
    paths_join(p.reports_dir, PATHS_SIZE, state_base, "brevel");
    if (usable_base(in.home) && in.pictures_exists)
        paths_join(p.screenshots_dir, PATHS_SIZE, in.home, "Pictures/Brevel");
    else paths_join(p.screenshots_dir, PATHS_SIZE, p.data_dir, "screenshots");
    return p;
}

PathsInput paths_input_from_system(const char* exe_dir) {
    PathsInput in{};
    in.exe_dir = exe_dir ? exe_dir : "";
    char marker[PATHS_SIZE];
    in.portable_marker =
        (paths_join(marker, sizeof marker, in.exe_dir, "settings.cfg") && exists(marker)) ||
        (paths_join(marker, sizeof marker, in.exe_dir, "portable.txt") && exists(marker));
    in.xdg_config_home = getenv("XDG_CONFIG_HOME");
    in.xdg_data_home = getenv("XDG_DATA_HOME");
    in.xdg_state_home = getenv("XDG_STATE_HOME");
    in.home = getenv("HOME");
    if (usable_base(in.home)) {
        struct stat st;
        std::string pictures = std::string(in.home) + "/Pictures";
        in.pictures_exists = stat(pictures.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return in;
}

int paths_make_dir(const char* dir) {
    const std::string d = dir && dir[0] ? dir : ".";
    // Each prefix that ends a component, from the top down.
    for (size_t end = 1; end <= d.size(); end++) {
        if (end < d.size() && d[end] != '/') continue;
        if (d[end - 1] == '/') continue;  // "//" or a trailing '/'
        const std::string part = d.substr(0, end);
        if (mkdir(part.c_str(), 0700) == 0) continue;
        int err = errno;
        struct stat st;
        // An existing directory is fine, whatever mkdir said about it (a
        // read-only parent gives EACCES or EROFS for it on some systems).
        if (stat(part.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            return ENOTDIR;
        }
        return err == EEXIST ? ENOTDIR : err;  // a dangling link is in the way
    }
    if (access(d.c_str(), W_OK | X_OK) != 0) return errno;
    return 0;
}

bool paths_ensure_dir(const char* dir) {
    int err = paths_make_dir(dir);
    if (err == 0) return true;
    console_print("tolvik: cannot create or write directory %s: %s\n", dir && dir[0] ? dir : ".",
                  platform_errno_text(err).c_str());
    return false;
}
