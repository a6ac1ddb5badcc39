// The run loop: exact time accounting at every clock rate, devices kept in
// step, sleep and wake, the app-running flag, and the idle-loop skip, which
// must leave the machine exactly as plain stepping would.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "file_bytes.h"
#include "machine/machine.h"
#include "machine/report.h"
#include "machine/run.h"
#include "machine_fixture.h"
#include "snapshot/state.h"

namespace {

// Entry points of firmware/run_loops.s (offsets from the ROM's start).
constexpr uint32_t ENTRY_BUSY = 0x000;
constexpr uint32_t ENTRY_CLOCK_SWITCH = 0x040;
constexpr uint32_t ENTRY_SLEEP = 0x080;
constexpr uint32_t ENTRY_WAIT_HOLD = 0x0C0;
constexpr uint32_t ENTRY_POLL_ANY = 0x100;
constexpr uint32_t ENTRY_POLL_RAM = 0x140;
constexpr uint32_t ENTRY_POLL_RAM_STORE = 0x180;
constexpr uint32_t ENTRY_CALL_LOOP = 0x1C0;
constexpr uint32_t ENTRY_IDLE_FOREVER = 0x200;
constexpr uint32_t ENTRY_COPROCESSOR = 0x240;

constexpr uint32_t MARKER = 0x200;  // RAM word the wait routines store to on exit
constexpr uint64_t FRAME = TICKS_PER_FRAME;

const std::vector<uint8_t>& firmware() {
    static const std::vector<uint8_t> image =
        filebytes::read_bytes(BREVEL_FIRMWARE_DIR "/run_loops.bin");
    return image;
}

void write_word(Machine& m, uint32_t address, uint32_t value) {
    for (uint32_t i = 0; i < 4; ++i) bus_write8(m.bus, address + i, uint8_t(value >> (8 * i)));
}

uint32_t ram_word(const Machine& m, uint32_t address) {
    uint32_t v;
    std::memcpy(&v, &m.bus.ram[address], 4);
    return v;
}

// A machine with the test firmware as its BIOS, reset, the CPU at `entry`.
MachinePtr boot(uint32_t entry, uint32_t clk_mode = 8) {
    MachinePtr m(machine_create());
    if (!m) return m;
    const auto& image = firmware();
    std::memcpy(m->bus.rom, image.data(), image.size() < ROM_SIZE ? image.size() : ROM_SIZE);
    m->bios_loaded = true;
    machine_reset(*m);
    m->cpu.r[15] = ADDR_ROM + entry;
    if (clk_mode != 0) write_word(*m, ADDR_CLOCK + CLK_REG_MODE, clk_mode);
    return m;
}

// Timer `i` counting with prescale 0 (2 cycles per count) from `reload`.
void start_timer(Machine& m, uint32_t i, uint32_t reload) {
    write_word(m, ADDR_TIMERS + TIMER_STRIDE * i + TIMER_REG_RELOAD, reload);
    write_word(m, ADDR_TIMERS + TIMER_STRIDE * i + TIMER_REG_CONTROL, TIMER_CONTROL_RUN);
}

// Steps a twin machine's CPU alone, instruction by instruction, and adds up
// the machine time the run loop should have charged: each step's cycles at
// the clock rate in force after it.
struct ReferenceRun {
    uint64_t subticks = 0;
    uint64_t cycles = 0;
    uint32_t last_cycles = 0;
};

ReferenceRun step_reference(Machine& twin, uint64_t steps) {
    ReferenceRun ref;
    for (uint64_t i = 0; i < steps; ++i) {
        uint32_t n = cpu_step(twin.cpu);
        ref.subticks += n * clock_cycle_length(twin.clock);
        ref.cycles += n;
        ref.last_cycles = n;
    }
    return ref;
}

// Everything a program or the front end can observe must match (the trace
// as a reader sees it, with what the idle skip owes it written).
void expect_same_state(Machine& a, Machine& b) {
    machine_settle_trace(a);
    machine_settle_trace(b);
    EXPECT_EQ(a.time, b.time);
    EXPECT_EQ(0, std::memcmp(a.cpu.r, b.cpu.r, sizeof a.cpu.r));
    EXPECT_EQ(cpu_cpsr(a.cpu), cpu_cpsr(b.cpu));
    EXPECT_EQ(0, std::memcmp(a.cpu.banked_r13, b.cpu.banked_r13, sizeof a.cpu.banked_r13));
    EXPECT_EQ(0, std::memcmp(a.cpu.banked_r14, b.cpu.banked_r14, sizeof a.cpu.banked_r14));
    EXPECT_EQ(0, std::memcmp(a.cpu.spsr, b.cpu.spsr, sizeof a.cpu.spsr));
    EXPECT_EQ(a.cpu.instruction_count, b.cpu.instruction_count);
    EXPECT_EQ(a.cpu.pc_trace_index, b.cpu.pc_trace_index);
    EXPECT_EQ(0, std::memcmp(a.cpu.pc_trace, b.cpu.pc_trace, sizeof a.cpu.pc_trace))
        << "the PC trace differs";
    EXPECT_EQ(0, std::memcmp(a.bus.ram, b.bus.ram, sizeof a.bus.ram));
    EXPECT_EQ(a.bus.io_access_count, b.bus.io_access_count);
    EXPECT_EQ(0, std::memcmp(&a.intc, &b.intc, sizeof a.intc));
    EXPECT_EQ(0, std::memcmp(&a.timers, &b.timers, sizeof a.timers));
    EXPECT_EQ(0, std::memcmp(&a.clock, &b.clock, sizeof a.clock));
    EXPECT_EQ(a.rtc.RTC_TIME, b.rtc.RTC_TIME);
    EXPECT_EQ(a.rtc.tick_accumulator, b.rtc.tick_accumulator);
    EXPECT_EQ(a.rtc.line_level, b.rtc.line_level);
    EXPECT_EQ(a.dac.count, b.dac.count);
    EXPECT_EQ(a.dac.tick_accumulator, b.dac.tick_accumulator);
    EXPECT_EQ(a.irda.ir_clock, b.irda.ir_clock);
    EXPECT_EQ(a.irda.rx_level, b.irda.rx_level);
    EXPECT_EQ(a.irda.pending_flag, b.irda.pending_flag);
    EXPECT_EQ(a.irda.rx_queue.count, b.irda.rx_queue.count);
    EXPECT_EQ(a.app_running, b.app_running);
    EXPECT_EQ(a.app_running_ticks, b.app_running_ticks);
}

// Runs the same setup twice, once with the idle skip and once without,
// frame by frame, and checks the two machines agree after every frame.
// Returns the skip statistics summed over the frames.
template <typename Setup>
RunStats run_with_and_without_skip(Setup setup, int frames, MachinePtr* keep = nullptr) {
    MachinePtr with = setup();
    MachinePtr without = setup();
    RunStats total{};
    if (!with || !without) {
        ADD_FAILURE() << "machine_create failed";
        return total;
    }
    without->idle_skip = false;
    for (int f = 0; f < frames; ++f) {
        RunStats s{};
        uint64_t target = (with->time / SUBTICKS_PER_TICK + FRAME) * SUBTICKS_PER_TICK;
        machine_run_until(*with, target, &s);
        machine_run(*without, TICKS_PER_FRAME);
        total.steps += s.steps;
        total.skips += s.skips;
        total.skipped_iterations += s.skipped_iterations;
        SCOPED_TRACE(::testing::Message() << "frame " << f);
        expect_same_state(*with, *without);
        if (::testing::Test::HasFailure()) break;
    }
    if (keep) *keep = std::move(with);
    return total;
}

TEST(RunLoopTest, FirmwareIsBuilt) {
    ASSERT_GT(firmware().size(), ENTRY_COPROCESSOR) << BREVEL_FIRMWARE_DIR "/run_loops.bin";
}

// ------------------------------------------------------------ time base

TEST(RunLoopTest, NothingRunsWithoutBios) {
    MachinePtr m = make_machine();
    ASSERT_TRUE(m);
    EXPECT_EQ(machine_run(*m, TICKS_PER_FRAME), 0u);
    EXPECT_EQ(m->time, 0u);
    EXPECT_EQ(m->cpu.instruction_count, 0u);
    EXPECT_EQ(m->rtc.tick_accumulator, 0u);
}

struct RateCase {
    uint32_t clk_mode;
    uint64_t cycles_per_frame;
};

class FrameAtRateTest : public ::testing::TestWithParam<RateCase> {};

// A frame holds exactly the cycles of the clock rate, plus at most the
// overshoot of its last instruction, and the time charged is exactly the
// cycles at that rate.
TEST_P(FrameAtRateTest, FrameHoldsTheRatesCycles) {
    const RateCase c = GetParam();
    MachinePtr m = boot(ENTRY_BUSY, c.clk_mode);
    MachinePtr twin = boot(ENTRY_BUSY, c.clk_mode);
    ASSERT_TRUE(m && twin);
    m->idle_skip = false;
    const uint32_t advanced = machine_run(*m, TICKS_PER_FRAME);
    EXPECT_EQ(advanced, m->time / SUBTICKS_PER_TICK);
    ReferenceRun ref = step_reference(*twin, m->cpu.instruction_count);
    EXPECT_EQ(m->time, ref.subticks);
    EXPECT_GE(ref.cycles, c.cycles_per_frame);
    EXPECT_LT(ref.cycles - ref.last_cycles, c.cycles_per_frame);
    EXPECT_GE(m->time, FRAME * SUBTICKS_PER_TICK);
}

INSTANTIATE_TEST_SUITE_P(Rates, FrameAtRateTest,
                         ::testing::Values(RateCase{0, 1024}, RateCase{5, 31744},
                                           RateCase{8, 249856}, RateCase{15, 249856}));

// Overshoot past a call's last tick stays in the machine's time and is
// reported: each call runs at least the ticks asked for, at most one
// instruction more, and the returned ticks add up to the machine's time.
TEST(RunLoopTest, OvershootIsCarriedIntoTheNextCall) {
    MachinePtr m = boot(ENTRY_BUSY, 0);  // slow clock: one cycle is about 32 ticks
    ASSERT_TRUE(m);
    uint64_t returned = 0;
    for (int i = 0; i < 10; ++i) {
        uint64_t start = m->time / SUBTICKS_PER_TICK;
        uint32_t got = machine_run(*m, 1000);
        EXPECT_GE(got, 1000u);
        EXPECT_LE(got, 1000u + 8 * 33);  // an instruction of at most 8 cycles of ~32.2 ticks
        EXPECT_EQ(start + got, m->time / SUBTICKS_PER_TICK);
        returned += got;
    }
    EXPECT_EQ(returned, m->time / SUBTICKS_PER_TICK);
    EXPECT_GT(returned, 10000u);  // at this rate an instruction always ends past the tick
}

// The timers count every cycle, the RTC, DAC and IrDA port every whole tick.
TEST(RunLoopTest, DevicesAdvanceInStepWithTime) {
    MachinePtr m = boot(ENTRY_BUSY);
    MachinePtr twin = boot(ENTRY_BUSY);
    ASSERT_TRUE(m && twin);
    start_timer(*m, 0, 0xFFFF);
    start_timer(*m, 2, 1000);
    Timers timers_ref = m->timers;
    IntController intc_ref = m->intc;
    Rtc rtc_ref = m->rtc;

    uint64_t ticks = 0;
    for (int f = 0; f < 3; ++f) ticks += machine_run(*m, TICKS_PER_FRAME);
    ASSERT_EQ(ticks, m->time / SUBTICKS_PER_TICK);

    ReferenceRun ref = step_reference(*twin, m->cpu.instruction_count);
    EXPECT_EQ(m->time, ref.subticks);
    timers_advance(timers_ref, uint32_t(ref.cycles), intc_ref);
    EXPECT_EQ(0, std::memcmp(&m->timers, &timers_ref, sizeof timers_ref));
    EXPECT_NE(m->intc.hold & INT_TIMER2, 0u);

    rtc_advance(rtc_ref, uint32_t(ticks), intc_ref);
    EXPECT_EQ(m->rtc.tick_accumulator, rtc_ref.tick_accumulator);
    EXPECT_EQ(m->dac.count, ticks / DAC_TICKS_PER_SAMPLE);
    EXPECT_EQ(m->dac.tick_accumulator, ticks % DAC_TICKS_PER_SAMPLE);
    EXPECT_EQ(m->irda.ir_clock, ticks);
}

// The store that changes CLK_MODE is itself charged at the new rate; the
// instructions before it at the old one.
TEST(RunLoopTest, ClockModeChangeMidRunTakesEffectAtOnce) {
    MachinePtr m = boot(ENTRY_CLOCK_SWITCH, 0);
    MachinePtr twin = boot(ENTRY_CLOCK_SWITCH, 0);
    ASSERT_TRUE(m && twin);
    m->idle_skip = false;

    // Step up to and including the store, one instruction per call.
    const uint64_t slow = clock_frequency_for_mode(0);
    for (int i = 0; i < 5; ++i) machine_run_until(*m, m->time + 1);
    EXPECT_EQ(m->clock.CLK_MODE, 0u);
    uint64_t before_store = m->time;
    EXPECT_EQ(before_store % (CLK_SUBTICKS_PER_SECOND / slow), 0u);
    machine_run_until(*m, m->time + 1);
    EXPECT_EQ(m->clock.CLK_MODE, 8u);
    EXPECT_EQ((m->time - before_store) % 127875u, 0u);
    EXPECT_LT(m->time - before_store, 127875u * 8);

    machine_run(*m, TICKS_PER_FRAME);
    ReferenceRun ref = step_reference(*twin, m->cpu.instruction_count);
    EXPECT_EQ(m->time, ref.subticks);
}

// A stopped program still lets time and the devices run, one cycle per step.
TEST(RunLoopTest, FaultedCpuKeepsTimeRunning) {
    MachinePtr m = boot(ENTRY_COPROCESSOR);
    ASSERT_TRUE(m);
    start_timer(*m, 0, 0xFFFF);
    RunStats s{};
    machine_run_until(*m, FRAME * SUBTICKS_PER_TICK, &s);
    ASSERT_TRUE(m->cpu.faulted);
    EXPECT_EQ(m->cpu.instruction_count, 2u);
    EXPECT_EQ(s.skips, 0u);
    EXPECT_GE(m->time, FRAME * SUBTICKS_PER_TICK);
    EXPECT_EQ(m->irda.ir_clock, m->time / SUBTICKS_PER_TICK);
    EXPECT_NE(m->timers.timer[0].counter, 0xFFFFu);
}

// ------------------------------------------------------------ sleep

class SleepTest : public ::testing::Test {
protected:
    void SetUp() override {
        m = boot(ENTRY_SLEEP);
        ASSERT_TRUE(m);
        start_timer(*m, 0, 0xFFFF);
        write_word(*m, ADDR_DAC + DAC_REG_CTRL, DAC_CTRL_ON);
        machine_run(*m, TICKS_PER_FRAME);
        ASSERT_TRUE(clock_is_asleep(m->clock));
    }
    MachinePtr m;
};

// The store that requests sleep is not counted; the instructions after it
// run until they have used 3 cycles (two ROM instructions of 2 cycles).
TEST_F(SleepTest, CountdownRunsThreeCyclesAfterTheRequest) {
    EXPECT_EQ(m->cpu.r[4], 1u);
    EXPECT_EQ(m->cpu.r[5], 2u);
    EXPECT_EQ(m->cpu.r[6], 0u);
    EXPECT_EQ(m->cpu.r[15], ADDR_ROM + ENTRY_SLEEP + 0x14);
}

// Asleep, only the RTC and the DAC move; time lands exactly on the target.
TEST_F(SleepTest, OnlyTheRtcAndDacRunWhileAsleep) {
    const std::unique_ptr<Machine> saved(new Machine(*m));
    const Machine& before = *saved;
    RunStats s{};
    uint64_t start = m->time / SUBTICKS_PER_TICK;
    machine_run_until(*m, (start + FRAME) * SUBTICKS_PER_TICK, &s);
    EXPECT_EQ(s.steps, 0u);
    EXPECT_EQ(m->time, (start + FRAME) * SUBTICKS_PER_TICK);
    EXPECT_EQ(m->cpu.instruction_count, before.cpu.instruction_count);
    EXPECT_EQ(0, std::memcmp(&m->timers, &before.timers, sizeof before.timers));
    EXPECT_EQ(m->irda.ir_clock, before.irda.ir_clock);
    EXPECT_EQ(m->rtc.tick_accumulator, before.rtc.tick_accumulator + FRAME);
    EXPECT_EQ(m->dac.count, before.dac.count + 250);
}

TEST_F(SleepTest, EnabledFireButtonWakesInTheSameIteration) {
    write_word(*m, ADDR_INTC + INT_REG_ENABLE, INT_FIRE);
    machine_set_buttons(*m, 0x10);
    RunStats s{};
    machine_run_until(*m, m->time + 1, &s);
    EXPECT_EQ(s.steps, 1u);
    EXPECT_EQ(s.sleep_iterations, 0u);
    EXPECT_EQ(m->cpu.r[6], 3u);
    EXPECT_FALSE(clock_is_asleep(m->clock));
}

TEST_F(SleepTest, TimerRequestAndDisabledButtonDoNotWake) {
    write_word(*m, ADDR_INTC + INT_REG_ENABLE, INT_TIMER0);
    intc_set_line(m->intc, INT_TIMER0, true);
    machine_set_buttons(*m, 0x10);  // Fire/Action held but not enabled
    RunStats s{};
    machine_run_until(*m, (m->time / SUBTICKS_PER_TICK + FRAME) * SUBTICKS_PER_TICK, &s);
    EXPECT_EQ(s.steps, 0u);
    EXPECT_EQ(m->cpu.r[6], 0u);
    EXPECT_TRUE(clock_is_asleep(m->clock));
}

// The RTC keeps running in sleep; its rising edge wakes the CPU at the next
// iteration after the tick on which it rose.
TEST_F(SleepTest, RtcEdgeWakes) {
    write_word(*m, ADDR_INTC + INT_REG_ENABLE, INT_RTC);
    uint32_t away = rtc_ticks_to_next_toggle(m->rtc);
    ASSERT_GT(away, 1u);
    machine_run(*m, away - 1);
    EXPECT_EQ(m->intc.hold & INT_RTC, 0u);
    machine_run(*m, 1);
    EXPECT_NE(m->intc.hold & INT_RTC, 0u);
    EXPECT_EQ(m->cpu.r[6], 0u);
    RunStats s{};
    machine_run_until(*m, m->time + 1, &s);
    EXPECT_EQ(s.steps, 1u);
    EXPECT_EQ(m->cpu.r[6], 3u);
}

// ------------------------------------------------------------ app-running flag

// Flash bank 0 shown at the virtual window, holding `words` from offset 0.
void map_flash(Machine& m, const std::vector<uint32_t>& words) {
    m.flash.F_BANK_FLG = 1;
    m.flash.F_BANK_VAL[0] = 0;
    for (size_t i = 0; i < words.size(); ++i) std::memcpy(&m.flash.data[4 * i], &words[i], 4);
}

constexpr uint32_t ARM_MOV_R0_1 = 0xE3A00001;
constexpr uint32_t ARM_LDR_PC_NEXT = 0xE51FF004;  // ldr pc, [pc, #-4]: jump to the next word
constexpr uint32_t ARM_MOV_PC_LR = 0xE1A0F00E;
constexpr uint32_t ARM_B_SELF = 0xEAFFFFFE;

MachinePtr boot_app_then_bios() {
    MachinePtr m = boot(ENTRY_IDLE_FOREVER);
    if (!m) return m;
    map_flash(*m, {ARM_MOV_R0_1, ARM_MOV_R0_1, ARM_LDR_PC_NEXT, ADDR_ROM + ENTRY_IDLE_FOREVER});
    m->cpu.r[15] = ADDR_FLASH_VIRTUAL;
    return m;
}

// ------------------------------------------------------------ fetches from banked flash

// Instruction fetches from the flash window remember the bank they found; a
// change of the bank mapping must be seen by the very next fetch, whether a
// store to the flash controller makes it in the middle of a run or it was
// made between two runs (a state load, a reset, a debugger).
TEST(FlashFetchTest, TheNextFetchSeesANewBankMapping) {
    constexpr uint32_t BANK1 = FLASH_BANK_SIZE;  // physical offset of bank 1
    auto put = [](Machine& m, uint32_t physical, const std::vector<uint32_t>& words) {
        for (size_t i = 0; i < words.size(); ++i)
            std::memcpy(&m.flash.data[physical + 4 * i], &words[i], 4);
    };
    {
        SCOPED_TRACE("a store to the controller in the middle of a run");
        MachinePtr m = boot(ENTRY_IDLE_FOREVER);
        ASSERT_TRUE(m);
        map_flash(*m, {0xE59F1010,    // ldr r1, [pc, #16]: the bank registers
                       0xE3A02005,    // mov r2, #5
                       0xE3A03000,    // mov r3, #0
                       0xE5813004,    // str r3, [r1, #4]: bank 1 shows virtual bank 0 too
                       0xE5812000,    // str r2, [r1]: bank 0 shows virtual bank 5 now
                       0xE3A00001,    // mov r0, #1: what bank 0 holds next
                       ADDR_FLASH_CTRL + FLASH_CTRL_BANK_VAL,
                       ARM_B_SELF});
        m->flash.F_BANK_FLG = 3;
        m->flash.F_BANK_VAL[1] = 7;
        put(*m, BANK1 + 0x14, {0xE3A00002, ARM_B_SELF});  // mov r0, #2; b .
        m->cpu.r[15] = ADDR_FLASH_VIRTUAL;
        machine_run(*m, TICKS_PER_FRAME);
        EXPECT_EQ(m->cpu.r[0], 2u) << "the instruction after the store came from the old bank";
        EXPECT_FALSE(machine_cpu_faulted(*m));
    }
    {
        SCOPED_TRACE("a mapping changed between two runs");
        MachinePtr m = boot(ENTRY_IDLE_FOREVER);
        ASSERT_TRUE(m);
        map_flash(*m, {ARM_B_SELF});
        put(*m, BANK1, {0xE3A00003, ARM_B_SELF});  // mov r0, #3; b .
        m->cpu.r[15] = ADDR_FLASH_VIRTUAL;
        machine_run(*m, TICKS_PER_FRAME);
        EXPECT_EQ(m->cpu.r[0], 0u);
        m->flash.F_BANK_FLG = 2;  // bank 1 alone, showing virtual bank 0
        m->flash.F_BANK_VAL[1] = 0;
        machine_run(*m, TICKS_PER_FRAME);
        EXPECT_EQ(m->cpu.r[0], 3u) << "the run went on fetching from the bank it had found before";
    }
}

// The flag holds for exactly one emulated second (1,056,000 ticks) after the
// last instruction fetched from the flash window, counted in whole ticks
// crossed after that instruction; with and without the idle skip alike.
TEST(AppRunningTest, ExpiresOneSecondAfterTheLastAppInstruction) {
    for (bool skip : {true, false}) {
        SCOPED_TRACE(skip ? "with idle skip" : "without idle skip");
        MachinePtr m = boot_app_then_bios();
        ASSERT_TRUE(m);
        m->idle_skip = skip;
        for (int i = 0; i < 3; ++i) machine_run_until(*m, m->time + 1);
        ASSERT_EQ(m->cpu.r[15], ADDR_ROM + ENTRY_IDLE_FOREVER);
        EXPECT_TRUE(m->app_running);
        EXPECT_EQ(m->app_running_ticks, 0u);
        const uint64_t left_at = m->time / SUBTICKS_PER_TICK;

        bool seen_expiry = false;
        for (int f = 0; f < 40; ++f) {
            machine_run(*m, TICKS_PER_FRAME);
            uint64_t since = m->time / SUBTICKS_PER_TICK - left_at;
            if (since < TICKS_PER_SECOND) {
                EXPECT_TRUE(m->app_running);
                EXPECT_EQ(m->app_running_ticks, since);
            } else {
                seen_expiry = true;
                EXPECT_FALSE(m->app_running);
                EXPECT_EQ(m->app_running_ticks, 0u);
            }
        }
        EXPECT_TRUE(seen_expiry);
    }
}

TEST(AppRunningTest, LoopInsideTheFlashWindowKeepsItSetAndIsSkipped) {
    MachinePtr m;
    RunStats s = run_with_and_without_skip(
        [] {
            MachinePtr m = boot(ENTRY_IDLE_FOREVER);
            map_flash(*m, {ARM_MOV_R0_1, ARM_B_SELF});
            m->cpu.r[15] = ADDR_FLASH_VIRTUAL;
            return m;
        },
        40, &m);
    ASSERT_TRUE(m);
    EXPECT_GT(s.skips, 0u);
    EXPECT_TRUE(m->app_running);
    EXPECT_EQ(m->app_running_ticks, 0u);
}

// ------------------------------------------------------------ idle-loop skip

struct PollCase {
    const char* what;
    uint32_t address;
    bool skipped;
};

class PollAddressTest : public ::testing::TestWithParam<PollCase> {};

// Polling memory or the interrupt controller leaves a loop idle; any read
// that counts as a device access does not.
TEST_P(PollAddressTest, SkippedOnlyWithoutDeviceAccess) {
    const PollCase c = GetParam();
    RunStats s = run_with_and_without_skip(
        [&] {
            MachinePtr m = boot(ENTRY_POLL_ANY);
            start_timer(*m, 0, 3000);
            m->cpu.r[1] = c.address;
            return m;
        },
        3);
    if (c.skipped) EXPECT_GT(s.skips, 0u);
    else EXPECT_EQ(s.skips, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, PollAddressTest,
    ::testing::Values(
        PollCase{"ram", 0x100, true}, PollCase{"bios_rom", ADDR_ROM, true},
        PollCase{"physical_flash", ADDR_FLASH_PHYSICAL, true},
        PollCase{"intc_hold", ADDR_INTC + INT_REG_HOLD, true},
        PollCase{"com_data", ADDR_COM + 0x4, true}, PollCase{"com_status", ADDR_COM + 0x8, false},
        PollCase{"timer_counter", ADDR_TIMERS + TIMER_REG_COUNTER, false},
        PollCase{"clock", ADDR_CLOCK, false}, PollCase{"rtc_time", ADDR_RTC + RTC_REG_TIME, false},
        PollCase{"flash_control", ADDR_FLASH_CTRL, false}, PollCase{"lcd", ADDR_LCD_CTRL, false},
        PollCase{"unmapped", 0x01000000, false}),
    [](const ::testing::TestParamInfo<PollCase>& info) { return std::string(info.param.what); });

// The classic wait on a RAM word that nothing changes: skipped up to one
// iteration before each timer underflow, identical to stepping, and the trace
// shows the loop's PCs in order.
TEST(IdleSkipTest, RamWaitMatchesSteppingAndBackfillsTheTrace) {
    MachinePtr m;
    RunStats s = run_with_and_without_skip(
        [] {
            MachinePtr m = boot(ENTRY_POLL_RAM);
            start_timer(*m, 0, 20000);
            m->cpu.r[1] = 0x100;
            return m;
        },
        3, &m);
    ASSERT_TRUE(m);
    EXPECT_GT(s.skips, 0u);
    EXPECT_GT(s.skipped_iterations, 1000u);
    EXPECT_LT(s.steps, m->cpu.instruction_count / 10);
    // The newest trace entries are the loop, in order, ending with the branch.
    const uint32_t loop[3] = {ADDR_ROM + ENTRY_POLL_RAM, ADDR_ROM + ENTRY_POLL_RAM + 4,
                              ADDR_ROM + ENTRY_POLL_RAM + 8};
    machine_settle_trace(*m);
    const uint32_t last = m->cpu.pc_trace_index - 1;
    const uint32_t phase = m->cpu.pc_trace[last & CPU_TRACE_MASK].pc == loop[2]   ? 2
                           : m->cpu.pc_trace[last & CPU_TRACE_MASK].pc == loop[1] ? 1
                                                                                  : 0;
    for (uint32_t j = 0; j < CPU_TRACE_SIZE; ++j) {
        const CpuTraceEntry& e = m->cpu.pc_trace[(last - j) & CPU_TRACE_MASK];
        ASSERT_EQ(e.pc, loop[(phase + 3 - j % 3) % 3]) << "entry " << j;
        ASSERT_EQ(e.cpsr, cpu_cpsr(m->cpu));
    }
}

// A timer that underflows every few hundred cycles cuts a frame into well
// over a hundred skips, more than the run keeps owed trace stretches for: the
// oldest are written early or dropped, and the trace still matches stepping.
TEST(IdleSkipTest, ManySkipsInOneRunBackfillTheTrace) {
    RunStats s = run_with_and_without_skip(
        [] {
            MachinePtr m = boot(ENTRY_POLL_RAM);
            start_timer(*m, 0, 150);
            m->cpu.r[1] = 0x100;
            return m;
        },
        2);
    EXPECT_GT(s.skips, 2 * 100u);
}

// The whole diagnostic report as text.
std::string report_text(Machine& m) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (!out) return {};
    machine_write_report(m, out);
    std::fclose(out);
    std::string s(text, size);
    std::free(text);
    return s;
}

// What the skips owe the trace stays owed from run to run and is written
// when someone reads the trace: after several frames a report, and the trace
// itself once settled, are what plain stepping leaves. A reset or a state
// load empties the trace and forgets the debts, which must then never land
// on it.
TEST(IdleSkipTest, TraceOwedOverManyRunsIsWrittenWhenRead) {
    auto setup = [] {
        MachinePtr m = boot(ENTRY_POLL_RAM);
        if (m) {
            start_timer(*m, 0, 20000);
            m->cpu.r[1] = 0x100;
        }
        return m;
    };
    MachinePtr with = setup(), without = setup();
    ASSERT_TRUE(with && without);
    without->idle_skip = false;
    for (int f = 0; f < 5; ++f) {
        machine_run(*with, TICKS_PER_FRAME);
        machine_run(*without, TICKS_PER_FRAME);
    }
    ASSERT_GT(with->trace_debts.count, 0u) << "the skips left entries owed";
    EXPECT_EQ(report_text(*with), report_text(*without));
    expect_same_state(*with, *without);

    // Debts left at a reset or a state load would come back into view once
    // the new trace's index reached theirs.
    std::vector<uint8_t> blob(machine_state_size(*with));
    ASSERT_TRUE(machine_state_save(*with, blob.data(), blob.size()));
    for (const char* how : {"state load", "reset"}) {
        SCOPED_TRACE(how);
        machine_run(*with, TICKS_PER_FRAME);
        ASSERT_GT(with->trace_debts.count, 0u);
        if (how[0] == 's') {
            ASSERT_EQ(machine_state_load(*with, blob.data(), blob.size()), StateLoadResult::Ok);
        } else {
            machine_reset(*with);
        }
        EXPECT_EQ(with->cpu.pc_trace_index, 0u);
        EXPECT_EQ(with->trace_debts.count, 0u);
    }
}

TEST(IdleSkipTest, LoopWithAStoreIsNeverSkipped) {
    RunStats s = run_with_and_without_skip(
        [] {
            MachinePtr m = boot(ENTRY_POLL_RAM_STORE);
            start_timer(*m, 0, 20000);
            m->cpu.r[1] = 0x100;
            return m;
        },
        2);
    EXPECT_EQ(s.skips, 0u);
}

struct WaitCase {
    const char* what;
    uint32_t bits;
    int frames;
};

class WaitForEventTest : public ::testing::TestWithParam<WaitCase> {};

// A loop waiting for an event source stops skipping one iteration before the
// event and sees it at the same instruction as plain stepping would.
TEST_P(WaitForEventTest, SeesTheEventWhereSteppingDoes) {
    const WaitCase c = GetParam();
    MachinePtr m;
    RunStats s = run_with_and_without_skip(
        [&] {
            MachinePtr m = boot(ENTRY_WAIT_HOLD);
            m->cpu.r[8] = c.bits;
            if (c.bits & INT_TIMER1) start_timer(*m, 1, 60000);
            if (c.bits & INT_IRDA) irda_put_rx_edge(m->irda, 100000, 1);  // 100 ms in
            return m;
        },
        c.frames, &m);
    ASSERT_TRUE(m);
    EXPECT_GT(s.skips, 0u);
    EXPECT_NE(ram_word(*m, MARKER) & c.bits, 0u) << "the wait never ended";
}

INSTANTIATE_TEST_SUITE_P(Sources, WaitForEventTest,
                         ::testing::Values(WaitCase{"timer", INT_TIMER1, 2},
                                           WaitCase{"rtc", INT_RTC, 17},
                                           WaitCase{"irda", INT_IRDA, 5}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) {
                             return std::string(info.param.what);
                         });

// A loop that runs partly inside the flash window and partly outside it is
// never skipped (the app-running flag depends on where it runs); the same
// loop calling a routine in RAM is.
TEST(IdleSkipTest, LoopAcrossTheFlashWindowIsNeverSkipped) {
    RunStats mixed = run_with_and_without_skip(
        [] {
            MachinePtr m = boot(ENTRY_CALL_LOOP);
            map_flash(*m, {ARM_MOV_PC_LR});
            m->cpu.r[9] = ADDR_FLASH_VIRTUAL;
            return m;
        },
        2);
    EXPECT_EQ(mixed.skips, 0u);

    RunStats ram = run_with_and_without_skip(
        [] {
            MachinePtr m = boot(ENTRY_CALL_LOOP);
            write_word(*m, 0x300, ARM_MOV_PC_LR);
            m->cpu.r[9] = 0x300;
            return m;
        },
        2);
    EXPECT_GT(ram.skips, 0u);
}

// A request the CPSR masks does not end the idling: the loop is skipped with
// an enabled IRQ held, and the IRQ is taken only once the program allows it.
TEST(IdleSkipTest, MaskedInterruptDoesNotPreventTheSkip) {
    MachinePtr m;
    RunStats s = run_with_and_without_skip(
        [] {
            MachinePtr m = boot(ENTRY_POLL_RAM);
            m->cpu.r[1] = 0x100;
            write_word(*m, ADDR_INTC + INT_REG_ENABLE, INT_TIMER0);
            intc_set_line(m->intc, INT_TIMER0, true);
            return m;
        },
        2, &m);
    ASSERT_TRUE(m);
    EXPECT_GT(s.skips, 0u);
    EXPECT_TRUE(intc_irq_pending(m->intc));

    write_word(*m, CPU_VECTOR_IRQ, ARM_B_SELF);
    m->cpu.cpsr_rest &= ~CPSR_I;
    machine_run(*m, 10);
    EXPECT_EQ(cpu_cpsr(m->cpu) & CPSR_MODE, CPU_MODE_IRQ);
    EXPECT_EQ(m->cpu.r[15], uint32_t(CPU_VECTOR_IRQ));
}

// ------------------------------------------------------------ skip limits

IdleSkipLimits open_limits() {
    IdleSkipLimits l{};
    l.iteration_subticks = 1000;
    l.iteration_cycles = 10;
    l.remainder = 0;
    l.time = 0;
    l.target = 1000000000;
    l.timer_cycles = TIMERS_NO_EVENT;
    l.rtc_ticks = 0xFFFFFFFF;
    l.irda_ticks = IRDA_NO_EVENT;
    l.app_expiry = false;
    l.app_running_ticks = 0;
    return l;
}

struct LimitCase {
    const char* what;
    void (*adjust)(IdleSkipLimits&);
    uint64_t expected;
};

class SkipLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SkipLimitTest, StopsOneIterationShortOfTheEvent) {
    IdleSkipLimits l = open_limits();
    GetParam().adjust(l);
    EXPECT_EQ(idle_skip_iterations(l), GetParam().expected);
}

constexpr uint64_t TICK = SUBTICKS_PER_TICK;

INSTANTIATE_TEST_SUITE_P(
    Limits, SkipLimitTest,
    ::testing::Values(
        // Run end: (target - time - 1) / T, never reaching the target.
        LimitCase{"target_far", [](IdleSkipLimits&) {}, 999999},
        LimitCase{"target_exact_multiple",
                  [](IdleSkipLimits& l) {
                      l.time = 5000;
                      l.target = 8000;
                  },
                  2},
        LimitCase{"target_within_one_iteration",
                  [](IdleSkipLimits& l) {
                      l.time = 5000;
                      l.target = 6000;
                  },
                  0},
        LimitCase{"target_passed",
                  [](IdleSkipLimits& l) {
                      l.time = 7000;
                      l.target = 6000;
                  },
                  0},
        // Timers: (h - 1) / C.
        LimitCase{"timer_41_cycles", [](IdleSkipLimits& l) { l.timer_cycles = 41; }, 4},
        LimitCase{"timer_40_cycles", [](IdleSkipLimits& l) { l.timer_cycles = 40; }, 3},
        LimitCase{"timer_within_one_iteration", [](IdleSkipLimits& l) { l.timer_cycles = 10; }, 0},
        LimitCase{"timer_1_cycle", [](IdleSkipLimits& l) { l.timer_cycles = 1; }, 0},
        // RTC: (ticks * 968192 - r - 1) / T when that is positive.
        LimitCase{"rtc_one_tick",
                  [](IdleSkipLimits& l) {
                      l.rtc_ticks = 1;
                      l.iteration_subticks = TICK / 4;
                  },
                  3},
        LimitCase{"rtc_one_tick_with_remainder",
                  [](IdleSkipLimits& l) {
                      l.rtc_ticks = 1;
                      l.iteration_subticks = TICK / 4;
                      l.remainder = 1;
                  },
                  3},
        LimitCase{"rtc_remainder_at_the_edge",
                  [](IdleSkipLimits& l) {
                      l.rtc_ticks = 1;
                      l.iteration_subticks = TICK / 4;
                      l.remainder = TICK / 4 + 1;
                  },
                  2},
        LimitCase{"rtc_due", [](IdleSkipLimits& l) { l.rtc_ticks = 0; }, 0},
        // IrDA: as the RTC, with its 64-bit distance capped at 32 bits.
        LimitCase{"irda_two_ticks",
                  [](IdleSkipLimits& l) {
                      l.irda_ticks = 2;
                      l.iteration_subticks = TICK;
                  },
                  1},
        LimitCase{"irda_due", [](IdleSkipLimits& l) { l.irda_ticks = 0; }, 0},
        LimitCase{"irda_far_beyond_32_bits",
                  [](IdleSkipLimits& l) {
                      l.irda_ticks = uint64_t(1) << 40;
                      l.iteration_subticks = TICK;
                      l.target = uint64_t(1) << 62;
                      l.iteration_cycles = 1;
                  },
                  0x7FFFFFFF},
        // App-running expiry, only where it applies.
        LimitCase{"app_expiry",
                  [](IdleSkipLimits& l) {
                      l.app_expiry = true;
                      l.app_running_ticks = TICKS_PER_SECOND - 3;
                      l.iteration_subticks = TICK;
                  },
                  2},
        LimitCase{"app_expiry_reached",
                  [](IdleSkipLimits& l) {
                      l.app_expiry = true;
                      l.app_running_ticks = TICKS_PER_SECOND;
                  },
                  0},
        LimitCase{"app_expiry_not_applicable",
                  [](IdleSkipLimits& l) {
                      l.app_expiry = false;
                      l.app_running_ticks = TICKS_PER_SECOND;
                  },
                  999999},
        // Timer cycles handed over in one advance stay within 31 bits.
        LimitCase{"cycles_fit_31_bits",
                  [](IdleSkipLimits& l) {
                      l.iteration_cycles = 0x10000;
                      l.target = uint64_t(1) << 62;
                  },
                  0x7FFF}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.what); });

}  // namespace
