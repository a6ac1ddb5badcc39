// Faults for the file writers that work as root (the tests run as root here
// and in CI, where permission bits on directories stop nothing), and a look
// for the temporary files the writers make beside their target.
#pragma once
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace filefaults {

// While alive, the process cannot open one more file descriptor: creating a
// temporary file (or opening anything) fails with EMFILE. Descriptors already
// open, standard error redirected for capture among them, keep working, so
// set up any capture before making one.
class NoFreeDescriptors {
public:
    NoFreeDescriptors() {
        getrlimit(RLIMIT_NOFILE, &old_);
        const int lowest_free = dup(0);
        if (lowest_free < 0) return;
        close(lowest_free);
        rlimit tight = old_;
        tight.rlim_cur = static_cast<rlim_t>(lowest_free);
        active_ = setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }
    ~NoFreeDescriptors() {
        if (active_) setrlimit(RLIMIT_NOFILE, &old_);
    }
    bool active() const { return active_; }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

private:
    rlimit old_{};
    bool active_ = false;
};

// While alive, no file can grow past `limit` bytes and SIGXFSZ is ignored:
// the write that crosses the limit comes up short and the next fails with
// EFBIG. Standard error redirected to a file is limited too, so nothing that
// is captured should be written meanwhile.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit tight = old_;
        tight.rlim_cur = limit;
        active_ = setrlimit(RLIMIT_FSIZE, &tight) == 0;
    }
    ~FileSizeLimit() {
        if (active_) setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_handler_);
    }
    bool active() const { return active_; }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    sighandler_t old_handler_ = SIG_DFL;
    bool active_ = false;
};

// The names in the target's directory that start with "<name>.tmp": the
// writers' temporary files ("<name>.tmp.XXXXXX"), and anything planted at
// the old fixed name.
inline std::vector<std::string> temp_files_beside(const std::string& target) {
    const size_t slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
    const std::string prefix =
        (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp";
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.compare(0, prefix.size(), prefix) == 0) found.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    return found;
}

inline bool temp_file_left(const std::string& target) { return !temp_files_beside(target).empty(); }

}  // namespace filefaults
