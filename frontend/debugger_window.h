// Device > Debugger...: a window of its own beside the main window, drawn
// once per turn of the frame loop, that never blocks the emulation. It shows
// the registers of every mode with the flags, the code around the PC, the
// last instructions run, a memory view of every region (read without side
// effects), the interrupt controller, timers and clock, and the breakpoints
// and watchpoints, and drives the shared debug controller (debug/debugger.h):
// Continue F5, Pause F6, Toggle Breakpoint F9, Step Over F10, Step F11, Run
// to Cursor Ctrl+F10, Ctrl+G to go to an address (which selects it as the
// cursor line), Ctrl+W to watch an address (Return adds the watchpoint with
// the length and kind shown), Ctrl+B and Ctrl+M for the breakpoint and
// memory tabs. Merely open, it only reads: the machine runs exactly
// as without it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "frontend/dialog_ui.h"

struct Debugger;
struct FrontEnd;
struct Machine;
struct SDL_Window;
union SDL_Event;

// The memory view's regions.
enum class DebugRegion : int { Ram = 0, Rom, VirtualFlash, PhysicalFlash, Devices, Count };

struct DebuggerWindow {
    DialogUi ui;
    bool open;
    uint32_t cursor;  // the selected code line (Run to Cursor, F9)
    bool cursor_set;
    bool follow_pc;             // the code view keeps the PC in sight
    uint32_t code_view;         // first address shown while not following the PC
    int region;                 // DebugRegion
    uint32_t memory_scroll_to;  // address the memory view scrolls to next frame
    bool memory_scroll;         // memory_scroll_to is to be scrolled to
    char goto_text[12];
    char code_goto_text[12];
    char break_text[12];
    char watch_text[12];
    int watch_length;
    int watch_kind;      // 0 write, 1 read, 2 access
    char message[128];   // the last command's result ("Breakpoint: the list is full", ...)
    bool was_stopped;    // at the last frame drawn
    bool focus_goto;     // Ctrl+G: the code view's address field takes the keyboard
    bool focus_watch;    // Ctrl+W: the watchpoint address field takes the keyboard
    bool enter_pressed;  // Return since the last frame drawn
    int show_tab;        // the next frame selects: 1 breakpoints, 2 memory (Ctrl+B, Ctrl+M)
    char title[96];      // the window's title as last set
    bool gdb_client;     // a GDB client is attached: closing leaves a stop to it
    // The frame loop takes every waiting event each turn, and ImGui sees the
    // keys only as a state per frame: a release that follows a press taken
    // since the last frame waits for the next turn, and so does every key
    // and typing after it, in order (held_count of them, SDL_Events).
    alignas(8) unsigned char held[16][56];
    int held_count;
};

// The window's title: "Brevel Debugger", and while the machine is stopped
// where and why ("Brevel Debugger - Stopped at 040000B0 (breakpoint)").
void debugger_window_title(const Debugger& dbg, const Machine& m, char* out, size_t size);

// The window's buttons and keys.
enum class DebugCommand {
    Continue,          // F5: a stopped machine runs on
    Pause,             // F6: stops between two instructions
    Step,              // F11: one instruction
    StepOver,          // F10: a call runs to its return, anything else is a step
    RunToCursor,       // Ctrl+F10: runs until the PC reaches the selected line
    ToggleBreakpoint,  // F9: at the selected line
};
// Acts on the debugger as the button would; `w` keeps the selected line and
// the result shown in the window. Works whether the window is open or not.
void debugger_window_command(DebuggerWindow& w, Debugger& dbg, Machine& m, DebugCommand command);

// What a step over does at the instruction at `pc`: a call (BL, a Thumb BL
// pair, SWI) runs to the instruction after it; anything else is one step.
// True with that return address for a call.
bool debugger_window_call_return(const Machine& m, uint32_t pc, bool thumb,
                                 uint32_t* return_address);

// One line of the code view: address, code and text, with marks for the PC
// ('>') and a breakpoint ('*'). Returns the bytes the instruction spans.
size_t debugger_window_code_line(const Machine& m, const Debugger& dbg, uint32_t address,
                                 bool thumb, char* out, size_t size);

// Opens the window (or raises it when open). False when SDL cannot make it.
bool debugger_window_open(DebuggerWindow& w, SDL_Window* owner);
// Closes the window; breakpoints and watchpoints set from it go with it and
// a stopped machine runs on, unless a GDB client is attached (gdb_client),
// whose stop it may be.
void debugger_window_close(DebuggerWindow& w, Debugger& dbg, Machine& m);
// The event is the window's (and was handled): the frame loop passes on.
bool debugger_window_handle_event(DebuggerWindow& w, Debugger& dbg, Machine& m,
                                  const SDL_Event& event);
// Hands the window the keys and typing held back for this turn (see
// DebuggerWindow::held); the frame loop calls it before taking new events.
void debugger_window_take_held(DebuggerWindow& w, Debugger& dbg, Machine& m);
// The window has the keyboard focus: the keys held belong to it, not to the
// emulated buttons or the main window's held keys.
bool debugger_window_has_keyboard(const DebuggerWindow& w);
// Draws the window from the machine's state as it is now; the ImGui context
// that was current stays current.
void debugger_window_draw(DebuggerWindow& w, Debugger& dbg, Machine& m);
