/*
 * Counts a BCD calendar from a square wave made by cutting ticks into half periods. rtc_advance
 * toggles the INT_RTC line at each half period, and on each falling edge outside set mode
 * count_second carries seconds into minutes, hours, weekday and date. Set mode shortens the half
 * period to 129 ticks and stops the count. The two-byte RTC_ADJUST command steps one field, chosen
 * by RTC_MODE bits 1-3, with no carry.
 */
#include "devices/rtc.h"

#include "devices/intc.h"

namespace {

constexpr uint32_t DAYS_IN_MONTH[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// One BCD field: a low digit of 0xA rolls into the tens digit (within the byte).
uint8_t bcd_carry(uint8_t v) {
    // Example: 0x3A (tens 3, low digit A) becomes 0x40; other values pass unchanged.
    if ((v & 0x0F) == 0x0A) v = static_cast<uint8_t>((v & 0xF0) + 0x10);
    return v;
}

uint32_t bcd_decode(uint32_t v) { return ((v >> 4) & 0xF) * 10 + (v & 0xF); }

uint8_t field(uint32_t reg, uint32_t shift) { return static_cast<uint8_t>(reg >> shift); }

void set_field(uint32_t& reg, uint32_t shift, uint32_t v) {
    reg = (reg & ~(0xFFu << shift)) | ((v & 0xFF) << shift);
}

uint32_t half_period(const Rtc& rtc) {
    return (rtc.RTC_MODE & RTC_MODE_SET) ? RTC_HALF_PERIOD_SET : RTC_HALF_PERIOD;
}

uint32_t days_in_month(uint32_t month, uint32_t year) {
    // A month byte outside 1-12 counts as 31 days.
    if (month < 1 || month > 12) return 31;
    // Every year divisible by 4 is a leap year, including the two-digit year 00.
    if (month == 2 && year % 4 == 0) return 29;
    return DAYS_IN_MONTH[month - 1];
}

uint8_t step_weekday(uint32_t time) {
    // Weekday 7 steps to 8 and wraps to 1; the mask keeps bits 28-31 out of the sum.
    uint8_t w = static_cast<uint8_t>(((time >> 24) + 1) & 0xF);
    return w == 8 ? 1 : w;
}

void set_weekday(uint32_t& time, uint8_t w) { time = (time & ~0x0F000000u) | (uint32_t{w} << 24); }

// The date works in binary: the day is compared with the month's length, which
// a BCD increment cannot do on its own.
void advance_date(Rtc& rtc) {
    // Example: day 0x28, month 0x02, year 0x99 gives day 29, more than February's 28, so the date
    // becomes day 1 of month 3.
    uint32_t day = bcd_decode(field(rtc.RTC_DATE, 0)) + 1;
    uint32_t month = bcd_decode(field(rtc.RTC_DATE, 8));
    uint32_t year = bcd_decode(field(rtc.RTC_DATE, 16));
    if (day > days_in_month(month, year)) {
        day = 1;
        month++;
        if (month > 12) {
            month = 1;
            year = (year + 1) % 100;
        }
    }
    // Only the low three bytes are replaced; bits 24-31 survive.
    uint32_t date = rtc.RTC_DATE;
    set_field(date, 0, rtc_bcd_encode(day));
    set_field(date, 8, rtc_bcd_encode(month));
    set_field(date, 16, rtc_bcd_encode(year));
    rtc.RTC_DATE = date;
}

// One second of calendar time, each field carrying into the next.
void count_second(Rtc& rtc) {
    uint32_t& time = rtc.RTC_TIME;
    // Example: seconds 0x59 + 1 = 0x5A carries to 0x60, so seconds become 0 and the loop moves on
    // to minutes.
    for (uint32_t shift = 0; shift <= 8; shift += 8) {  // seconds, then minutes
        uint8_t v = static_cast<uint8_t>(field(time, shift) + 1);
        if ((v & 0x0F) != 0x0A) {
            set_field(time, shift, v);
            return;
        }
        v = bcd_carry(v);
        if (v != 0x60) {
            set_field(time, shift, v);
            return;
        }
        set_field(time, shift, 0);
    }
    // Hours carry at 0x24: 0x23 + 1 resets to 0 and starts a new day; 0x09 + 1 = 0x0A becomes
    // 0x10.
    uint8_t h = static_cast<uint8_t>(field(time, 16) + 1);
    if (h != 0x24) {
        set_field(time, 16, bcd_carry(h));
        return;
    }
    set_field(time, 16, 0);
    set_weekday(time, step_weekday(time));
    advance_date(rtc);
}

// RTC_ADJUST: one step of the selected field, without carrying into the next.
void step_selected_field(Rtc& rtc) {
    // The shift keeps bits 4-31 as well, so any higher RTC_MODE bit gives a selector of 8 or more,
    // which steps nothing.
    const uint32_t selector = rtc.RTC_MODE >> 1;
    uint8_t v;
    switch (selector) {
    case 0:
    case 1: {
        const uint32_t shift = selector * 8;
        v = static_cast<uint8_t>(field(rtc.RTC_TIME, shift) + 1);
        if ((v & 0x0F) == 0x0A) {
            v = bcd_carry(v);
            if (v == 0x60) v = 0;
        }
        set_field(rtc.RTC_TIME, shift, v);
        break;
    }
    case 2:
        v = static_cast<uint8_t>(field(rtc.RTC_TIME, 16) + 1);
        set_field(rtc.RTC_TIME, 16, v == 0x24 ? 0 : bcd_carry(v));
        break;
    case 3: set_weekday(rtc.RTC_TIME, step_weekday(rtc.RTC_TIME)); break;
    case 4:
        v = static_cast<uint8_t>(field(rtc.RTC_DATE, 0) + 1);
        set_field(rtc.RTC_DATE, 0, v == 0x32 ? 0 : bcd_carry(v));
        break;
    case 5:
        v = static_cast<uint8_t>(field(rtc.RTC_DATE, 8) + 1);
        set_field(rtc.RTC_DATE, 8, v == 0x13 ? 1 : bcd_carry(v));
        break;
    case 6:
        v = static_cast<uint8_t>(field(rtc.RTC_DATE, 16) + 1);
        if ((v & 0x0F) == 0x0A) {
            v = bcd_carry(v);
            // Year 0x99 steps to 0x9A, carries to 0xA0, and wraps to 0.
            if ((v & 0xF0) == 0xA0) v = 0;
        }
        set_field(rtc.RTC_DATE, 16, v);
        break;
    default:  // selectors 7 and up select nothing
        break;
    }
}

void adjust_write(Rtc& rtc, uint8_t value) {
    if (rtc.adjust_state == 0) {
        // The first byte becomes the state; only 1 arms the second write, and 0 leaves it idle.
        rtc.adjust_state = value;
    } else if (rtc.adjust_state == 1 && value == 1) {
        step_selected_field(rtc);
        rtc.adjust_state = 0;
    }
    // Any other state ignores the byte: a stray first byte jams the command
    // until the next reset.
}

}  // namespace

void rtc_reset(Rtc& rtc) {
    rtc = Rtc{};
    rtc.RTC_TIME = RTC_TIME_RESET;
    rtc.RTC_DATE = RTC_DATE_RESET;
}

uint8_t rtc_read(const Rtc& rtc, uint32_t offset) {
    if (offset >= RTC_BLOCK_SIZE) return 0;
    uint32_t word;
    // Offset bits 2-3 pick the word and bits 0-1 the byte: offset 0xA returns the hours of
    // RTC_TIME.
    switch (offset >> 2) {
    case 0: word = rtc.RTC_MODE; break;
    case 1: word = rtc.adjust_state; break;
    case 2: word = rtc.RTC_TIME; break;
    default: word = rtc.RTC_DATE; break;
    }
    return static_cast<uint8_t>(word >> ((offset & 3) * 8));
}

void rtc_write(Rtc& rtc, uint32_t offset, uint8_t value) {
    if (offset >= RTC_BLOCK_SIZE) return;
    const uint32_t shift = (offset & 3) * 8;
    switch (offset >> 2) {
    case 0: set_field(rtc.RTC_MODE, shift, value); break;
    case 1:
        if (offset == RTC_REG_ADJUST) adjust_write(rtc, value);
        break;
    case 2: set_field(rtc.RTC_TIME, shift, value); break;
    default: set_field(rtc.RTC_DATE, shift, value); break;
    }
}

void rtc_advance(Rtc& rtc, uint32_t ticks, IntController& intc) {
    // 64-bit so that a restored accumulator near the top cannot wrap.
    uint64_t acc = uint64_t{rtc.tick_accumulator} + ticks;
    for (;;) {
        const uint32_t half = half_period(rtc);
        if (acc < half) break;
        // Example: an accumulator of 527900 plus 200 ticks reaches 528100, toggles once and keeps
        // 100 toward the next half period.
        acc -= half;
        rtc.line_level = !rtc.line_level;
        intc_set_line(intc, INT_RTC, rtc.line_level);
        // The calendar counts on the falling edge, once per second, and not at
        // all while software is setting it.
        if ((rtc.RTC_MODE & RTC_MODE_SET) || rtc.line_level) continue;
        count_second(rtc);
    }
    rtc.tick_accumulator = static_cast<uint32_t>(acc);
}

uint32_t rtc_ticks_to_next_toggle(const Rtc& rtc) {
    const uint32_t half = half_period(rtc);
    // An accumulator at or past the half period reports 0, and the next advance toggles at once.
    return rtc.tick_accumulator < half ? half - rtc.tick_accumulator : 0;
}

bool rtc_set_datetime(Rtc& rtc, uint32_t year, uint32_t month, uint32_t day, uint32_t hour,
                      uint32_t minute, uint32_t second, uint32_t weekday) {
    if (year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 59 || weekday < 1 || weekday > 7)
        return false;
    if (rtc.RTC_MODE & RTC_MODE_SET) return false;
    // The year keeps its last two digits, so 2024 stores 0x24, and bits 24-31 of RTC_DATE are
    // cleared.
    rtc.RTC_DATE =
        (rtc_bcd_encode(year % 100) << 16) | (rtc_bcd_encode(month) << 8) | rtc_bcd_encode(day);
    rtc.RTC_TIME = (weekday << 24) | (rtc_bcd_encode(hour) << 16) | (rtc_bcd_encode(minute) << 8) |
                   rtc_bcd_encode(second);
    return true;
}

uint32_t rtc_bcd_encode(uint32_t n) {
    // Example: 123 reduces to 23 and encodes as 0x23.
    n %= 100;
    return ((n / 10) << 4) | (n % 10);
}
