// The emulated clock follows the host's local date only in the BIOS menu of
// the recognised BIOS revision: never while an app runs, never in a BIOS
// that does not keep the century where the machine writes it.
#include <gtest/gtest.h>

#include <ctime>

#include "machine/host_date.h"
#include "machine/platform.h"
#include "machine_fixture.h"
#include "media/image_loader.h"
#include "recognized_bios.h"

namespace {

uint32_t bcd(int v) { return uint32_t((v / 10) << 4 | (v % 10)); }

TEST(HostDate, RecognisedBiosGetsTheHostDateAndCentury) {
    MachinePtr m = make_machine();
    ASSERT_NE(m, nullptr);
    const std::vector<uint8_t> rom = recognized_bios_image();
    ASSERT_EQ(load_bios(*m, rom.data(), rom.size()), ImageLoadResult::Ok);
    ASSERT_TRUE(machine_bios_recognized(*m));

    // The date may roll over between the call and the check: take the host
    // time on both sides and accept either.
    const LocalDateTime before = platform_local_time();
    ASSERT_TRUE(machine_follow_host_date(*m));
    const LocalDateTime after = platform_local_time();
    auto date_of = [](const LocalDateTime& t) {
        return bcd(t.year % 100) << 16 | bcd(t.month) << 8 | bcd(t.day);
    };
    const uint32_t date = m->rtc.RTC_DATE & 0xFFFFFF;
    EXPECT_TRUE(date == date_of(before) || date == date_of(after)) << std::hex << date;
    EXPECT_EQ(m->rtc.RTC_TIME >> 24, uint32_t(before.weekday)) << "weekday 1 = Sunday";
    EXPECT_EQ(m->bus.ram[0x0CF], bcd(before.year / 100));
    EXPECT_EQ(m->bus.ram[0x426], bcd(before.year / 100));
}

TEST(HostDate, LeftAloneWhileAnAppRunsOrWithAnotherBios) {
    MachinePtr m = make_machine();
    ASSERT_NE(m, nullptr);
    std::vector<uint8_t> rom = recognized_bios_image();
    ASSERT_EQ(load_bios(*m, rom.data(), rom.size()), ImageLoadResult::Ok);
    m->app_running = true;
    EXPECT_FALSE(machine_follow_host_date(*m));
    EXPECT_EQ(m->rtc.RTC_DATE, RTC_DATE_RESET);

    m->app_running = false;
    rom[100] = 1;  // any other BIOS
    ASSERT_EQ(load_bios(*m, rom.data(), rom.size()), ImageLoadResult::Ok);
    EXPECT_FALSE(machine_follow_host_date(*m));
    EXPECT_EQ(m->rtc.RTC_DATE, RTC_DATE_RESET);
    EXPECT_EQ(m->bus.ram[0x0CF], 0);
}

}  // namespace
