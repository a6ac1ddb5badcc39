// Real-time clock: a BCD calendar counted from a 1 Hz square wave that is also
// interrupt request INT_RTC.
//
// Block at 0x0B800000, four 32-bit registers, byte-addressed:
//   +0x0 RTC_MODE    RW  bit 0 set mode (calendar stops, the line toggles every
//                        129 ticks); bits 1-3 select the field RTC_ADJUST steps
//                        (0 sec, 1 min, 2 hour, 3 weekday, 4 day, 5 month,
//                        6 year). All 32 bits stored.
//   +0x4 RTC_ADJUST  RW  reads the adjust state. Only the byte at +0x4 acts:
//                        writing 1 twice steps the selected field once; any
//                        first byte other than 1 (or 0) jams it until reset.
//   +0x8 RTC_TIME    RW  bits 0-7 seconds, 8-15 minutes, 16-23 hours (BCD),
//                        24-27 weekday 1-7 (1 = Sunday), 28-31 kept.
//   +0xC RTC_DATE    RW  bits 0-7 day, 8-15 month, 16-23 year (BCD), 24-31 kept.
// Time and date take plain byte writes at any moment, even while counting.
#pragma once
#include <cstdint>

struct IntController;

constexpr uint32_t RTC_REG_MODE = 0x0;
constexpr uint32_t RTC_REG_ADJUST = 0x4;
constexpr uint32_t RTC_REG_TIME = 0x8;
constexpr uint32_t RTC_REG_DATE = 0xC;
constexpr uint32_t RTC_BLOCK_SIZE = 0x10;

constexpr uint32_t RTC_MODE_SET = 0x1;
// Half periods of the 1 Hz line, in ticks of 1/1,056,000 s.
constexpr uint32_t RTC_HALF_PERIOD = 528000;
constexpr uint32_t RTC_HALF_PERIOD_SET = 129;

constexpr uint32_t RTC_TIME_RESET = 0x04000000;  // 00:00:00, weekday 4
constexpr uint32_t RTC_DATE_RESET = 0x00980101;  // 1998-01-01

struct Rtc {
    uint32_t RTC_MODE;
    uint32_t adjust_state;  // RTC_ADJUST command state
    uint32_t RTC_TIME;
    uint32_t RTC_DATE;
    uint32_t tick_accumulator;  // ticks toward the next half period
    bool line_level;            // current level of the 1 Hz line
};

// Mode 0, adjust 0, 00:00:00 weekday 4, 1998-01-01, line low.
void rtc_reset(Rtc& rtc);
uint8_t rtc_read(const Rtc& rtc, uint32_t offset);
void rtc_write(Rtc& rtc, uint32_t offset, uint8_t value);
// Run the clock for `ticks` ticks; every toggle of the line goes to
// intc_set_line(INT_RTC, level), every falling edge outside set mode counts a second.
void rtc_advance(Rtc& rtc, uint32_t ticks, IntController& intc);
// Ticks until the line next toggles (0 if already due).
uint32_t rtc_ticks_to_next_toggle(const Rtc& rtc);
// Load a host date and time (weekday 1 = Sunday .. 7). Refuses, changing
// nothing, when a value is out of range (year <= 9999, month 1-12, day 1-31,
// hour <= 23, minute/second <= 59) or while set mode is on. The century is
// not kept here; the caller stores it where the BIOS expects it.
bool rtc_set_datetime(Rtc& rtc, uint32_t year, uint32_t month, uint32_t day, uint32_t hour,
                      uint32_t minute, uint32_t second, uint32_t weekday);
// Two BCD digits of n mod 100, as the clock's registers (and the BIOS's
// century byte) hold them.
uint32_t rtc_bcd_encode(uint32_t n);
