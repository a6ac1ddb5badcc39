#include "machine/bus.h"

#include <cstring>

#include "devices/clock.h"
#include "devices/com.h"
#include "devices/dac.h"
#include "devices/flash.h"
#include "devices/intc.h"
#include "devices/io_port.h"
#include "devices/irda.h"
#include "devices/lcd.h"
#include "devices/rtc.h"
#include "devices/timers.h"
#include "machine/run.h"

namespace {

// An address a is in [start, start + size) when a - start < size (unsigned),
// so each test is one subtraction and one compare.
inline bool in_range(uint32_t a, uint32_t start, uint32_t size) { return a - start < size; }

// The run loop lets the timed devices lag behind the machine's time between
// their events; before a register of one is read or written it is brought up
// to the start of the instruction in progress.
inline void catch_up(Bus& bus, void (*sync)(Machine&)) {
    if (bus.machine) sync(*bus.machine);
}

// After a store that may move a device's next event the run loop plans again.
inline void replan(Bus& bus) {
    if (bus.machine) run_replan(*bus.machine);
}

}  // namespace

void bus_init(Bus& bus) {
    std::memset(bus.ram, 0, sizeof bus.ram);
    std::memset(bus.rom, 0, sizeof bus.rom);
    bus.cycles = 0;
    bus.io_access_count = 0;
    bus.abort = 0;
    bus.protected_index = RAM_NO_PROTECTED_INDEX;
    bus.protected_value = 0;
    bus.watch = nullptr;
    bus.machine = nullptr;
}

void bus_reset(Bus& bus) {
    std::memset(bus.ram, 0, sizeof bus.ram);
    if (bus.protected_index < RAM_SIZE) bus.ram[bus.protected_index] = bus.protected_value;
}

uint8_t bus_read8(Bus& bus, uint32_t a) {
    if (a < RAM_SIZE) return bus.ram[a];
    if (in_range(a, ADDR_ROM, ROM_SIZE)) return bus.rom[a - ADDR_ROM];
    if (in_range(a, ADDR_FLASH_VIRTUAL, FLASH_ARRAY_SIZE)) {
        bool mapped = true;
        uint8_t v = flash_virtual_read(*bus.flash, a - ADDR_FLASH_VIRTUAL, mapped);
        // The byte is still delivered; the CPU turns the flag into an abort.
        if (!mapped) bus.abort = 1;
        return v;
    }
    if (in_range(a, ADDR_FLASH_PHYSICAL, FLASH_ARRAY_SIZE))
        return flash_physical_read(*bus.flash, a - ADDR_FLASH_PHYSICAL);
    if (in_range(a, ADDR_INTC, INT_BLOCK_SIZE)) return intc_read(*bus.intc, a - ADDR_INTC);
    // The COM port's data register (0x08-0x0B) has read side effects; the
    // rest of its block does not.
    if (in_range(a, ADDR_COM, COM_BLOCK_SIZE) && !in_range(a, ADDR_COM + 0x08, 4))
        return com_read(*bus.com, a - ADDR_COM);

    bus.io_access_count++;
    if (in_range(a, ADDR_FLASH_CTRL, FLASH_CTRL_SIZE))
        return flash_ctrl_read(*bus.flash, a - ADDR_FLASH_CTRL);
    if (in_range(a, ADDR_LCD_VRAM, LCD_VRAM_SIZE))
        return lcd_vram_read(*bus.lcd, a - ADDR_LCD_VRAM);
    if (in_range(a, ADDR_LCD_CTRL, LCD_CTRL_BLOCK_SIZE))
        return lcd_read(*bus.lcd, a - ADDR_LCD_CTRL);
    if (in_range(a, ADDR_CLOCK, CLK_BLOCK_SIZE)) return clock_read(*bus.clock, a - ADDR_CLOCK);
    if (in_range(a, ADDR_RTC, RTC_BLOCK_SIZE)) {
        catch_up(bus, run_sync_rtc);
        return rtc_read(*bus.rtc, a - ADDR_RTC);
    }
    if (in_range(a, ADDR_COM, COM_BLOCK_SIZE)) return com_read(*bus.com, a - ADDR_COM);
    if (in_range(a, ADDR_IRDA, IRDA_BLOCK_SIZE)) {
        catch_up(bus, run_sync_irda);
        return irda_read(*bus.irda, a - ADDR_IRDA);
    }
    if (in_range(a, ADDR_TIMERS, TIMERS_BLOCK_SIZE)) {
        catch_up(bus, run_sync_timers);
        return timers_read(*bus.timers, a - ADDR_TIMERS);
    }
    if (in_range(a, ADDR_DAC, DAC_BLOCK_SIZE)) return dac_read(*bus.dac, a - ADDR_DAC);
    if (in_range(a, ADDR_IO_PORT, IO_PORT_BLOCK_SIZE))
        return io_port_read(*bus.io_port, a - ADDR_IO_PORT);
    return 0;
}

void bus_write8(Bus& bus, uint32_t a, uint8_t v) {
    bus.io_access_count++;
    if (a < RAM_SIZE) {
        if (a != bus.protected_index) bus.ram[a] = v;
        return;
    }
    if (in_range(a, ADDR_FLASH_VIRTUAL, FLASH_ARRAY_SIZE)) {
        flash_virtual_write(*bus.flash, a - ADDR_FLASH_VIRTUAL, v);
    } else if (in_range(a, ADDR_FLASH_PHYSICAL, FLASH_ARRAY_SIZE)) {
        flash_physical_write(*bus.flash, a - ADDR_FLASH_PHYSICAL, v);
    } else if (in_range(a, ADDR_FLASH_CTRL, FLASH_CTRL_SIZE)) {
        flash_ctrl_write(*bus.flash, a - ADDR_FLASH_CTRL, v);
    } else if (in_range(a, ADDR_LCD_VRAM, LCD_VRAM_SIZE)) {
        lcd_vram_write(*bus.lcd, a - ADDR_LCD_VRAM, v);
    } else if (in_range(a, ADDR_LCD_CTRL, LCD_CTRL_BLOCK_SIZE)) {
        lcd_write(*bus.lcd, a - ADDR_LCD_CTRL, v);
    } else if (in_range(a, ADDR_CLOCK, CLK_BLOCK_SIZE)) {
        // The clock rate sets how cycles become time; the sleep request
        // counts down in cycles.
        clock_write(*bus.clock, a - ADDR_CLOCK, v);
        replan(bus);
    } else if (in_range(a, ADDR_RTC, RTC_BLOCK_SIZE)) {
        catch_up(bus, run_sync_rtc);
        rtc_write(*bus.rtc, a - ADDR_RTC, v);
        replan(bus);
    } else if (in_range(a, ADDR_INTC, INT_BLOCK_SIZE)) {
        intc_write(*bus.intc, a - ADDR_INTC, v);
    } else if (in_range(a, ADDR_COM, COM_BLOCK_SIZE)) {
        com_write(*bus.com, *bus.intc, a - ADDR_COM, v);
    } else if (in_range(a, ADDR_IRDA, IRDA_BLOCK_SIZE)) {
        catch_up(bus, run_sync_irda);
        irda_write(*bus.irda, a - ADDR_IRDA, v);
        replan(bus);
    } else if (in_range(a, ADDR_TIMERS, TIMERS_BLOCK_SIZE)) {
        catch_up(bus, run_sync_timers);
        timers_write(*bus.timers, a - ADDR_TIMERS, v);
        replan(bus);
    } else if (in_range(a, ADDR_DAC, DAC_BLOCK_SIZE)) {
        catch_up(bus, run_sync_dac);
        dac_write(*bus.dac, a - ADDR_DAC, v);
    } else if (in_range(a, ADDR_IO_PORT, IO_PORT_BLOCK_SIZE)) {
        catch_up(bus, run_sync_dac);
        io_port_write(*bus.io_port, a - ADDR_IO_PORT, v);
        // The port's bit 5 switches the speaker amplifier off.
        bus.dac->speaker_off = io_port_speaker_off(*bus.io_port);
    }
    // The BIOS ROM and unmapped addresses ignore the write.
}

namespace {

// Data accesses: RAM and the flash control block answer in one cycle.
inline uint32_t data_cost(uint32_t a) {
    return (a < RAM_SIZE || in_range(a, ADDR_FLASH_CTRL, FLASH_CTRL_SIZE)) ? 1 : 2;
}

inline bool in_flash_view_or_rom(uint32_t a) {
    return in_range(a, ADDR_FLASH_VIRTUAL, FLASH_ARRAY_SIZE) ||
           in_range(a, ADDR_FLASH_PHYSICAL, FLASH_ARRAY_SIZE) || in_range(a, ADDR_ROM, ROM_SIZE);
}

uint32_t read_word(Bus& bus, uint32_t a) {
    // The virtual flash window and the ROM sit on a 16-bit bus: a word read
    // at an address with bit 1 set returns that halfword in both halves.
    if ((a & 2) &&
        (in_range(a, ADDR_FLASH_VIRTUAL, FLASH_ARRAY_SIZE) || in_range(a, ADDR_ROM, ROM_SIZE))) {
        uint32_t base = a & ~1u;
        uint32_t hi = bus_read8(bus, base + 1);
        uint32_t h = (hi << 8) | bus_read8(bus, base);
        return (h << 16) | h;
    }
    uint32_t w = a & ~3u;
    uint32_t b3 = bus_read8(bus, w + 3);
    uint32_t b2 = bus_read8(bus, w + 2);
    uint32_t b1 = bus_read8(bus, w + 1);
    uint32_t b0 = bus_read8(bus, w);
    return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}

// Reports a data access to an attached debugger's watchpoints (never an
// instruction fetch). Keep this a single branch on the load/store paths.
inline void watch_access(Bus& bus, uint32_t a, uint32_t size, bool write) {
    if (bus.watch) [[unlikely]]
        bus.watch->access(*bus.watch, a, size, write);
}

}  // namespace

uint32_t bus_fetch32(Bus& bus, uint32_t a) {
    bus.cycles += a < RAM_SIZE ? 1 : 2;
    return read_word(bus, a);
}

uint16_t bus_fetch16(Bus& bus, uint32_t a) {
    bus.cycles += (a < RAM_SIZE || in_flash_view_or_rom(a)) ? 1 : 2;
    uint32_t lo = bus_read8(bus, a);
    uint32_t hi = bus_read8(bus, a + 1);
    return static_cast<uint16_t>(lo | (hi << 8));
}

uint8_t bus_load8(Bus& bus, uint32_t a) {
    bus.cycles += data_cost(a);
    watch_access(bus, a, 1, false);
    return bus_read8(bus, a);
}

uint16_t bus_load16(Bus& bus, uint32_t a) {
    bus.cycles += data_cost(a);
    watch_access(bus, a, 2, false);
    uint32_t lo = bus_read8(bus, a);
    uint32_t hi = bus_read8(bus, a + 1);
    return static_cast<uint16_t>(lo | (hi << 8));
}

uint32_t bus_load32(Bus& bus, uint32_t a) {
    bus.cycles += data_cost(a);
    watch_access(bus, a & ~3u, 4, false);
    return read_word(bus, a);
}

void bus_store8(Bus& bus, uint32_t a, uint8_t v) {
    bus.cycles += data_cost(a);
    watch_access(bus, a, 1, true);
    bus_write8(bus, a, v);
}

void bus_store16(Bus& bus, uint32_t a, uint16_t v) {
    bus.cycles += data_cost(a);
    watch_access(bus, a, 2, true);
    bus_write8(bus, a, static_cast<uint8_t>(v));
    bus_write8(bus, a + 1, static_cast<uint8_t>(v >> 8));
}

void bus_store32(Bus& bus, uint32_t a, uint32_t v) {
    bus.cycles += data_cost(a);
    watch_access(bus, a & ~3u, 4, true);
    uint32_t w = a & ~3u;
    bus_write8(bus, w, static_cast<uint8_t>(v));
    bus_write8(bus, w + 1, static_cast<uint8_t>(v >> 8));
    bus_write8(bus, w + 2, static_cast<uint8_t>(v >> 16));
    bus_write8(bus, w + 3, static_cast<uint8_t>(v >> 24));
}

void bus_add_cycles(Bus& bus, uint32_t n) { bus.cycles += n; }

uint32_t bus_access_cost(const Bus&, uint32_t a, bool sequential) {
    if (a < RAM_SIZE) return 1;
    if (in_flash_view_or_rom(a)) return sequential ? 1 : 2;
    return 2;
}
