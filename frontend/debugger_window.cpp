/*
 * Runs a debugger window for the emulated machine: a separate SDL window with its own Dear ImGui
 * context, which each entry point makes current and then hands back to the caller's. Events reach
 * it through debugger_window_handle_event, which turns function keys into DebugCommand values,
 * notes Return for the address fields, and queues keyboard events in w.held once a key-up arrives
 * after keys already seen this frame; debugger_window_take_held replays that queue later.
 * debugger_window_draw builds each frame from a toolbar, a code view, an instruction trace, the
 * registers, device state, and a tab of breakpoints or memory. Commands work through the Debugger
 * with breakpoints owned by the window or marked temporary, and closing the window clears
 * everything those two owners set.
 */
#include "frontend/debugger_window.h"

#include <SDL.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debugger.h"
#include "debug/disasm.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "machine/machine.h"

namespace {

// Window size in pixels, also used to keep the window on the display when debugger_window_open
// places it.
constexpr int DEBUGGER_WINDOW_WIDTH = 1000;
constexpr int DEBUGGER_WINDOW_HEIGHT = 700;
// On a recentre, the view starts this many instructions before the target; for example, ARM PC
// 0x1000 gives a start of 0x1000 - 10*4 = 0xFD8.
constexpr int CODE_LINES_BEFORE = 10;  // lines above the PC in the code view
// Lines disassembled each frame; there are more than the 22-line pane shows, so the extra lines
// are reached by scrolling.
constexpr int CODE_LINES = 32;
constexpr int CODE_VISIBLE = 20;  // lines the code pane shows without scrolling
// Cap on how many of the newest trace entries draw_trace lists.
constexpr int TRACE_LINES = 64;
// Bytes per hex-dump row, both for memory regions and for device register blocks.
constexpr uint32_t MEMORY_ROW = 16;

// An address range with a label; a size of 0 means the go-to range test a - base < size can never
// match it.
struct RegionInfo {
    const char* name;
    uint32_t base;
    uint32_t size;
};

// Indexed by DebugRegion through w.region, so the order here must follow that enum.
constexpr RegionInfo REGIONS[int(DebugRegion::Count)] = {
    {"RAM", ADDR_RAM, RAM_SIZE},
    {"ROM (BIOS)", ADDR_ROM, ROM_SIZE},
    {"Flash, virtual view", ADDR_FLASH_VIRTUAL, FLASH_ARRAY_SIZE},
    {"Flash, physical", ADDR_FLASH_PHYSICAL, FLASH_ARRAY_SIZE},
    {"Device registers", 0, 0},
};

// The register blocks of the on-chip devices, as the CPU sees them.
constexpr RegionInfo DEVICE_BLOCKS[] = {
    {"Flash control", ADDR_FLASH_CTRL, 0x20},
    {"Interrupts", ADDR_INTC, INT_BLOCK_SIZE},
    {"Timers", ADDR_TIMERS, TIMERS_BLOCK_SIZE},
    {"Clock", ADDR_CLOCK, CLK_BLOCK_SIZE},
    {"RTC", ADDR_RTC, 0x10},
    {"COM", ADDR_COM, 0x20},
    {"IrDA", ADDR_IRDA, 0x10},
    {"LCD control", ADDR_LCD_CTRL, 8},
    {"LCD VRAM", ADDR_LCD_VRAM, 0x80},
    {"I/O port", ADDR_IO_PORT, 0x10},
    {"DAC", ADDR_DAC, 0x10},
};

// A column label and the bank slot used to index the CPU's banked_r13, banked_r14 and spsr arrays.
struct BankInfo {
    const char* name;
    uint32_t slot;
};

// The register banks in the order the manuals list the modes.
constexpr BankInfo BANKS[] = {
    {"usr/sys", CPU_SLOT_USER},   {"fiq", CPU_SLOT_FIQ},   {"irq", CPU_SLOT_IRQ},
    {"svc", CPU_SLOT_SUPERVISOR}, {"abt", CPU_SLOT_ABORT}, {"und", CPU_SLOT_UNDEFINED},
};

// One interrupt source's mask and the label interrupt_line prints when that bit is set.
struct IntBit {
    uint32_t bit;
    const char* name;
};

// Names are appended in this order, whatever the bit positions.
constexpr IntBit INT_BITS[] = {
    {INT_FIRE, "Fire"}, {INT_RIGHT, "Right"}, {INT_LEFT, "Left"}, {INT_DOWN, "Down"},
    {INT_UP, "Up"},     {INT_COM, "COM"},     {INT_TIMER0, "T0"}, {INT_TIMER1, "T1"},
    {INT_RTC, "RTC"},   {INT_IRDA, "IrDA"},   {INT_TIMER2, "T2"},
};

// Header background of the PC line in the code view.
const ImVec4 COLOR_PC = ImVec4(0.85f, 0.93f, 1.0f, 1.0f);
// Text colour for breakpoint lines, error messages and the current bank's label.
const ImVec4 COLOR_BREAK = ImVec4(0.75f, 0.05f, 0.05f, 1.0f);
// Colour for hints and for register cells that have no value of their own.
const ImVec4 COLOR_DIM = ImVec4(0.45f, 0.45f, 0.45f, 1.0f);

const char* mode_name(uint32_t cpsr) {
    switch (cpsr & CPSR_MODE) {
    case CPU_MODE_USER: return "usr";
    case CPU_MODE_FIQ: return "fiq";
    case CPU_MODE_IRQ: return "irq";
    case CPU_MODE_SUPERVISOR: return "svc";
    case CPU_MODE_ABORT: return "abt";
    case CPU_MODE_UNDEFINED: return "und";
    case CPU_MODE_SYSTEM: return "sys";
    default: return "???";
    }
}

// NZCV IFT as letters, '-' for a clear flag.
void flags_text(uint32_t psr, char out[10]) {
    // The 0 entry is the gap between NZCV and IFT and always prints a space; for example, a PSR
    // with only Z and T set gives "-Z-- --T".
    const uint32_t bits[] = {CPSR_N, CPSR_Z, CPSR_C, CPSR_V, 0, CPSR_I, CPSR_F, CPSR_T};
    const char* letters = "NZCV IFT";
    for (int i = 0; i < 8; ++i) out[i] = bits[i] == 0 ? ' ' : (psr & bits[i]) ? letters[i] : '-';
    out[8] = '\0';
}

// Accepts a hex string only when strtoull consumes all of it and the value fits in 32 bits; a null
// or empty string, trailing characters or an overflow return false and leave *value unchanged.
bool parse_hex(const char* text, uint32_t* value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 16);
    if (*end != '\0' || v > 0xFFFFFFFFull) return false;
    *value = uint32_t(v);
    return true;
}

uint32_t code_at(const Machine& m, uint32_t address, bool thumb) {
    // Reads 32 bits from the halfword-aligned address for Thumb or the word-aligned address for
    // ARM; callers take the low halfword as the instruction and the high halfword as the next one,
    // so a BL pair decodes as a whole.
    return thumb ? debug_peek32(m, address & ~1u) : debug_peek32(m, address & ~3u);
}

// The registers each mode sees, whichever mode is current.
uint32_t banked_r13(const Cpu& cpu, uint32_t slot) {
    // The current mode's r13 lives in cpu.r[13], and every other mode's lives in banked_r13[slot];
    // r14 works the same way below.
    return slot == cpu_bank_slot(cpu.cpsr_rest) ? cpu.r[13] : cpu.banked_r13[slot];
}
uint32_t banked_r14(const Cpu& cpu, uint32_t slot) {
    return slot == cpu_bank_slot(cpu.cpsr_rest) ? cpu.r[14] : cpu.banked_r14[slot];
}
// r8–r12 have a FIQ copy and a shared copy, and cpu.r holds whichever one the current mode uses;
// for example, in IRQ mode a request for the FIQ r9 reads r8_r12_fiq[1].
uint32_t high_register(const Cpu& cpu, uint32_t n, bool fiq_bank) {
    bool in_fiq = cpu_bank_slot(cpu.cpsr_rest) == CPU_SLOT_FIQ;
    if (fiq_bank == in_fiq) return cpu.r[n];
    return fiq_bank ? cpu.r8_r12_fiq[n - 8] : cpu.r8_r12_other[n - 8];
}

void set_message(DebuggerWindow& w, const char* text) {
    // Text longer than the message buffer is cut off by snprintf.
    std::snprintf(w.message, sizeof w.message, "%s", text);
}

// Ok clears the message, so an earlier error disappears after a success; every other result is
// shown with `what` as its prefix.
void report(DebuggerWindow& w, DebugResult r, const char* what) {
    switch (r) {
    case DebugResult::Ok: w.message[0] = '\0'; break;
    case DebugResult::Full:
        std::snprintf(w.message, sizeof w.message, "%s: the list is full", what);
        break;
    case DebugResult::Invalid:
        std::snprintf(w.message, sizeof w.message, "%s: not a valid range", what);
        break;
    case DebugResult::Missing:
        std::snprintf(w.message, sizeof w.message, "%s: none there", what);
        break;
    case DebugResult::NoMemory:
        std::snprintf(w.message, sizeof w.message, "%s: out of memory", what);
        break;
    }
}

// A hex address field that reports Return. The window takes Return from
// its events itself: this ImGui reads keys as held at the frame, and a
// press and release between two frames would never be seen.
bool address_field(DebuggerWindow& w, const char* id, char* text, size_t size) {
    // EnterReturnsTrue makes this true when ImGui itself sees Return, and CharsHexadecimal keeps
    // typing to hex digits.
    bool entered = ImGui::InputText(
        id, text, size,
        ImGuiInputTextFlags_CharsHexadecimal | ImGuiInputTextFlags_EnterReturnsTrue);
    // Also true when the window's event handler saw Return this frame while this field is the
    // active one; draw clears enter_pressed after every field has had its chance.
    return entered || (w.enter_pressed && ImGui::IsItemActive());
}

// ------------------------------------------------------------ commands

bool cpu_thumb(const Machine& m) { return (m.cpu.cpsr_rest & CPSR_T) != 0; }

void command_continue(DebuggerWindow& w, Debugger& dbg) {
    // Does nothing unless the machine is stopped; follow_pc makes the code view jump to the PC at
    // the next stop.
    if (!debugger_stopped(dbg)) return;
    debugger_continue(dbg);
    w.follow_pc = true;
}

void command_pause(DebuggerWindow& w, Debugger& dbg, Machine& m) {
    // Does nothing if already stopped, so an existing stop reason shown in the status line is
    // kept.
    if (debugger_stopped(dbg)) return;
    debugger_stop(dbg, m);
    w.follow_pc = true;
}

void command_step(DebuggerWindow& w, Debugger& dbg, Machine& m) {
    if (!debugger_stopped(dbg)) return;
    debugger_step(dbg, m);
    w.follow_pc = true;
}

// When the instruction at the PC is a BL or a software interrupt, a temporary breakpoint goes at
// its return address and the machine runs; any other instruction gets a plain step.
void command_step_over(DebuggerWindow& w, Debugger& dbg, Machine& m) {
    if (!debugger_stopped(dbg)) return;
    uint32_t after = 0;
    if (!debugger_window_call_return(m, m.cpu.r[15], cpu_thumb(m), &after)) {
        command_step(w, dbg, m);
        return;
    }
    // The return address runs in the same state as the call, so the breakpoint kind follows the
    // current state.
    DebugBreakKind kind = cpu_thumb(m) ? DebugBreakKind::Thumb : DebugBreakKind::Arm;
    DebugResult r = debugger_add_breakpoint(dbg, after, kind, DebugOwner::Temporary);
    // If the breakpoint cannot be added, the message says why and the machine stays stopped.
    report(w, r, "Step Over");
    if (r == DebugResult::Ok) command_continue(w, dbg);
}

void command_run_to_cursor(DebuggerWindow& w, Debugger& dbg, Machine& m) {
    if (!w.cursor_set) {
        set_message(w, "Run to Cursor: click a line of code first");
        return;
    }
    // A running machine is stopped first, because command_continue only resumes a stopped machine.
    if (!debugger_stopped(dbg)) debugger_stop(dbg, m);
    DebugBreakKind kind = cpu_thumb(m) ? DebugBreakKind::Thumb : DebugBreakKind::Arm;
    DebugResult r = debugger_add_breakpoint(dbg, w.cursor, kind, DebugOwner::Temporary);
    report(w, r, "Run to Cursor");
    if (r == DebugResult::Ok) command_continue(w, dbg);
}

void toggle_breakpoint(DebuggerWindow& w, Debugger& dbg, const Machine& m, uint32_t address) {
    // Only a breakpoint owned by the window is removed; a GDB or temporary breakpoint at the same
    // address leads to the add path instead.
    if (debugger_remove_breakpoint(dbg, address, DebugOwner::Window) == DebugResult::Ok) {
        w.message[0] = '\0';
        return;
    }
    // An address between two words can only hold Thumb code.
    bool thumb = cpu_thumb(m) || (address & 2) != 0;
    DebugBreakKind kind = thumb ? DebugBreakKind::Thumb : DebugBreakKind::Arm;
    report(w, debugger_add_breakpoint(dbg, address, kind, DebugOwner::Window), "Breakpoint");
}

// ------------------------------------------------------------ panes

void draw_toolbar(DebuggerWindow& w, Debugger& dbg, Machine& m) {
    // Sampled before the buttons act, so this frame's status text describes the state from before
    // any click in this frame.
    bool stopped = debugger_stopped(dbg);
    if (ImGui::Button("Continue (F5)")) command_continue(w, dbg);
    ImGui::SameLine();
    if (ImGui::Button("Pause (F6)")) command_pause(w, dbg, m);
    ImGui::SameLine();
    if (ImGui::Button("Step (F11)")) command_step(w, dbg, m);
    ImGui::SameLine();
    if (ImGui::Button("Step Over (F10)")) command_step_over(w, dbg, m);
    ImGui::SameLine();
    if (ImGui::Button("Run to Cursor (Ctrl+F10)")) command_run_to_cursor(w, dbg, m);
    ImGui::SameLine();
    // Goes through debugger_window_command so that, with no cursor set, the user gets a message
    // instead of a breakpoint.
    if (ImGui::Button("Toggle Breakpoint (F9)"))
        debugger_window_command(w, dbg, m, DebugCommand::ToggleBreakpoint);

    char status[160];
    if (!m.bios_loaded) {
        std::snprintf(status, sizeof status, "No BIOS loaded");
    } else if (!stopped) {
        std::snprintf(status, sizeof status, "Running");
    } else {
        const DebugStop& s = dbg.stop;
        switch (s.reason) {
        case DebugStopReason::Breakpoint:
            // Temporary stops come from Step Over or Run to Cursor, so they are not called
            // breakpoints.
            if (s.temporary) std::snprintf(status, sizeof status, "Stopped at %08X", s.address);
            else std::snprintf(status, sizeof status, "Stopped at breakpoint %08X", s.address);
            break;
        case DebugStopReason::Watchpoint:
            std::snprintf(status, sizeof status, "Stopped: %s of %08X (watchpoint %08X)",
                          s.access_write ? "write" : "read", s.access_address, s.address);
            break;
        case DebugStopReason::Step:
            std::snprintf(status, sizeof status, "Stopped after a step");
            break;
        default: std::snprintf(status, sizeof status, "Stopped"); break;
        }
    }
    ImGui::Text("%s   PC %08X  %s state", status, m.cpu.r[15], cpu_thumb(m) ? "Thumb" : "ARM");
    if (m.cpu.faulted) {
        ImGui::SameLine();
        ImGui::TextColored(COLOR_BREAK, "  CPU faulted on an unimplemented opcode");
    }
    // The message stays until a later command replaces it or a successful report clears it.
    if (w.message[0]) {
        ImGui::SameLine();
        ImGui::TextColored(COLOR_BREAK, "  %s", w.message);
    }
}

void draw_code(DebuggerWindow& w, Debugger& dbg, Machine& m, bool stopped) {
    bool thumb = cpu_thumb(m);
    uint32_t pc = m.cpu.r[15];
    // Lines advance by this many bytes for the current CPU state; a Thumb BL pair advances by its
    // decoded length instead (see the loop).
    uint32_t step = thumb ? 2 : 4;
    ImGui::TextUnformatted("Code");
    ImGui::SameLine();
    ImGui::Checkbox("Follow PC", &w.follow_pc);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(80);
    // Set by Ctrl+G; SetKeyboardFocusHere gives focus to the next item, the go-to field, for this
    // frame only.
    if (w.focus_goto) {
        ImGui::SetKeyboardFocusHere();
        w.focus_goto = false;
    }
    if (address_field(w, "##codegoto", w.code_goto_text, sizeof w.code_goto_text)) {
        uint32_t a;
        if (parse_hex(w.code_goto_text, &a)) {
            // The line keeps a halfword address: a Thumb routine can be
            // selected (for a breakpoint) while the CPU is in ARM state.
            a &= ~1u;
            // For example, in ARM state, going to 0x2002 aligns the view to 0x2000 and starts it
            // at 0x2000 - 40 = 0x1FD8, while the cursor keeps 0x2002; turning off Follow PC keeps
            // the view there.
            w.code_view = (a & ~(step - 1)) - CODE_LINES_BEFORE * step;
            w.follow_pc = false;
            w.cursor = a;
            w.cursor_set = true;
        }
    }
    ImGui::SameLine();
    ImGui::TextColored(COLOR_DIM, "go to (hex, Ctrl+G)");

    // Following, the view moves only when the PC leaves it (or at a stop),
    // so a running loop does not make the lines jump every frame.
    uint32_t start = w.code_view & ~(step - 1);
    // The unsigned subtraction wraps for a PC below start, so one comparison tests both edges of
    // the first 18 lines; for example, with ARM start 0x1000, a PC of 0x1044 is in view and 0x1048
    // is not.
    bool pc_in_view = pc - start < (CODE_VISIBLE - 2) * step;
    // Recentres when the PC leaves the view, or on the first frame of a stop even if the PC is
    // still in view.
    if (w.follow_pc && (!pc_in_view || (stopped && !w.was_stopped))) {
        start = pc - CODE_LINES_BEFORE * step;
        w.code_view = start;
    }
    // Remembered so that the next frame can detect the change from running to stopped.
    w.was_stopped = stopped;
    ImGui::BeginChild("##code", ImVec2(0, ImGui::GetTextLineHeightWithSpacing() * 22), true);
    uint32_t address = start;
    // Each line advances by its decoded length, so a Thumb BL pair takes up one 4-byte line.
    for (int i = 0; i < CODE_LINES; ++i) {
        char line[DISASM_TEXT_SIZE + 40];
        size_t bytes = debugger_window_code_line(m, dbg, address, thumb, line, sizeof line);
        bool is_pc = address == pc;
        bool has_break = debugger_has_breakpoint(dbg, address);
        ImGui::PushID(int(i));
        if (has_break) ImGui::PushStyleColor(ImGuiCol_Text, COLOR_BREAK);
        // Header is the background of a selected Selectable, and the PC line is always drawn
        // selected.
        if (is_pc) ImGui::PushStyleColor(ImGuiCol_Header, COLOR_PC);
        bool selected = is_pc || (w.cursor_set && w.cursor == address);
        // A click moves the cursor, and a double-click also toggles a breakpoint at that line.
        if (ImGui::Selectable(line, selected, ImGuiSelectableFlags_AllowDoubleClick)) {
            w.cursor = address;
            w.cursor_set = true;
            if (ImGui::IsMouseDoubleClicked(0)) toggle_breakpoint(w, dbg, m, address);
        }
        // Pops in reverse order of the pushes above, matching their count.
        if (is_pc) ImGui::PopStyleColor();
        if (has_break) ImGui::PopStyleColor();
        ImGui::PopID();
        address += uint32_t(bytes);
    }
    ImGui::EndChild();
    ImGui::TextColored(COLOR_DIM,
                       "click: cursor   double-click or F9: breakpoint   > PC   * breakpoint");
}

// pc_trace is a ring buffer; pc_trace_index counts every entry written, and CPU_TRACE_MASK wraps
// it to a slot.
void draw_trace(const Machine& m) {
    const Cpu& cpu = m.cpu;
    ImGui::TextUnformatted("Last instructions (oldest first)");
    ImGui::BeginChild("##trace", ImVec2(0, 0), true);
    // Before 64 entries exist, only the ones written are listed.
    uint32_t count = cpu.pc_trace_index < TRACE_LINES ? cpu.pc_trace_index : TRACE_LINES;
    // Counting k down lists the oldest entry first; for example, with index 100 the entries listed
    // are 36 through 99.
    for (uint32_t k = count; k > 0; --k) {
        const CpuTraceEntry& e = cpu.pc_trace[(cpu.pc_trace_index - k) & CPU_TRACE_MASK];
        bool thumb = (e.cpsr & CPSR_T) != 0;
        char text[DISASM_TEXT_SIZE];
        // The text decodes the memory as it is now, at the traced PC, in the state recorded for
        // that entry.
        uint32_t code = code_at(m, e.pc, thumb);
        if (thumb) disasm_thumb(code, e.pc, text, sizeof text);
        else disasm_arm(code, e.pc, text, sizeof text);
        ImGui::Text("%08X %s %s", e.pc, mode_name(e.cpsr), text);
    }
    // Scrolls to the end only if the view was already at the bottom, so a user who scrolled back
    // is not pulled down.
    if (count > 0 && ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1) ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
}

void draw_registers(const Machine& m) {
    const Cpu& cpu = m.cpu;
    char flags[10];
    const uint32_t cpsr = cpu_cpsr(cpu);
    flags_text(cpsr, flags);
    ImGui::Text("CPSR %08X  %s  mode %s", cpsr, flags, mode_name(cpsr));
    if (ImGui::BeginTable("##regs", 4, ImGuiTableFlags_SizingFixedFit)) {
        for (int row = 0; row < 4; ++row) {
            ImGui::TableNextRow();
            for (int col = 0; col < 4; ++col) {
                // Fills the table down the columns: column 0 holds r0–r3 and column 3 holds r12,
                // sp, lr and pc.
                int n = row + col * 4;
                ImGui::TableNextColumn();
                static constexpr const char* NAMES[16] = {"r0",  "r1", "r2", "r3", "r4",  "r5",
                                                          "r6",  "r7", "r8", "r9", "r10", "r11",
                                                          "r12", "sp", "lr", "pc"};
                ImGui::Text("%-3s %08X", NAMES[n], cpu.r[n]);
            }
        }
        ImGui::EndTable();
    }
    // Every mode's own registers, whichever is current.
    if (ImGui::BeginTable("##banks", 7,
                          ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_BordersInnerV)) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        for (const BankInfo& b : BANKS) {
            ImGui::TableNextColumn();
            bool current = b.slot == cpu_bank_slot(cpu.cpsr_rest);
            if (current) ImGui::TextColored(COLOR_BREAK, "%s", b.name);
            else ImGui::TextUnformatted(b.name);
        }
        // Only FIQ has its own r8–r12; the other modes share the usr copy, so their cells say so.
        for (uint32_t n = 8; n <= 12; ++n) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::Text("r%u", n);
            for (const BankInfo& b : BANKS) {
                ImGui::TableNextColumn();
                if (b.slot == CPU_SLOT_FIQ) ImGui::Text("%08X", high_register(cpu, n, true));
                else if (b.slot == CPU_SLOT_USER) ImGui::Text("%08X", high_register(cpu, n, false));
                else ImGui::TextColored(COLOR_DIM, "  (usr)");
            }
        }
        // The last, unnamed row decodes each SPSR into flags and mode; the usr/sys column has no
        // SPSR and shows "-" in both SPSR rows.
        const char* rows[] = {"sp", "lr", "spsr", ""};
        for (int r = 0; r < 4; ++r) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(rows[r]);
            for (const BankInfo& b : BANKS) {
                ImGui::TableNextColumn();
                if (r == 0) ImGui::Text("%08X", banked_r13(cpu, b.slot));
                else if (r == 1) ImGui::Text("%08X", banked_r14(cpu, b.slot));
                else if (b.slot == CPU_SLOT_USER) ImGui::TextColored(COLOR_DIM, "  -");
                else if (r == 2) ImGui::Text("%08X", cpu.spsr[b.slot]);
                else {
                    char f[10];
                    flags_text(cpu.spsr[b.slot], f);
                    ImGui::Text("%s %s", f, mode_name(cpu.spsr[b.slot]));
                }
            }
        }
        ImGui::EndTable();
    }
}

void interrupt_line(const char* label, uint32_t value) {
    char names[96] = "";
    size_t used = 0;
    for (const IntBit& b : INT_BITS) {
        if (!(value & b.bit)) continue;
        // snprintf returns the length it wanted, so `used` advances only when the whole name fit,
        // and the next name is written over a cut-off one.
        int n = std::snprintf(names + used, sizeof names - used, " %s", b.name);
        if (n > 0 && used + size_t(n) < sizeof names) used += size_t(n);
    }
    // Only the low 16 bits are printed.
    ImGui::Text("%-7s %04X%s", label, value & 0xFFFF, names);
}

// Everything shown is read through debug_peek32 and the Machine's own fields.
void draw_devices(const Machine& m) {
    uint32_t hold = debug_peek32(m, ADDR_INTC + INT_REG_HOLD);
    uint32_t status = debug_peek32(m, ADDR_INTC + INT_REG_STATUS);
    uint32_t enable = debug_peek32(m, ADDR_INTC + INT_REG_ENABLE);
    ImGui::TextUnformatted("Interrupt controller");
    interrupt_line("hold", hold);
    interrupt_line("status", status);
    interrupt_line("enable", enable);
    // IRQ or FIQ counts as requested when any held bit falls in that line's mask.
    ImGui::Text("IRQ %s  FIQ %s", (hold & INT_IRQ_BITS) ? "requested" : "-",
                (hold & INT_FIQ_BITS) ? "requested" : "-");
    ImGui::Separator();
    ImGui::TextUnformatted("Timers   reload  count  control");
    for (uint32_t i = 0; i < TIMER_COUNT; ++i) {
        uint32_t base = ADDR_TIMERS + i * TIMER_STRIDE;
        uint32_t control = debug_peek32(m, base + TIMER_REG_CONTROL);
        static constexpr uint32_t DIVIDERS[4] = {2, 32, 512, 2};
        ImGui::Text("timer %u  %04X    %04X   %08X %s /%u", i,
                    debug_peek32(m, base + TIMER_REG_RELOAD),
                    debug_peek32(m, base + TIMER_REG_COUNTER), control,
                    (control & TIMER_CONTROL_RUN) ? "run " : "stop",
                    DIVIDERS[control & TIMER_CONTROL_PRESCALE]);
    }
    ImGui::Separator();
    // m.time counts subticks; dividing by SUBTICKS_PER_TICK gives ticks, and the seconds come from
    // TICKS_PER_SECOND.
    uint64_t ticks = m.time / SUBTICKS_PER_TICK;
    ImGui::Text("Clock  CLK_MODE %X  CPU %u Hz%s", m.clock.CLK_MODE & 0xF,
                clock_cpu_frequency(m.clock), m.clock.sleep_delay ? "  (sleep pending)" : "");
    ImGui::Text("Time   %" PRIu64 " ticks (%.3f s)  %" PRIu64 " instructions", ticks,
                double(ticks) / TICKS_PER_SECOND, m.cpu.instruction_count);
}

void draw_memory(DebuggerWindow& w, const Machine& m) {
    ImGui::SetNextItemWidth(170);
    const char* names[int(DebugRegion::Count)];
    // The combo labels come from REGIONS, in enum order.
    for (int i = 0; i < int(DebugRegion::Count); ++i) names[i] = REGIONS[i].name;
    ImGui::Combo("##region", &w.region, names, int(DebugRegion::Count));
    const RegionInfo& region = REGIONS[w.region];
    // The device view lists fixed blocks, so it has no go-to field.
    if (DebugRegion(w.region) != DebugRegion::Devices) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(80);
        if (address_field(w, "##goto", w.goto_text, sizeof w.goto_text)) {
            uint32_t a;
            if (parse_hex(w.goto_text, &a)) {
                // An address of another region switches to it.
                for (int i = 0; i < int(DebugRegion::Devices); ++i)
                    if (a - REGIONS[i].base < REGIONS[i].size) w.region = i;
                // A one-shot request that the dump below takes up in this same frame.
                w.memory_scroll_to = a;
                w.memory_scroll = true;
            }
        }
        ImGui::SameLine();
        ImGui::TextColored(COLOR_DIM, "go to (hex)");
    }
    ImGui::BeginChild("##memory", ImVec2(0, 0), true);
    float row_height = ImGui::GetTextLineHeightWithSpacing();
    if (DebugRegion(w.region) == DebugRegion::Devices) {
        // Device blocks are read as 32-bit words, four per 16-byte row; an 8-byte block gives one
        // row of two words.
        for (const RegionInfo& b : DEVICE_BLOCKS) {
            ImGui::TextColored(COLOR_BREAK, "%s", b.name);
            for (uint32_t off = 0; off < b.size; off += MEMORY_ROW) {
                char line[128];
                int n = std::snprintf(line, sizeof line, "%08X ", b.base + off);
                for (uint32_t k = 0; k < MEMORY_ROW && off + k < b.size; k += 4)
                    n += std::snprintf(line + n, sizeof line - size_t(n), " %08X",
                                       debug_peek32(m, b.base + off + k));
                ImGui::TextUnformatted(line);
            }
        }
    } else {
        const RegionInfo& r = region;
        int rows = int(r.size / MEMORY_ROW);
        // Scrolls only if the target lies in the region now selected; the flag is cleared either
        // way, so a target outside every region is dropped.
        if (w.memory_scroll && w.memory_scroll_to - r.base < r.size) {
            // For example, a target of base + 0x125 falls in row 0x12 = 18 and scrolls to 18 row
            // heights.
            ImGui::SetScrollY(float((w.memory_scroll_to - r.base) / MEMORY_ROW) * row_height);
        }
        w.memory_scroll = false;
        // The clipper draws only the visible rows of a region that can hold many thousands, and
        // relies on every row having the same height.
        ImGuiListClipper clipper;
        clipper.Begin(rows, row_height);
        while (clipper.Step()) {
            for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
                uint32_t a = r.base + uint32_t(row) * MEMORY_ROW;
                char line[128];
                int n = std::snprintf(line, sizeof line, "%08X ", a);
                char ascii[MEMORY_ROW + 1];
                for (uint32_t k = 0; k < MEMORY_ROW; ++k) {
                    uint8_t v = debug_peek8(m, a + k);
                    // The extra space before the ninth byte splits each row into two groups of
                    // eight.
                    n += std::snprintf(line + n, sizeof line - size_t(n),
                                       k == 8 ? "  %02X" : " %02X", v);
                    // Printable ASCII shows as itself, and everything else shows as '.'.
                    ascii[k] = (v >= 0x20 && v < 0x7F) ? char(v) : '.';
                }
                ascii[MEMORY_ROW] = '\0';
                std::snprintf(line + n, sizeof line - size_t(n), "  %s", ascii);
                ImGui::TextUnformatted(line);
            }
        }
    }
    ImGui::EndChild();
}

const char* owner_name(DebugOwner owner) {
    switch (owner) {
    case DebugOwner::Gdb: return "GDB";
    case DebugOwner::Window: return "window";
    case DebugOwner::Temporary: return "temporary";
    }
    // Reached only for a value outside the three named owners.
    return "";
}

void draw_points(DebuggerWindow& w, Debugger& dbg, Machine& m) {
    ImGui::TextUnformatted("Breakpoints");
    ImGui::SetNextItemWidth(80);
    // Return in the field or the Add button adds the breakpoint; a string that is not hex adds
    // nothing and shows no message.
    bool add = address_field(w, "##break", w.break_text, sizeof w.break_text);
    ImGui::SameLine();
    add |= ImGui::Button("Add##break");
    if (add) {
        uint32_t a;
        if (parse_hex(w.break_text, &a)) {
            // The kind follows the current CPU state only; unlike toggle_breakpoint, an address
            // with bit 1 set is not forced to Thumb.
            DebugBreakKind kind = cpu_thumb(m) ? DebugBreakKind::Thumb : DebugBreakKind::Arm;
            report(w, debugger_add_breakpoint(dbg, a, kind, DebugOwner::Window), "Breakpoint");
        }
    }
    for (uint32_t i = 0; i < dbg.breakpoint_count; ++i) {
        const DebugBreakpoint b = dbg.breakpoints[i];
        ImGui::PushID(int(i));
        ImGui::Text("%08X %s  %s", b.address, b.kind == DebugBreakKind::Thumb ? "Thumb" : "ARM",
                    owner_name(b.owner));
        // Only window-owned entries get a Remove button; GDB and temporary ones are listed but
        // cannot be removed here.
        if (b.owner == DebugOwner::Window) {
            ImGui::SameLine();
            if (ImGui::SmallButton("Remove")) debugger_remove_breakpoint(dbg, b.address, b.owner);
        }
        ImGui::PopID();
    }
    ImGui::Separator();
    ImGui::TextUnformatted("Watchpoints");
    ImGui::SetNextItemWidth(80);
    // Set by Ctrl+W, and used the same way as focus_goto in the code view.
    if (w.focus_watch) {
        ImGui::SetKeyboardFocusHere();
        w.focus_watch = false;
    }
    bool add_watch = address_field(w, "##watch", w.watch_text, sizeof w.watch_text);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(60);
    // A step of 0 hides the +/- buttons.
    ImGui::InputInt("bytes", &w.watch_length, 0);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(80);
    const char* kinds[] = {"write", "read", "access"};
    // w.watch_kind indexes this list: 0 is write, 1 is read, and any other value is access.
    ImGui::Combo("##kind", &w.watch_kind, kinds, 3);
    ImGui::SameLine();
    add_watch |= ImGui::Button("Add##watch");
    if (add_watch) {
        uint32_t a;
        // debugger_window_open sets the length to 4 when it is not positive, but the user can type
        // 0 or less, which this check rejects.
        if (!parse_hex(w.watch_text, &a) || w.watch_length <= 0) {
            set_message(w, "Watchpoint: give a hex address and a length");
        } else {
            DebugWatchKind kind = w.watch_kind == 0   ? DebugWatchKind::Write
                                  : w.watch_kind == 1 ? DebugWatchKind::Read
                                                      : DebugWatchKind::Access;
            report(w,
                   debugger_add_watchpoint(dbg, m, a, uint32_t(w.watch_length), kind,
                                           DebugOwner::Window),
                   "Watchpoint");
        }
    }
    for (uint32_t i = 0; i < dbg.watchpoint_count; ++i) {
        const DebugWatchpoint wp = dbg.watchpoints[i];
        // Offset so that these rows' IDs differ from the breakpoint rows' IDs, which start at 0.
        ImGui::PushID(int(100 + i));
        const char* kind = wp.kind == DebugWatchKind::Write  ? "write"
                           : wp.kind == DebugWatchKind::Read ? "read"
                                                             : "access";
        ImGui::Text("%08X +%u %s  %s", wp.address, wp.length, kind, owner_name(wp.owner));
        if (wp.owner == DebugOwner::Window) {
            ImGui::SameLine();
            if (ImGui::SmallButton("Remove"))
                debugger_remove_watchpoint(dbg, m, wp.address, wp.length, wp.kind, wp.owner);
        }
        ImGui::PopID();
    }
}

}  // namespace

// The one entry point shared by the toolbar buttons and the function keys.
void debugger_window_command(DebuggerWindow& w, Debugger& dbg, Machine& m, DebugCommand command) {
    switch (command) {
    case DebugCommand::Continue: command_continue(w, dbg); break;
    case DebugCommand::Pause: command_pause(w, dbg, m); break;
    case DebugCommand::Step: command_step(w, dbg, m); break;
    case DebugCommand::StepOver: command_step_over(w, dbg, m); break;
    case DebugCommand::RunToCursor: command_run_to_cursor(w, dbg, m); break;
    case DebugCommand::ToggleBreakpoint:
        // Needs a cursor because F9 has no clicked line of its own to use.
        if (w.cursor_set) toggle_breakpoint(w, dbg, m, w.cursor);
        else set_message(w, "Toggle Breakpoint: click a line of code first");
        break;
    }
}

// Running gives the plain name; a stop adds the PC and a reason, and a temporary-breakpoint stop
// from Step Over or Run to Cursor is reported as "step".
void debugger_window_title(const Debugger& dbg, const Machine& m, char* out, size_t size) {
    if (!debugger_stopped(dbg)) {
        std::snprintf(out, size, "Brevel Debugger");
        return;
    }
    const char* why = "pause";
    switch (dbg.stop.reason) {
    case DebugStopReason::Breakpoint: why = dbg.stop.temporary ? "step" : "breakpoint"; break;
    case DebugStopReason::Watchpoint: why = "watchpoint"; break;
    case DebugStopReason::Step: why = "step"; break;
    default: break;
    }
    std::snprintf(out, size, "Brevel Debugger - Stopped at %08X (%s)", m.cpu.r[15], why);
}

// Returns true only when the instruction at pc is a branch with link, as disasm_branch_target
// reports it, or a software interrupt; otherwise *return_address is left unchanged.
bool debugger_window_call_return(const Machine& m, uint32_t pc, bool thumb,
                                 uint32_t* return_address) {
    uint32_t code = code_at(m, pc, thumb);
    uint32_t target = 0;
    bool link = false;
    // The SWI test below matches Thumb 0xDFxx, and ARM words with bits 24–27 all set and a
    // condition field other than 15.
    if (disasm_branch_target(code, pc, thumb, &target, &link) && link) {
        *return_address = pc + 4;  // ARM BL and the Thumb BL pair are 4 bytes
        return true;
    }
    // A software interrupt returns to the instruction after it.
    if (thumb ? (code & 0xFF00) == 0xDF00
              : (code & 0x0F000000) == 0x0F000000 && (code >> 28) != 15) {
        *return_address = pc + (thumb ? 2 : 4);
        return true;
    }
    return false;
}

// Returns the decoded instruction length, which the code view uses to find the next line's
// address.
size_t debugger_window_code_line(const Machine& m, const Debugger& dbg, uint32_t address,
                                 bool thumb, char* out, size_t size) {
    char text[DISASM_TEXT_SIZE];
    uint32_t code = code_at(m, address, thumb);
    // A BL pair never hides the PC: when the PC is at its second half, each
    // half is a line of its own.
    if (thumb && m.cpu.r[15] == address + 2) code &= 0xFFFF;
    // Thumb decoding returns 4 for a BL pair and 2 otherwise, unless the mask above left only one
    // half.
    size_t bytes = thumb ? disasm_thumb(code, address, text, sizeof text)
                         : disasm_arm(code, address, text, sizeof text);
    char mark_pc = address == m.cpu.r[15] ? '>' : ' ';
    char mark_break = debugger_has_breakpoint(dbg, address) ? '*' : ' ';
    // ARM lines show the whole word; Thumb lines show one halfword, or two in memory order for a
    // 4-byte pair.
    if (!thumb)
        std::snprintf(out, size, "%c%c %08X  %08X  %s", mark_pc, mark_break, address, code, text);
    else if (bytes == 4)
        std::snprintf(out, size, "%c%c %08X  %04X %04X  %s", mark_pc, mark_break, address,
                      code & 0xFFFF, code >> 16, text);
    else
        std::snprintf(out, size, "%c%c %08X  %04X       %s", mark_pc, mark_break, address,
                      code & 0xFFFF, text);
    return bytes;
}

// held stores raw event bytes, so each slot must fit a whole SDL_Event.
static_assert(sizeof(SDL_Event) <= sizeof DebuggerWindow{}.held[0]);

bool debugger_window_open(DebuggerWindow& w, SDL_Window* owner) {
    // A second open only raises the existing window.
    if (w.open) {
        SDL_RaiseWindow(w.ui.window);
        return true;
    }
    // Creating the window may change the current ImGui context, so the caller's context is saved
    // and put back.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
    if (owner) {
        // Beside the main window, where it leaves the picture in view.
        int ox, oy, ow, oh;
        SDL_GetWindowPosition(owner, &ox, &oy);
        SDL_GetWindowSize(owner, &ow, &oh);
        // Places the window 8 pixels right of the main window; for example, a main window at x=100
        // that is 640 wide puts it at x=748.
        x = ox + ow + 8;
        y = oy;
        SDL_Rect bounds;
        if (SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(owner), &bounds) == 0) {
            // If it runs past the right edge, the left side is tried; if that doesn't fit either,
            // it is pushed in from the right and bottom, then from the left and top.
            if (x + DEBUGGER_WINDOW_WIDTH > bounds.x + bounds.w &&
                ox - 8 - DEBUGGER_WINDOW_WIDTH >= bounds.x)
                x = ox - 8 - DEBUGGER_WINDOW_WIDTH;
            if (x + DEBUGGER_WINDOW_WIDTH > bounds.x + bounds.w)
                x = bounds.x + bounds.w - DEBUGGER_WINDOW_WIDTH;
            if (y + DEBUGGER_WINDOW_HEIGHT > bounds.y + bounds.h)
                y = bounds.y + bounds.h - DEBUGGER_WINDOW_HEIGHT;
            if (x < bounds.x) x = bounds.x;
            if (y < bounds.y) y = bounds.y;
        }
    }
    bool made = dialog_ui_create(w.ui, "Brevel Debugger", x, y, DEBUGGER_WINDOW_WIDTH,
                                 DEBUGGER_WINDOW_HEIGHT, SDL_WINDOW_RESIZABLE, nullptr);
    ImGui::SetCurrentContext(previous);
    // On failure w.open stays false, and nothing else is reset.
    if (!made) return false;
    w.open = true;
    w.follow_pc = true;
    w.title[0] = '\0';
    // Drops any events left queued from an earlier session.
    w.held_count = 0;
    if (w.watch_length <= 0) w.watch_length = 4;
    SDL_ShowWindow(w.ui.window);
    return true;
}

void debugger_window_close(DebuggerWindow& w, Debugger& dbg, Machine& m) {
    if (!w.open) return;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    // The caller's context is recorded in w.ui and restored again after the destroy.
    w.ui.previous = previous;
    dialog_ui_destroy(w.ui);
    ImGui::SetCurrentContext(previous);
    w.open = false;
    w.cursor_set = false;
    w.held_count = 0;
    // What the window set goes with it; a machine left stopped would have
    // no one to let it go, unless a GDB client holds it.
    debugger_clear_owner(dbg, m, DebugOwner::Window);
    debugger_clear_owner(dbg, m, DebugOwner::Temporary);
    // A GDB client that is attached keeps the stop; without one, the machine resumes.
    if (debugger_stopped(dbg) && !w.gdb_client) debugger_continue(dbg);
}

bool debugger_window_handle_event(DebuggerWindow& w, Debugger& dbg, Machine& m,
                                  const SDL_Event& e) {
    // Returns false for events that belong to another window, so the caller can handle them.
    if (!w.open || !dialog_ui_owns_event(w.ui, e)) return false;
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) {
        debugger_window_close(w, dbg, m);
        return true;
    }
    const bool keyboard = e.type == SDL_KEYDOWN || e.type == SDL_KEYUP ||
                          e.type == SDL_TEXTINPUT || e.type == SDL_TEXTEDITING;
    // Once a key-up arrives after keys already seen since the last frame, that key-up and every
    // later keyboard event are queued, so a press and release between two frames both reach ImGui;
    // when the queue is full, events are handled at once.
    if (keyboard && (w.held_count > 0 || (e.type == SDL_KEYUP && w.ui.keys_since_frame)) &&
        w.held_count < int(sizeof w.held / sizeof w.held[0])) {
        memcpy(w.held[w.held_count++], &e, sizeof e);
        return true;
    }
    // Key repeats skip the shortcuts and go straight to ImGui.
    if (e.type == SDL_KEYDOWN && !e.key.repeat) {
        bool ctrl = (e.key.keysym.mod & KMOD_CTRL) != 0;
        int command = -1;
        switch (e.key.keysym.scancode) {
        case SDL_SCANCODE_F5: command = int(DebugCommand::Continue); break;
        case SDL_SCANCODE_F6: command = int(DebugCommand::Pause); break;
        case SDL_SCANCODE_F9: command = int(DebugCommand::ToggleBreakpoint); break;
        case SDL_SCANCODE_F10:
            command = int(ctrl ? DebugCommand::RunToCursor : DebugCommand::StepOver);
            break;
        case SDL_SCANCODE_F11: command = int(DebugCommand::Step); break;
        case SDL_SCANCODE_RETURN:
        // Enter is not consumed here; it falls through so that ImGui also gets it.
        case SDL_SCANCODE_KP_ENTER: w.enter_pressed = true; break;
        case SDL_SCANCODE_B:
        case SDL_SCANCODE_M:
            if (ctrl) {
                // 1 picks the points tab and 2 the memory tab; the next draw applies it once.
                w.show_tab = e.key.keysym.scancode == SDL_SCANCODE_B ? 1 : 2;
                return true;
            }
            break;
        case SDL_SCANCODE_W:
            if (ctrl) {
                // The breakpoint tab's watchpoint address, fresh (see Ctrl+G).
                ImGuiContext* previous = ImGui::GetCurrentContext();
                dialog_ui_activate(w.ui);
                // ClearActiveID acts on the current context, so the window's context is made
                // current for it and then swapped back.
                ImGui::ClearActiveID();
                ImGui::SetCurrentContext(previous);
                w.watch_text[0] = '\0';
                w.show_tab = 1;
                w.focus_watch = true;
                return true;
            }
            break;
        case SDL_SCANCODE_G:
            if (ctrl) {
                // A fresh address, not typed onto the last: a field still
                // active keeps its own copy of the text, so it lets go first.
                ImGuiContext* previous = ImGui::GetCurrentContext();
                dialog_ui_activate(w.ui);
                ImGui::ClearActiveID();
                ImGui::SetCurrentContext(previous);
                w.code_goto_text[0] = '\0';
                w.focus_goto = true;
                return true;
            }
            break;
        default: break;
        }
        if (command >= 0) {
            debugger_window_command(w, dbg, m, DebugCommand(command));
            return true;
        }
    }
    // Every other event goes to ImGui in the window's own context.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    dialog_ui_process_event(w.ui, e);
    ImGui::SetCurrentContext(previous);
    return true;
}

void debugger_window_take_held(DebuggerWindow& w, Debugger& dbg, Machine& m) {
    const int n = w.held_count;
    if (n == 0) return;
    unsigned char events[sizeof w.held / sizeof w.held[0]][sizeof w.held[0]];
    // Copies the queue out and empties it before replaying, because a replayed event can be queued
    // into w.held again.
    memcpy(events, w.held, sizeof events[0] * size_t(n));
    w.held_count = 0;
    // Stops early if a replayed event closes the window.
    for (int i = 0; i < n && w.open; i++) {
        SDL_Event e;
        memcpy(&e, events[i], sizeof e);
        debugger_window_handle_event(w, dbg, m, e);
    }
}

bool debugger_window_has_keyboard(const DebuggerWindow& w) {
    // True only while this window is open, has an SDL window, and holds SDL's keyboard focus.
    return w.open && w.ui.window && SDL_GetKeyboardFocus() == w.ui.window;
}

void debugger_window_draw(DebuggerWindow& w, Debugger& dbg, Machine& m) {
    if (!w.open) return;
    char title[sizeof w.title];
    debugger_window_title(dbg, m, title, sizeof title);
    // The SDL title is set only when the text has changed.
    if (std::strcmp(title, w.title) != 0) {
        std::memcpy(w.title, title, sizeof title);
        SDL_SetWindowTitle(w.ui.window, title);
    }
    ImGuiContext* previous = ImGui::GetCurrentContext();
    dialog_ui_new_frame(w.ui);
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(6, 6);
    ImGuiIO& io = ImGui::GetIO();
    // A single undecorated ImGui window covers the whole SDL window.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin(
        "##debugger", nullptr,
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    // Taken before the toolbar's buttons can change it, and passed to draw_code so it can spot the
    // start of a stop.
    bool stopped = debugger_stopped(dbg);
    draw_toolbar(w, dbg, m);
    ImGui::Separator();
    // The code and trace take the left half; registers, devices and tabs take the rest.
    float left = io.DisplaySize.x * 0.5f;
    ImGui::BeginChild("##left", ImVec2(left, 0), false);
    draw_code(w, dbg, m, stopped);
    machine_settle_trace(m);  // what idle skips owe the trace, written before it is shown
    draw_trace(m);
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("##right", ImVec2(0, 0), false);
    draw_registers(m);
    ImGui::Separator();
    draw_devices(m);
    ImGui::Separator();
    if (ImGui::BeginTabBar("##tabs")) {
        ImGuiTabItemFlags points_flags = w.show_tab == 1 ? ImGuiTabItemFlags_SetSelected : 0;
        ImGuiTabItemFlags memory_flags = w.show_tab == 2 ? ImGuiTabItemFlags_SetSelected : 0;
        // Cleared after one use, so the user can change tabs freely afterwards.
        w.show_tab = 0;
        if (ImGui::BeginTabItem("Breakpoints and watchpoints (Ctrl+B)", nullptr, points_flags)) {
            draw_points(w, dbg, m);
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Memory (Ctrl+M)", nullptr, memory_flags)) {
            draw_memory(w, m);
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    ImGui::EndChild();
    ImGui::End();
    // Cleared only after every address field has checked it this frame.
    w.enter_pressed = false;
    dialog_ui_present(w.ui);
    ImGui::SetCurrentContext(previous);
}
