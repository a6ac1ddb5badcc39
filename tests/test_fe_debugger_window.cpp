// The debugger window's commands on the shared debug controller, run on our
// demo firmware, and the code view's lines. The window itself is drawn by
// tests/e2e/e2e_debugger.sh.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "debug/debugger.h"
#include "debug/disasm.h"
#include "file_bytes.h"
#include "frontend/debugger_window.h"
#include "machine_fixture.h"
#include "imgui.h"
#include "media/image_loader.h"
#include "snapshot/state.h"

namespace {

constexpr uint64_t ONE_SECOND = uint64_t(TICKS_PER_SECOND) * SUBTICKS_PER_TICK;

struct DebuggerWindowTest : MachineFixture {
    Debugger dbg;
    DebuggerWindow w{};
    // The demo's start-up calls its drawing routine with a BL: the first
    // BL in the ROM, where it goes and the instructions after it.
    uint32_t call = 0, callee = 0, after_call = 0, later = 0;
    void SetUp() override {
        MachineFixture::SetUp();
        std::vector<uint8_t> bios = filebytes::read_bytes(BREVEL_FIRMWARE_DIR "/demo.bin");
        ASSERT_FALSE(bios.empty());
        ASSERT_EQ(load_bios(*m, bios.data(), bios.size()), ImageLoadResult::Ok);
        machine_reset(*m);
        debugger_init(dbg);
        for (uint32_t a = ADDR_ROM; a < ADDR_ROM + 0x400 && !call; a += 4) {
            bool link = false;
            if (disasm_branch_target(debug_peek32(*m, a), a, false, &callee, &link) && link)
                call = a;
        }
        ASSERT_NE(call, 0u) << "no BL in the demo's start-up";
        after_call = call + 4;
        later = after_call + 0x14;
    }
    void TearDown() override {
        debugger_detach(dbg, *m);
        debugger_free(dbg);
    }
    // Runs as the frame loop would until the controller stops (one emulated
    // second at most).
    DebugStopReason run() { return debugger_run(dbg, *m, m->time + ONE_SECOND); }
    void stop_at(uint32_t address) {
        ASSERT_EQ(debugger_add_breakpoint(dbg, address, DebugBreakKind::Arm, DebugOwner::Window),
                  DebugResult::Ok);
        ASSERT_EQ(run(), DebugStopReason::Breakpoint);
        ASSERT_EQ(m->cpu.r[15], address);
        debugger_remove_breakpoint(dbg, address, DebugOwner::Window);
    }
};

TEST_F(DebuggerWindowTest, StepOverRunsTheCallToItsReturn) {
    stop_at(call);
    uint64_t before = m->cpu.instruction_count;
    debugger_window_command(w, dbg, *m, DebugCommand::StepOver);
    EXPECT_FALSE(debugger_stopped(dbg)) << "a call runs on";
    ASSERT_EQ(run(), DebugStopReason::Breakpoint);
    EXPECT_EQ(m->cpu.r[15], after_call);
    EXPECT_GT(m->cpu.instruction_count - before, 10u) << "the routine ran";
    EXPECT_FALSE(debugger_has_breakpoint(dbg, after_call)) << "the temporary breakpoint went";
    EXPECT_STREQ(w.message, "");

    // Anything that is not a call is a single step.
    before = m->cpu.instruction_count;
    debugger_window_command(w, dbg, *m, DebugCommand::StepOver);
    EXPECT_TRUE(debugger_stopped(dbg));
    EXPECT_EQ(m->cpu.r[15], after_call + 4);
    EXPECT_EQ(m->cpu.instruction_count - before, 1u);
}

TEST_F(DebuggerWindowTest, StepIsOneInstructionAndCallsAreEntered) {
    stop_at(call);
    debugger_window_command(w, dbg, *m, DebugCommand::Step);
    EXPECT_TRUE(debugger_stopped(dbg));
    EXPECT_EQ(m->cpu.r[15], callee) << "into the routine";
    EXPECT_EQ(m->cpu.r[14], after_call);
}

TEST_F(DebuggerWindowTest, RunToCursorAndToggleBreakpoint) {
    stop_at(call);
    // Without a selected line there is nowhere to run to.
    debugger_window_command(w, dbg, *m, DebugCommand::RunToCursor);
    EXPECT_TRUE(debugger_stopped(dbg));
    EXPECT_NE(w.message[0], '\0');

    w.cursor = later;
    w.cursor_set = true;
    debugger_window_command(w, dbg, *m, DebugCommand::RunToCursor);
    ASSERT_EQ(run(), DebugStopReason::Breakpoint);
    EXPECT_EQ(m->cpu.r[15], later);
    EXPECT_EQ(dbg.breakpoint_count, 0u);

    debugger_window_command(w, dbg, *m, DebugCommand::ToggleBreakpoint);
    EXPECT_TRUE(debugger_has_breakpoint(dbg, later));
    debugger_window_command(w, dbg, *m, DebugCommand::ToggleBreakpoint);
    EXPECT_FALSE(debugger_has_breakpoint(dbg, later));
}

TEST_F(DebuggerWindowTest, PauseAndContinue) {
    debugger_window_command(w, dbg, *m, DebugCommand::Pause);
    EXPECT_TRUE(debugger_stopped(dbg));
    uint64_t time = m->time;
    // Stepping and running do nothing to a machine nobody let go.
    EXPECT_EQ(run(), DebugStopReason::Interrupt);
    EXPECT_EQ(m->time, time);
    debugger_window_command(w, dbg, *m, DebugCommand::Continue);
    EXPECT_FALSE(debugger_stopped(dbg));
    EXPECT_EQ(run(), DebugStopReason::None);
    EXPECT_GT(m->time, time);
}

TEST_F(DebuggerWindowTest, CallsAreRecognisedInBothStates) {
    // ARM in RAM: BL, BLNE, B, SWI, and a Thumb BL pair, SWI, B.
    const uint32_t arm[] = {0xEB000010, 0x1B000010, 0xEA000010, 0xEF000001, 0xFA000000};
    std::memcpy(m->bus.ram + 0x100, arm, sizeof arm);
    const uint16_t thumb[] = {0xF7FF, 0xFFFE, 0xDF05, 0xE7FE};
    std::memcpy(m->bus.ram + 0x200, thumb, sizeof thumb);
    const struct {
        uint32_t pc;
        bool thumb;
        bool call;
        uint32_t after;
    } cases[] = {
        {0x100, false, true, 0x104}, {0x104, false, true, 0x108}, {0x108, false, false, 0},
        {0x10C, false, true, 0x110}, {0x110, false, false, 0},  // NV never runs
        {0x200, true, true, 0x204},  {0x202, true, false, 0},   // a second half alone
        {0x204, true, true, 0x206},  {0x206, true, false, 0},
    };
    for (const auto& c : cases) {
        uint32_t after = 0;
        EXPECT_EQ(debugger_window_call_return(*m, c.pc, c.thumb, &after), c.call)
            << std::hex << c.pc;
        if (c.call) {
            EXPECT_EQ(after, c.after) << std::hex << c.pc;
        }
    }
}

TEST_F(DebuggerWindowTest, CodeLinesMarkThePcAndBreakpoints) {
    const uint16_t thumb[] = {0xF7FF, 0xFFFE, 0x46C0};
    std::memcpy(m->bus.ram + 0x200, thumb, sizeof thumb);
    char line[160];
    m->cpu.r[15] = 0x204;
    debugger_add_breakpoint(dbg, 0x200, DebugBreakKind::Thumb, DebugOwner::Window);
    EXPECT_EQ(debugger_window_code_line(*m, dbg, 0x200, true, line, sizeof line), 4u);
    EXPECT_EQ(std::string(line).substr(0, 3), " * ");
    EXPECT_NE(std::string(line).find("bl      200"), std::string::npos) << line;
    EXPECT_EQ(debugger_window_code_line(*m, dbg, 0x204, true, line, sizeof line), 2u);
    EXPECT_EQ(std::string(line).substr(0, 3), ">  ");
    EXPECT_NE(std::string(line).find("nop"), std::string::npos) << line;
    // With the PC between its halves the pair shows as two lines.
    m->cpu.r[15] = 0x202;
    EXPECT_EQ(debugger_window_code_line(*m, dbg, 0x200, true, line, sizeof line), 2u);
    EXPECT_NE(std::string(line).find("first half"), std::string::npos) << line;
    EXPECT_EQ(debugger_window_code_line(*m, dbg, 0x202, true, line, sizeof line), 2u);
    EXPECT_EQ(line[0], '>');
}

// Drawn after every frame, as the frame loop does, with each region in the
// memory view and each tab shown in turn, the window leaves the machine
// exactly as a run without it, and the caller's ImGui context current.
TEST_F(DebuggerWindowTest, MerelyOpenChangesNothing) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
    ImGuiContext* main_context = ImGui::CreateContext();
    ImGui::SetCurrentContext(main_context);
    MachinePtr twin = make_machine();
    ASSERT_NE(twin, nullptr);
    std::vector<uint8_t> bios = filebytes::read_bytes(BREVEL_FIRMWARE_DIR "/demo.bin");
    ASSERT_EQ(load_bios(*twin, bios.data(), bios.size()), ImageLoadResult::Ok);
    machine_reset(*twin);

    bool opened = debugger_window_open(w, nullptr);
    if (!opened) {
        ImGui::DestroyContext(main_context);
        SDL_Quit();
        GTEST_SKIP() << "no window with this video driver: " << SDL_GetError();
    }
    EXPECT_EQ(ImGui::GetCurrentContext(), main_context);
    for (int frame = 0; frame < 96; ++frame) {
        if (frame % 16 == 0) {
            w.show_tab = (frame / 16) % 2 ? 2 : 1;
            w.region = (frame / 32) % int(DebugRegion::Count);
        }
        ASSERT_FALSE(debugger_active(dbg));
        machine_run(*m, TICKS_PER_FRAME);
        machine_run(*twin, TICKS_PER_FRAME);
        debugger_window_draw(w, dbg, *m);
        ASSERT_EQ(ImGui::GetCurrentContext(), main_context);
    }
    debugger_window_close(w, dbg, *m);
    EXPECT_EQ(ImGui::GetCurrentContext(), main_context);
    ImGui::DestroyContext(main_context);
    SDL_Quit();

    uint64_t size = machine_state_size(*m);
    ASSERT_EQ(size, machine_state_size(*twin));
    std::vector<uint8_t> a(size), b(size);
    ASSERT_TRUE(machine_state_save(*m, a.data(), size));
    ASSERT_TRUE(machine_state_save(*twin, b.data(), size));
    EXPECT_TRUE(a == b) << "the machine ran differently with the window open";
    EXPECT_EQ(m->cpu.instruction_count, twin->cpu.instruction_count);
}

// Closing takes the window's breakpoints with it and lets a stopped machine
// go, unless a GDB client is attached, whose stop it may be.
TEST_F(DebuggerWindowTest, ClosingLetsGoUnlessGdbHoldsTheMachine) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
    ImGuiContext* main_context = ImGui::CreateContext();
    ImGui::SetCurrentContext(main_context);
    for (bool gdb : {true, false}) {
        SCOPED_TRACE(gdb ? "GDB attached" : "no GDB");
        if (!debugger_window_open(w, nullptr)) GTEST_SKIP() << SDL_GetError();
        debugger_add_breakpoint(dbg, later, DebugBreakKind::Arm, DebugOwner::Window);
        debugger_add_breakpoint(dbg, after_call, DebugBreakKind::Arm, DebugOwner::Gdb);
        debugger_window_command(w, dbg, *m, DebugCommand::Pause);
        w.gdb_client = gdb;
        debugger_window_close(w, dbg, *m);
        EXPECT_FALSE(w.open);
        EXPECT_FALSE(debugger_has_breakpoint(dbg, later));
        EXPECT_TRUE(debugger_has_breakpoint(dbg, after_call)) << "GDB's own stays";
        EXPECT_EQ(debugger_stopped(dbg), gdb);
        debugger_continue(dbg);
    }
    ImGui::DestroyContext(main_context);
    SDL_Quit();
}

// The frame loop takes every waiting event each turn. A key pressed and
// released between two turns (a quick Backspace on a busy machine) still
// reaches the address field: the release waits for the next turn, and the
// typing after it too, in order.
TEST_F(DebuggerWindowTest, KeysTappedBetweenTwoTurnsStillAct) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
    ImGuiContext* main_context = ImGui::CreateContext();
    ImGui::SetCurrentContext(main_context);
    if (!debugger_window_open(w, nullptr)) {
        ImGui::DestroyContext(main_context);
        SDL_Quit();
        GTEST_SKIP() << "no window with this video driver: " << SDL_GetError();
    }
    const uint32_t id = w.ui.window_id;
    auto key = [&](uint32_t type, SDL_Keycode sym, uint16_t mod) {
        SDL_Event e{};
        e.type = type;
        e.key.windowID = id;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
        e.key.keysym.mod = mod;
        EXPECT_TRUE(debugger_window_handle_event(w, dbg, *m, e));
    };
    auto text = [&](const char* typed) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = id;
        snprintf(e.text.text, sizeof e.text.text, "%s", typed);
        EXPECT_TRUE(debugger_window_handle_event(w, dbg, *m, e));
    };
    // The end of a turn of the frame loop (the frame, after the events just
    // handled) and the start of the next (the held events, before new ones).
    auto turns = [&](int n) {
        for (int i = 0; i < n; i++) {
            debugger_window_draw(w, dbg, *m);
            debugger_window_take_held(w, dbg, *m);
        }
    };
    turns(2);
    key(SDL_KEYDOWN, SDLK_LCTRL, KMOD_LCTRL);  // Ctrl+G: the Go To field takes the keyboard
    key(SDL_KEYDOWN, SDLK_g, KMOD_LCTRL);
    key(SDL_KEYUP, SDLK_g, KMOD_LCTRL);
    key(SDL_KEYUP, SDLK_LCTRL, KMOD_NONE);
    turns(3);
    text("400");
    turns(1);
    key(SDL_KEYDOWN, SDLK_BACKSPACE, KMOD_NONE);
    key(SDL_KEYUP, SDLK_BACKSPACE, KMOD_NONE);
    text("1");
    key(SDL_KEYDOWN, SDLK_RETURN, KMOD_NONE);  // the field hands its text over on Return
    key(SDL_KEYUP, SDLK_RETURN, KMOD_NONE);
    turns(3);
    EXPECT_STREQ(w.code_goto_text, "401");
    EXPECT_TRUE(w.cursor_set);
    EXPECT_EQ(w.cursor, 0x400u);
    debugger_window_close(w, dbg, *m);
    EXPECT_EQ(w.held_count, 0);
    ImGui::DestroyContext(main_context);
    SDL_Quit();
}

}  // namespace
