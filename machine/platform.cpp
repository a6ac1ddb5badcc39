#include "machine/platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

std::string platform_errno_text(int err) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return text ? std::string(text) : std::string("error ") + std::to_string(err);
}

FileReadStatus platform_open_file(const std::string& path, ReadableFile& file, std::string* error) {
    file = ReadableFile{};
    // O_NONBLOCK: opening a FIFO without a writer, or a device that waits for
    // a carrier, returns at once instead of hanging the program; what was
    // opened is then checked and anything but a regular file refused.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        int err = errno;
        if (error) *error = platform_errno_text(err);
        return err == ENOENT ? FileReadStatus::NotFound : FileReadStatus::Error;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        if (error) *error = platform_errno_text(err);
        close(fd);
        return FileReadStatus::Error;
    }
    if (!S_ISREG(st.st_mode)) {
        if (error)
            *error = S_ISDIR(st.st_mode) ? platform_errno_text(EISDIR) : "not a regular file";
        close(fd);
        return FileReadStatus::NotRegular;
    }
    // A regular file never waits; blocking reads are the plain case.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file.fd = fd;
    file.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return FileReadStatus::Ok;
}

bool platform_read_exact(ReadableFile& file, void* dest, uint64_t n) {
    uint8_t* p = static_cast<uint8_t*>(dest);
    while (n > 0) {
        size_t chunk = n > (1u << 30) ? (1u << 30) : static_cast<size_t>(n);
        ssize_t got = read(file.fd, p, chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return false;
        p += got;
        n -= static_cast<uint64_t>(got);
    }
    return true;
}

void platform_close_file(ReadableFile& file) {
    if (file.fd >= 0) close(file.fd);
    file = ReadableFile{};
}

FileReadStatus platform_read_file(const std::string& path, std::vector<uint8_t>& out,
                                  uint64_t max_size, std::string* error) {
    out.clear();
    ReadableFile file;
    FileReadStatus status = platform_open_file(path, file, error);
    if (status != FileReadStatus::Ok) return status;
    auto fail = [&](FileReadStatus why, const std::string& text) {
        if (error) *error = text;
        platform_close_file(file);
        out.clear();
        return why;
    };
    if (file.size > max_size) return fail(FileReadStatus::TooLarge, "file too large");
    out.resize(static_cast<size_t>(file.size));
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = read(file.fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(FileReadStatus::Error, platform_errno_text(errno));
        }
        if (n == 0) break;  // file shrank while reading
        got += static_cast<size_t>(n);
    }
    // A file that grew while reading is read on to its end, up to the
    // caller's maximum, so an oversized file is still noticed.
    if (got == out.size()) {
        for (;;) {
            uint8_t chunk[4096];
            ssize_t n = read(file.fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (static_cast<uint64_t>(got) + static_cast<uint64_t>(n) > max_size) {
                return fail(FileReadStatus::TooLarge, "file too large");
            }
            out.insert(out.end(), chunk, chunk + n);
            got += static_cast<size_t>(n);
        }
    }
    out.resize(got);
    platform_close_file(file);
    return FileReadStatus::Ok;
}

namespace {

int write_all(int fd, const void* data, size_t size) {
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

std::string parent_dir(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Flushes the directory that holds `path`, so that a rename or link made in
// it survives a power cut.
void sync_parent_dir(const std::string& path) {
    int fd = open(parent_dir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // Some file systems cannot flush a directory (EINVAL); the rename itself
    // has happened either way.
    fsync(fd);
    close(fd);
}

// Six letters or digits that no one can guess in advance.
std::string random_suffix() {
    static const char CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t bytes[6];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static uint64_t counter = 0;
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        uint64_t x = (static_cast<uint64_t>(ts.tv_nsec) << 20) ^ static_cast<uint64_t>(ts.tv_sec) ^
                     (static_cast<uint64_t>(getpid()) << 40) ^ (++counter * 0x9E3779B97F4A7C15ull);
        for (uint8_t& b : bytes) {
            x ^= x >> 29;
            x *= 0xBF58476D1CE4E5B9ull;
            b = static_cast<uint8_t>(x >> 56);
        }
    }
    std::string out;
    for (uint8_t b : bytes) out += CHARS[b % (sizeof CHARS - 1)];
    return out;
}

// Creates "<target>.tmp.XXXXXX" with O_EXCL (which never follows a symbolic
// link) under a fresh name; a name that is taken is simply not used. A file
// that will take over an existing one starts private (0600) and gets that
// file's mode once it belongs to us; a new file gets 0666 less the umask,
// as any new file.
int create_temp_beside(const std::string& target, mode_t mode, std::string& temp) {
    for (int attempt = 0; attempt < 100; attempt++) {
        temp = target + ".tmp." + random_suffix();
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// Gives the new file the owner, group and permission bits of the file it
// stands in for. Changing the owner needs privileges; without them the file
// stays ours, and then the set-user-ID and set-group-ID bits are not copied.
int take_over_mode(int fd, const struct stat& like) {
    bool same_owner = like.st_uid == geteuid() && like.st_gid == getegid();
    if (!same_owner && fchown(fd, like.st_uid, like.st_gid) == 0) same_owner = true;
    mode_t mode = like.st_mode & (same_owner ? 07777 : 01777);
    return fchmod(fd, mode) == 0 ? 0 : errno;
}

// 0, or the errno of a link that leads nowhere or in a loop.
int resolve_target(const std::string& path, std::string& target) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        target = path;
        return 0;
    }
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return errno;
    target = real;
    free(real);
    return 0;
}

}  // namespace

bool platform_resolve_target(const std::string& path, std::string& target, std::string* error) {
    int err = resolve_target(path, target);
    if (err != 0 && error) *error = platform_errno_text(err);
    return err == 0;
}

FileWriteResult platform_write_file_atomic(const std::string& path, const void* data, size_t size,
                                           AtomicWriteReport* report) {
    AtomicWriteReport local;
    AtomicWriteReport& r = report ? *report : local;
    r = AtomicWriteReport{};
    auto failed = [&](FileWriteResult result, int err) {
        r.error = platform_errno_text(err);
        return result;
    };
    int err = resolve_target(path, r.target);
    r.temp_pattern = (err == 0 ? r.target : path) + ".tmp.XXXXXX";
    if (err != 0) return failed(FileWriteResult::WriteFailed, err);

    struct stat target_stat;
    const bool replacing = stat(r.target.c_str(), &target_stat) == 0;
    if (replacing && !S_ISREG(target_stat.st_mode)) {
        // A directory, FIFO or device is never replaced by a file.
        return failed(FileWriteResult::ReplaceFailed,
                      S_ISDIR(target_stat.st_mode) ? EISDIR : EINVAL);
    }
    // A target without any write permission bit is one the user wants kept:
    // the rename would replace it anyway (even for root), so refuse, as the
    // read-only attribute does on Windows.
    if (replacing && (target_stat.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return failed(FileWriteResult::WriteFailed, EACCES);
    }
    std::string temp;
    int fd = create_temp_beside(r.target, replacing ? 0600 : 0666, temp);
    if (fd < 0) return failed(FileWriteResult::WriteFailed, errno);
    err = replacing ? take_over_mode(fd, target_stat) : 0;
    if (err == 0) err = write_all(fd, data, size);
    if (err == 0 && fsync(fd) != 0) err = errno;
    if (close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        unlink(temp.c_str());
        return failed(FileWriteResult::WriteFailed, err);
    }
    if (rename(temp.c_str(), r.target.c_str()) != 0) {
        err = errno;
        unlink(temp.c_str());
        return failed(FileWriteResult::ReplaceFailed, err);
    }
    sync_parent_dir(r.target);
    return FileWriteResult::Ok;
}

bool platform_file_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

namespace {

// The outcome of a step that failed with `err` (0: none failed).
FileCreateResult create_result(int err, std::string* error) {
    if (err == 0) return FileCreateResult::Ok;
    if (error) *error = platform_errno_text(err);
    return err == EEXIST ? FileCreateResult::Exists : FileCreateResult::Failed;
}

}  // namespace

FileCreateResult platform_copy_file_no_overwrite(const std::string& src, const std::string& dst,
                                                 std::string* error) {
    // The copy is made whole under a unique temporary name and only then
    // given its name, so a copy cut short (a full disk, the process killed)
    // never passes for a complete one; link() gives the name without
    // replacing or following anything already there.
    if (platform_file_exists(dst)) return create_result(EEXIST, error);
    ReadableFile in;
    if (platform_open_file(src, in, error) != FileReadStatus::Ok) return FileCreateResult::Failed;
    struct stat src_stat;
    int err = fstat(in.fd, &src_stat) == 0 ? 0 : errno;
    std::string tmp;
    int out = err == 0 ? create_temp_beside(dst, 0600, tmp) : -1;
    if (out < 0) {
        if (err == 0) err = errno;
        platform_close_file(in);
        return create_result(err, error);
    }
    err = take_over_mode(out, src_stat);
    uint8_t buf[65536];
    while (err == 0) {
        ssize_t n = read(in.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) break;
        err = write_all(out, buf, static_cast<size_t>(n));
    }
    if (err == 0 && fsync(out) != 0) err = errno;
    if (close(out) != 0 && err == 0) err = errno;
    platform_close_file(in);
    if (err == 0 && link(tmp.c_str(), dst.c_str()) != 0) {
        err = errno;
        // File systems without hard links: a rename, as nothing is there yet.
        if (err != EEXIST && !platform_file_exists(dst))
            err = rename(tmp.c_str(), dst.c_str()) == 0 ? 0 : errno;
    }
    unlink(tmp.c_str());
    if (err == 0) sync_parent_dir(dst);
    return create_result(err, error);
}

FileCreateResult platform_create_new_file(const std::string& path, FILE*& out, std::string* error) {
    out = nullptr;
    int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return create_result(errno, error);
    out = fdopen(fd, "w");
    if (!out) {
        int err = errno;
        close(fd);
        unlink(path.c_str());
        return create_result(err, error);
    }
    return FileCreateResult::Ok;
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
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,    tm.tm_hour,
            tm.tm_min,         tm.tm_sec,     tm.tm_wday + 1};
}
