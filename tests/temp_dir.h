// A scratch directory under the system's temporary directory, removed with
// everything in it when the test ends. Write permission is given back first,
// so tests that take it away to provoke failures leave nothing behind.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

struct TempDir {
    std::string path;  // empty when the directory could not be made

    explicit TempDir(const char* prefix = "brevel") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~TempDir() {
        if (path.empty()) return;
        namespace fs = std::filesystem;
        std::error_code ec, walk;
        const auto writable =
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec;
        fs::permissions(path, writable, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(path, walk);
             !walk && it != fs::recursive_directory_iterator(); it.increment(walk)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), writable, fs::perm_options::add, ec);
        }
        fs::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return path + "/" + name; }
};
