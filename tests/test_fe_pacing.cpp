// Real-time pacing of the frame loop: plain arithmetic, so a simulated
// clock stands in for the real one.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "frontend/pacing.h"

namespace {

// A small deterministic generator for work times and wake-up delays.
struct Lcg {
    uint64_t state;
    uint64_t next(uint64_t bound) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return (state >> 33) % bound;
    }
};

constexpr uint64_t MS = 1'000'000;
constexpr uint64_t T0 = 5'000 * MS;  // any clock reading will do

// Runs `frames` paced iterations that each work `work_ns` plus up to
// `jitter_ns` more, and whose sleeps wake up to `late_ns` late. Returns the
// start times.
std::vector<uint64_t> run_loop(FramePacer& p, int speed, int frames, uint64_t work_ns,
                               uint64_t jitter_ns, uint64_t late_ns, uint64_t start = T0) {
    Lcg rng{42};
    std::vector<uint64_t> starts;
    uint64_t now = start;
    for (int i = 0; i < frames; i++) {
        starts.push_back(now);
        now += work_ns + (jitter_ns ? rng.next(jitter_ns) : 0);
        uint64_t wake = pacer_next(p, now, speed);
        if (wake > now) now = wake + (late_ns ? rng.next(late_ns) : 0);
    }
    return starts;
}

TEST(FramePacer, StartsFollowTheScheduleAtEachSpeed) {
    // The old loop waited a fixed time after its own work and drifted by the
    // work and the late wake-ups: 29 frames per second instead of 32.
    const struct {
        int speed;
        uint64_t period_ns;
    } cases[] = {
        {25, 125'000'000}, {50, 62'500'000}, {100, 31'250'000}, {200, 15'625'000}, {400, 7'812'500},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pacer_period_ns(c.speed), c.period_ns) << c.speed;
        FramePacer p;
        pacer_init(p);
        // Work of 2-4 ms (1-2.5 ms at 400 %), wake-ups up to 0.3 ms late.
        uint64_t work = c.speed == 400 ? 1 * MS : 2 * MS;
        std::vector<uint64_t> starts = run_loop(p, c.speed, 641, work, 1'500'000, 300'000);
        // The first iteration starts the schedule when it ends; from then on
        // every start is on the grid up to the wake-up delay, and the delays
        // never add up.
        for (size_t k = 2; k < starts.size(); k++) {
            int64_t off = static_cast<int64_t>(starts[k] - starts[1]) -
                          static_cast<int64_t>((k - 1) * c.period_ns);
            ASSERT_LT(off < 0 ? -off : off, 300'000) << c.speed << " frame " << k;
        }
        // 639 periods, 20 s at 100 %, up to one wake-up delay.
        double seconds = static_cast<double>(starts[640] - starts[1]) / 1e9;
        double rate = 639 / seconds;
        EXPECT_NEAR(rate, 32.0 * c.speed / 100, 0.0001 * c.speed) << c.speed;
        EXPECT_EQ(p.resyncs, 0u);
    }
}

TEST(FramePacer, PeriodsThatAreNotWholeNanosecondsAddUpExactly) {
    // 30 %: 104,166,666.67 ns a frame; thirty frames are exactly 3.125 s.
    FramePacer p;
    pacer_init(p);
    uint64_t first = pacer_next(p, T0, 30);
    uint64_t d = first;
    for (int i = 0; i < 30; i++) d = pacer_next(p, d, 30);
    EXPECT_EQ(d - first, 3'125'000'000u);
}

TEST(FramePacer, CatchesUpAShortDelayAndKeepsTheGrid) {
    FramePacer p;
    pacer_init(p);
    uint64_t d0 = pacer_next(p, T0, 100);  // the schedule: d0 + k periods
    // One iteration takes 3.5 periods: three frames are late, none dropped.
    uint64_t now = d0 + 3 * PACE_FRAME_NS + PACE_FRAME_NS / 2;
    int back_to_back = 0;
    uint64_t wake = pacer_next(p, now, 100);
    while (wake == now) {
        back_to_back++;
        now += MS;  // a quick frame
        wake = pacer_next(p, now, 100);
    }
    EXPECT_EQ(back_to_back, 3);
    EXPECT_EQ(wake, d0 + 4 * PACE_FRAME_NS);
    EXPECT_EQ(p.resyncs, 0u);
}

TEST(FramePacer, StartsANewScheduleAfterALongStall) {
    const uint64_t stalls[] = {5 * PACE_FRAME_NS + 1, 1'000 * MS, 60'000 * MS};
    for (uint64_t stall : stalls) {
        FramePacer p;
        pacer_init(p);
        uint64_t d0 = pacer_next(p, T0, 100);
        uint64_t now = d0 + stall;  // a modal dialog, a stopped process
        EXPECT_EQ(pacer_next(p, now, 100), now) << stall;  // one frame at once...
        now += MS;
        EXPECT_EQ(pacer_next(p, now, 100), now - MS + PACE_FRAME_NS) << stall;  // ...then on time
        EXPECT_EQ(p.resyncs, 1u);
    }
    // Four periods behind is still caught up.
    FramePacer p;
    pacer_init(p);
    uint64_t d0 = pacer_next(p, T0, 100);
    pacer_next(p, d0 + 5 * PACE_FRAME_NS, 100);
    EXPECT_EQ(p.resyncs, 0u);
}

TEST(FramePacer, UnthrottledDropsTheScheduleAndSpeedChangesWaitAtMostAPeriod) {
    FramePacer p;
    pacer_init(p);
    pacer_next(p, T0, 100);
    EXPECT_EQ(pacer_next(p, T0 + 10 * MS, 0), T0 + 10 * MS);  // fast forward: no wait
    EXPECT_FALSE(p.scheduled);
    // Back to 100 % much later: a fresh schedule, not a race to catch up.
    uint64_t later = T0 + 10'000 * MS;
    EXPECT_EQ(pacer_next(p, later, 100), later + PACE_FRAME_NS);
    EXPECT_EQ(p.resyncs, 0u);

    // From 25 % to 400 %: the next start is one 400 % period away, not the
    // rest of the old 125 ms frame.
    pacer_init(p);
    uint64_t d = pacer_next(p, T0, 25);
    EXPECT_EQ(d, T0 + 125 * MS);
    d = pacer_next(p, T0 + MS, 400);
    EXPECT_EQ(d, T0 + MS + 7'812'500);
    // From 400 % to 25 %: the previous start plus the new period.
    EXPECT_EQ(pacer_next(p, d + MS, 25), d + 125 * MS);
}

}  // namespace
