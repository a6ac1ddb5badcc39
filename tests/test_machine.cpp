// Machine creation, reset, buttons, the date and time, the BIOS hash and the
// sample ring as the front end uses them.
#include <gtest/gtest.h>

#include <vector>

#include "machine/machine.h"
#include "machine_fixture.h"

namespace {

struct MachineTest : MachineFixture {};

// On ARM, r[15] is the program counter, so the CPU starts fetching at the start of ROM; CPSR 0xD3
// is supervisor mode (mode bits 0x13) with IRQ and FIQ both masked. The clock mode register's low
// four bits being zero is what the test name calls the slowest clock.
TEST_F(MachineTest, ResetStartsTheBiosInSupervisorModeAtTheSlowestClock) {
    EXPECT_EQ(m->cpu.r[15], ADDR_ROM);
    EXPECT_EQ(cpu_cpsr(m->cpu), 0xD3u);
    EXPECT_EQ(clock_read(m->clock, CLK_REG_MODE) & 0xF, 0);
    EXPECT_EQ(m->time, 0u);
    EXPECT_TRUE(m->idle_skip);
    EXPECT_TRUE(m->lcd.display_written);
    EXPECT_EQ(machine_hardware_id(*m), 0x410000D3u);
}

TEST_F(MachineTest, ResetKeepsTheCardTheIdAndTheRomButClearsRam) {
    // Each kind of memory gets a distinct byte so the checks after machine_reset can tell which
    // were kept: flash, ROM, the BIOS flag and the ID survive, and only RAM returns to zero.
    machine_flash_mut(*m)[0x1234] = 0xAB;
    m->bus.rom[5] = 0xCD;
    m->bus.ram[5] = 0xEF;
    machine_set_hardware_id(*m, 0x12345678u);
    m->bios_loaded = true;
    machine_reset(*m);
    EXPECT_EQ(machine_flash(*m)[0x1234], 0xAB);
    EXPECT_EQ(m->bus.rom[5], 0xCD);
    EXPECT_EQ(m->bus.ram[5], 0);
    EXPECT_TRUE(m->bios_loaded);
    EXPECT_EQ(machine_hardware_id(*m), 0x12345678u);
}

TEST_F(MachineTest, ButtonsDriveOnlyTheLinesThatChanged) {
    // change_count grows only when an interrupt line actually moves, so sending the same button
    // byte twice leaves it unchanged.
    machine_set_buttons(*m, 0x01);  // Up
    EXPECT_EQ(m->intc.status & INT_BUTTON_BITS, INT_UP);
    uint32_t changes = m->intc.change_count;
    machine_set_buttons(*m, 0x11);  // Up + Fire: only the Fire line moves
    EXPECT_EQ(m->intc.status & INT_BUTTON_BITS, INT_UP | INT_FIRE);
    EXPECT_GT(m->intc.change_count, changes);
    changes = m->intc.change_count;
    machine_set_buttons(*m, 0x11);  // the same bits again do nothing
    EXPECT_EQ(m->intc.change_count, changes);
    // 0x0E sets three buttons at once, Right, Down and Left, with Up and Fire released.
    machine_set_buttons(*m, 0x0E);  // Right, Down, Left
    EXPECT_EQ(m->intc.status & INT_BUTTON_BITS, INT_RIGHT | INT_DOWN | INT_LEFT);
    // m->buttons keeps the raw byte even though no interrupt line answers to bits 0x20 to 0x80.
    machine_set_buttons(*m, 0xE0);  // bits above Fire drive nothing
    EXPECT_EQ(m->intc.status & INT_BUTTON_BITS, 0u);
    EXPECT_EQ(m->buttons, 0xE0u);
}

TEST_F(MachineTest, DateAndTimeAreCheckedAndStoredInBcd) {
    // The stored words are BCD: 2026-02-30 gives 0x00260230 (year 26, month 02, day 30), and
    // weekday 3 at 12:00:00 gives 0x03120000.
    EXPECT_TRUE(machine_set_datetime(*m, 2026, 2, 30, 12, 0, 0, 3));  // day <= 31 is the only check
    EXPECT_EQ(m->rtc.RTC_DATE, 0x00260230u);
    EXPECT_EQ(m->rtc.RTC_TIME, 0x03120000u);
    EXPECT_EQ(m->bus.ram[0x0CF], 0x20);
    EXPECT_EQ(m->bus.ram[0x426], 0x20);

    struct Bad {
        int y, mo, d, h, mi, s, w;
    } bad[] = {{2026, 13, 1, 0, 0, 0, 1}, {2026, 0, 1, 0, 0, 0, 1},  {2026, 1, 32, 0, 0, 0, 1},
               {2026, 1, 1, 24, 0, 0, 1}, {2026, 1, 1, 0, 60, 0, 1}, {2026, 1, 1, 0, 0, 60, 1},
               {2026, 1, 1, 0, 0, 0, 0},  {2026, 1, 1, 0, 0, 0, 8},  {10000, 1, 1, 0, 0, 0, 1}};
    // Each row breaks exactly one limit (month 1 to 12, day up to 31, hour below 24, minute and
    // second below 60, weekday 1 to 7, year 10000), and every refusal leaves the earlier date
    // untouched.
    for (const Bad& b : bad) {
        EXPECT_FALSE(machine_set_datetime(*m, b.y, b.mo, b.d, b.h, b.mi, b.s, b.w));
        EXPECT_EQ(m->rtc.RTC_DATE, 0x00260230u);
    }
    // Refused while the RTC is held in set mode.
    rtc_write(m->rtc, RTC_REG_MODE, RTC_MODE_SET);
    EXPECT_FALSE(machine_set_datetime(*m, 2030, 1, 1, 0, 0, 0, 1));
    EXPECT_EQ(m->bus.ram[0x0CF], 0x20);
}

TEST_F(MachineTest, BiosRecognitionNeedsALoadedBiosWithTheKnownHash) {
    EXPECT_FALSE(machine_bios_recognized(*m));
    m->bios_loaded = true;
    EXPECT_FALSE(machine_bios_recognized(*m));  // sixteen kilobytes of zero
    // FNV-1a reference values.
    EXPECT_EQ(fnv1a32(nullptr, 0), 0x811C9DC5u);
    const uint8_t a = 'a';
    EXPECT_EQ(fnv1a32(&a, 1), 0xE40C292Cu);
}

TEST_F(MachineTest, TakeSamplesMovesAtMostTheRequestedCount) {
    // 1500 samples, each equal to its own index, are queued by hand; asking for 1024 returns the
    // first 1024 in order and leaves 1500 - 1024 = 476 queued.
    for (int i = 0; i < 1500; i++) {
        m->dac.sample_ring[(m->dac.read_index + m->dac.count) % DAC_RING_SIZE] =
            static_cast<int16_t>(i);
        m->dac.count++;
    }
    m->dac.write_index = (m->dac.read_index + m->dac.count) % DAC_RING_SIZE;
    std::vector<int16_t> out(1024);
    EXPECT_EQ(take_samples(*m, out.data(), out.size()), 1024u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1023], 1023);
    EXPECT_EQ(m->dac.count, 476u);
}

}  // namespace
