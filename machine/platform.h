// Small layer over the host operating system: whole-file I/O, atomic
// replacement, clocks. Everything returns its failure; nothing throws.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum class FileReadStatus { Ok, NotFound, TooLarge, Error };

// Reads a whole file. Files larger than max_size are refused with TooLarge
// (the size is compared in 64-bit arithmetic). On failure `error` holds the
// system's description.
FileReadStatus platform_read_file(const std::string& path, std::vector<uint8_t>& out,
                                  uint64_t max_size, std::string* error = nullptr);

// Writes `size` bytes to "<path>.tmp", flushes it to the disk and renames it
// over `path`, so the previous file stays intact when anything fails. The
// temporary file is removed on failure. A target without write permission
// bits is refused (EACCES) and kept. Returns 0 on success, otherwise the
// errno of the failing step.
int platform_write_file_atomic(const std::string& path, const void* data, size_t size);
// The same, with the temporary file's name given by the caller.
int platform_write_file_via(const std::string& path, const std::string& tmp_path,
                            const void* data, size_t size);
// Which step of such a write failed: creating, writing or flushing the
// temporary file (Write), or moving it over `path` (Replace).
enum class AtomicWriteStep { None, Write, Replace };
// platform_write_file_via that also reports the failing step.
int platform_write_file_via_step(const std::string& path, const std::string& tmp_path,
                                 const void* data, size_t size, AtomicWriteStep* failed_step);

bool platform_file_exists(const std::string& path);
// Copies src to dst only when dst does not exist yet: the copy is made in
// "<dst>.tmp" and linked to dst only when complete, so dst is always whole.
// Returns 0 on success, EEXIST when dst exists, otherwise an errno.
int platform_copy_file_no_overwrite(const std::string& src, const std::string& dst);
int platform_delete_file(const std::string& path);

// The directory holding the running executable (from /proc/self/exe, else
// argument 0), with a trailing '/'.
std::string platform_program_dir(const char* argv0);

// Clocks.
uint64_t platform_monotonic_us();
uint64_t platform_monotonic_ms();
// System time in 100 ns units since 1 January 1601 (the Windows FILETIME
// epoch), so time stamps match a peer built for Windows.
uint64_t platform_system_time_100ns();

struct LocalDateTime {
    int year, month, day, hour, minute, second;
    int weekday;  // 1 = Sunday ... 7 = Saturday
};
LocalDateTime platform_local_time();

std::string platform_errno_text(int err);
