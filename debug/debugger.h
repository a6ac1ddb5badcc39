// The debug controller: breakpoints, watchpoints, single steps and runs that
// stop at them, and reads of the machine that change nothing. One Debugger
// serves both the GDB remote stub (debug/gdb_server.h) and the debugger
// window; each breakpoint and watchpoint remembers who set it, so one client
// leaving removes only its own.
//
// Exactness: a run under the debugger gives the same machine as machine_run
// would (same state, trace, counts and device timing) until it stops. With
// nothing set it simply calls machine_run_until. With breakpoints or
// watchpoints it moves one instruction at a time (machine_run_until to
// time + 1 executes exactly one instruction, and a sleeping CPU is moved to
// the next tick boundary), which the idle-loop skip's equivalence makes the
// same as a run with the skip.
//
// Stops:
// - Breakpoint: before the instruction at the breakpoint's address runs, so
//   pc equals the address. Not when an interrupt would be taken first (the
//   instruction does not run then) nor while the CPU is faulted or stopped.
// - Watchpoint: before the instruction whose data access (never an
//   instruction fetch) touches the watched bytes, as ARM hardware reports
//   it: the access has not happened yet. The instruction is run to find out
//   and the machine is then put back exactly as it was before it (a copy
//   taken at the start of the run, replayed up to the instruction), so a
//   stop costs some replay but a run without hits costs one copy.
// - Step: after exactly one instruction (an interrupt entry counts as one, as
//   in the CPU's own count).
// - Interrupt: debugger_stop was called (the GDB client's ^C, the window's
//   Pause button, a client connecting).
// - Fault: with stop_on_fault set, the CPU met an opcode it does not
//   implement (checked after each instruction while stepping one at a time,
//   else at the end of the run).
// Resuming (debugger_step, debugger_continue) always runs the instruction at
// the current pc even if a breakpoint is set there; after a watchpoint stop
// that instruction's accesses do not stop it again.
#pragma once
#include <cstddef>
#include <cstdint>

#include "machine/bus.h"

struct Machine;

constexpr uint32_t DEBUG_MAX_BREAKPOINTS = 64;
constexpr uint32_t DEBUG_MAX_WATCHPOINTS = 32;
// Longest range one watchpoint may cover.
constexpr uint32_t DEBUG_MAX_WATCH_LENGTH = 0x20000;

// Who set a breakpoint or watchpoint. Temporary breakpoints (run to cursor,
// step over) vanish at the next stop of any kind.
enum class DebugOwner : uint8_t { Gdb = 0, Window = 1, Temporary = 2 };

// The instruction set expected at a breakpoint (GDB's kinds 4 and 2). A
// breakpoint stops at its address in either state; the kind is kept for the
// client's view. Hardware breakpoints (GDB's Z1) behave the same and are kept
// apart only so that z0 and z1 remove their own.
enum class DebugBreakKind : uint8_t { Arm = 0, Thumb = 1 };

enum class DebugWatchKind : uint8_t { Write = 1, Read = 2, Access = 3 };

enum class DebugStopReason : uint8_t {
    None = 0,  // running
    Breakpoint,
    Watchpoint,
    Step,
    Interrupt,
    Fault,  // the CPU met an opcode it does not implement (stop_on_fault)
};

enum class DebugResult : int8_t {
    Ok = 0,
    Full = -1,     // no free slot
    Invalid = -2,  // bad length or kind
    Missing = -3,  // nothing to remove there
    NoMemory = -4,
};

struct DebugBreakpoint {
    uint32_t address;
    DebugBreakKind kind;
    DebugOwner owner;
    bool hardware;  // set by GDB's Z1
};

struct DebugWatchpoint {
    uint32_t address;  // first watched byte, as given (either flash view works)
    uint32_t length;   // 1 to DEBUG_MAX_WATCH_LENGTH bytes
    DebugWatchKind kind;
    DebugOwner owner;
};

struct DebugStop {
    DebugStopReason reason;
    uint32_t pc;                // r15 at the stop: the next instruction to run
    uint32_t address;           // breakpoint address, or the watchpoint's first byte
    uint32_t access_address;    // watchpoint stops: first byte the instruction touches
    DebugWatchKind watch_kind;  // watchpoint stops: the watchpoint's kind
    bool access_write;          // watchpoint stops: the access is a store
    bool temporary;             // breakpoint stops: only a temporary breakpoint was there
};

struct Debugger {
    BusWatch watch;  // first member: the bus hook; installed only while watchpoints exist
    DebugBreakpoint breakpoints[DEBUG_MAX_BREAKPOINTS];
    uint32_t breakpoint_count;
    DebugWatchpoint watchpoints[DEBUG_MAX_WATCHPOINTS];
    uint32_t watchpoint_count;
    bool stopped;           // the machine must not run (the front end treats it as paused)
    bool stop_on_fault;     // a client wants to see a CPU fault as a stop (GDB: SIGILL)
    DebugStop stop;         // why it stopped last
    bool resuming;          // the next instruction runs even at a breakpoint
    bool skip_watch;        // the next instruction's accesses do not stop (after a watch stop)
    uint64_t frame_target;  // end of the frame a stop interrupted (debugger_frame)
    // Replay support for watchpoint stops (allocated with the first watchpoint).
    Machine* checkpoint;
    Machine* machine;  // the machine whose bus carries the hook
    // Filled by the bus hook during one instruction.
    bool hit;
    uint32_t hit_index;
    uint32_t hit_address;
    bool hit_write;
    bool watching;  // the hook records hits (off while replaying)
};

// An empty controller: nothing set, not stopped.
void debugger_init(Debugger& dbg);
// Releases the replay copy; the controller must be detached from any machine.
void debugger_free(Debugger& dbg);

// Breakpoints. Adding one that exists (same address and owner) is Ok.
DebugResult debugger_add_breakpoint(Debugger& dbg, uint32_t address, DebugBreakKind kind,
                                    DebugOwner owner, bool hardware = false);
// Removes the owner's breakpoint at `address` (for Gdb, of the given
// hardware flag).
DebugResult debugger_remove_breakpoint(Debugger& dbg, uint32_t address, DebugOwner owner,
                                       bool hardware = false);
bool debugger_has_breakpoint(const Debugger& dbg, uint32_t address);

// Watchpoints (the machine is needed to install the bus hook).
DebugResult debugger_add_watchpoint(Debugger& dbg, Machine& m, uint32_t address, uint32_t length,
                                    DebugWatchKind kind, DebugOwner owner);
DebugResult debugger_remove_watchpoint(Debugger& dbg, Machine& m, uint32_t address, uint32_t length,
                                       DebugWatchKind kind, DebugOwner owner);
// Removes every breakpoint and watchpoint of one owner.
void debugger_clear_owner(Debugger& dbg, Machine& m, DebugOwner owner);
// Removes everything, unhooks the bus and lets the machine run.
void debugger_detach(Debugger& dbg, Machine& m);

// True while anything is set or the machine is stopped: the front end then
// runs frames through debugger_frame.
bool debugger_active(const Debugger& dbg);
bool debugger_stopped(const Debugger& dbg);

// Stops the machine now, between instructions (reason Interrupt).
void debugger_stop(Debugger& dbg, Machine& m);
// Lets the machine run again from the next frame.
void debugger_continue(Debugger& dbg);
// Runs exactly one instruction from the current pc (a sleeping CPU is first
// moved on until it wakes, at most one emulated second) and stops with
// reason Step, or Watchpoint if the instruction would touch a watched byte.
DebugStopReason debugger_step(Debugger& dbg, Machine& m);
// Runs like machine_run_until(m, target) but stops at breakpoints and
// watchpoints (see above). Returns None when the target was reached. Does
// nothing and returns the stop reason while stopped.
DebugStopReason debugger_run(Debugger& dbg, Machine& m, uint64_t target);
// One front-end frame of `ticks` ticks, as machine_run(m, ticks) computes it;
// a frame a stop cut short is finished first. Returns the ticks advanced
// (0 while stopped or without a BIOS).
uint32_t debugger_frame(Debugger& dbg, Machine& m, uint32_t ticks);

// Reads without side effects, for every region: RAM, BIOS ROM, both flash
// views (an unmapped virtual offset reads its byte without the abort), and
// device registers as the CPU would read them now but without what a CPU read
// changes (the COM data register keeps its receive flag, no access is
// counted). Unmapped addresses read 0. debug_peek32 reads the four bytes at
// address..address+3 little-endian, without the bus's alignment rules.
uint8_t debug_peek8(const Machine& m, uint32_t address);
uint16_t debug_peek16(const Machine& m, uint32_t address);
uint32_t debug_peek32(const Machine& m, uint32_t address);
// True when `address` is a mapped byte (RAM, ROM, flash, a device block).
bool debug_mapped(uint32_t address);

// Writes for the debugger's M/X and the window's memory editor: RAM (also the
// protected byte), BIOS ROM and the flash array (either view, straight into
// the array, no flash command) are written directly; device registers get the
// write a CPU store would make. False for unmapped addresses.
bool debug_poke8(Machine& m, uint32_t address, uint8_t value);
