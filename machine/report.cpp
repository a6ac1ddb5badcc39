// The diagnostic report's file naming, its header and the machine section.
#include "machine/report.h"

#include <cstdint>
#include <string>

#include "machine/console.h"
#include "machine/machine.h"
#include "machine/platform.h"

namespace {

// The opcode at the faulting instruction, read back through the bus's data
// path. The load adds cycles, may raise the abort flag and may count as a
// device access; none of that belongs to the running program, so the bus's
// bookkeeping is put back afterwards.
uint32_t reread_opcode(Bus& bus, uint32_t address, bool thumb) {
    const uint32_t cycles = bus.cycles;
    const uint32_t io_access_count = bus.io_access_count;
    const uint32_t abort = bus.abort;
    const uint32_t opcode = thumb ? uint32_t(bus_load16(bus, address)) : bus_load32(bus, address);
    bus.cycles = cycles;
    bus.io_access_count = io_access_count;
    bus.abort = abort;
    return opcode;
}

// The report's path: the name in `dir`, or the name alone (the working
// directory).
std::string report_path(const char* dir, const char* name) {
    std::string path = dir ? dir : "";
    if (!path.empty() && path.back() != '/') path += '/';
    return path + name;
}

}  // namespace

void machine_write_report(Machine& m, FILE* out) {
    machine_settle_trace(m);
    const Cpu& cpu = m.cpu;
    std::fprintf(out, "tolvik diagnostic report\n");
    std::fprintf(out, "total instructions executed: %llu\n",
                 static_cast<unsigned long long>(cpu.instruction_count));
    std::fprintf(out, "buttons held: 0x%08X\n", m.buttons);
    // CLK_MODE as stored; the bit 4 that register reads add is not part of it.
    std::fprintf(out, "clk mode: 0x%08X\n", m.clock.CLK_MODE);
    std::fprintf(out, "cpu faulted (unrecognized opcode): %s\n", cpu.faulted ? "YES" : "no");
    std::fprintf(out, "flash F_BANK_FLG (bank_mask): 0x%08X\n", m.flash.F_BANK_FLG);
    std::fprintf(out, "flash F_BANK_VAL (bank_val[physical] = virtual):\n");
    for (unsigned i = 0; i < FLASH_BANK_COUNT; ++i)
        std::fprintf(out, "  [%u] = 0x%08X\n", i, m.flash.F_BANK_VAL[i]);

    std::fprintf(out, "\nregisters:\n");
    for (unsigned i = 0; i < 15; ++i) std::fprintf(out, "  r%-2u = 0x%08X\n", i, cpu.r[i]);
    std::fprintf(out, "  pc  = 0x%08X\n", cpu.r[15]);
    const uint32_t cpsr = cpu_cpsr(cpu);
    const bool thumb = (cpsr & CPSR_T) != 0;
    std::fprintf(out, "  cpsr = 0x%08X (mode=0x%02X, %s)\n", cpsr, cpsr & CPSR_MODE,
                 thumb ? "thumb" : "arm");

    if (cpu.faulted) {
        // The core had already moved r15 past the opcode it could not run.
        const uint32_t pc = thumb ? cpu.r[15] - 2 : cpu.r[15] - 4;
        const uint32_t address = thumb ? pc & ~1u : pc & ~3u;
        const uint32_t opcode = reread_opcode(m.bus, address, thumb);
        std::fprintf(out,
                     "\nfault: unrecognized %s opcode 0x%0*X, fetched from 0x%08X (pc was 0x%08X "
                     "before advancing)\n",
                     thumb ? "thumb" : "arm", thumb ? 4 : 8, opcode, address, pc);
    }

    // After a state load the trace is cleared while the instruction count is
    // restored, so the oldest lines may show cleared entries (pc 0, arm).
    const uint32_t n =
        cpu.instruction_count < CPU_TRACE_SIZE ? uint32_t(cpu.instruction_count) : CPU_TRACE_SIZE;
    const uint32_t first = cpu.pc_trace_index - n;
    std::fprintf(out, "\nlast %u executed PCs (oldest first):\n", n);
    for (uint32_t j = 0; j < n; ++j) {
        const CpuTraceEntry& e = cpu.pc_trace[(first + j) & CPU_TRACE_MASK];
        std::fprintf(out, "  pc=0x%08X %s\n", e.pc, (e.cpsr & CPSR_T) ? "(thumb)" : "(arm)");
    }
}

bool report_file_name(const LocalDateTime& when, char* out, size_t size) {
    if (out == nullptr || size == 0) return false;
    const int written =
        std::snprintf(out, size, "brevel_report_%d%02d%02d_%02d%02d%02d.log", when.year, when.month,
                      when.day, when.hour, when.minute, when.second);
    if (written < 0 || size_t(written) >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool report_numbered_name(const LocalDateTime& when, int number, char* out, size_t size) {
    if (out == nullptr || size == 0) return false;
    const int written =
        std::snprintf(out, size, "brevel_report_%d%02d%02d_%02d%02d%02d_%d.log", when.year,
                      when.month, when.day, when.hour, when.minute, when.second, number);
    if (written < 0 || size_t(written) >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

void report_write_header(FILE* out, const char* reason, const char* bios_path,
                         const char* card_path, unsigned long frame) {
    std::fprintf(out, "reason: %s\n", reason ? reason : "");
    std::fprintf(out, "bios: %s\n", bios_path ? bios_path : "");
    std::fprintf(out, "app: %s\n", card_path ? card_path : "");
    std::fprintf(out, "frame: %lu\n", frame);
}

bool report_write(Machine& machine, const char* dir, const LocalDateTime& when, const char* reason,
                  const char* bios_path, const char* card_path, unsigned long frame,
                  char (*name_out)[REPORT_NAME_SIZE]) {
    char name[REPORT_NAME_SIZE];
    const bool named = report_file_name(when, name, sizeof name);
    // The name is predictable, so the file is only ever created new, never
    // opened through whatever (a link, an earlier report) is already there:
    // a taken name moves on to "_2", "_3" ... of the same second.
    std::string path = report_path(dir, name);
    FILE* out = nullptr;
    FileCreateResult created =
        named ? platform_create_new_file(path, out) : FileCreateResult::Failed;
    for (int n = 2; created == FileCreateResult::Exists && n <= REPORT_MAX_PER_SECOND; n++) {
        report_numbered_name(when, n, name, sizeof name);
        path = report_path(dir, name);
        created = platform_create_new_file(path, out);
    }
    if (name_out) std::snprintf(*name_out, REPORT_NAME_SIZE, "%s", name);
    if (out == nullptr) {
        console_print("tolvik: failed to write diagnostic report to %s\n", path.c_str());
        return false;
    }
    report_write_header(out, reason, bios_path, card_path, frame);
    machine_write_report(machine, out);
    std::fclose(out);
    console_print("tolvik: wrote diagnostic report to %s\n", path.c_str());
    return true;
}

void report_cpu_fault_message(const Machine& machine, const char* bios_path) {
    if (machine_bios_recognized(machine)) {
        console_print(
            "tolvik: CPU hit an unrecognized opcode and has stopped - this is a real emulator bug, "
            "not something you did. The game is frozen on its last good frame; please report this "
            "along with what you were doing right before it happened.\n");
    } else {
        console_print(
            "tolvik: CPU hit an unrecognized opcode and has stopped - the BIOS image %s may be "
            "damaged or not a real PocketStation BIOS dump. The game is frozen on its last good "
            "frame; use File > Load BIOS... to load a good dump.\n",
            bios_path && bios_path[0] ? bios_path : "(none)");
    }
}
