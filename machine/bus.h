// The PocketStation's address decoder: RAM, BIOS ROM and the routing of every
// other byte access to the device that owns the address.
#pragma once
#include <cstdint>

struct Lcd;
struct IntController;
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
    uint32_t cycles;           // cycles of the instruction in progress
    uint32_t io_access_count;  // accesses with possible side effects; wraps
    uint32_t abort;            // read of unmapped virtual flash
    uint32_t protected_index;  // RAM index whose writes are dropped (2048: none)
    uint8_t protected_value;   // what a machine reset puts at protected_index
    BusWatch* watch;           // data-access hook of an attached debugger, or nullptr
    // The machine whose run loop keeps the timed devices (timers, RTC, DAC,
    // IrDA) up to date; nullptr for a bus on its own, whose devices never lag.
    Machine* machine;
};

// Creation state: RAM and ROM zero, counters 0, abort clear, no protected byte.
// The device links are set by the caller (machine_create).
void bus_init(Bus& bus);
// Machine reset: RAM cleared, the protected byte restored.
void bus_reset(Bus& bus);

// Device-level byte access, no cycle cost.
uint8_t bus_read8(Bus& bus, uint32_t address);
void bus_write8(Bus& bus, uint32_t address, uint8_t value);

// CPU-level accesses; each adds its cycle cost to bus.cycles first.
uint32_t bus_fetch32(Bus& bus, uint32_t address);
uint16_t bus_fetch16(Bus& bus, uint32_t address);
uint8_t bus_load8(Bus& bus, uint32_t address);
uint16_t bus_load16(Bus& bus, uint32_t address);
uint32_t bus_load32(Bus& bus, uint32_t address);  // aligned; caller rotates
void bus_store8(Bus& bus, uint32_t address, uint8_t value);
void bus_store16(Bus& bus, uint32_t address, uint16_t value);
void bus_store32(Bus& bus, uint32_t address, uint32_t value);
void bus_add_cycles(Bus& bus, uint32_t n);
// Pipeline refill cost per access at a new PC.
uint32_t bus_access_cost(const Bus& bus, uint32_t address, bool sequential);
