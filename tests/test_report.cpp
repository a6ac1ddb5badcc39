// The diagnostic report: the exact text of the machine section (status,
// banking, registers, the fault line, the PC trace), the file name and the
// whole file as the front end asks for it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/platform.h"
#include "machine/report.h"
#include "machine/run.h"
#include "machine_fixture.h"
#include "temp_dir.h"

namespace {

// Renders machine_write_report into memory through open_memstream. The stream is closed before
// reading because closing flushes it and settles `buffer` and `size`. The buffer is then released
// with free. An unopenable stream returns "", which fails the callers' comparisons instead of
// crashing.
std::string machine_section(Machine& m) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buffer, &size);
    if (!f) return "";
    machine_write_report(m, f);
    std::fclose(f);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// Reads up to 1 << 24 bytes. A failure returns a marker string, so a missing file shows up as a
// mismatch.
std::string read_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (platform_read_file(path, bytes, 1 << 24) != FileReadStatus::Ok) return "<unreadable>";
    return std::string(bytes.begin(), bytes.end());
}

// Returns everything after the first occurrence of `marker`, or "" when it is absent.
std::string lines_after(const std::string& text, const std::string& marker) {
    size_t at = text.find(marker);
    return at == std::string::npos ? "" : text.substr(at + marker.size());
}

// Writes through bus_write8, low byte first, so the bus's own register handling sees the store.
// For example, 7 goes out as 07 00 00 00.
void write_word(Machine& m, uint32_t address, uint32_t value) {
    for (uint32_t i = 0; i < 4; ++i) bus_write8(m.bus, address + i, uint8_t(value >> (8 * i)));
}

// Everything above the fault line of a machine with distinct values in every
// field the report shows.
TEST(ReportTest, StatusBankingAndRegistersHaveTheirExactFormat) {
    // Register i gets 0x01010101 * i + 0xA0, so every value is distinct; i = 10 gives 0x0A0A0A0A +
    // 0xA0 = 0x0A0A0AAA. r15 is then overwritten with the pc value. CPSR 0x600000D3 reports mode
    // 0xD3 & 0x1F = 0x13 and "arm" because bit 0x20 is clear.
    MachinePtr m = make_machine();
    ASSERT_TRUE(m);
    for (uint32_t i = 0; i < 16; ++i) m->cpu.r[i] = 0x01010101u * i + 0xA0;
    m->cpu.r[15] = 0x02000100;
    cpu_set_cpsr(m->cpu, 0x600000D3);
    m->cpu.instruction_count = 123456789012ull;
    m->buttons = 0x11;
    write_word(*m, ADDR_CLOCK + CLK_REG_MODE, 7);  // reads back as 0x17
    m->flash.F_BANK_FLG = 0x0006;
    m->flash.F_BANK_VAL[1] = 0x3;
    m->flash.F_BANK_VAL[2] = 0x4;
    m->flash.F_BANK_VAL[15] = 0xFFFFFFFF;

    const std::string expected =
        "tolvik diagnostic report\n"
        "total instructions executed: 123456789012\n"
        "buttons held: 0x00000011\n"
        "clk mode: 0x00000007\n"
        "cpu faulted (unrecognized opcode): no\n"
        "flash F_BANK_FLG (bank_mask): 0x00000006\n"
        "flash F_BANK_VAL (bank_val[physical] = virtual):\n"
        "  [0] = 0x00000000\n"
        "  [1] = 0x00000003\n"
        "  [2] = 0x00000004\n"
        "  [3] = 0x00000000\n"
        "  [4] = 0x00000000\n"
        "  [5] = 0x00000000\n"
        "  [6] = 0x00000000\n"
        "  [7] = 0x00000000\n"
        "  [8] = 0x00000000\n"
        "  [9] = 0x00000000\n"
        "  [10] = 0x00000000\n"
        "  [11] = 0x00000000\n"
        "  [12] = 0x00000000\n"
        "  [13] = 0x00000000\n"
        "  [14] = 0x00000000\n"
        "  [15] = 0xFFFFFFFF\n"
        "\n"
        "registers:\n"
        "  r0  = 0x000000A0\n"
        "  r1  = 0x010101A1\n"
        "  r2  = 0x020202A2\n"
        "  r3  = 0x030303A3\n"
        "  r4  = 0x040404A4\n"
        "  r5  = 0x050505A5\n"
        "  r6  = 0x060606A6\n"
        "  r7  = 0x070707A7\n"
        "  r8  = 0x080808A8\n"
        "  r9  = 0x090909A9\n"
        "  r10 = 0x0A0A0AAA\n"
        "  r11 = 0x0B0B0BAB\n"
        "  r12 = 0x0C0C0CAC\n"
        "  r13 = 0x0D0D0DAD\n"
        "  r14 = 0x0E0E0EAE\n"
        "  pc  = 0x02000100\n"
        "  cpsr = 0x600000D3 (mode=0x13, arm)\n"
        "\n"
        "last 8192 executed PCs (oldest first):\n";
    const std::string text = machine_section(*m);
    // Only the part up to the trace title is compared, since trace lines follow it.
    EXPECT_EQ(text.substr(0, expected.size()), expected);
}

// Before anything ran the report ends with the trace title for 0 lines.
TEST(ReportTest, UnrunMachineEndsWithAnEmptyTrace) {
    // An unrun machine shows pc 0x04000000 and cpsr 0xD3, no fault line, and a trace of zero
    // lines.
    MachinePtr m = make_machine();
    ASSERT_TRUE(m);
    const std::string text = machine_section(*m);
    const std::string tail =
        "  pc  = 0x04000000\n  cpsr = 0x000000D3 (mode=0x13, arm)\n\n"
        "last 0 executed PCs (oldest first):\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.find("fault:"), std::string::npos);
}

// The expected fault line is derived from r15 and the state bit in cpsr.
struct FaultCase {
    const char* what;
    uint32_t r15;  // as the core leaves it, past the opcode
    uint32_t cpsr;
    const char* line;  // the expected fault line
};

class FaultLineTest : public ::testing::TestWithParam<FaultCase> {};

// The opcode is read back through the bus at the faulting instruction's
// address; the bus's bookkeeping is left as it was.
TEST_P(FaultLineTest, NamesTheOpcodeAndWhereItCameFrom) {
    // 0xEE000010 is stored little-endian at ROM offset 0x1000, which the arm case reads at
    // 0x04001000. Halfwords 0x1234 and 0xB600 sit at flash offsets 0x100 and 0x102, read at
    // 0x02000100 and 0x02000102 with bank flag 1. In ARM state the fault pc is r15 - 4, and in
    // Thumb state it is r15 - 2.
    const FaultCase c = GetParam();
    MachinePtr m = make_machine();
    ASSERT_TRUE(m);
    // ARM coprocessor word in the ROM at 0x1000; a Thumb halfword pair in
    // flash bank 0 shown at the virtual window.
    const uint8_t arm_op[4] = {0x10, 0x00, 0x00, 0xEE};
    std::memcpy(&m->bus.rom[0x1000], arm_op, 4);
    const uint8_t thumb_ops[4] = {0x34, 0x12, 0x00, 0xB6};  // 0x1234 at +0x100, 0xB600 at +0x102
    std::memcpy(&m->flash.data[0x100], thumb_ops, 4);
    m->flash.F_BANK_FLG = 1;
    m->cpu.faulted = true;
    m->cpu.r[15] = c.r15;
    cpu_set_cpsr(m->cpu, c.cpsr);
    // Unusual bookkeeping values let the test prove the report's opcode read adds no cycles, no
    // I/O accesses and no abort.
    m->bus.cycles = 7;
    m->bus.io_access_count = 99;

    const std::string text = machine_section(*m);
    EXPECT_NE(text.find("cpu faulted (unrecognized opcode): YES\n"), std::string::npos);
    // The fault line follows the cpsr line, which ends in ")", and a blank line.
    const std::string after_regs = lines_after(text, ")\n\nfault: ");
    EXPECT_EQ("fault: " + after_regs.substr(0, after_regs.find('\n') + 1), c.line);
    // With nothing executed, the fault line sits directly above the zero-line trace title.
    EXPECT_NE(text.find(std::string(c.line) + "\nlast 0 executed PCs (oldest first):\n"),
              std::string::npos);
    EXPECT_EQ(m->bus.cycles, 7u);
    EXPECT_EQ(m->bus.io_access_count, 99u);
    EXPECT_EQ(m->bus.abort, 0u);
}

// Each case is named by its `what` field.
INSTANTIATE_TEST_SUITE_P(
    States, FaultLineTest,
    ::testing::Values(
        FaultCase{"arm", 0x04001004, 0x000000D3,
                  "fault: unrecognized arm opcode 0xEE000010, fetched from 0x04001000 (pc was "
                  "0x04001000 before advancing)\n"},
        FaultCase{"thumb", 0x02000104, 0x000000F3,
                  "fault: unrecognized thumb opcode 0xB600, fetched from 0x02000102 (pc was "
                  "0x02000102 before advancing)\n"},
        // An odd r15 in Thumb state: the halfword is read from the even address.
        FaultCase{"thumb_odd", 0x02000103, 0x000000F3,
                  "fault: unrecognized thumb opcode 0x1234, fetched from 0x02000100 (pc was "
                  "0x02000101 before advancing)\n"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.what); });

// A program that really stops on a coprocessor instruction: the report shows
// the opcode, and the trace ends with the instruction before the stop.
TEST(ReportTest, FaultFromARunningProgram) {
    MachinePtr m = make_machine();
    ASSERT_TRUE(m);
    // The firmware must be longer than 0x248 bytes so both instructions at 0x240 and 0x244 are
    // present.
    FILE* f = std::fopen(BREVEL_FIRMWARE_DIR "/run_loops.bin", "rb");
    ASSERT_NE(f, nullptr);
    size_t got = std::fread(m->bus.rom, 1, ROM_SIZE, f);
    std::fclose(f);
    ASSERT_GT(got, 0x248u);
    m->bios_loaded = true;
    machine_reset(*m);
    // Starting at ROM + 0x240, the run faults on the second word. The report shows 0xEE000E10 at
    // 0x04000244, and the trace holds exactly two entries.
    m->cpu.r[15] = ADDR_ROM + 0x240;  // mov r0, #1; mcr p14, ...
    machine_run(*m, 100);
    ASSERT_TRUE(machine_cpu_faulted(*m));

    const std::string text = machine_section(*m);
    EXPECT_NE(text.find("\nfault: unrecognized arm opcode 0xEE000E10, fetched from 0x04000244 "
                        "(pc was 0x04000244 before advancing)\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(lines_after(text, "\nlast 2 executed PCs (oldest first):\n"),
              "  pc=0x04000240 (arm)\n  pc=0x04000244 (arm)\n");
}

// The trace lists min(instruction count, 8192) entries ending at the newest.
TEST(ReportTest, TraceShowsTheLast8192EntriesOldestFirst) {
    // 10000 entries are written through CPU_TRACE_MASK, so the ring wraps. The report keeps the
    // last 8192, i = 1808 to 9999: the first line is pc 0x00100000 + 4 * 1808 = 0x00101C40. Odd i
    // carry mode bits 0x30 (Thumb bit set); even i carry 0x13 (arm).
    MachinePtr m = make_machine();
    ASSERT_TRUE(m);
    const uint32_t written = 10000;
    for (uint32_t i = 0; i < written; ++i)
        m->cpu.pc_trace[i & CPU_TRACE_MASK] = {0x00100000u + 4 * i, (i & 1) ? 0x30u : 0x13u};
    m->cpu.pc_trace_index = written;
    m->cpu.instruction_count = written;

    std::string expected = "\nlast 8192 executed PCs (oldest first):\n";
    char line[64];
    for (uint32_t i = written - CPU_TRACE_SIZE; i < written; ++i) {
        std::snprintf(line, sizeof line, "  pc=0x%08X %s\n", 0x00100000u + 4 * i,
                      (i & 1) ? "(thumb)" : "(arm)");
        expected += line;
    }
    const std::string text = machine_section(*m);
    ASSERT_GE(text.size(), expected.size());
    EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
}

// A count of 3 lists exactly three lines. The odd pc 0x101 is printed as stored, and 0xF3 shows as
// thumb.
TEST(ReportTest, ShortTraceListsOnlyWhatRan) {
    MachinePtr m = make_machine();
    ASSERT_TRUE(m);
    m->cpu.pc_trace[0] = {0x04000000, 0xD3};
    m->cpu.pc_trace[1] = {0x04000004, 0xD3};
    m->cpu.pc_trace[2] = {0x00000101, 0xF3};
    m->cpu.pc_trace_index = 3;
    m->cpu.instruction_count = 3;
    EXPECT_EQ(lines_after(machine_section(*m), "\nlast 3 executed PCs (oldest first):\n"),
              "  pc=0x04000000 (arm)\n  pc=0x04000004 (arm)\n  pc=0x00000101 (thumb)\n");
}

// After a state load the trace is cleared but the count is restored: the
// report still lists min(count, 8192) lines, the oldest of them cleared.
TEST(ReportTest, AfterAStateLoadClearedEntriesAreListed) {
    // The count of 50000 says the ring is full, so 8192 lines are printed. The 8191 cleared slots
    // print as pc 0 in arm state, followed by the one real entry at index 0.
    MachinePtr m = make_machine();
    ASSERT_TRUE(m);
    cpu_clear_trace(m->cpu);
    m->cpu.instruction_count = 50000;
    m->cpu.pc_trace[0] = {0x04000010, 0xD3};
    m->cpu.pc_trace_index = 1;
    const std::string trace =
        lines_after(machine_section(*m), "\nlast 8192 executed PCs (oldest first):\n");
    std::string expected;
    for (uint32_t i = 0; i < CPU_TRACE_SIZE - 1; ++i) expected += "  pc=0x00000000 (arm)\n";
    expected += "  pc=0x04000010 (arm)\n";
    EXPECT_EQ(trace, expected);
}

// ------------------------------------------------------------ the file

TEST(ReportNameTest, CarriesTheLocalDateAndTime) {
    // The first six fields form YYYYMMDD_HHMMSS in the name. A 10-byte buffer is too small, giving
    // false and an empty string.
    LocalDateTime when{2026, 3, 7, 9, 5, 1, 7};
    char name[REPORT_NAME_SIZE];
    ASSERT_TRUE(report_file_name(when, name, sizeof name));
    EXPECT_STREQ(name, "brevel_report_20260307_090501.log");
    char small[10];
    EXPECT_FALSE(report_file_name(when, small, sizeof small));
    EXPECT_STREQ(small, "");
}

// report_write with an empty folder writes into the working directory, so SetUp moves there, into
// the temp dir. TearDown moves back only if SetUp got far enough to save the old directory.
class ReportFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path.empty());
        dir = tmp.path;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd = cwd;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        m = make_machine();
        ASSERT_TRUE(m);
    }
    void TearDown() override {
        if (!old_cwd.empty()) {
            EXPECT_EQ(chdir(old_cwd.c_str()), 0);
        }
    }
    TempDir tmp{"brevel_report_test"};
    std::string dir, old_cwd;
    MachinePtr m;
    const LocalDateTime when{2026, 12, 31, 23, 59, 58, 5};
    const char* name = "brevel_report_20261231_235958.log";
};

TEST_F(ReportFileTest, WritesHeaderAndMachineSectionAndSaysWhere) {
    ::testing::internal::CaptureStderr();
    char written[REPORT_NAME_SIZE];
    // The file is four header lines (reason, bios, app, frame) followed by exactly the machine
    // section. The chosen name is returned and announced on stderr.
    EXPECT_TRUE(report_write(*m, "", when, "manual (F12)", "/home/u/bios.bin", "/home/u/card.mcd",
                             4242ul, &written));
    const std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_STREQ(written, name);
    EXPECT_EQ(console, std::string("tolvik: wrote diagnostic report to ") + name + "\n");
    const std::string expected =
        "reason: manual (F12)\n"
        "bios: /home/u/bios.bin\n"
        "app: /home/u/card.mcd\n"
        "frame: 4242\n" +
        machine_section(*m);
    EXPECT_EQ(read_file(name), expected);
}

// Two reports within one second: the second gets a name of its own, and
// both are kept.
TEST_F(ReportFileTest, SameSecondGetsTheNextNumberedName) {
    ::testing::internal::CaptureStderr();
    // A second and third report in the same second get the suffixes _2 and _3, and each keeps its
    // own reason and frame. rfind(x, 0) == 0 checks that the file starts with x.
    char first[REPORT_NAME_SIZE], second[REPORT_NAME_SIZE], third[REPORT_NAME_SIZE];
    ASSERT_TRUE(report_write(*m, "", when, "manual (F12)", "a", "b", 1ul, &first));
    ASSERT_TRUE(
        report_write(*m, "", when, "cpu fault (unrecognized opcode)", "a", "b", 2ul, &second));
    ASSERT_TRUE(report_write(*m, "", when, "manual (F12)", "a", "b", 3ul, &third));
    const std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_STREQ(first, name);
    EXPECT_STREQ(second, "brevel_report_20261231_235958_2.log");
    EXPECT_STREQ(third, "brevel_report_20261231_235958_3.log");
    EXPECT_EQ(console, std::string("tolvik: wrote diagnostic report to ") + first +
                           "\ntolvik: wrote diagnostic report to " + second +
                           "\ntolvik: wrote diagnostic report to " + third + "\n");
    EXPECT_EQ(read_file(first).rfind("reason: manual (F12)\nbios: a\napp: b\nframe: 1\n", 0), 0u);
    EXPECT_EQ(read_file(second).rfind(
                  "reason: cpu fault (unrecognized opcode)\nbios: a\napp: b\nframe: 2\n", 0),
              0u);
    EXPECT_EQ(read_file(third).rfind("reason: manual (F12)\nbios: a\napp: b\nframe: 3\n", 0), 0u);
}

// A report folder other than the working directory: the file and its
// numbered successor go there, nothing into the working directory, and the
// messages give the whole path.
TEST_F(ReportFileTest, ReportsGoIntoTheGivenFolder) {
    // The folder with and without a trailing slash names the same place: the path gets one slash
    // and the numbering continues across both forms. A missing folder fails and reports the full
    // path. Nothing lands in the working directory.
    const std::string folder = dir + "/state/brevel";
    std::filesystem::create_directories(folder);
    ::testing::internal::CaptureStderr();
    char first[REPORT_NAME_SIZE], second[REPORT_NAME_SIZE];
    ASSERT_TRUE(report_write(*m, folder.c_str(), when, "manual (F12)", "a", "b", 1ul, &first));
    ASSERT_TRUE(
        report_write(*m, (folder + "/").c_str(), when, "manual (F12)", "a", "b", 2ul, &second));
    EXPECT_FALSE(report_write(*m, (dir + "/missing").c_str(), when, "manual (F12)", "a", "b", 3ul));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tolvik: wrote diagnostic report to " + folder + "/" + name +
                  "\ntolvik: wrote diagnostic report to " + folder +
                  "/brevel_report_20261231_235958_2.log\n"
                  "tolvik: failed to write diagnostic report to " +
                  dir + "/missing/" + name + "\n");
    EXPECT_STREQ(first, name);
    EXPECT_STREQ(second, "brevel_report_20261231_235958_2.log");
    EXPECT_EQ(read_file(folder + "/" + name)
                  .rfind("reason: manual (F12)\nbios: a\napp: b\nframe: 1\n", 0),
              0u);
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + name));
}

// rmdir removes the current working directory; TearDown still changes back to the saved directory.
TEST_F(ReportFileTest, UnwritableFileIsReportedOnTheConsole) {
    // The working directory is gone: no file can be created in it.
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(report_write(*m, "", when, "manual (F12)", "a", "b", 1ul));
    // With an empty folder, the failure message gives the bare file name.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("tolvik: failed to write diagnostic report to ") + name + "\n");
}

}  // namespace
