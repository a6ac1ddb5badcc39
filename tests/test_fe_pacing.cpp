// Real-time pacing of the frame loop and the rate control that keeps the
// sound queue filled at 100 %. Both are plain arithmetic, so a simulated
// clock and a simulated sound card stand in for the real ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "frontend/audio.h"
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
    // Behind by up to four periods, and at least 125 ms, the loop catches
    // up; a nanosecond more and it starts again from now.
    const struct {
        int speed;
        uint64_t slack_ns;
    } cases[] = {
        {25, 500 * MS}, {50, 250 * MS}, {100, 125 * MS}, {200, 125 * MS}, {400, 125 * MS},
    };
    for (const auto& c : cases) {
        for (uint64_t behind : {c.slack_ns, c.slack_ns + 1, 1'000 * MS, 60'000 * MS}) {
            FramePacer p;
            pacer_init(p);
            uint64_t period = pacer_period_ns(c.speed);
            uint64_t d0 = pacer_next(p, T0, c.speed);
            uint64_t now = d0 + period + behind;  // a modal dialog, a stopped process
            EXPECT_EQ(pacer_next(p, now, c.speed), now) << c.speed << " " << behind;  // due at once
            bool resync = behind > c.slack_ns;
            EXPECT_EQ(p.resyncs, resync ? 1u : 0u) << c.speed << " " << behind;
            // Then on time: on the new schedule from now, or the old one.
            uint64_t after = now + MS;
            uint64_t expected = resync ? now + period : d0 + 2 * period;
            if (!resync) after = now;  // still behind: the next one is due at once too
            EXPECT_EQ(pacer_next(p, after, c.speed), resync ? expected : after)
                << c.speed << " " << behind;
        }
    }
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

// ------------------------------------------------------------ rate control

TEST(AudioRate, RatioIsClampedToHalfAPercent) {
    const struct {
        int64_t fill;  // samples
        int32_t ppm;
    } cases[] = {
        {0, 5000},
        {AUDIO_QUEUE_LOW / 2, 5000},
        {AUDIO_QUEUE_LOW, 5000},
        {(AUDIO_QUEUE_LOW + AUDIO_QUEUE_TARGET) / 2, 2500},
        {AUDIO_QUEUE_TARGET, 0},
        {(AUDIO_QUEUE_HIGH + AUDIO_QUEUE_TARGET) / 2, -2500},
        {AUDIO_QUEUE_HIGH, -5000},
        {AUDIO_QUEUE_CAP, -5000},
        {int64_t{1} << 40, -5000},
        {-(int64_t{1} << 40), 5000},
    };
    for (const auto& c : cases) EXPECT_EQ(audio_rate_ppm(c.fill * 256), c.ppm) << c.fill;

    for (int32_t ppm = -AUDIO_RATE_MAX_PPM; ppm <= AUDIO_RATE_MAX_PPM; ppm += 250) {
        uint32_t step = audio_rate_step(ppm);
        double ratio = 65536.0 / step;  // output samples per input sample
        EXPECT_LE(ratio, 1.005) << ppm;
        EXPECT_GE(ratio, 0.995) << ppm;
        EXPECT_NEAR(ratio, 1 + ppm / 1e6, 1.6e-5) << ppm;  // within a step's resolution
    }
    EXPECT_EQ(audio_rate_step(0), 65536u);
}

TEST(AudioRate, ADryQueueIsRefilledAndAnOverfullOneDropsBlocks) {
    AudioRateControl c{};
    c.resampler.last = 12345;  // from sound played long ago
    AudioQueuePlan plan = audio_rate_plan(c, 0);
    EXPECT_EQ(c.resampler.last, 0);  // the next block leads in from the silence
    EXPECT_EQ(plan.silence, AUDIO_QUEUE_TARGET);
    EXPECT_FALSE(plan.drop);
    EXPECT_EQ(plan.step, 65536u);  // starts at the middle: no rate change
    plan = audio_rate_plan(c, AUDIO_QUEUE_TARGET);
    EXPECT_EQ(plan.silence, 0u);
    plan = audio_rate_plan(c, AUDIO_QUEUE_CAP + 1);
    EXPECT_TRUE(plan.drop);
    EXPECT_EQ(plan.silence, 0u);
}

// A sound card that takes `chunk` samples every `chunk / rate` seconds of
// its own clock, and a frame loop that queues each frame's 250 samples
// through the rate control, with the frame starts late by up to
// `jitter_ns`. Returns the shortfalls (reads that found fewer than `chunk`
// samples) after the first second, and the range of the smoothed fill over
// the last half.
struct SoundRun {
    int shortfalls;
    int64_t fill_min, fill_max;  // smoothed, samples
    uint64_t queued_max;
};

SoundRun run_sound(double card_rate, uint64_t jitter_ns, int frames) {
    const uint64_t chunk = AUDIO_BUFFER_SAMPLES;
    const double chunk_ns = chunk * 1e9 / card_rate;
    AudioRateControl c{};
    Lcg rng{7};
    std::vector<int16_t> in(250, 1000);
    std::vector<int16_t> out(AUDIO_RESAMPLED_CAPACITY);
    uint64_t queued = 0;
    uint64_t reads = 0;
    SoundRun r{0, INT64_MAX, INT64_MIN, 0};
    for (int f = 0; f < frames; f++) {
        uint64_t t = static_cast<uint64_t>(f) * PACE_FRAME_NS + rng.next(jitter_ns + 1);
        // The card's reads up to this frame.
        while ((reads + 1) * chunk_ns <= t) {
            reads++;
            if (queued < chunk && t > 1'000 * MS) r.shortfalls++;
            queued = queued > chunk ? queued - chunk : 0;
        }
        AudioQueuePlan plan = audio_rate_plan(c, static_cast<uint32_t>(queued));
        queued += plan.silence;
        if (!plan.drop)
            queued += audio_resample(c.resampler, in.data(), in.size(), plan.step, out.data(),
                                     out.size());
        if (queued > r.queued_max) r.queued_max = queued;
        if (f >= frames / 2) {
            int64_t fill = c.fill_avg / 256;
            if (fill < r.fill_min) r.fill_min = fill;
            if (fill > r.fill_max) r.fill_max = fill;
        }
    }
    return r;
}

TEST(AudioRate, QueueIsHeldBetweenTheMarks) {
    // Cards running up to 0.4 % fast or slow, frame starts late by up to
    // 20 ms: ten minutes without a shortfall, the smoothed fill between the
    // marks and the queue bounded.
    const struct {
        double card_rate;
        uint64_t jitter_ns;
    } cases[] = {
        {8000, 0}, {8000, 20 * MS}, {8032, 20 * MS}, {7968, 20 * MS}, {8024, 0}, {7976, 5 * MS},
    };
    for (const auto& k : cases) {
        SoundRun r = run_sound(k.card_rate, k.jitter_ns, 32 * 600);
        EXPECT_EQ(r.shortfalls, 0) << k.card_rate << " Hz, jitter " << k.jitter_ns;
        EXPECT_GE(r.fill_min, static_cast<int64_t>(AUDIO_QUEUE_LOW)) << k.card_rate;
        EXPECT_LE(r.fill_max, static_cast<int64_t>(AUDIO_QUEUE_HIGH)) << k.card_rate;
        EXPECT_LT(r.queued_max, uint64_t{AUDIO_QUEUE_HIGH} + 2 * AUDIO_BUFFER_SAMPLES)
            << k.card_rate;
    }
}

TEST(AudioRate, ACardTooSlowForTheRatioKeepsABoundedDelay) {
    // SDL's disk driver on a busy host plays about 7890 samples a second,
    // 1.4 % slow: the queue climbs past the high mark, then blocks are
    // dropped at the cap; it never runs dry and never holds much more.
    SoundRun r = run_sound(7890, 20 * MS, 32 * 600);
    EXPECT_EQ(r.shortfalls, 0);
    EXPECT_LE(r.queued_max, uint64_t{AUDIO_QUEUE_CAP} + 260);
    EXPECT_GE(r.fill_min, static_cast<int64_t>(AUDIO_QUEUE_HIGH));
}

TEST(AudioRate, WithoutRateControlTheSameCardsRunDryOrPileUp) {
    // The fault the control mends: a fixed ratio against a card 0.4 % off.
    for (double card_rate : {8032.0, 7968.0}) {
        const uint64_t chunk = AUDIO_BUFFER_SAMPLES;
        const double chunk_ns = chunk * 1e9 / card_rate;
        int64_t queued = AUDIO_QUEUE_TARGET;
        uint64_t reads = 0;
        int shortfalls = 0;
        for (int f = 0; f < 32 * 600; f++) {
            uint64_t t = static_cast<uint64_t>(f) * PACE_FRAME_NS;
            while ((reads + 1) * chunk_ns <= t) {
                reads++;
                if (queued < static_cast<int64_t>(chunk)) shortfalls++;
                queued = queued > static_cast<int64_t>(chunk) ? queued - chunk : 0;
            }
            queued += 250;
        }
        if (card_rate > 8000) EXPECT_GT(shortfalls, 0);
        else EXPECT_GT(queued, static_cast<int64_t>(AUDIO_QUEUE_CAP));
    }
}

// ------------------------------------------------------------ resampler

TEST(AudioResampler, KeepsADcLevelAndTheLength) {
    for (int32_t ppm : {-AUDIO_RATE_MAX_PPM, -1234, 0, 777, AUDIO_RATE_MAX_PPM}) {
        uint32_t step = audio_rate_step(ppm);
        AudioResampler r{};
        std::vector<int16_t> in(250, -1234);
        std::vector<int16_t> out(AUDIO_RESAMPLED_CAPACITY);
        uint64_t total = 0;
        for (int block = 0; block < 320; block++) {
            size_t n = audio_resample(r, in.data(), in.size(), step, out.data(), out.size());
            // The first outputs (up to two) still lead in from silence.
            for (size_t i = block == 0 ? 2 : 0; i < n; i++) ASSERT_EQ(out[i], -1234) << ppm;
            total += n;
        }
        // 80,000 samples in: 80,000 · 65536 / step out, give or take one.
        double expected = 80'000.0 * 65536 / step;
        EXPECT_NEAR(static_cast<double>(total), expected, 1.0) << ppm;
    }
}

TEST(AudioResampler, AtRatioOneTheStreamPassesUnchangedAcrossBlocks) {
    // Blocks of uneven size; the output is the input one sample late.
    AudioResampler r{};
    std::vector<int16_t> all, got;
    Lcg rng{3};
    int16_t out[AUDIO_RESAMPLED_CAPACITY];
    for (size_t size : {250u, 1u, 249u, 1024u, 7u, 250u}) {
        std::vector<int16_t> in(size);
        for (auto& s : in) s = static_cast<int16_t>(static_cast<int>(rng.next(65536)) - 32768);
        all.insert(all.end(), in.begin(), in.end());
        size_t n = audio_resample(r, in.data(), size, 65536, out, AUDIO_RESAMPLED_CAPACITY);
        EXPECT_EQ(n, size);
        got.insert(got.end(), out, out + n);
    }
    ASSERT_EQ(got.size(), all.size());
    EXPECT_EQ(got[0], 0);
    for (size_t i = 1; i < got.size(); i++) ASSERT_EQ(got[i], all[i - 1]) << i;
}

TEST(AudioResampler, InterpolatesBetweenSamplesAndStopsAtTheCapacity) {
    // Half-sample steps (ratio 2, outside the rate control's range but the
    // same arithmetic): the midpoints appear, rounded to the nearest.
    AudioResampler r{};
    const int16_t in[] = {100, 201, -32768, 32767};
    int16_t out[8];
    size_t n = audio_resample(r, in, 4, 32768, out, 8);
    const int16_t expected[] = {0, 50, 100, 151, 201, -16283, -32768, 0};
    ASSERT_EQ(n, 8u);
    for (size_t i = 0; i < n; i++) EXPECT_EQ(out[i], expected[i]) << i;
    // A full output stops early instead of writing past its end.
    AudioResampler r2{};
    EXPECT_EQ(audio_resample(r2, in, 4, 32768, out, 3), 3u);
}

}  // namespace
