#include "machine/platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string platform_errno_text(int err) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return text ? std::string(text) : std::string("error ") + std::to_string(err);
}

FileReadStatus platform_read_file(const std::string& path, std::vector<uint8_t>& out,
                                  uint64_t max_size, std::string* error) {
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (error) *error = platform_errno_text(err);
        return err == ENOENT ? FileReadStatus::NotFound : FileReadStatus::Error;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
        close(fd);
        return FileReadStatus::Error;
    }
    if (static_cast<uint64_t>(st.st_size) > max_size) {
        if (error) *error = "file too large";
        close(fd);
        return FileReadStatus::TooLarge;
    }
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error) *error = platform_errno_text(errno);
            close(fd);
            out.clear();
            return FileReadStatus::Error;
        }
        if (n == 0) break;  // file shrank while reading
        got += static_cast<size_t>(n);
    }
    // A file that grew while reading is read up to its size at open plus one
    // byte, so an oversized file is still noticed.
    if (got == out.size()) {
        uint8_t extra;
        ssize_t n = read(fd, &extra, 1);
        if (n > 0 && static_cast<uint64_t>(got) + 1 > max_size) {
            if (error) *error = "file too large";
            close(fd);
            out.clear();
            return FileReadStatus::TooLarge;
        }
        if (n > 0) {
            out.push_back(extra);
            got++;
            for (;;) {
                uint8_t chunk[4096];
                n = read(fd, chunk, sizeof chunk);
                if (n <= 0) break;
                if (static_cast<uint64_t>(got) + static_cast<uint64_t>(n) > max_size) {
                    if (error) *error = "file too large";
                    close(fd);
                    out.clear();
                    return FileReadStatus::TooLarge;
                }
                out.insert(out.end(), chunk, chunk + n);
                got += static_cast<size_t>(n);
            }
        }
    }
    out.resize(got);
    close(fd);
    return FileReadStatus::Ok;
}

static int write_all(int fd, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int platform_write_file_via_step(const std::string& path, const std::string& tmp_path,
                                 const void* data, size_t size, AtomicWriteStep* failed_step) {
    AtomicWriteStep step = AtomicWriteStep::Write;
    // A target without any write permission bit is one the user wants kept:
    // the rename would replace it anyway (even for root), so refuse, as the
    // read-only attribute does on Windows.
    struct stat target_stat;
    if (stat(path.c_str(), &target_stat) == 0 && S_ISREG(target_stat.st_mode) &&
        (target_stat.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        if (failed_step) *failed_step = AtomicWriteStep::Write;
        return EACCES;
    }
    int fd = open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        err = write_all(fd, data, size);
        if (err == 0 && fsync(fd) != 0) err = errno;
        if (close(fd) != 0 && err == 0) err = errno;
        if (err == 0) {
            step = AtomicWriteStep::Replace;
            if (rename(tmp_path.c_str(), path.c_str()) != 0) err = errno;
        }
        if (err != 0) unlink(tmp_path.c_str());
    }
    if (failed_step) *failed_step = err != 0 ? step : AtomicWriteStep::None;
    return err;
}

int platform_write_file_via(const std::string& path, const std::string& tmp_path,
                            const void* data, size_t size) {
    return platform_write_file_via_step(path, tmp_path, data, size, nullptr);
}

int platform_write_file_atomic(const std::string& path, const void* data, size_t size) {
    return platform_write_file_via(path, path + ".tmp", data, size);
}

bool platform_file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int platform_copy_file_no_overwrite(const std::string& src, const std::string& dst) {
    // The copy is made whole in "<dst>.tmp" and only then given its name, so
    // a copy cut short (a full disk, the process killed) never passes for a
    // complete one; link() gives the name without replacing an existing file.
    if (platform_file_exists(dst)) return EEXIST;
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    const std::string tmp = dst + ".tmp";
    int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        int err = errno;
        close(in);
        return err;
    }
    int err = 0;
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) break;
        err = write_all(out, buf, static_cast<size_t>(n));
        if (err) break;
    }
    if (err == 0 && fsync(out) != 0) err = errno;
    if (close(out) != 0 && err == 0) err = errno;
    close(in);
    if (err == 0 && link(tmp.c_str(), dst.c_str()) != 0) {
        err = errno;
        // File systems without hard links: a rename, as nothing is there yet.
        if (err != EEXIST && !platform_file_exists(dst)) err = rename(tmp.c_str(), dst.c_str()) == 0 ? 0 : errno;
    }
    unlink(tmp.c_str());
    return err;
}

int platform_delete_file(const std::string& path) {
    return unlink(path.c_str()) == 0 ? 0 : errno;
}

std::string platform_program_dir(const char* argv0) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path;
    if (n > 0) {
        buf[n] = 0;
        path = buf;
    } else if (argv0) {
        path = argv0;
    }
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "./";
    return path.substr(0, slash + 1);
}

uint64_t platform_monotonic_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t platform_monotonic_ms() { return platform_monotonic_us() / 1000u; }

uint64_t platform_system_time_100ns() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // 369 years (89 of them leap) lie between 1601 and 1970.
    const uint64_t epoch_delta = 116444736000000000ull;
    return epoch_delta + static_cast<uint64_t>(ts.tv_sec) * 10000000u +
           static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

LocalDateTime platform_local_time() {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
            tm.tm_min,         tm.tm_sec,     tm.tm_wday + 1};
}
