// Faults found by fuzzing and fault injection, each kept as the smallest case
// that showed it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_faults.h"
#include "machine/machine.h"
#include "machine/platform.h"
#include "snapshot/state.h"
#include "machine_fixture.h"
#include "temp_dir.h"

namespace {

std::vector<uint8_t> blob_of(const Machine& m) {
    std::vector<uint8_t> b(machine_state_size(m));
    EXPECT_TRUE(machine_state_save(m, b.data(), b.size()));
    return b;
}

}  // namespace

// fuzz_irlink: a peer's EDGE message carries any level byte (7 here). The
// infrared line is only dark or lit, and the state blob keeps the level as a
// bool, so the port must hold 1, or a save and load changes the machine.
TEST(Regressions, PeerEdgeLevelIsOnlyLowOrHigh) {
    MachinePtr m{machine_create()};
    ASSERT_TRUE(m);
    // A BIOS that loops on itself: "b ." at the reset vector.
    const uint8_t loop[] = {0xFE, 0xFF, 0xFF, 0xEA};
    std::memcpy(m->bus.rom, loop, sizeof loop);
    m->bios_loaded = true;
    machine_reset(*m);
    machine_ir_put_edge(*m, machine_ir_time_us(*m) + 1000, 7);
    ASSERT_EQ(m->irda.rx_queue.count, 1u);
    machine_run(*m, TICKS_PER_FRAME);
    EXPECT_EQ(m->irda.rx_level, 1);
    std::vector<uint8_t> blob = blob_of(*m);
    ASSERT_EQ(machine_state_load(*m, blob.data(), blob.size()), StateLoadResult::Ok);
    EXPECT_EQ(blob_of(*m), blob);
    EXPECT_EQ(m->irda.rx_level, 1);
}

// Fault injection: the atomic writers renamed the new file over a target whose
// write permission bits were all clear, so a card image, movie, save state or
// settings file that the user had made read-only was replaced.
TEST(Regressions, ReadOnlyTargetIsNotReplaced) {
    TempDir dir;
    const std::string path = dir.file("card.mcr");
    const uint8_t old_bytes[] = {'o', 'l', 'd'};
    ASSERT_EQ(platform_write_file_atomic(path, old_bytes, sizeof old_bytes), FileWriteResult::Ok);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    AtomicWriteReport report;
    const uint8_t new_bytes[] = {'n', 'e', 'w', '!'};
    EXPECT_EQ(platform_write_file_atomic(path, new_bytes, sizeof new_bytes, &report),
              FileWriteResult::WriteFailed);
    EXPECT_EQ(report.error, platform_errno_text(EACCES));
    std::vector<uint8_t> now;
    ASSERT_EQ(platform_read_file(path, now, 100), FileReadStatus::Ok);
    EXPECT_EQ(now, std::vector<uint8_t>(old_bytes, old_bytes + sizeof old_bytes));
    EXPECT_FALSE(filefaults::temp_file_left(path));
}

// Fault injection: the one-time backup was written straight under its final
// name, so a copy cut short (disk full, process killed) stayed as a truncated
// ".bak" that was never refreshed. A copy that cannot complete now leaves no
// backup behind.
TEST(Regressions, BackupCopyIsNeverLeftHalfWritten) {
    TempDir dir;
    const std::string src = dir.file("app.pss");
    std::vector<uint8_t> bytes(5000, 0x33);
    ASSERT_EQ(platform_write_file_atomic(src, bytes.data(), bytes.size()), FileWriteResult::Ok);
    // The disk fills up half-way through the copy: the copy fails.
    {
        filefaults::FileSizeLimit full(2000);
        ASSERT_TRUE(full.active());
        EXPECT_EQ(platform_copy_file_no_overwrite(src, src + ".bak"), FileCreateResult::Failed);
    }
    EXPECT_FALSE(platform_file_exists(src + ".bak"));
    EXPECT_FALSE(filefaults::temp_file_left(src + ".bak"));
    EXPECT_EQ(platform_copy_file_no_overwrite(src, src + ".bak"), FileCreateResult::Ok);
    std::vector<uint8_t> bak;
    ASSERT_EQ(platform_read_file(src + ".bak", bak, 1 << 20), FileReadStatus::Ok);
    EXPECT_EQ(bak, bytes);
    EXPECT_FALSE(filefaults::temp_file_left(src + ".bak"));
    // It never replaces an existing backup.
    const uint8_t other[] = {1};
    ASSERT_EQ(platform_write_file_atomic(src, other, 1), FileWriteResult::Ok);
    EXPECT_EQ(platform_copy_file_no_overwrite(src, src + ".bak"), FileCreateResult::Exists);
    ASSERT_EQ(platform_read_file(src + ".bak", bak, 1 << 20), FileReadStatus::Ok);
    EXPECT_EQ(bak, bytes);
}
