// Real-time pacing of the frame loop. An emulated frame is 1/32 s; at a
// speed of s percent the loop starts one every (1/32 s) · 100 / s. Each
// start time is the previous one plus that period on a monotonic clock, so
// the time an iteration spends working and how late the sleep wakes up never
// add up: only a loop that cannot keep up runs slow. When it falls more than
// a few frames behind (a modal dialog, a stalled host) it starts a new
// schedule at once instead of running the missed frames back to back.
//
// Pacing decides when a frame runs, never what it computes. The schedule is
// plain arithmetic on nanoseconds; the clock and the sleep are the only
// calls into the system.
#pragma once
#include <cstdint>

constexpr uint64_t PACE_FRAME_NS = 31'250'000;  // 1/32 s: one emulated frame at 100 %
// The loop may fall this many periods behind its schedule, and at least
// this long, and still catch up; further behind it starts a new schedule.
// The floor keeps a busy host's scheduling delays at 200 % and 400 % (a
// period of 15.6 or 7.8 ms) from dropping frames.
constexpr uint64_t PACE_RESYNC_PERIODS = 4;
constexpr uint64_t PACE_RESYNC_MIN_NS = 4 * PACE_FRAME_NS;

struct FramePacer {
    bool scheduled;        // false: no schedule (start, or after unthrottled iterations)
    int speed;             // speed the period and `remainder` belong to
    uint64_t deadline_ns;  // start of the next iteration on the schedule
    uint64_t remainder;    // of the period's division, in 1/speed ns
    uint32_t resyncs;      // schedules restarted because the loop fell behind
};

// An empty pacer: the first paced iteration starts the schedule.
void pacer_init(FramePacer& pacer);

// Length of an iteration at `speed_percent` (> 0) in whole nanoseconds,
// rounded down: (1/32 s) · 100 / speed. Exact for 25, 50, 100, 200 and 400.
uint64_t pacer_period_ns(int speed_percent);

// Called at the end of an iteration, at `now_ns`: schedules the next one
// `speed_percent` periods after the previous deadline and returns the time
// it may start (at or after `now_ns`; `now_ns` itself when it is already
// due). Speed 0 (unthrottled) drops the schedule and returns `now_ns`; the
// next throttled iteration starts a fresh one. The wait never exceeds one
// period at the new speed, so switching from 25 % to 400 % does not keep
// the loop waiting out the old, longer frame.
uint64_t pacer_next(FramePacer& pacer, uint64_t now_ns, int speed_percent);

// The monotonic clock in nanoseconds (CLOCK_MONOTONIC).
uint64_t pacing_now_ns();
// Sleeps until the monotonic clock reaches `deadline_ns` (returns at once
// when it already has). Absolute sleeps: an interrupted or late wake-up does
// not move the next deadline.
void pacing_sleep_until(uint64_t deadline_ns);
