#include "machine/bus.h"

#include <array>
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
// All four bytes of the aligned word at w inside the block (size >= 4).
inline bool word_in(uint32_t w, uint32_t start, uint32_t size) { return w - start <= size - 4; }

// The address map decoded by the top address bits: every 8 MB slot holds at
// most one block (the LCD's two and the I/O port and DAC share theirs), so
// one table lookup finds the block and one compare checks the offset.
enum class Region : uint8_t {
    None,
    Ram,
    FlashVirtual,
    Rom,
    FlashCtrl,
    FlashPhysical,
    Intc,
    Timers,
    Clock,
    Rtc,
    Com,
    Irda,
    Lcd,    // control registers and video RAM
    IoDac,  // I/O port and DAC
};

constexpr uint32_t REGION_SHIFT = 23;

constexpr std::array<Region, 512> make_region_table() {
    std::array<Region, 512> t{};
    t[ADDR_RAM >> REGION_SHIFT] = Region::Ram;
    t[ADDR_FLASH_VIRTUAL >> REGION_SHIFT] = Region::FlashVirtual;
    t[ADDR_ROM >> REGION_SHIFT] = Region::Rom;
    t[ADDR_FLASH_CTRL >> REGION_SHIFT] = Region::FlashCtrl;
    t[ADDR_FLASH_PHYSICAL >> REGION_SHIFT] = Region::FlashPhysical;
    t[ADDR_INTC >> REGION_SHIFT] = Region::Intc;
    t[ADDR_TIMERS >> REGION_SHIFT] = Region::Timers;
    t[ADDR_CLOCK >> REGION_SHIFT] = Region::Clock;
    t[ADDR_RTC >> REGION_SHIFT] = Region::Rtc;
    t[ADDR_COM >> REGION_SHIFT] = Region::Com;
    t[ADDR_IRDA >> REGION_SHIFT] = Region::Irda;
    t[ADDR_LCD_CTRL >> REGION_SHIFT] = Region::Lcd;
    t[ADDR_IO_PORT >> REGION_SHIFT] = Region::IoDac;
    return t;
}

constexpr std::array<Region, 512> REGIONS = make_region_table();
static_assert(ADDR_LCD_VRAM >> REGION_SHIFT == ADDR_LCD_CTRL >> REGION_SHIFT);
static_assert(ADDR_DAC >> REGION_SHIFT == ADDR_IO_PORT >> REGION_SHIFT);

inline Region region_of(uint32_t a) { return REGIONS[a >> REGION_SHIFT]; }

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

// After a store that may raise a request: while none is both held and
// enabled the run loop does not sample interrupts, so a store that leaves one
// (an enable, a COM cause) ends its stretch as well.
inline void replan_if_requested(Bus& bus) {
    if (intc_any_pending(*bus.intc)) replan(bus);
}

// The virtual flash window at an offset: the physical offset shown there, and
// an abort for the CPU when no enabled bank shows it (the byte is still
// delivered). A bank is 8 KB, so an aligned word or halfword shares one answer.
inline uint32_t locate_virtual(Bus& bus, uint32_t offset) {
    bool mapped = true;
    const uint32_t p = flash_virtual_locate(*bus.flash, offset, mapped);
    // The run loop takes the abort where it catches up next.
    if (!mapped) {
        bus.abort = 1;
        replan(bus);
    }
    return p;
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
    bus.fetch_bank = 0;
    bus.fetch_bank_limit = 0;
    bus.fetch_bank_data = nullptr;
    bus.fetch_window_replan = false;
}

namespace {

// Looks up the virtual flash bank holding `a` (inside the window) for the
// fetches that follow; false when no enabled bank shows it.
bool cache_fetch_bank(Bus& bus, uint32_t a) {
    if (!bus.flash) return false;
    const uint32_t bank = (a - ADDR_FLASH_VIRTUAL) & ~(FLASH_BANK_SIZE - 1);
    bool mapped = true;
    const uint32_t physical = flash_virtual_locate(*bus.flash, bank, mapped);
    if (!mapped) return false;
    bus.fetch_bank = ADDR_FLASH_VIRTUAL + bank;
    bus.fetch_bank_limit = FLASH_BANK_SIZE - 1;
    bus.fetch_bank_data = bus.flash->data + physical;
    return true;
}

}  // namespace

uint32_t bus_fetch32_other(Bus& bus, uint32_t a) {
    if (bus.fetch_window_replan && run_in_flash_window(a)) replan(bus);
    if (!(a & 2) && a - ADDR_FLASH_VIRTUAL < FLASH_ARRAY_SIZE && cache_fetch_bank(bus, a))
        return load_le32(bus.fetch_bank_data + ((a - bus.fetch_bank) & ~3u));
    return bus_read_word(bus, a);
}

uint16_t bus_fetch16_other(Bus& bus, uint32_t a) {
    if (bus.fetch_window_replan && run_in_flash_window(a)) replan(bus);
    if (a - ADDR_FLASH_VIRTUAL < FLASH_ARRAY_SIZE - 1 && cache_fetch_bank(bus, a))
        return load_le16(bus.fetch_bank_data + (a - bus.fetch_bank));
    return bus_read_half(bus, a);
}

void bus_reset(Bus& bus) {
    std::memset(bus.ram, 0, sizeof bus.ram);
    if (bus.protected_index < RAM_SIZE) bus.ram[bus.protected_index] = bus.protected_value;
}

// Reads of memory, of the interrupt controller and of the COM port's status
// registers have no side effects and are not counted; every other read is.
uint8_t bus_read8(Bus& bus, uint32_t a) {
    switch (region_of(a)) {
    case Region::Ram:
        if (a < RAM_SIZE) return bus.ram[a];
        break;
    case Region::Rom:
        if (in_range(a, ADDR_ROM, ROM_SIZE)) return bus.rom[a - ADDR_ROM];
        break;
    case Region::FlashVirtual:
        if (in_range(a, ADDR_FLASH_VIRTUAL, FLASH_ARRAY_SIZE))
            return bus.flash->data[locate_virtual(bus, a - ADDR_FLASH_VIRTUAL)];
        break;
    case Region::FlashPhysical:
        if (in_range(a, ADDR_FLASH_PHYSICAL, FLASH_ARRAY_SIZE))
            return flash_physical_read(*bus.flash, a - ADDR_FLASH_PHYSICAL);
        break;
    case Region::Intc:
        if (in_range(a, ADDR_INTC, INT_BLOCK_SIZE)) return intc_read(*bus.intc, a - ADDR_INTC);
        break;
    case Region::Com:
        if (in_range(a, ADDR_COM, COM_BLOCK_SIZE)) {
            // Only the data register (0x08-0x0B) has read side effects.
            if (in_range(a, ADDR_COM + 0x08, 4)) bus.io_access_count++;
            return com_read(*bus.com, a - ADDR_COM);
        }
        break;
    case Region::FlashCtrl:
        if (in_range(a, ADDR_FLASH_CTRL, FLASH_CTRL_SIZE)) {
            bus.io_access_count++;
            return flash_ctrl_read(*bus.flash, a - ADDR_FLASH_CTRL);
        }
        break;
    case Region::Lcd:
        if (in_range(a, ADDR_LCD_VRAM, LCD_VRAM_SIZE)) {
            bus.io_access_count++;
            return lcd_vram_read(*bus.lcd, a - ADDR_LCD_VRAM);
        }
        if (in_range(a, ADDR_LCD_CTRL, LCD_CTRL_BLOCK_SIZE)) {
            bus.io_access_count++;
            return lcd_read(*bus.lcd, a - ADDR_LCD_CTRL);
        }
        break;
    case Region::Clock:
        if (in_range(a, ADDR_CLOCK, CLK_BLOCK_SIZE)) {
            bus.io_access_count++;
            return clock_read(*bus.clock, a - ADDR_CLOCK);
        }
        break;
    case Region::Rtc:
        if (in_range(a, ADDR_RTC, RTC_BLOCK_SIZE)) {
            bus.io_access_count++;
            catch_up(bus, run_sync_rtc);
            return rtc_read(*bus.rtc, a - ADDR_RTC);
        }
        break;
    case Region::Irda:
        if (in_range(a, ADDR_IRDA, IRDA_BLOCK_SIZE)) {
            bus.io_access_count++;
            catch_up(bus, run_sync_irda);
            return irda_read(*bus.irda, a - ADDR_IRDA);
        }
        break;
    case Region::Timers:
        if (in_range(a, ADDR_TIMERS, TIMERS_BLOCK_SIZE)) {
            bus.io_access_count++;
            catch_up(bus, run_sync_timers);
            return timers_read(*bus.timers, a - ADDR_TIMERS);
        }
        break;
    case Region::IoDac:
        if (in_range(a, ADDR_DAC, DAC_BLOCK_SIZE)) {
            bus.io_access_count++;
            return dac_read(*bus.dac, a - ADDR_DAC);
        }
        if (in_range(a, ADDR_IO_PORT, IO_PORT_BLOCK_SIZE)) {
            bus.io_access_count++;
            return io_port_read(*bus.io_port, a - ADDR_IO_PORT);
        }
        break;
    case Region::None: break;
    }
    // Nothing there: reads 0, and counts like a device register.
    bus.io_access_count++;
    return 0;
}

void bus_write8(Bus& bus, uint32_t a, uint8_t v) {
    bus.io_access_count++;
    switch (region_of(a)) {
    case Region::Ram:
        if (a < RAM_SIZE && a != bus.protected_index) bus.ram[a] = v;
        break;
    case Region::FlashVirtual:
        if (in_range(a, ADDR_FLASH_VIRTUAL, FLASH_ARRAY_SIZE))
            flash_virtual_write(*bus.flash, a - ADDR_FLASH_VIRTUAL, v);
        break;
    case Region::FlashPhysical:
        if (in_range(a, ADDR_FLASH_PHYSICAL, FLASH_ARRAY_SIZE))
            flash_physical_write(*bus.flash, a - ADDR_FLASH_PHYSICAL, v);
        break;
    case Region::FlashCtrl:
        if (in_range(a, ADDR_FLASH_CTRL, FLASH_CTRL_SIZE)) {
            flash_ctrl_write(*bus.flash, a - ADDR_FLASH_CTRL, v);
            bus_forget_fetch_bank(bus);  // the bank mapping may have changed
        }
        break;
    case Region::Lcd:
        if (in_range(a, ADDR_LCD_VRAM, LCD_VRAM_SIZE)) lcd_vram_write(*bus.lcd, a - ADDR_LCD_VRAM, v);
        else if (in_range(a, ADDR_LCD_CTRL, LCD_CTRL_BLOCK_SIZE))
            lcd_write(*bus.lcd, a - ADDR_LCD_CTRL, v);
        break;
    case Region::Clock:
        if (in_range(a, ADDR_CLOCK, CLK_BLOCK_SIZE)) {
            // The clock rate sets how cycles become time; the sleep request
            // counts down in cycles.
            clock_write(*bus.clock, a - ADDR_CLOCK, v);
            replan(bus);
        }
        break;
    case Region::Rtc:
        if (in_range(a, ADDR_RTC, RTC_BLOCK_SIZE)) {
            catch_up(bus, run_sync_rtc);
            rtc_write(*bus.rtc, a - ADDR_RTC, v);
            replan(bus);
        }
        break;
    case Region::Intc:
        if (in_range(a, ADDR_INTC, INT_BLOCK_SIZE)) {
            intc_write(*bus.intc, a - ADDR_INTC, v);
            replan_if_requested(bus);
        }
        break;
    case Region::Com:
        if (in_range(a, ADDR_COM, COM_BLOCK_SIZE)) {
            com_write(*bus.com, *bus.intc, a - ADDR_COM, v);
            replan_if_requested(bus);
        }
        break;
    case Region::Irda:
        if (in_range(a, ADDR_IRDA, IRDA_BLOCK_SIZE)) {
            catch_up(bus, run_sync_irda);
            irda_write(*bus.irda, a - ADDR_IRDA, v);
            replan(bus);
        }
        break;
    case Region::Timers:
        if (in_range(a, ADDR_TIMERS, TIMERS_BLOCK_SIZE)) {
            catch_up(bus, run_sync_timers);
            timers_write(*bus.timers, a - ADDR_TIMERS, v);
            replan(bus);
        }
        break;
    case Region::IoDac:
        if (in_range(a, ADDR_DAC, DAC_BLOCK_SIZE)) {
            catch_up(bus, run_sync_dac);
            dac_write(*bus.dac, a - ADDR_DAC, v);
        } else if (in_range(a, ADDR_IO_PORT, IO_PORT_BLOCK_SIZE)) {
            catch_up(bus, run_sync_dac);
            io_port_write(*bus.io_port, a - ADDR_IO_PORT, v);
            // The port's bit 5 switches the speaker amplifier off.
            bus.dac->speaker_off = io_port_speaker_off(*bus.io_port);
        }
        break;
    case Region::Rom:  // the BIOS ROM and unmapped addresses ignore the write
    case Region::None: break;
    }
}

uint32_t bus_read_word(Bus& bus, uint32_t a) {
    switch (region_of(a)) {
    case Region::Ram:
        if (a < RAM_SIZE) return load_le32(bus.ram + (a & ~3u));
        break;
    case Region::Rom:
        if (in_range(a, ADDR_ROM, ROM_SIZE)) {
            // The ROM and the virtual flash window sit on a 16-bit bus: a word
            // read at an address with bit 1 set returns that halfword in both
            // halves.
            const uint32_t offset = a - ADDR_ROM;
            if (!(a & 2)) return load_le32(bus.rom + (offset & ~3u));
            const uint32_t h = load_le16(bus.rom + (offset & ~1u));
            return (h << 16) | h;
        }
        break;
    case Region::FlashVirtual:
        if (in_range(a, ADDR_FLASH_VIRTUAL, FLASH_ARRAY_SIZE)) {
            const uint32_t offset = a - ADDR_FLASH_VIRTUAL;
            if (!(a & 2)) return load_le32(bus.flash->data + locate_virtual(bus, offset & ~3u));
            const uint32_t h = load_le16(bus.flash->data + locate_virtual(bus, offset & ~1u));
            return (h << 16) | h;
        }
        break;
    case Region::FlashPhysical:
        if (in_range(a, ADDR_FLASH_PHYSICAL, FLASH_ARRAY_SIZE))
            return load_le32(bus.flash->data + ((a - ADDR_FLASH_PHYSICAL) & ~3u));
        break;
    case Region::Intc:
        // The registers the interrupt handler reads on every entry, as a
        // word (reading these registers counts as no access).
        if (word_in(a & ~3u, ADDR_INTC, INT_BLOCK_SIZE)) {
            return intc_read_word(*bus.intc, (a & ~3u) - ADDR_INTC);
        }
        break;
    default: break;
    }
    // Device registers see each byte, the highest first.
    const uint32_t w = a & ~3u;
    const uint32_t b3 = bus_read8(bus, w + 3);
    const uint32_t b2 = bus_read8(bus, w + 2);
    const uint32_t b1 = bus_read8(bus, w + 1);
    const uint32_t b0 = bus_read8(bus, w);
    return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}

uint16_t bus_read_half(Bus& bus, uint32_t a) {
    switch (region_of(a)) {
    case Region::Ram:
        if (a < RAM_SIZE - 1) return load_le16(bus.ram + a);
        break;
    case Region::Rom:
        if (in_range(a, ADDR_ROM, ROM_SIZE - 1)) return load_le16(bus.rom + (a - ADDR_ROM));
        break;
    case Region::FlashVirtual: {
        // Thumb code in the virtual window: one bank lookup for both bytes
        // unless they straddle two banks.
        const uint32_t offset = a - ADDR_FLASH_VIRTUAL;
        if (offset < FLASH_ARRAY_SIZE && (offset & (FLASH_BANK_SIZE - 1)) != FLASH_BANK_SIZE - 1)
            return load_le16(bus.flash->data + locate_virtual(bus, offset));
        break;
    }
    case Region::FlashPhysical:
        if (in_range(a, ADDR_FLASH_PHYSICAL, FLASH_ARRAY_SIZE - 1))
            return load_le16(bus.flash->data + (a - ADDR_FLASH_PHYSICAL));
        break;
    default: break;
    }
    const uint32_t lo = bus_read8(bus, a);
    const uint32_t hi = bus_read8(bus, a + 1);
    return uint16_t(lo | (hi << 8));
}

void bus_write_half(Bus& bus, uint32_t a, uint16_t v) {
    bus_write8(bus, a, uint8_t(v));
    bus_write8(bus, a + 1, uint8_t(v >> 8));
}

namespace {

// The word store behind bus_write_word, inline in the CPU's store path too.
[[gnu::always_inline]] inline void write_word(Bus& bus, uint32_t a, uint32_t v) {
    const uint32_t w = a & ~3u;
    // The blocks a frame stores to most (the interrupt acknowledge, the DAC
    // sample, the LCD's picture) take the four bytes, lowest first, without
    // decoding the address again for each; the effects and the access count
    // are those of four byte stores (catching a device up a second time at
    // the same moment does nothing).
    switch (region_of(w)) {
    case Region::Intc:
        if (word_in(w, ADDR_INTC, INT_BLOCK_SIZE)) {
            bus.io_access_count += 4;
            intc_write_word(*bus.intc, w - ADDR_INTC, v);
            replan_if_requested(bus);
            return;
        }
        break;
    case Region::Lcd:
        if (word_in(w, ADDR_LCD_VRAM, LCD_VRAM_SIZE)) {
            bus.io_access_count += 4;
            lcd_vram_write_word(*bus.lcd, w - ADDR_LCD_VRAM, v);
            return;
        }
        break;
    case Region::IoDac:
        if (word_in(w, ADDR_DAC, DAC_BLOCK_SIZE)) {
            bus.io_access_count += 4;
            catch_up(bus, run_sync_dac);
            dac_write_word(*bus.dac, w - ADDR_DAC, v);
            return;
        }
        break;
    default: break;
    }
    bus_write8(bus, w, uint8_t(v));
    bus_write8(bus, w + 1, uint8_t(v >> 8));
    bus_write8(bus, w + 2, uint8_t(v >> 16));
    bus_write8(bus, w + 3, uint8_t(v >> 24));
}

}  // namespace

void bus_write_word(Bus& bus, uint32_t a, uint32_t v) { write_word(bus, a, v); }

// ------------------------------------------------------------ CPU data accesses

uint8_t bus_load8_full(Bus& bus, uint32_t a) {
    bus.cycles += bus_data_cost(a);
    bus_watch_access(bus, a, 1, false);
    if (a < RAM_SIZE) return bus.ram[a];
    return bus_read8(bus, a);
}

uint16_t bus_load16_full(Bus& bus, uint32_t a) {
    bus.cycles += bus_data_cost(a);
    bus_watch_access(bus, a, 2, false);
    if (a < RAM_SIZE - 1) return load_le16(bus.ram + a);
    return bus_read_half(bus, a);
}

uint32_t bus_load32_full(Bus& bus, uint32_t a) {
    bus.cycles += bus_data_cost(a);
    bus_watch_access(bus, a & ~3u, 4, false);
    if (a < RAM_SIZE) return load_le32(bus.ram + (a & ~3u));
    return bus_read_word(bus, a);
}

void bus_store8_full(Bus& bus, uint32_t a, uint8_t v) {
    bus.cycles += bus_data_cost(a);
    bus_watch_access(bus, a, 1, true);
    if (a < RAM_SIZE && a != bus.protected_index) {
        bus.io_access_count += 1;
        bus.ram[a] = v;
        return;
    }
    bus_write8(bus, a, v);
}

void bus_store16_full(Bus& bus, uint32_t a, uint16_t v) {
    bus.cycles += bus_data_cost(a);
    bus_watch_access(bus, a, 2, true);
    if (a < RAM_SIZE - 1 && bus.protected_index - a > 1) {
        bus.io_access_count += 2;
        store_le16(bus.ram + a, v);
        return;
    }
    bus_write_half(bus, a, v);
}

void bus_store32_full(Bus& bus, uint32_t a, uint32_t v) {
    bus.cycles += bus_data_cost(a);
    bus_watch_access(bus, a & ~3u, 4, true);
    const uint32_t w = a & ~3u;
    if (w < RAM_SIZE && bus.protected_index - w > 3) {
        bus.io_access_count += 4;
        store_le32(bus.ram + w, v);
        return;
    }
    write_word(bus, w, v);
}
