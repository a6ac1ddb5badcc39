// A private runtime directory for the tests of the local-socket transport:
// while the object lives XDG_RUNTIME_DIR names a fresh TempDir that only its
// owner may enter (as the system makes it), so socket files of parallel runs
// never meet; then the variable is what it was before.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "temp_dir.h"

struct RuntimeDir {
    TempDir dir{"brevel-runtime"};
    bool ready = false;  // made private and named in the environment
    bool had_runtime = false;
    std::string old_runtime;

    RuntimeDir() {
        if (const char* r = getenv("XDG_RUNTIME_DIR")) {
            had_runtime = true;
            old_runtime = r;
        }
        ready = !dir.path.empty() && chmod(dir.path.c_str(), 0700) == 0 &&
                setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1) == 0;
    }
    ~RuntimeDir() {
        if (had_runtime) setenv("XDG_RUNTIME_DIR", old_runtime.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
    }
    RuntimeDir(const RuntimeDir&) = delete;
    RuntimeDir& operator=(const RuntimeDir&) = delete;

    const std::string& path() const { return dir.path; }
};
