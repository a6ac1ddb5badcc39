// Small layer over the host operating system: whole-file I/O, atomic
// replacement, clocks. Everything returns its failure; nothing throws.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Why a file could not be read. NotFound is only "nothing at that name";
// everything else that stops a read (no permission, a directory, a FIFO, a
// device, an I/O error) is one of the others, with its description in the
// `error` text the functions fill.
enum class FileReadStatus { Ok, NotFound, NotRegular, TooLarge, Error };

// A regular file open for reading, with its size when opened.
struct ReadableFile {
    int fd = -1;
    uint64_t size = 0;
};

// Opens a file the way every reader does: without waiting (opening a FIFO or
// a device never blocks), following symbolic links, close-on-exec, and only
// when what it reaches is a regular file; anything else is refused with
// NotRegular ("not a regular file", or the system's text for a directory).
FileReadStatus platform_open_file(const std::string& path, ReadableFile& file,
                                  std::string* error = nullptr);
// Reads exactly n bytes, going on after interrupted and short reads. False
// at the end of the file or on an error.
bool platform_read_exact(ReadableFile& file, void* dest, uint64_t n);
void platform_close_file(ReadableFile& file);

// Reads a whole file opened as above. Files larger than max_size are refused
// with TooLarge (the size is compared in 64-bit arithmetic). On failure
// `error` holds the reason.
FileReadStatus platform_read_file(const std::string& path, std::vector<uint8_t>& out,
                                  uint64_t max_size, std::string* error = nullptr);

// How an atomic write ended: WriteFailed when the temporary file could not
// be created, written or flushed (or the target is one the user keeps, see
// below), ReplaceFailed when it could not be moved over the target.
enum class FileWriteResult { Ok, WriteFailed, ReplaceFailed };

struct AtomicWriteReport {
    // The file actually replaced: `path`, or the file a symbolic link at
    // `path` leads to.
    std::string target;
    // The temporary files' name pattern, "<target>.tmp.XXXXXX".
    std::string temp_pattern;
    // The system's description of the failure; empty on success.
    std::string error;
};

// Replaces `path` with `size` bytes so that at any moment, a power cut
// included, the old file or the new one is there whole:
//  - a symbolic link at `path` is followed, and the file it leads to is
//    replaced; the link stays a link;
//  - the new contents go to a temporary file of a fresh unique name beside
//    the target, "<target>.tmp.XXXXXX", created exclusively (never through
//    anything planted at that name), then flushed, renamed over the target,
//    and the directory is flushed;
//  - the new file takes the permission bits, and where the system allows
//    the owner and group, of the file it replaces;
//  - a target without write permission bits is kept (WriteFailed with the
//    system's "permission denied" text, as the read-only attribute on
//    Windows); a target that is not a regular file (a directory, FIFO or
//    device) is never replaced (ReplaceFailed).
// Several names of one file (hard links): the name written gets the new file
// and the others keep the old one, which an in-place write could only avoid
// by giving up the all-or-nothing replacement.
// The temporary file is removed on failure.
FileWriteResult platform_write_file_atomic(const std::string& path, const void* data, size_t size,
                                           AtomicWriteReport* report = nullptr);

// The file a write to `path` replaces: `path` itself unless it is a symbolic
// link, then the file the link leads to. False for a link that leads nowhere
// or in a loop, with the reason in `error`.
bool platform_resolve_target(const std::string& path, std::string& target,
                             std::string* error = nullptr);

// True when there is any entry at `path` (a dangling symbolic link too).
bool platform_file_exists(const std::string& path);

// How a copy or a new file ended: Exists when something (a file, a link,
// anything) is already at the destination name, which is then left alone.
enum class FileCreateResult { Ok, Exists, Failed };

// Copies src to dst only when dst does not exist yet: the copy is made in a
// unique temporary file beside dst, takes src's permission bits (and owner
// and group where allowed), and is linked to dst only when complete, so dst
// is always whole and nothing planted at dst is written through. On Failed
// `error` holds the reason.
FileCreateResult platform_copy_file_no_overwrite(const std::string& src, const std::string& dst,
                                                 std::string* error = nullptr);

// Creates a new file for writing with O_EXCL and O_NOFOLLOW: nothing already
// at the name, a symbolic link included, is opened or replaced. On Ok `out`
// is the open stream; otherwise it is null and `error` holds the reason.
FileCreateResult platform_create_new_file(const std::string& path, FILE*& out,
                                          std::string* error = nullptr);

// The directory holding the running executable (from /proc/self/exe, else
// argument 0), with a trailing '/'.
std::string platform_program_dir(const char* argv0);

// Clocks.
uint64_t platform_monotonic_us();
// System time in 100 ns units since 1 January 1601 (the Windows FILETIME
// epoch), so time stamps match a peer built for Windows.
uint64_t platform_system_time_100ns();

struct LocalDateTime {
    int year, month, day, hour, minute, second;
    int weekday;  // 1 = Sunday ... 7 = Saturday
};
LocalDateTime platform_local_time();

std::string platform_errno_text(int err);
