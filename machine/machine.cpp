/*
 * Builds, resets and exposes the emulated machine. machine_create allocates the record, resets
 * every device, points the bus at each device and at the machine itself, and only then initialises
 * the CPU with that wired bus. machine_reset repeats the device resets but keeps the ROM, the
 * flash array and the hardware ID, and restarts the CPU at ADDR_ROM. The remaining functions are
 * thin entry points that turn host input (buttons, date, infrared edges) into device calls and
 * hand out flash, display and audio state.
 */
#include "machine/machine.h"

#include <cstring>
#include <new>

// Each byte is XORed into the hash before the multiply by the 32-bit FNV prime; an empty range
// returns the seed unchanged.
uint32_t fnv1a32(const uint8_t* data, size_t size, uint32_t hash) {
    for (size_t i = 0; i < size; i++) {
        hash ^= data[i];
        hash *= 0x01000193u;
    }
    return hash;
}

Machine* machine_create() {
    Machine* m = new (std::nothrow) Machine;
    if (!m) return nullptr;
    lcd_reset(m->lcd);
    intc_reset(m->intc);
    flash_init(m->flash);
    com_reset(m->com);
    irda_reset(m->irda);
    timers_reset(m->timers);
    rtc_reset(m->rtc);
    dac_reset(m->dac);
    clock_reset(m->clock);
    io_port_reset(m->io_port);

    bus_init(m->bus);
    m->bus.lcd = &m->lcd;
    m->bus.intc = &m->intc;
    m->bus.flash = &m->flash;
    m->bus.com = &m->com;
    m->bus.irda = &m->irda;
    m->bus.timers = &m->timers;
    m->bus.rtc = &m->rtc;
    m->bus.dac = &m->dac;
    m->bus.clock = &m->clock;
    m->bus.io_port = &m->io_port;

    cpu_init(m->cpu, m->bus);

    m->buttons = 0;
    m->bios_loaded = false;
    m->time = 0;
    m->app_running = false;
    m->app_running_ticks = 0;
    m->idle_skip = true;
    m->reference_mode = false;
    m->schedule = RunSchedule{};
    m->trace_debts.head = 0;
    m->trace_debts.count = 0;
    // The back pointer from the bus to its machine is set last, once every field above has its
    // value.
    m->bus.machine = m;
    return m;
}

void machine_destroy(Machine* machine) { delete machine; }

void machine_reset(Machine& m) {
    bus_reset(m.bus);
    lcd_reset(m.lcd);
    m.lcd.display_written = true;  // the window redraws the blank screen
    intc_reset(m.intc);
    com_reset(m.com);
    irda_reset(m.irda);
    timers_reset(m.timers);
    rtc_reset(m.rtc);
    dac_reset(m.dac);
    clock_reset(m.clock);
    io_port_reset(m.io_port);
    flash_reset(m.flash);  // keeps the array and the hardware ID
    m.buttons = 0;
    m.time = 0;
    m.app_running = false;
    m.app_running_ticks = 0;
    cpu_reset(m.cpu, ADDR_ROM);
    machine_clear_trace(m);
}

void machine_set_buttons(Machine& m, uint32_t bits) {
    // Input-byte bit -> interrupt request bit, in the order the lines are driven.
    static const struct {
        uint32_t input;
        uint32_t request;
    } lines[5] = {
        {0x01, INT_UP}, {0x02, INT_RIGHT}, {0x04, INT_DOWN}, {0x08, INT_LEFT}, {0x10, INT_FIRE}};
    // Only buttons whose bit differs from the last call drive their line, so repeating the same
    // bits raises nothing. For example, going from 0x01 to 0x11 gives changed = 0x10, so only
    // INT_FIRE is driven high. Bits above 0x10 are stored in m.buttons but drive no line.
    uint32_t changed = bits ^ m.buttons;
    for (const auto& line : lines) {
        if (changed & line.input) intc_set_line(m.intc, line.request, (bits & line.input) != 0);
    }
    m.buttons = bits;
}

bool machine_set_datetime(Machine& m, int year, int month, int day, int hour, int minute,
                          int second, int weekday) {
    // The day is checked only against 1..31 here, not against the length of the month.
    if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || weekday < 1 ||
        weekday > 7)
        return false;
    if (!rtc_set_datetime(m.rtc, static_cast<uint32_t>(year), static_cast<uint32_t>(month),
                          static_cast<uint32_t>(day), static_cast<uint32_t>(hour),
                          static_cast<uint32_t>(minute), static_cast<uint32_t>(second),
                          static_cast<uint32_t>(weekday)))
        return false;
    // The recognised BIOS keeps the century in RAM at these two places.
    uint8_t century = static_cast<uint8_t>(rtc_bcd_encode(static_cast<uint32_t>(year / 100)));
    // These bytes are written only after the RTC has accepted the date. For example, year 2024
    // gives year / 100 = 20, which goes through rtc_bcd_encode, and the result is written to both
    // addresses.
    m.bus.ram[0x0CF] = century;
    m.bus.ram[0x426] = century;
    return true;
}

void machine_set_hardware_id(Machine& m, uint32_t id) { flash_set_hardware_id(m.flash, id); }
uint32_t machine_hardware_id(const Machine& m) { return flash_hardware_id(m.flash); }

bool machine_bios_recognized(const Machine& m) {
    if (!m.bios_loaded) return false;
    // The ROM counts as recognised only when an image is loaded and the hash of the whole ROM
    // equals this exact value.
    return fnv1a32(m.bus.rom, ROM_SIZE) == 0xB2E46838u;
}

bool machine_app_running(const Machine& m) { return m.app_running; }
bool machine_cpu_faulted(const Machine& m) { return m.cpu.faulted; }
const uint8_t* machine_flash(const Machine& m) { return m.flash.data; }
uint8_t* machine_flash_mut(Machine& m) {
    // The caller is about to change the array.
    m.flash.generation++;
    return m.flash.data;
}

size_t take_samples(Machine& m, int16_t* dest, size_t max) {
    // max is clamped to DAC_RING_SIZE before it is narrowed to 32 bits, so a size_t count above 4
    // G cannot wrap to a small limit.
    uint32_t limit = max > DAC_RING_SIZE ? DAC_RING_SIZE : static_cast<uint32_t>(max);
    return dac_take_samples(m.dac, dest, limit);
}

const uint8_t* machine_display_image(const Machine& m) { return m.lcd.display_image; }

uint64_t machine_ir_time_us(const Machine& m) { return irda_time_us(m.irda); }
bool machine_ir_take_edge(Machine& m, IrEdge& edge) { return irda_take_tx_edge(m.irda, edge); }
void machine_ir_put_edge(Machine& m, uint64_t time_us, uint8_t level) {
    // The level comes from the peer's message byte; the line is only low or high.
    irda_put_rx_edge(m.irda, time_us, level != 0 ? 1 : 0);
}
void machine_ir_drop_edges(Machine& m) { irda_drop_rx_edges(m.irda); }
