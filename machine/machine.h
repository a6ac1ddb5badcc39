// The whole emulated PocketStation in one record: the ARM7TDMI core, the bus
// with RAM and BIOS ROM, every on-chip peripheral and the machine's clock.
// Everything outside the machine reaches the hardware only through the
// operations declared here and in the component headers.
#pragma once
#include <cstddef>
#include <cstdint>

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
#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/run.h"

// Time base: one tick is 1/1,056,000 s and is made of 968,192 sub-ticks.
constexpr uint64_t SUBTICKS_PER_TICK = 968192;
constexpr uint32_t TICKS_PER_SECOND = 1056000;
constexpr uint32_t TICKS_PER_FRAME = 33000;  // 32 frames per emulated second
// A CPU cycle at f Hz lasts CLK_SUBTICKS_PER_SECOND / f sub-ticks
// (clock_cycle_length).

constexpr uint32_t FLASH_SIZE = FLASH_ARRAY_SIZE;
constexpr uint32_t DISPLAY_IMAGE_SIZE = LCD_VRAM_SIZE;

struct Machine {
    Cpu cpu;
    Bus bus;
    Lcd lcd;
    IntController intc;
    Flash flash;
    ComPort com;
    IrdaPort irda;
    Timers timers;
    Rtc rtc;
    Dac dac;
    ClockControl clock;
    IoPort io_port;
    uint64_t time;               // sub-ticks since the last reset
    bool idle_skip;              // the idle-loop skip may be used
    uint32_t buttons;            // last bits given to machine_set_buttons
    bool bios_loaded;            // a BIOS image is in the ROM
    bool app_running;            // an instruction came from virtual flash within 1 s
    uint32_t app_running_ticks;  // ticks since the last such instruction
    // Not part of the machine's state: how the run loop drives the devices
    // (machine_run_until in run.h) and its bookkeeping while it does.
    bool reference_mode;  // advance every device after every instruction
    RunSchedule schedule;
    TraceDebts trace_debts;
};

// Allocates and initialises a machine; nullptr when memory is exhausted.
Machine* machine_create();
void machine_destroy(Machine* machine);
// Power-on reset of the emulated device. The BIOS ROM, the flash array and
// the hardware ID survive it.
void machine_reset(Machine& machine);

// Runs the machine for `ticks` ticks; returns the ticks advanced (0 while no
// BIOS is loaded).
uint32_t machine_run(Machine& machine, uint32_t ticks);

// Button bits in input-byte order: Up 0x01, Right 0x02, Down 0x04, Left 0x08,
// Fire/Action 0x10.
constexpr uint32_t MACHINE_BUTTON_UP = 0x01;
constexpr uint32_t MACHINE_BUTTON_RIGHT = 0x02;
constexpr uint32_t MACHINE_BUTTON_DOWN = 0x04;
constexpr uint32_t MACHINE_BUTTON_LEFT = 0x08;
constexpr uint32_t MACHINE_BUTTON_FIRE = 0x10;
void machine_set_buttons(Machine& machine, uint32_t bits);
// weekday 1 = Sunday ... 7 = Saturday. Refused (false) for out-of-range
// values or while the RTC is held.
bool machine_set_datetime(Machine& machine, int year, int month, int day, int hour, int minute,
                          int second, int weekday);
void machine_set_hardware_id(Machine& machine, uint32_t id);
uint32_t machine_hardware_id(const Machine& machine);
bool machine_bios_recognized(const Machine& machine);
bool machine_app_running(const Machine& machine);
bool machine_cpu_faulted(const Machine& machine);
// The next step takes an interrupt: an FIQ or IRQ request held and enabled
// that the CPSR does not mask (inline: the idle recorder asks on its passes).
inline bool machine_interrupt_due(const Machine& m) {
    return (!(m.cpu.cpsr_rest & CPSR_F) && intc_fiq_pending(m.intc)) ||
           (!(m.cpu.cpsr_rest & CPSR_I) && intc_irq_pending(m.intc));
}
// The 128 KB flash array in physical order.
const uint8_t* machine_flash(const Machine& machine);
// For writers of the whole array (image loading); counts as a change of it.
uint8_t* machine_flash_mut(Machine& machine);
// Moves up to `max` waiting DAC samples into `dest`; returns how many.
size_t take_samples(Machine& machine, int16_t* dest, size_t max);
// The 128-byte, one-bit-per-pixel display image.
const uint8_t* machine_display_image(const Machine& machine);

// The IrDA port as the infrared link sees it.
uint64_t machine_ir_time_us(const Machine& machine);
bool machine_ir_take_edge(Machine& machine, IrEdge& edge);  // edge.time in µs
void machine_ir_put_edge(Machine& machine, uint64_t time_us, uint8_t level);
// The peer has gone: its received edges not yet applied are dropped.
void machine_ir_drop_edges(Machine& machine);

// FNV-1a, 32-bit, as used for the BIOS hash and image fingerprints.
uint32_t fnv1a32(const uint8_t* data, size_t size, uint32_t hash = 0x811C9DC5u);
