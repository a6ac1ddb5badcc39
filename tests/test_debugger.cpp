// The debug controller: runs under it give the same machine as without,
// breakpoints stop before their instruction, watchpoints before the access
// (with the machine exactly as it was before that instruction), steps run
// one instruction, and peeks change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "debug/debugger.h"
#include "file_bytes.h"
#include "machine_fixture.h"
#include "machine/run.h"
#include "snapshot/state.h"

namespace {

// Addresses in firmware/demo.s (see its listing): the main loop's idle poll,
// the store in the IRQ handler that counts timer 0 interrupts, and the
// variables it keeps in RAM.
constexpr uint32_t DEMO_TICKS = 0x100;          // V_TICKS, counted by the IRQ handler
constexpr uint32_t NEVER_REACHED = 0x04003F00;  // the ROM's 0xFF filler

MachinePtr boot_demo() {
    static const std::vector<uint8_t> image = filebytes::read_bytes(BREVEL_FIRMWARE_DIR "/demo.bin");
    MachinePtr m(machine_create());
    if (!m || image.size() != ROM_SIZE) return nullptr;
    std::memcpy(m->bus.rom, image.data(), ROM_SIZE);
    m->bios_loaded = true;
    machine_reset(*m);
    return m;
}

std::vector<uint8_t> blob(const Machine& m) {
    std::vector<uint8_t> b(machine_state_size(m));
    EXPECT_TRUE(machine_state_save(m, b.data(), b.size()));
    return b;
}

uint32_t ram_word(const Machine& m, uint32_t a) {
    uint32_t v;
    std::memcpy(&v, &m.bus.ram[a], 4);
    return v;
}

struct DebuggerTest : ::testing::Test {
    Debugger dbg;
    void SetUp() override { debugger_init(dbg); }
    void TearDown() override { debugger_free(dbg); }
};

// With breakpoints and watchpoints that never hit, every frame ends in the
// same state as a plain run, trace and instruction count included.
TEST_F(DebuggerTest, UnhitPointsChangeNothing) {
    MachinePtr plain = boot_demo(), debugged = boot_demo();
    ASSERT_TRUE(plain && debugged) << BREVEL_FIRMWARE_DIR "/demo.bin";
    ASSERT_EQ(debugger_add_breakpoint(dbg, NEVER_REACHED, DebugBreakKind::Arm, DebugOwner::Gdb),
              DebugResult::Ok);
    ASSERT_EQ(debugger_add_watchpoint(dbg, *debugged, 0x500, 4, DebugWatchKind::Access,
                                      DebugOwner::Window),
              DebugResult::Ok);
    for (int frame = 0; frame < 40; ++frame) {
        machine_set_buttons(*plain, frame >= 20 && frame < 25 ? 0x10 : 0);
        machine_set_buttons(*debugged, frame >= 20 && frame < 25 ? 0x10 : 0);
        const uint32_t want = machine_run(*plain, TICKS_PER_FRAME);
        EXPECT_EQ(debugger_frame(dbg, *debugged, TICKS_PER_FRAME), want);
        ASSERT_FALSE(debugger_stopped(dbg));
        ASSERT_EQ(blob(*plain), blob(*debugged)) << "frame " << frame;
        machine_settle_trace(*plain);
        machine_settle_trace(*debugged);
        ASSERT_EQ(
            std::memcmp(plain->cpu.pc_trace, debugged->cpu.pc_trace, sizeof plain->cpu.pc_trace),
            0);
    }
    debugger_detach(dbg, *debugged);
    EXPECT_EQ(debugged->bus.watch, nullptr);
}

// A breakpoint stops with pc at its address before that instruction runs;
// continuing runs it, and the rest of the frame ends where a plain run does.
TEST_F(DebuggerTest, BreakpointStopsBeforeTheInstruction) {
    MachinePtr plain = boot_demo(), m = boot_demo();
    ASSERT_TRUE(plain && m);
    machine_run(*plain, TICKS_PER_FRAME);
    // The IRQ handler's first instruction, whose address the demo stores at 0x20.
    const uint32_t handler = ram_word(*plain, 0x20);
    ASSERT_NE(handler, 0u);
    debugger_add_breakpoint(dbg, handler, DebugBreakKind::Arm, DebugOwner::Gdb);

    debugger_frame(dbg, *m, TICKS_PER_FRAME);
    ASSERT_TRUE(debugger_stopped(dbg));
    EXPECT_EQ(dbg.stop.reason, DebugStopReason::Breakpoint);
    EXPECT_EQ(m->cpu.r[15], handler);
    EXPECT_EQ(dbg.stop.pc, m->cpu.r[15]);
    const uint64_t count = m->cpu.instruction_count;
    machine_settle_trace(*m);
    EXPECT_EQ(m->cpu.pc_trace[(m->cpu.pc_trace_index - 1) & CPU_TRACE_MASK].pc, 0x18u);

    // Stopped: frames do nothing.
    EXPECT_EQ(debugger_frame(dbg, *m, TICKS_PER_FRAME), 0u);
    EXPECT_EQ(m->cpu.instruction_count, count);

    // Without the breakpoint the cut frame is finished and matches.
    debugger_remove_breakpoint(dbg, handler, DebugOwner::Gdb);
    debugger_continue(dbg);
    debugger_frame(dbg, *m, TICKS_PER_FRAME);
    EXPECT_FALSE(debugger_stopped(dbg));
    EXPECT_EQ(blob(*plain), blob(*m));
}

// A stop at a run-to-cursor or step-over breakpoint says so, unless the
// user also has a breakpoint there; either way the temporary one is gone.
TEST_F(DebuggerTest, StopAtATemporaryBreakpointIsMarked) {
    MachinePtr probe = boot_demo();
    ASSERT_TRUE(probe);
    machine_run(*probe, TICKS_PER_FRAME);
    const uint32_t handler = ram_word(*probe, 0x20);
    ASSERT_NE(handler, 0u);
    for (bool also_user : {false, true}) {
        SCOPED_TRACE(also_user ? "user breakpoint too" : "temporary only");
        MachinePtr m = boot_demo();
        ASSERT_TRUE(m);
        debugger_add_breakpoint(dbg, handler, DebugBreakKind::Arm, DebugOwner::Temporary);
        if (also_user)
            debugger_add_breakpoint(dbg, handler, DebugBreakKind::Arm, DebugOwner::Window);
        debugger_frame(dbg, *m, TICKS_PER_FRAME);
        ASSERT_TRUE(debugger_stopped(dbg));
        EXPECT_EQ(dbg.stop.reason, DebugStopReason::Breakpoint);
        EXPECT_EQ(dbg.stop.temporary, !also_user);
        EXPECT_EQ(debugger_has_breakpoint(dbg, handler), also_user);
        debugger_clear_owner(dbg, *m, DebugOwner::Window);
        debugger_continue(dbg);
    }
}

// A write watchpoint stops before the store: the word still holds its old
// value and the machine equals one stepped to the same instruction. One
// step then makes the store.
TEST_F(DebuggerTest, WatchpointStopsBeforeTheAccess) {
    MachinePtr m = boot_demo(), twin = boot_demo();
    ASSERT_TRUE(m && twin);
    ASSERT_EQ(
        debugger_add_watchpoint(dbg, *m, DEMO_TICKS, 4, DebugWatchKind::Write, DebugOwner::Gdb),
        DebugResult::Ok);
    EXPECT_EQ(m->bus.watch, &dbg.watch);
    // The demo stores 1 into its variable block early on; the tick counter
    // word is first written by the IRQ handler.
    for (int frame = 0; frame < 4 && !debugger_stopped(dbg); ++frame)
        debugger_frame(dbg, *m, TICKS_PER_FRAME);
    ASSERT_TRUE(debugger_stopped(dbg));
    EXPECT_EQ(dbg.stop.reason, DebugStopReason::Watchpoint);
    EXPECT_EQ(dbg.stop.address, DEMO_TICKS);
    EXPECT_TRUE(dbg.stop.access_write);
    EXPECT_EQ(dbg.stop.access_address, DEMO_TICKS);
    const uint32_t before = ram_word(*m, DEMO_TICKS);

    // The twin steps to the same instruction count.
    while (twin->cpu.instruction_count < m->cpu.instruction_count)
        machine_run_until(*twin, twin->time + 1);
    ASSERT_EQ(twin->cpu.instruction_count, m->cpu.instruction_count);
    EXPECT_EQ(blob(*twin), blob(*m));

    // Stepping runs the store (it does not stop on it again).
    EXPECT_EQ(debugger_step(dbg, *m), DebugStopReason::Step);
    EXPECT_EQ(ram_word(*m, DEMO_TICKS), before + 1);
    EXPECT_EQ(m->cpu.instruction_count, twin->cpu.instruction_count + 1);
}

// A step runs exactly one instruction, through a breakpoint at the pc.
TEST_F(DebuggerTest, StepRunsOneInstruction) {
    MachinePtr m = boot_demo();
    ASSERT_TRUE(m);
    debugger_add_breakpoint(dbg, m->cpu.r[15], DebugBreakKind::Arm, DebugOwner::Window);
    debugger_add_breakpoint(dbg, m->cpu.r[15] + 4, DebugBreakKind::Arm, DebugOwner::Window);
    for (uint32_t i = 1; i <= 3; ++i) {
        const uint32_t pc = m->cpu.r[15];
        EXPECT_EQ(debugger_step(dbg, *m), DebugStopReason::Step);
        EXPECT_EQ(m->cpu.instruction_count, i);
        EXPECT_EQ(m->cpu.r[15], pc + 4);
        EXPECT_TRUE(debugger_stopped(dbg));
    }
    // Temporary breakpoints go at any stop; the window's stay.
    debugger_add_breakpoint(dbg, 0x1234, DebugBreakKind::Thumb, DebugOwner::Temporary);
    debugger_step(dbg, *m);
    EXPECT_FALSE(debugger_has_breakpoint(dbg, 0x1234));
    EXPECT_EQ(dbg.breakpoint_count, 2u);
    debugger_clear_owner(dbg, *m, DebugOwner::Window);
    EXPECT_EQ(dbg.breakpoint_count, 0u);
}

// Peeks of every region change nothing, not even the COM receive flag or the
// access counter; the bus's own read of the COM data register does.
TEST_F(DebuggerTest, PeeksHaveNoSideEffects) {
    MachinePtr m = boot_demo();
    ASSERT_TRUE(m);
    machine_run(*m, TICKS_PER_FRAME * 2);
    m->com.rx_ready = true;
    m->com.rx_data = 0x5A;
    const std::vector<uint8_t> before = blob(*m);
    const uint32_t io = m->bus.io_access_count;
    const uint32_t abort = m->bus.abort;
    const struct {
        uint32_t start, size;
    } regions[] = {{0, RAM_SIZE},
                   {ADDR_FLASH_VIRTUAL, FLASH_ARRAY_SIZE},
                   {ADDR_ROM, ROM_SIZE},
                   {ADDR_FLASH_CTRL, FLASH_CTRL_SIZE},
                   {ADDR_FLASH_PHYSICAL, FLASH_ARRAY_SIZE},
                   {ADDR_INTC, INT_BLOCK_SIZE},
                   {ADDR_TIMERS, TIMERS_BLOCK_SIZE},
                   {ADDR_CLOCK, CLK_BLOCK_SIZE},
                   {ADDR_RTC, RTC_BLOCK_SIZE},
                   {ADDR_COM, COM_BLOCK_SIZE},
                   {ADDR_IRDA, IRDA_BLOCK_SIZE},
                   {ADDR_LCD_CTRL, LCD_CTRL_BLOCK_SIZE},
                   {ADDR_LCD_VRAM, LCD_VRAM_SIZE},
                   {ADDR_IO_PORT, IO_PORT_BLOCK_SIZE},
                   {ADDR_DAC, DAC_BLOCK_SIZE}};
    for (const auto& r : regions) {
        for (uint32_t a = r.start; a < r.start + r.size; ++a) {
            EXPECT_TRUE(debug_mapped(a)) << std::hex << a;
            debug_peek8(*m, a);
        }
    }
    EXPECT_EQ(debug_peek8(*m, ADDR_COM + 8), 0x5A);
    EXPECT_EQ(debug_peek32(*m, ADDR_ROM), uint32_t(m->bus.rom[0] | m->bus.rom[1] << 8 |
                                                   m->bus.rom[2] << 16 | m->bus.rom[3] << 24));
    EXPECT_EQ(debug_peek8(*m, 0x01000000), 0);
    EXPECT_FALSE(debug_mapped(0x01000000));
    EXPECT_TRUE(m->com.rx_ready);
    EXPECT_EQ(m->bus.io_access_count, io);
    EXPECT_EQ(m->bus.abort, abort);
    EXPECT_EQ(blob(*m), before);

    bus_read8(m->bus, ADDR_COM + 8);
    EXPECT_FALSE(m->com.rx_ready);  // what the peek avoided
}

// Pokes reach RAM (even the protected byte), the ROM and the flash array
// through either view; unmapped addresses are refused.
TEST_F(DebuggerTest, PokesWriteStraightThrough) {
    MachinePtr m = boot_demo();
    ASSERT_TRUE(m);
    m->bus.protected_index = 0x40;
    EXPECT_TRUE(debug_poke8(*m, 0x40, 0xAB));
    EXPECT_EQ(m->bus.ram[0x40], 0xAB);
    EXPECT_TRUE(debug_poke8(*m, ADDR_ROM + 5, 0x12));
    EXPECT_EQ(m->bus.rom[5], 0x12);
    const uint64_t generation = m->flash.generation;
    EXPECT_TRUE(debug_poke8(*m, ADDR_FLASH_PHYSICAL + 0x2100, 0x77));
    EXPECT_EQ(machine_flash(*m)[0x2100], 0x77);
    EXPECT_NE(m->flash.generation, generation);
    EXPECT_EQ(debug_peek8(*m, ADDR_FLASH_PHYSICAL + 0x2100), 0x77);
    EXPECT_FALSE(debug_poke8(*m, 0x01000000, 1));
    EXPECT_TRUE(debug_poke8(*m, ADDR_LCD_VRAM + 3, 0xF0));
    EXPECT_EQ(m->lcd.video_ram[3], 0xF0);
}

// Watchpoints: a read in the virtual flash view hits a watch on the physical
// byte it shows; kinds and lengths are checked.
TEST_F(DebuggerTest, WatchpointKindsAndFlashViews) {
    MachinePtr m = boot_demo();
    ASSERT_TRUE(m);
    EXPECT_EQ(debugger_add_watchpoint(dbg, *m, 0x100, 0, DebugWatchKind::Write, DebugOwner::Gdb),
              DebugResult::Invalid);
    EXPECT_EQ(debugger_add_watchpoint(dbg, *m, 0x100, DEBUG_MAX_WATCH_LENGTH + 1,
                                      DebugWatchKind::Write, DebugOwner::Gdb),
              DebugResult::Invalid);
    ASSERT_EQ(debugger_add_watchpoint(dbg, *m, ADDR_FLASH_PHYSICAL + 0x2004, 2,
                                      DebugWatchKind::Read, DebugOwner::Gdb),
              DebugResult::Ok);
    // Physical bank 1 shows virtual bank 0.
    m->flash.F_BANK_FLG = 0x2;
    m->flash.F_BANK_VAL[1] = 0;
    dbg.watching = true;
    dbg.hit = false;
    m->bus.watch->access(*m->bus.watch, ADDR_FLASH_VIRTUAL + 0x4, 4, true);
    EXPECT_FALSE(dbg.hit);  // a write does not hit a read watch
    m->bus.watch->access(*m->bus.watch, ADDR_FLASH_VIRTUAL + 0x4, 4, false);
    EXPECT_TRUE(dbg.hit);
    dbg.hit = false;
    m->bus.watch->access(*m->bus.watch, ADDR_FLASH_VIRTUAL + 0x8, 4, false);
    EXPECT_FALSE(dbg.hit);
    dbg.watching = false;
    for (uint32_t i = 0; i < DEBUG_MAX_WATCHPOINTS - 1; ++i)
        EXPECT_EQ(debugger_add_watchpoint(dbg, *m, 0x200 + 4 * i, 4, DebugWatchKind::Access,
                                          DebugOwner::Window),
                  DebugResult::Ok);
    EXPECT_EQ(
        debugger_add_watchpoint(dbg, *m, 0x7FC, 4, DebugWatchKind::Access, DebugOwner::Window),
        DebugResult::Full);
    debugger_clear_owner(dbg, *m, DebugOwner::Window);
    EXPECT_EQ(dbg.watchpoint_count, 1u);
    debugger_clear_owner(dbg, *m, DebugOwner::Gdb);
    EXPECT_EQ(m->bus.watch, nullptr);
}

}  // namespace
