// The diagnostic report: a plain-text snapshot of the machine written to a
// new file on demand or after the CPU meets an opcode it does not implement.
// The front end supplies the header lines (why, which images, which frame);
// the machine writes its own section.
#pragma once
#include <cstddef>
#include <cstdio>

struct Machine;
struct LocalDateTime;

// Longest report file name, terminator included.
constexpr size_t REPORT_NAME_SIZE = 64;

// The machine section: status lines, flash banking, registers, the faulting
// opcode when the CPU has stopped on one, and the last executed PCs, oldest
// first. Write errors are ignored. Reading the opcode back goes through the
// bus like a data load but leaves the bus's bookkeeping as it was, so writing
// a report never changes how the machine runs on.
void machine_write_report(Machine& machine, FILE* out);

// "brevel_report_%Y%m%d_%H%M%S.log" for the given local time. Returns false
// (and an empty string) if the name does not fit into `size` bytes.
bool report_file_name(const LocalDateTime& when, char* out, size_t size);
// The same with "_<number>" before ".log", for a second report in one second.
bool report_numbered_name(const LocalDateTime& when, int number, char* out, size_t size);
// Reports of one second beyond this many are not written.
constexpr int REPORT_MAX_PER_SECOND = 1000;

// The four header lines: reason, BIOS path, card or app path, frame number.
void report_write_header(FILE* out, const char* reason, const char* bios_path,
                         const char* card_path, unsigned long frame);

// The whole report: names the file after `when` and creates it new in `dir`
// (the working directory when `dir` is null or empty; the folder must
// exist) - never through a link or over an earlier file: a name already
// taken gives "..._2.log", "..._3.log" ... It writes the header and the
// machine section and says on standard error where it went (the path in
// `dir`), or that it could not be written. Returns true when the file was
// written; `name_out`, if given, receives the file name either way.
bool report_write(Machine& machine, const char* dir, const LocalDateTime& when, const char* reason,
                  const char* bios_path, const char* card_path, unsigned long frame,
                  char (*name_out)[REPORT_NAME_SIZE] = nullptr);

// Tells the user that the CPU stopped on an opcode it does not know. Under a
// BIOS the machine recognises that is our fault; under any other ROM the
// dump itself is the likely cause, and the message says so.
void report_cpu_fault_message(const Machine& machine, const char* bios_path);
