#include "frontend/pacing.h"

#include <cerrno>
#include <ctime>

namespace {

// The period at 100 % times 100: the numerator of every period.
constexpr uint64_t PERIOD_NUMERATOR = PACE_FRAME_NS * 100;

}  // namespace

void pacer_init(FramePacer& pacer) { pacer = FramePacer{}; }

uint64_t pacer_period_ns(int speed_percent) {
    return PERIOD_NUMERATOR / static_cast<uint64_t>(speed_percent);
}

uint64_t pacer_next(FramePacer& pacer, uint64_t now_ns, int speed_percent) {
    if (speed_percent <= 0) {
        pacer.scheduled = false;
        return now_ns;
    }
    uint64_t speed = static_cast<uint64_t>(speed_percent);
    uint64_t period = PERIOD_NUMERATOR / speed;
    if (!pacer.scheduled) {
        pacer.scheduled = true;
        pacer.speed = speed_percent;
        pacer.remainder = 0;
        pacer.deadline_ns = now_ns + period;
        return pacer.deadline_ns;
    }
    if (pacer.speed != speed_percent) {
        pacer.speed = speed_percent;
        pacer.remainder = 0;
    }
    // Periods that are not whole nanoseconds carry the fraction, so that
    // `speed` periods always add up to exactly 3.125 s.
    pacer.remainder += PERIOD_NUMERATOR % speed;
    if (pacer.remainder >= speed) {
        pacer.remainder -= speed;
        period += 1;
    }
    uint64_t next = pacer.deadline_ns + period;
    uint64_t slack = PACE_RESYNC_PERIODS * period;
    if (slack < PACE_RESYNC_MIN_NS) slack = PACE_RESYNC_MIN_NS;
    if (now_ns > next && now_ns - next > slack) {
        // Too far behind to catch up unnoticed: the next frame is due now
        // and the schedule goes on from here.
        next = now_ns;
        pacer.remainder = 0;
        pacer.resyncs += 1;
    } else if (next > now_ns + period) {
        next = now_ns + period;
    }
    pacer.deadline_ns = next;
    return next > now_ns ? next : now_ns;
}

uint64_t pacing_now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

void pacing_sleep_until(uint64_t deadline_ns) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(deadline_ns / 1'000'000'000u);
    ts.tv_nsec = static_cast<long>(deadline_ns % 1'000'000'000u);
    // A signal ends the sleep early; the absolute deadline makes the retry exact.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}
