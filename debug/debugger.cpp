/*
 * Runs a Machine under breakpoints and watchpoints, and reads and writes its memory for a
 * debugger. With nothing set, a run is a single machine_run_until call. Otherwise run_moves
 * advances the machine one move at a time. It checks the pc against breakpoints before each move,
 * and a bus hook (on_access) records watched data accesses during the move. On a hit the machine
 * is restored from a checkpoint copy and replayed up to just before the instruction. Every stop
 * fills a DebugStop and drops temporary breakpoints; debugger_continue and debugger_step set
 * resuming and skip_watch so the next instruction runs past the stop.
 */
#include "debug/debugger.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "machine/machine.h"
#include "machine/run.h"

// The replay of a watchpoint stop copies the machine whole; its links point
// into itself, so a copy put back over the same record stays valid.
static_assert(std::is_trivially_copyable_v<Machine>, "the machine is copied for replays");
// debugger_of casts the hook's address back to the Debugger, which is only valid when the first
// member shares the struct's address, as standard layout guarantees.
static_assert(std::is_standard_layout_v<Debugger>, "the bus hook finds the debugger by address");

namespace {

// A fresh copy for replays every so many moves keeps a replay short.
constexpr uint32_t DEBUG_CHECKPOINT_MOVES = 65536;
// How far a single step may move a sleeping CPU waiting for it to wake.
constexpr uint64_t DEBUG_STEP_SLEEP_TICKS = TICKS_PER_SECOND;

// Unsigned subtraction wraps an address below start to a huge value, so one compare checks both
// bounds: start 0x100, size 0x10, a 0xFF gives 0xFFFFFFFF, not in range.
bool in_range(uint32_t a, uint32_t start, uint32_t size) { return a - start < size; }

// Half-open ranges compared in 64 bits, so a range ending at the top of the address space does not
// wrap: 0xFFFFFFFF with size 1 ends at 0x100000000.
bool overlaps(uint32_t a, uint32_t a_size, uint32_t b, uint32_t b_size) {
    const uint64_t a0 = a, a1 = uint64_t(a) + a_size;
    const uint64_t b0 = b, b1 = uint64_t(b) + b_size;
    return a0 < b1 && b0 < a1;
}

// Valid only while watch stays the first member of Debugger.
Debugger& debugger_of(BusWatch& watch) { return *reinterpret_cast<Debugger*>(&watch); }

// Values outside the enum fall through to false.
bool kind_matches(DebugWatchKind kind, bool write) {
    switch (kind) {
    case DebugWatchKind::Write: return write;
    case DebugWatchKind::Read: return !write;
    case DebugWatchKind::Access: return true;
    }
    return false;
}

// Does a data access touch the watchpoint's bytes, directly or through the
// other flash view (the virtual view shows physical banks as mapped now)?
bool watch_matches(const Machine& m, const DebugWatchpoint& wp, uint32_t address, uint32_t size) {
    if (overlaps(address, size, wp.address, wp.length)) return true;
    // A virtual-view access is also tested at the physical bytes its first byte maps to, taken as
    // contiguous for the access's size.
    const uint32_t off = address - ADDR_FLASH_VIRTUAL;
    if (off < FLASH_ARRAY_SIZE) {
        const uint32_t p = ADDR_FLASH_PHYSICAL + flash_map_virtual(m.flash, off);
        return overlaps(p, size, wp.address, wp.length);
    }
    const uint32_t poff = address - ADDR_FLASH_PHYSICAL;
    // A physical-view access can only match a watchpoint on the virtual view by the bytes
    // currently mapped onto it.
    if (poff < FLASH_ARRAY_SIZE &&
        overlaps(wp.address, wp.length, ADDR_FLASH_VIRTUAL, FLASH_ARRAY_SIZE)) {
        // Every virtual byte that shows one of the accessed physical bytes.
        for (uint32_t i = 0; i < size; ++i) {
            // The modulo wraps an access that runs past the array's end back to its start.
            const uint32_t p = (poff + i) % FLASH_ARRAY_SIZE;
            for (uint32_t bank = 0; bank < FLASH_BANK_COUNT; ++bank) {
                // Only the same offset within each bank is tried as a candidate virtual byte.
                const uint32_t v = bank * FLASH_BANK_SIZE + p % FLASH_BANK_SIZE;
                if (flash_map_virtual(m.flash, v) == p &&
                    overlaps(ADDR_FLASH_VIRTUAL + v, 1, wp.address, wp.length))
                    return true;
            }
        }
    }
    return false;
}

// Called by the bus for each data access. Nothing is recorded while watching is off (replays, and
// the first instruction after a watchpoint stop). Once hit is set, later accesses in the same
// instruction are ignored, so the first access is reported, against the first matching watchpoint
// in list order.
void on_access(BusWatch& watch, uint32_t address, uint32_t size, bool write) {
    Debugger& dbg = debugger_of(watch);
    if (!dbg.watching || dbg.hit || !dbg.machine) return;
    for (uint32_t i = 0; i < dbg.watchpoint_count; ++i) {
        const DebugWatchpoint& wp = dbg.watchpoints[i];
        if (!kind_matches(wp.kind, write)) continue;
        if (!watch_matches(*dbg.machine, wp, address, size)) continue;
        dbg.hit = true;
        dbg.hit_index = i;
        dbg.hit_address = address;
        dbg.hit_write = write;
        return;
    }
}

// The bus carries the hook only while at least one watchpoint exists.
void update_hook(Debugger& dbg, Machine& m) {
    dbg.machine = &m;
    m.bus.watch = dbg.watchpoint_count ? &dbg.watch : nullptr;
}

void remove_temporaries(Debugger& dbg) {
    // Compacts in place and keeps the order of the remaining breakpoints.
    uint32_t n = 0;
    for (uint32_t i = 0; i < dbg.breakpoint_count; ++i)
        if (dbg.breakpoints[i].owner != DebugOwner::Temporary)
            dbg.breakpoints[n++] = dbg.breakpoints[i];
    dbg.breakpoint_count = n;
}

// Run to cursor and step over stop at a breakpoint of their own; the user
// set none there.
bool only_temporary_at(const Debugger& dbg, uint32_t address) {
    // True only when at least one breakpoint is at the address and every one there is Temporary;
    // false when there is none.
    bool temporary = false;
    for (uint32_t i = 0; i < dbg.breakpoint_count; ++i) {
        if (dbg.breakpoints[i].address != address) continue;
        if (dbg.breakpoints[i].owner != DebugOwner::Temporary) return false;
        temporary = true;
    }
    return temporary;
}

// The state in which a move advances time without running an instruction.
bool asleep_without_wake(const Machine& m) {
    return clock_is_asleep(m.clock) && !intc_pending_in(m.intc, INT_WAKE_BITS);
}

// One move of the machine towards `target`: a sleeping CPU goes to the next
// tick boundary (one iteration of the run loop's sleep), an awake one runs
// exactly one step. True when the CPU stepped.
bool move_once(Machine& m, uint64_t target) {
    if (asleep_without_wake(m)) {
        // The next tick boundary strictly after now: if a tick were 4 subticks, time 9 and time 8
        // both give 12, so a sleeping move always advances.
        const uint64_t boundary = m.time - m.time % SUBTICKS_PER_TICK + SUBTICKS_PER_TICK;
        // Clamped so a move never passes the run's target; a replay with the same target repeats
        // the same moves.
        machine_run_until(m, boundary < target ? boundary : target);
        return false;
    }
    // Running to time + 1 executes exactly one instruction, or one interrupt entry.
    machine_run_until(m, m.time + 1);
    return true;
}

void set_stop(Debugger& dbg, const Machine& m, DebugStopReason reason) {
    dbg.stopped = true;
    // Cleared whole so fields from an earlier stop of another kind do not linger.
    dbg.stop = DebugStop{};
    dbg.stop.reason = reason;
    dbg.stop.pc = m.cpu.r[15];
    remove_temporaries(dbg);
}

bool breakpoint_stops(const Debugger& dbg, const Machine& m) {
    if (dbg.breakpoint_count == 0) return false;
    // No breakpoint stop when the instruction at pc would not run in the next move.
    if (m.cpu.stopped || m.cpu.faulted || asleep_without_wake(m)) return false;
    // The next move takes the interrupt instead of running the instruction at pc.
    if (machine_interrupt_due(m)) return false;
    return debugger_has_breakpoint(dbg, m.cpu.r[15]);
}

enum class RunMode { Run, Step };

// The common loop of debugger_run and debugger_step.
DebugStopReason run_moves(Debugger& dbg, Machine& m, uint64_t target, RunMode mode) {
    // The checkpoint exists once any watchpoint was added; without it no hits are recorded.
    const bool watching = dbg.watchpoint_count != 0 && dbg.checkpoint;
    uint64_t moves = 0;
    // Taken before the loop so only a fault that is new in this run stops it.
    const bool faulted = m.cpu.faulted;
    // The replay base for any hit before the next refresh.
    if (watching) std::memcpy(static_cast<void*>(dbg.checkpoint), &m, sizeof m);
    dbg.machine = &m;

    while (m.time < target) {
        // resuming lets the instruction at pc run even where a breakpoint is set.
        const bool first_instruction = dbg.resuming;
        if (!first_instruction && breakpoint_stops(dbg, m)) {
            const bool temporary = only_temporary_at(dbg, m.cpu.r[15]);
            set_stop(dbg, m, DebugStopReason::Breakpoint);
            dbg.stop.address = m.cpu.r[15];
            dbg.stop.temporary = temporary;
            return dbg.stop.reason;
        }
        dbg.hit = false;
        // After a watchpoint stop, the resumed instruction's own accesses are not watched.
        dbg.watching = watching && !(first_instruction && dbg.skip_watch);
        const bool stepped = move_once(m, target);
        dbg.watching = false;
        // Sleeping moves are counted too, because the replay must repeat them.
        ++moves;
        // The flags are cleared only once an instruction actually ran, so they survive sleeping
        // moves until the CPU wakes.
        if (stepped) {
            dbg.resuming = false;
            dbg.skip_watch = false;
        }

        if (dbg.hit) {
            // Put the machine back to just before the instruction: the copy,
            // then the same moves again but the last.
            const DebugWatchpoint wp = dbg.watchpoints[dbg.hit_index];
            const uint32_t access = dbg.hit_address;
            const bool write = dbg.hit_write;
            std::memcpy(static_cast<void*>(&m), dbg.checkpoint, sizeof m);
            // Replays all moves but the last with watching off: after 3 moves, 2 are repeated,
            // leaving the machine just before the third.
            for (uint64_t i = 0; i + 1 < moves; ++i) move_once(m, target);
            dbg.hit = false;
            set_stop(dbg, m, DebugStopReason::Watchpoint);
            dbg.stop.address = wp.address;
            dbg.stop.access_address = access;
            dbg.stop.watch_kind = wp.kind;
            dbg.stop.access_write = write;
            return dbg.stop.reason;
        }
        // A fault is checked only after an executed instruction.
        if (stepped && dbg.stop_on_fault && !faulted && m.cpu.faulted) {
            set_stop(dbg, m, DebugStopReason::Fault);
            return dbg.stop.reason;
        }
        // Step mode keeps moving through sleep until one instruction runs or the target is
        // reached.
        if (stepped && mode == RunMode::Step) {
            set_stop(dbg, m, DebugStopReason::Step);
            return dbg.stop.reason;
        }
        // Refreshing the copy bounds a replay to at most DEBUG_CHECKPOINT_MOVES moves.
        if (watching && moves >= DEBUG_CHECKPOINT_MOVES) {
            std::memcpy(static_cast<void*>(dbg.checkpoint), &m, sizeof m);
            moves = 0;
        }
    }
    // The target was reached without a stop.
    return DebugStopReason::None;
}

uint8_t peek_com(const ComPort& com, uint32_t offset) {
    // Reading the data register clears the receive flag: read a copy.
    ComPort copy = com;
    return com_read(copy, offset);
}

}  // namespace

void debugger_init(Debugger& dbg) {
    // Zeroing gives empty lists, not stopped and null pointers; the hook's function is the one
    // field set afterwards.
    std::memset(static_cast<void*>(&dbg), 0, sizeof dbg);
    dbg.watch.access = on_access;
}

void debugger_free(Debugger& dbg) {
    // Deleting a null pointer does nothing, so a controller that never had a watchpoint frees
    // cleanly.
    delete dbg.checkpoint;
    dbg.checkpoint = nullptr;
}

DebugResult debugger_add_breakpoint(Debugger& dbg, uint32_t address, DebugBreakKind kind,
                                    DebugOwner owner, bool hardware) {
    for (uint32_t i = 0; i < dbg.breakpoint_count; ++i) {
        DebugBreakpoint& bp = dbg.breakpoints[i];
        // A match needs the same address, owner and hardware flag; a match only has its kind
        // updated.
        if (bp.address == address && bp.owner == owner && bp.hardware == hardware) {
            bp.kind = kind;
            return DebugResult::Ok;
        }
    }
    // Full applies only when a new entry is needed.
    if (dbg.breakpoint_count >= DEBUG_MAX_BREAKPOINTS) return DebugResult::Full;
    dbg.breakpoints[dbg.breakpoint_count++] = DebugBreakpoint{address, kind, owner, hardware};
    return DebugResult::Ok;
}

DebugResult debugger_remove_breakpoint(Debugger& dbg, uint32_t address, DebugOwner owner,
                                       bool hardware) {
    for (uint32_t i = 0; i < dbg.breakpoint_count; ++i) {
        const DebugBreakpoint& bp = dbg.breakpoints[i];
        if (bp.address == address && bp.owner == owner && bp.hardware == hardware) {
            // Moves the last entry into the gap, so breakpoint order is not kept.
            dbg.breakpoints[i] = dbg.breakpoints[--dbg.breakpoint_count];
            return DebugResult::Ok;
        }
    }
    return DebugResult::Missing;
}

// Matches a breakpoint of any owner or hardware flag.
bool debugger_has_breakpoint(const Debugger& dbg, uint32_t address) {
    for (uint32_t i = 0; i < dbg.breakpoint_count; ++i)
        if (dbg.breakpoints[i].address == address) return true;
    return false;
}

DebugResult debugger_add_watchpoint(Debugger& dbg, Machine& m, uint32_t address, uint32_t length,
                                    DebugWatchKind kind, DebugOwner owner) {
    if (length == 0 || length > DEBUG_MAX_WATCH_LENGTH) return DebugResult::Invalid;
    // Rejects values cast from outside the enum.
    if (kind != DebugWatchKind::Write && kind != DebugWatchKind::Read &&
        kind != DebugWatchKind::Access)
        return DebugResult::Invalid;
    for (uint32_t i = 0; i < dbg.watchpoint_count; ++i) {
        const DebugWatchpoint& wp = dbg.watchpoints[i];
        // An identical watchpoint is Ok without a second entry.
        if (wp.address == address && wp.length == length && wp.kind == kind && wp.owner == owner)
            return DebugResult::Ok;
    }
    if (dbg.watchpoint_count >= DEBUG_MAX_WATCHPOINTS) return DebugResult::Full;
    // The copy is allocated once and kept after watchpoints go; only debugger_free releases it.
    if (!dbg.checkpoint) {
        // On allocation failure the watchpoint is not added.
        dbg.checkpoint = new (std::nothrow) Machine;
        if (!dbg.checkpoint) return DebugResult::NoMemory;
    }
    dbg.watchpoints[dbg.watchpoint_count++] = DebugWatchpoint{address, length, kind, owner};
    update_hook(dbg, m);
    return DebugResult::Ok;
}

DebugResult debugger_remove_watchpoint(Debugger& dbg, Machine& m, uint32_t address, uint32_t length,
                                       DebugWatchKind kind, DebugOwner owner) {
    for (uint32_t i = 0; i < dbg.watchpoint_count; ++i) {
        const DebugWatchpoint& wp = dbg.watchpoints[i];
        if (wp.address == address && wp.length == length && wp.kind == kind && wp.owner == owner) {
            // Shifting keeps watchpoint order, which decides which watchpoint on_access reports
            // first.
            for (uint32_t j = i + 1; j < dbg.watchpoint_count; ++j)
                dbg.watchpoints[j - 1] = dbg.watchpoints[j];
            --dbg.watchpoint_count;
            // Removing the last watchpoint takes the hook off the bus.
            update_hook(dbg, m);
            return DebugResult::Ok;
        }
    }
    return DebugResult::Missing;
}

void debugger_clear_owner(Debugger& dbg, Machine& m, DebugOwner owner) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < dbg.breakpoint_count; ++i)
        if (dbg.breakpoints[i].owner != owner) dbg.breakpoints[n++] = dbg.breakpoints[i];
    dbg.breakpoint_count = n;
    n = 0;
    for (uint32_t i = 0; i < dbg.watchpoint_count; ++i)
        if (dbg.watchpoints[i].owner != owner) dbg.watchpoints[n++] = dbg.watchpoints[i];
    dbg.watchpoint_count = n;
    // Takes the hook off the bus if no watchpoints remain.
    update_hook(dbg, m);
}

void debugger_detach(Debugger& dbg, Machine& m) {
    dbg.breakpoint_count = 0;
    dbg.watchpoint_count = 0;
    update_hook(dbg, m);
    // With machine null, on_access returns at once.
    dbg.machine = nullptr;
    // Clears the stop; if stopped, the next instruction runs past any breakpoint at pc.
    debugger_continue(dbg);
}

bool debugger_active(const Debugger& dbg) {
    return dbg.stopped || dbg.breakpoint_count != 0 || dbg.watchpoint_count != 0;
}

bool debugger_stopped(const Debugger& dbg) { return dbg.stopped; }

void debugger_stop(Debugger& dbg, Machine& m) {
    // A second stop call keeps the first stop's reason and pc.
    if (dbg.stopped) return;
    set_stop(dbg, m, DebugStopReason::Interrupt);
}

void debugger_continue(Debugger& dbg) {
    if (dbg.stopped) {
        dbg.resuming = true;
        // Only a watchpoint stop suppresses the resumed instruction's watch.
        dbg.skip_watch = dbg.stop.reason == DebugStopReason::Watchpoint;
    }
    dbg.stopped = false;
    dbg.stop.reason = DebugStopReason::None;
}

DebugStopReason debugger_step(Debugger& dbg, Machine& m) {
    debugger_continue(dbg);
    // Set even when not stopped, so a step always runs the instruction at pc.
    dbg.resuming = true;
    // Bounds the wait for a sleeping CPU to one emulated second.
    const uint64_t limit = m.time + DEBUG_STEP_SLEEP_TICKS * SUBTICKS_PER_TICK;
    const DebugStopReason reason = run_moves(dbg, m, limit, RunMode::Step);
    // Still asleep after the limit: report where it is.
    if (reason == DebugStopReason::None) set_stop(dbg, m, DebugStopReason::Step);
    return dbg.stop.reason;
}

DebugStopReason debugger_run(Debugger& dbg, Machine& m, uint64_t target) {
    // A stopped machine does not move until continued.
    if (dbg.stopped) return dbg.stop.reason;
    // With nothing set, one call runs the whole span, and a fault is seen only at its end.
    if (dbg.breakpoint_count == 0 && dbg.watchpoint_count == 0) {
        const bool faulted = m.cpu.faulted;
        machine_run_until(m, target);
        // The instruction at pc has run, so the resume flags no longer apply.
        dbg.resuming = false;
        dbg.skip_watch = false;
        if (dbg.stop_on_fault && !faulted && m.cpu.faulted) {
            set_stop(dbg, m, DebugStopReason::Fault);
            return dbg.stop.reason;
        }
        return DebugStopReason::None;
    }
    return run_moves(dbg, m, target, RunMode::Run);
}

uint32_t debugger_frame(Debugger& dbg, Machine& m, uint32_t ticks) {
    if (!m.bios_loaded || dbg.stopped) return 0;
    // Whole ticks, so the frame ends on a tick boundary: ticks 2 from 5.5 ticks ends at tick 7.
    const uint64_t start = m.time / SUBTICKS_PER_TICK;
    uint64_t target = (start + ticks) * SUBTICKS_PER_TICK;
    // Finish a frame that a stop cut short (unless the machine jumped since).
    if (dbg.frame_target > m.time && dbg.frame_target < target) target = dbg.frame_target;
    dbg.frame_target = 0;
    debugger_run(dbg, m, target);
    // Kept so the next frame after the stop finishes this one.
    if (dbg.stopped) dbg.frame_target = target;
    const uint64_t advanced = m.time / SUBTICKS_PER_TICK - start;
    // Saturates at the largest uint32_t, for a jump of more ticks than fit.
    return advanced > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(advanced);
}

uint8_t debug_peek8(const Machine& m, uint32_t a) {
    // Regions are tested in order and the first match wins.
    if (a < RAM_SIZE) return m.bus.ram[a];
    if (in_range(a, ADDR_ROM, ROM_SIZE)) return m.bus.rom[a - ADDR_ROM];
    if (in_range(a, ADDR_FLASH_VIRTUAL, FLASH_ARRAY_SIZE)) {
        bool mapped = true;
        return flash_virtual_read(m.flash, a - ADDR_FLASH_VIRTUAL, mapped);
    }
    if (in_range(a, ADDR_FLASH_PHYSICAL, FLASH_ARRAY_SIZE))
        return flash_physical_read(m.flash, a - ADDR_FLASH_PHYSICAL);
    if (in_range(a, ADDR_INTC, INT_BLOCK_SIZE)) return intc_read(m.intc, a - ADDR_INTC);
    if (in_range(a, ADDR_COM, COM_BLOCK_SIZE)) return peek_com(m.com, a - ADDR_COM);
    if (in_range(a, ADDR_FLASH_CTRL, FLASH_CTRL_SIZE))
        return flash_ctrl_read(m.flash, a - ADDR_FLASH_CTRL);
    if (in_range(a, ADDR_LCD_VRAM, LCD_VRAM_SIZE)) return lcd_vram_read(m.lcd, a - ADDR_LCD_VRAM);
    if (in_range(a, ADDR_LCD_CTRL, LCD_CTRL_BLOCK_SIZE)) return lcd_read(m.lcd, a - ADDR_LCD_CTRL);
    if (in_range(a, ADDR_CLOCK, CLK_BLOCK_SIZE)) return clock_read(m.clock, a - ADDR_CLOCK);
    if (in_range(a, ADDR_RTC, RTC_BLOCK_SIZE)) return rtc_read(m.rtc, a - ADDR_RTC);
    if (in_range(a, ADDR_IRDA, IRDA_BLOCK_SIZE)) return irda_read(m.irda, a - ADDR_IRDA);
    if (in_range(a, ADDR_TIMERS, TIMERS_BLOCK_SIZE)) return timers_read(m.timers, a - ADDR_TIMERS);
    if (in_range(a, ADDR_DAC, DAC_BLOCK_SIZE)) return dac_read(m.dac, a - ADDR_DAC);
    if (in_range(a, ADDR_IO_PORT, IO_PORT_BLOCK_SIZE))
        return io_port_read(m.io_port, a - ADDR_IO_PORT);
    // An unmapped address reads as 0.
    return 0;
}

uint16_t debug_peek16(const Machine& m, uint32_t a) {
    // Byte by byte, so an unaligned read or one across regions still works.
    return uint16_t(debug_peek8(m, a) | debug_peek8(m, a + 1) << 8);
}

uint32_t debug_peek32(const Machine& m, uint32_t a) {
    return uint32_t(debug_peek16(m, a)) | uint32_t(debug_peek16(m, a + 2)) << 16;
}

bool debug_mapped(uint32_t a) {
    // The same regions debug_peek8 reads.
    return a < RAM_SIZE || in_range(a, ADDR_ROM, ROM_SIZE) ||
           in_range(a, ADDR_FLASH_VIRTUAL, FLASH_ARRAY_SIZE) ||
           in_range(a, ADDR_FLASH_PHYSICAL, FLASH_ARRAY_SIZE) ||
           in_range(a, ADDR_FLASH_CTRL, FLASH_CTRL_SIZE) ||
           in_range(a, ADDR_INTC, INT_BLOCK_SIZE) || in_range(a, ADDR_TIMERS, TIMERS_BLOCK_SIZE) ||
           in_range(a, ADDR_CLOCK, CLK_BLOCK_SIZE) || in_range(a, ADDR_RTC, RTC_BLOCK_SIZE) ||
           in_range(a, ADDR_COM, COM_BLOCK_SIZE) || in_range(a, ADDR_IRDA, IRDA_BLOCK_SIZE) ||
           in_range(a, ADDR_LCD_CTRL, LCD_CTRL_BLOCK_SIZE) ||
           in_range(a, ADDR_LCD_VRAM, LCD_VRAM_SIZE) ||
           in_range(a, ADDR_IO_PORT, IO_PORT_BLOCK_SIZE) || in_range(a, ADDR_DAC, DAC_BLOCK_SIZE);
}

bool debug_poke8(Machine& m, uint32_t a, uint8_t value) {
    if (a < RAM_SIZE) {
        m.bus.ram[a] = value;
        return true;
    }
    if (in_range(a, ADDR_ROM, ROM_SIZE)) {
        m.bus.rom[a - ADDR_ROM] = value;
        return true;
    }
    if (in_range(a, ADDR_FLASH_VIRTUAL, FLASH_ARRAY_SIZE) ||
        in_range(a, ADDR_FLASH_PHYSICAL, FLASH_ARRAY_SIZE)) {
        const uint32_t p = in_range(a, ADDR_FLASH_VIRTUAL, FLASH_ARRAY_SIZE)
                               ? flash_map_virtual(m.flash, a - ADDR_FLASH_VIRTUAL)
                               : a - ADDR_FLASH_PHYSICAL;
        // A virtual address is written to the physical byte it maps to now.
        m.flash.data[p % FLASH_ARRAY_SIZE] = value;
        m.flash.generation++;  // the card write-back sees the change
        return true;
    }
    if (!debug_mapped(a)) return false;
    // Device registers get a real bus write with its side effects.
    bus_write8(m.bus, a, value);
    return true;
}
