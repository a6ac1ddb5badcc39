// The PocketStation's address decoder: RAM, BIOS ROM and the routing of every
// other byte access to the device that owns the address.
#pragma once
#include <cstdint>

#include "devices/flash.h"
#include "devices/intc.h"
#include "machine/bytes.h"

struct Lcd;
struct Flash;
struct ComPort;
struct IrdaPort;
struct Timers;
struct Rtc;
struct Dac;
struct ClockControl;
struct IoPort;
struct Machine;

constexpr uint32_t RAM_SIZE = 2048;
constexpr uint32_t ROM_SIZE = 16384;
constexpr uint32_t RAM_NO_PROTECTED_INDEX = 2048;

// Range starts of the address map.
constexpr uint32_t ADDR_RAM = 0x00000000;
constexpr uint32_t ADDR_FLASH_VIRTUAL = 0x02000000;   // 128 KB, banked view
constexpr uint32_t ADDR_ROM = 0x04000000;             // 16 KB BIOS
constexpr uint32_t ADDR_FLASH_CTRL = 0x06000000;      // 0x400 bytes
constexpr uint32_t ADDR_FLASH_PHYSICAL = 0x08000000;  // 128 KB
constexpr uint32_t ADDR_INTC = 0x0A000000;            // 0x14 bytes
constexpr uint32_t ADDR_TIMERS = 0x0A800000;          // 0x30 bytes
constexpr uint32_t ADDR_CLOCK = 0x0B000000;           // 8 bytes
constexpr uint32_t ADDR_RTC = 0x0B800000;             // 0x10 bytes
constexpr uint32_t ADDR_COM = 0x0C000000;             // 0x20 bytes
constexpr uint32_t ADDR_IRDA = 0x0C800000;            // 0x10 bytes
constexpr uint32_t ADDR_LCD_CTRL = 0x0D000000;        // 8 bytes
constexpr uint32_t ADDR_LCD_VRAM = 0x0D000100;        // 0x80 bytes
constexpr uint32_t ADDR_IO_PORT = 0x0D800000;         // 0x10 bytes
constexpr uint32_t ADDR_DAC = 0x0D800010;             // 0x10 bytes

// A debugger's hook on the CPU's data accesses (loads and stores, never
// instruction fetches), for watchpoints. The bus holds nullptr while nothing
// is watched, so normal running pays one predictable branch per access.
struct BusWatch {
    // `address` is the first byte the access touches, `size` its bytes.
    void (*access)(BusWatch& watch, uint32_t address, uint32_t size, bool write);
};

struct Bus {
    uint8_t ram[RAM_SIZE];
    uint8_t rom[ROM_SIZE];
    Lcd* lcd;
    IntController* intc;
    Flash* flash;
    ComPort* com;
    IrdaPort* irda;
    Timers* timers;
    Rtc* rtc;
    Dac* dac;
    ClockControl* clock;
    IoPort* io_port;
    uint64_t cycles;           // cycles of the instruction in progress
    uint32_t io_access_count;  // accesses with possible side effects; wraps
    uint32_t abort;            // read of unmapped virtual flash
    uint32_t protected_index;  // RAM index whose writes are dropped (2048: none)
    uint8_t protected_value;   // what a machine reset puts at protected_index
    BusWatch* watch;           // data-access hook of an attached debugger, or nullptr
    // The machine whose run loop keeps the timed devices (timers, RTC, DAC,
    // IrDA) up to date; nullptr for a bus on its own, whose devices never lag.
    Machine* machine;
    // The virtual flash bank an instruction fetch last found mapped, so the
    // fetches of app code read the array without searching the bank
    // registers each time: fetch_bank is its first virtual address,
    // fetch_bank_data the physical bank's first byte. fetch_bank_limit is
    // FLASH_BANK_SIZE - 1 while it holds, 0 when nothing is cached. Emptied
    // by every store to the flash controller and at the start of every run
    // (a state load, a reset or a debugger may have changed the mapping in
    // between). Not part of the machine's state.
    uint32_t fetch_bank;
    uint32_t fetch_bank_limit;
    const uint8_t* fetch_bank_data;
    // Set by the run loop while it runs code outside the flash window and
    // does not look where each instruction came from: a fetch from the
    // window then asks for a new plan, which ends that stretch. Such
    // fetches always take the out-of-line path (the cached bank is
    // forgotten when the flag is set).
    bool fetch_window_replan;
};

// Creation state: RAM and ROM zero, counters 0, abort clear, no protected byte.
// The device links are set by the caller (machine_create).
void bus_init(Bus& bus);
// Machine reset: RAM cleared, the protected byte restored.
void bus_reset(Bus& bus);

// Device-level byte access, no cycle cost.
uint8_t bus_read8(Bus& bus, uint32_t address);
void bus_write8(Bus& bus, uint32_t address, uint8_t value);

// Wider accesses without a cost, as the CPU-level ones below make them: the
// word read rule (aligned, or a halfword twice from the 16-bit ROM and
// virtual flash), the bytes at address and address + 1, and the aligned word
// stored byte by byte from +0 to +3. RAM, ROM and flash are read a word at a
// time; device registers still see every byte, in order.
uint32_t bus_read_word(Bus& bus, uint32_t address);
uint16_t bus_read_half(Bus& bus, uint32_t address);
void bus_write_half(Bus& bus, uint32_t address, uint16_t value);
void bus_write_word(Bus& bus, uint32_t address, uint32_t value);

// CPU-level accesses; each adds its cycle cost to bus.cycles first. Data
// accesses (not fetches) are reported to an attached debugger's watch. The
// common cases, RAM and fetches from the ROM, are handled here; everything
// else goes through the decoder in bus.cpp.

// Data accesses: RAM and the flash control block answer in one cycle.
inline uint32_t bus_data_cost(uint32_t a) {
    return (a < RAM_SIZE || a - ADDR_FLASH_CTRL < FLASH_CTRL_SIZE) ? 1 : 2;
}

// Reports a data access to an attached debugger's watchpoints (never an
// instruction fetch). Keep this a single branch on the load/store paths.
inline void bus_watch_access(Bus& bus, uint32_t a, uint32_t size, bool write) {
    if (bus.watch) [[unlikely]]
        bus.watch->access(*bus.watch, a, size, write);
}

inline void bus_forget_fetch_bank(Bus& bus) { bus.fetch_bank_limit = 0; }

// Fetches the inline paths below leave to the bus, their cycles counted: the
// flash bank looked up (and kept) for app code, else the decoder. One call
// each, after the count, so the run loop's common fetch from the ROM or RAM
// writes the count once.
uint32_t bus_fetch32_other(Bus& bus, uint32_t a);
uint16_t bus_fetch16_other(Bus& bus, uint32_t a);

// Instruction fetches, their cycles counted. `op` gets the opcode; false when
// the fetch flagged an abort, which only the out-of-line path can do, so the
// step's test of the flag vanishes from the paths for the ROM, RAM and the
// cached flash bank.
[[gnu::always_inline]] inline bool bus_fetch32_ok(Bus& bus, uint32_t a, uint32_t& op) {
    if (a < RAM_SIZE) [[likely]] {
        bus.cycles += 1;
        op = load_le32(bus.ram + (a & ~3u));
        return true;
    }
    bus.cycles += 2;
    if (a - ADDR_ROM < ROM_SIZE && !(a & 2)) [[likely]] {
        op = load_le32(bus.rom + ((a - ADDR_ROM) & ~3u));
        return true;
    }
    // App code in the bank the last fetch found (a word at an address with
    // bit 1 set repeats a halfword: the decoder's).
    if (a - bus.fetch_bank < bus.fetch_bank_limit && !(a & 2)) {
        op = load_le32(bus.fetch_bank_data + ((a - bus.fetch_bank) & ~3u));
        return true;
    }
    op = bus_fetch32_other(bus, a);
    return bus.abort == 0;
}

[[gnu::always_inline]] inline bool bus_fetch16_ok(Bus& bus, uint32_t a, uint32_t& op) {
    if (a - ADDR_ROM < ROM_SIZE - 1) [[likely]] {
        bus.cycles += 1;
        op = load_le16(bus.rom + (a - ADDR_ROM));
        return true;
    }
    if (a < RAM_SIZE - 1) [[likely]] {
        bus.cycles += 1;
        op = load_le16(bus.ram + a);
        return true;
    }
    // App code in the bank the last fetch found; both flash views answer a
    // halfword in one cycle, like the ROM.
    if (a - bus.fetch_bank < bus.fetch_bank_limit) {
        bus.cycles += 1;
        op = load_le16(bus.fetch_bank_data + (a - bus.fetch_bank));
        return true;
    }
    bus.cycles += (a < RAM_SIZE || a - ADDR_FLASH_VIRTUAL < FLASH_ARRAY_SIZE ||
                   a - ADDR_FLASH_PHYSICAL < FLASH_ARRAY_SIZE)
                      ? 1
                      : 2;
    op = bus_fetch16_other(bus, a);
    return bus.abort == 0;
}

inline uint32_t bus_fetch32(Bus& bus, uint32_t a) {
    uint32_t op;
    bus_fetch32_ok(bus, a, op);
    return op;
}

inline uint16_t bus_fetch16(Bus& bus, uint32_t a) {
    uint32_t op;
    bus_fetch16_ok(bus, a, op);
    return uint16_t(op);
}

// The data accesses in full: cost, watch, then RAM or the decoder (bus.cpp).
// The inline versions below answer RAM themselves when no debugger watches,
// so a handler's common path calls nothing and needs no stack frame.
uint8_t bus_load8_full(Bus& bus, uint32_t a);
uint16_t bus_load16_full(Bus& bus, uint32_t a);
uint32_t bus_load32_full(Bus& bus, uint32_t a);
void bus_store8_full(Bus& bus, uint32_t a, uint8_t v);
void bus_store16_full(Bus& bus, uint32_t a, uint16_t v);
void bus_store32_full(Bus& bus, uint32_t a, uint32_t v);

inline uint8_t bus_load8(Bus& bus, uint32_t a) {
    if (a < RAM_SIZE && !bus.watch) [[likely]] {
        bus.cycles += 1;
        return bus.ram[a];
    }
    return bus_load8_full(bus, a);
}

inline uint16_t bus_load16(Bus& bus, uint32_t a) {
    if (a < RAM_SIZE - 1 && !bus.watch) [[likely]] {
        bus.cycles += 1;
        return load_le16(bus.ram + a);
    }
    return bus_load16_full(bus, a);
}

// Aligned; the caller rotates.
inline uint32_t bus_load32(Bus& bus, uint32_t a) {
    if (a < RAM_SIZE && !bus.watch) [[likely]] {
        bus.cycles += 1;
        return load_le32(bus.ram + (a & ~3u));
    }
    return bus_load32_full(bus, a);
}

// A word load outside RAM that needs neither the decoder nor a device's
// catch-up: an aligned word of a literal pool in the BIOS ROM, or of the
// interrupt controller, whose registers every interrupt handler reads and
// whose reads have no side effects and count as no access. Counts the
// access's cycles and answers true; false (any other address, a misaligned
// one, a debugger watching) leaves the load to the whole way.
[[gnu::always_inline]] inline bool bus_load32_quick(Bus& bus, uint32_t a, uint32_t& value) {
    if ((a & 3) || bus.watch) return false;
    if (a - ADDR_ROM < ROM_SIZE) {
        bus.cycles += 2;
        value = load_le32(bus.rom + (a - ADDR_ROM));
        return true;
    }
    if (a - ADDR_INTC < INT_BLOCK_SIZE) {
        bus.cycles += 2;
        value = intc_read_word(*bus.intc, a - ADDR_INTC);
        return true;
    }
    return false;
}

// Every byte written counts as an access with possible side effects, RAM
// included (the idle-loop skip relies on it); the protected RAM byte keeps
// its value.
inline void bus_store8(Bus& bus, uint32_t a, uint8_t v) {
    if (a < RAM_SIZE && a != bus.protected_index && !bus.watch) [[likely]] {
        bus.cycles += 1;
        bus.io_access_count += 1;
        bus.ram[a] = v;
        return;
    }
    bus_store8_full(bus, a, v);
}

inline void bus_store16(Bus& bus, uint32_t a, uint16_t v) {
    if (a < RAM_SIZE - 1 && bus.protected_index - a > 1 && !bus.watch) [[likely]] {
        bus.cycles += 1;
        bus.io_access_count += 2;
        store_le16(bus.ram + a, v);
        return;
    }
    bus_store16_full(bus, a, v);
}

inline void bus_store32(Bus& bus, uint32_t a, uint32_t v) {
    const uint32_t w = a & ~3u;
    if (w < RAM_SIZE && bus.protected_index - w > 3 && !bus.watch) [[likely]] {
        bus.cycles += 1;
        bus.io_access_count += 4;
        store_le32(bus.ram + w, v);
        return;
    }
    bus_store32_full(bus, a, v);
}

inline void bus_add_cycles(Bus& bus, uint32_t n) { bus.cycles += n; }

// Pipeline refill cost per access at a new PC: 1 in RAM; in either flash view
// or the ROM 1 if sequential, else 2; 2 anywhere else.
inline uint32_t bus_access_cost(const Bus&, uint32_t a, bool sequential) {
    if (a < RAM_SIZE) return 1;
    if (a - ADDR_ROM < ROM_SIZE || a - ADDR_FLASH_VIRTUAL < FLASH_ARRAY_SIZE ||
        a - ADDR_FLASH_PHYSICAL < FLASH_ARRAY_SIZE)
        return sequential ? 1 : 2;
    return 2;
}
