#include "snapshot/state.h"

#include <cstring>

#include "machine/bytes.h"
#include "machine/machine.h"

namespace {

constexpr uint8_t MAGIC[4] = {'B', 'V', 'S', 'T'};

// Claims n bytes at the cursor. True when the caller should encode or decode
// at `at`; false in Measure mode, after an overflow, or when the field does
// not fit (which sets overflow).
bool claim(StateCursor& c, uint64_t n, uint64_t& at) {
    if (c.overflow) return false;
    if (c.mode == StateMode::Measure) {
        c.position += n;
        return false;
    }
    if (c.position > c.capacity || n > c.capacity - c.position) {
        c.overflow = true;
        return false;
    }
    at = c.position;
    c.position += n;
    return true;
}

// The field helpers take whatever integer type the device record uses; the
// blob fixes only the encoded width.
template <class T>
void walk_u16(StateCursor& c, T& field) {
    uint64_t at;
    if (!claim(c, 2, at)) return;
    if (c.mode == StateMode::Write) store_le16(c.out + at, static_cast<uint16_t>(field));
    else if (c.mode == StateMode::Read) field = static_cast<T>(load_le16(c.in + at));
}

template <class T>
void walk_u32(StateCursor& c, T& field) {
    uint64_t at;
    if (!claim(c, 4, at)) return;
    if (c.mode == StateMode::Write) store_le32(c.out + at, static_cast<uint32_t>(field));
    else if (c.mode == StateMode::Read) field = static_cast<T>(load_le32(c.in + at));
}

template <class T>
void walk_u64(StateCursor& c, T& field) {
    uint64_t at;
    if (!claim(c, 8, at)) return;
    if (c.mode == StateMode::Write) store_le64(c.out + at, static_cast<uint64_t>(field));
    else if (c.mode == StateMode::Read) field = static_cast<T>(load_le64(c.in + at));
}

// Written as 0 or 1; any nonzero byte reads back as 1.
template <class T>
void walk_bool(StateCursor& c, T& field) {
    uint64_t at;
    if (!claim(c, 1, at)) return;
    if (c.mode == StateMode::Write) c.out[at] = field ? 1 : 0;
    else if (c.mode == StateMode::Read) field = static_cast<T>(c.in[at] != 0 ? 1 : 0);
}

// A queue or ring count: decoded in Check mode as well, where it is validated.
void walk_count(StateCursor& c, uint32_t& count) {
    uint64_t at;
    if (!claim(c, 4, at)) return;
    if (c.mode == StateMode::Write) store_le32(c.out + at, count);
    else count = load_le32(c.in + at);
}

void walk_byte(StateCursor& c, uint8_t& field) {
    uint64_t at;
    if (!claim(c, 1, at)) return;
    if (c.mode == StateMode::Write) c.out[at] = field;
    else if (c.mode == StateMode::Read) field = c.in[at];
}

void walk_block(StateCursor& c, uint8_t* data, uint64_t n) {
    uint64_t at;
    if (!claim(c, n, at)) return;
    if (c.mode == StateMode::Write) std::memcpy(c.out + at, data, n);
    else if (c.mode == StateMode::Read) std::memcpy(data, c.in + at, n);
}

// Records [begin, end) as untouched by a save into a kept buffer.
void note_same(StateCursor& c, uint64_t begin, uint64_t end) {
    if (!c.same || begin >= end) return;
    StateSameRanges& s = *c.same;
    if (s.count >= STATE_SAME_RANGES_MAX) return;
    s.begin[s.count] = begin;
    s.end[s.count] = end;
    s.count++;
}

// Slots [count, SIZE) of a padded structure are zero in the blob. Saving
// into a kept buffer clears only the slots that held entries last time (the
// ones beyond them are zero already); `memo_count` is the memo's entry count
// for the structure, or null for an ordinary save.
void clear_padding(StateCursor& c, uint64_t at, uint64_t slot_size, uint32_t count,
                   uint32_t slot_count, uint32_t* memo_count) {
    uint32_t clear_to = slot_count;
    if (memo_count) {
        if (c.memo->valid) {
            uint32_t before = *memo_count < slot_count ? *memo_count : slot_count;
            clear_to = before > count ? before : count;
        }
        *memo_count = count;
    }
    std::memset(c.out + at + slot_size * count, 0, slot_size * (clear_to - count));
    if (memo_count && c.memo->valid)
        note_same(c, at + slot_size * clear_to, at + slot_size * slot_count);
}

// Edge queue: u32 count, then IRDA_QUEUE_SIZE slots of (u64 time, bool
// level), oldest edge first, unused slots zero. A load puts the edges at
// ring slots 0.. and the head at 0.
constexpr uint64_t EDGE_SLOT_SIZE = 9;

void walk_edge_queue(StateCursor& c, IrEdgeQueue& q, uint32_t* memo_count) {
    uint32_t count = q.count <= IRDA_QUEUE_SIZE ? q.count : IRDA_QUEUE_SIZE;
    walk_count(c, count);
    if (c.overflow) return;
    if ((c.mode == StateMode::Read || c.mode == StateMode::Check) && count > IRDA_QUEUE_SIZE) {
        c.overflow = true;
        return;
    }
    // The slots are one block of the blob: claimed at once, encoded in place.
    uint64_t at;
    if (!claim(c, EDGE_SLOT_SIZE * IRDA_QUEUE_SIZE, at)) return;
    if (c.mode == StateMode::Write) {
        uint8_t* p = c.out + at;
        for (uint32_t k = 0; k < count; k++, p += EDGE_SLOT_SIZE) {
            const IrEdge& e = q.entries[(q.head + k) % IRDA_QUEUE_SIZE];
            store_le64(p, e.time);
            p[8] = e.level ? 1 : 0;
        }
        clear_padding(c, at, EDGE_SLOT_SIZE, count, IRDA_QUEUE_SIZE, memo_count);
    } else if (c.mode == StateMode::Read) {
        const uint8_t* p = c.in + at;
        for (uint32_t k = 0; k < count; k++, p += EDGE_SLOT_SIZE)
            q.entries[k] = IrEdge{load_le64(p), static_cast<uint8_t>(p[8] != 0 ? 1 : 0)};
        for (uint32_t k = count; k < IRDA_QUEUE_SIZE; k++) q.entries[k] = IrEdge{};
        q.head = 0;
        q.count = count;
    }
}

// Sample ring: u32 count, then DAC_RING_SIZE samples as u16, oldest first.
void walk_sample_ring(StateCursor& c, Dac& dac, uint32_t* memo_count) {
    uint32_t count = dac.count <= DAC_RING_SIZE ? dac.count : DAC_RING_SIZE;
    walk_count(c, count);
    if (c.overflow) return;
    if ((c.mode == StateMode::Read || c.mode == StateMode::Check) && count > DAC_RING_SIZE) {
        c.overflow = true;
        return;
    }
    uint64_t at;
    if (!claim(c, 2ull * DAC_RING_SIZE, at)) return;
    if (c.mode == StateMode::Write) {
        uint8_t* p = c.out + at;
        for (uint32_t k = 0; k < count; k++, p += 2)
            store_le16(
                p, static_cast<uint16_t>(dac.sample_ring[(dac.read_index + k) % DAC_RING_SIZE]));
        clear_padding(c, at, 2, count, DAC_RING_SIZE, memo_count);
    } else if (c.mode == StateMode::Read) {
        for (uint32_t k = 0; k < DAC_RING_SIZE; k++)
            dac.sample_ring[k] =
                k < count ? static_cast<int16_t>(load_le16(c.in + at + 2ull * k)) : 0;
        dac.read_index = 0;
        dac.count = count;
        dac.write_index = count % DAC_RING_SIZE;
    }
}

// The flash array as one block. A save into a kept buffer copies it only when
// the flash's generation moved since the last save into that buffer.
void walk_flash(StateCursor& c, Flash& flash) {
    if (c.mode == StateMode::Write && c.memo) {
        uint64_t at;
        if (!claim(c, FLASH_ARRAY_SIZE, at)) return;
        if (c.memo->valid && c.memo->flash_generation == flash.generation)
            note_same(c, at, at + FLASH_ARRAY_SIZE);
        else std::memcpy(c.out + at, flash.data, FLASH_ARRAY_SIZE);
        c.memo->flash_generation = flash.generation;
        return;
    }
    walk_block(c, flash.data, FLASH_ARRAY_SIZE);
    if (c.mode == StateMode::Read) flash.generation++;
}

void write_header(uint8_t* buffer, uint64_t capacity, StateCursor& c) {
    if (capacity >= 4) std::memcpy(buffer, MAGIC, 4);
    if (capacity >= 8) store_le32(buffer + 4, STATE_BLOB_VERSION);
    else c.overflow = true;
}

}  // namespace

void machine_state_walk(Machine& m, StateCursor& c) {
    // CPU core.
    Cpu& cpu = m.cpu;
    for (uint32_t i = 0; i < 16; i++) walk_u32(c, cpu.r[i]);
    walk_u32(c, cpu.cpsr);
    for (uint32_t s = 0; s < CPU_SLOT_COUNT; s++) {
        walk_u32(c, cpu.banked_r13[s]);
        walk_u32(c, cpu.banked_r14[s]);
        walk_u32(c, cpu.spsr[s]);
    }
    for (uint32_t i = 0; i < 5; i++) walk_u32(c, cpu.r8_r12_other[i]);
    for (uint32_t i = 0; i < 5; i++) walk_u32(c, cpu.r8_r12_fiq[i]);
    walk_bool(c, cpu.stopped);
    walk_bool(c, cpu.faulted);
    walk_u64(c, cpu.instruction_count);

    // Bus and RAM.
    Bus& bus = m.bus;
    walk_block(c, bus.ram, RAM_SIZE);
    walk_u32(c, bus.cycles);
    walk_u32(c, bus.protected_index);
    walk_byte(c, bus.protected_value);

    // LCD controller.
    Lcd& lcd = m.lcd;
    walk_block(c, lcd.video_ram, LCD_VRAM_SIZE);
    walk_block(c, lcd.display_image, LCD_VRAM_SIZE);
    walk_u32(c, lcd.LCD_CTRL);
    walk_u32(c, lcd.LCD_AUX);
    walk_bool(c, lcd.display_written);

    // Interrupt controller (change_count is not saved).
    IntController& intc = m.intc;
    walk_u32(c, intc.hold);
    walk_u32(c, intc.status);
    walk_u32(c, intc.enable);
    walk_u32(c, intc.last_mask);
    walk_u32(c, intc.enable_latch);
    walk_u32(c, intc.mask_latch);
    walk_u32(c, intc.ack_latch);

    // Flash.
    Flash& flash = m.flash;
    walk_flash(c, flash);
    walk_u32(c, flash.F_BANK_FLG);
    walk_u32(c, flash.F_GENERAL);
    for (uint32_t i = 0; i < FLASH_BANK_COUNT; i++) walk_u32(c, flash.F_BANK_VAL[i]);
    walk_u16(c, flash.F_ID_LO);
    walk_u16(c, flash.F_ID_HI);
    walk_u16(c, flash.F_ID_AUX);
    walk_byte(c, flash.unlock_state);
    walk_u32(c, flash.page_address);
    walk_byte(c, flash.page_count);
    walk_u32(c, flash.F_PROG_CTRL);

    // COM port.
    ComPort& com = m.com;
    walk_u32(c, com.COM_MODE);
    walk_u32(c, com.status_bits);
    walk_u32(c, com.COM_CTRL1);
    walk_u32(c, com.COM_CTRL2);
    walk_u32(c, com.rx_data);
    walk_u32(c, com.tx_data);
    walk_u32(c, com.reserved_word);
    walk_bool(c, com.rx_ready);
    walk_bool(c, com.transfer_started);
    walk_bool(c, com.reserved_flag_a);
    walk_bool(c, com.busy);
    walk_bool(c, com.reserved_flag_b);
    walk_u32(c, com.irq_sources);
    walk_bool(c, com.line_level);

    // IrDA port.
    IrdaPort& irda = m.irda;
    walk_u32(c, irda.IRDA_MODE);
    walk_u32(c, irda.IRDA_DATA);
    walk_u64(c, irda.ir_clock);
    walk_bool(c, irda.tx_level);
    walk_u64(c, irda.last_tx_time);
    walk_edge_queue(c, irda.tx_queue, c.memo ? &c.memo->tx_edges : nullptr);
    walk_edge_queue(c, irda.rx_queue, c.memo ? &c.memo->rx_edges : nullptr);
    walk_bool(c, irda.rx_level);
    walk_bool(c, irda.pending_flag);
    walk_bool(c, irda.pending_level);
    walk_u64(c, irda.pending_time);

    // Timers 0, 1, 2.
    for (uint32_t n = 0; n < TIMER_COUNT; n++) {
        Timer& t = m.timers.timer[n];
        walk_u32(c, t.reload);
        walk_u32(c, t.counter);
        walk_u32(c, t.control);
        walk_u32(c, t.prescale_remainder);
    }

    // Real-time clock.
    Rtc& rtc = m.rtc;
    walk_u32(c, rtc.RTC_MODE);
    walk_u32(c, rtc.adjust_state);
    walk_u32(c, rtc.RTC_TIME);
    walk_u32(c, rtc.RTC_DATE);
    walk_u32(c, rtc.tick_accumulator);
    walk_bool(c, rtc.line_level);

    // DAC.
    Dac& dac = m.dac;
    walk_u32(c, dac.DAC_CTRL);
    walk_u32(c, dac.DAC_SAMPLE);
    walk_u16(c, dac.current_sample);
    walk_u32(c, dac.tick_accumulator);
    walk_bool(c, dac.speaker_off);
    walk_sample_ring(c, dac, c.memo ? &c.memo->samples : nullptr);

    // Clock control and I/O port.
    ClockControl& clock = m.clock;
    walk_u32(c, clock.CLK_MODE);
    walk_u32(c, clock.CLK_POWER);
    walk_u32(c, clock.clk_mode_latch);
    walk_u32(c, clock.clk_power_latch);
    walk_u32(c, clock.sleep_delay);
    walk_u32(c, m.io_port.reg);

    // Machine.
    walk_u64(c, m.time);
    walk_u32(c, m.buttons);
    walk_bool(c, m.bios_loaded);
    walk_bool(c, m.app_running);
    walk_u32(c, m.app_running_ticks);
}

uint64_t machine_state_size(const Machine& machine) {
    StateCursor c{StateMode::Measure, nullptr, nullptr, 0, STATE_HEADER_SIZE, false};
    // Measure mode reads and writes no field.
    machine_state_walk(const_cast<Machine&>(machine), c);
    return c.position;
}

bool machine_state_save(const Machine& machine, uint8_t* buffer, uint64_t capacity) {
    StateCursor c{StateMode::Write, buffer, nullptr, capacity, STATE_HEADER_SIZE, false};
    write_header(buffer, capacity, c);
    // Write mode only reads the machine's fields.
    machine_state_walk(const_cast<Machine&>(machine), c);
    return !c.overflow;
}

bool machine_state_save_over(const Machine& machine, uint8_t* buffer, uint64_t capacity,
                             StateSaveMemo& memo, StateSameRanges& same) {
    same = StateSameRanges{};
    StateCursor c{StateMode::Write, buffer, nullptr, capacity, STATE_HEADER_SIZE, false};
    write_header(buffer, capacity, c);
    c.memo = &memo;
    c.same = &same;
    machine_state_walk(const_cast<Machine&>(machine), c);
    if (c.overflow) {
        memo.valid = false;
        same = StateSameRanges{};
        return false;
    }
    memo.valid = true;
    return true;
}

StateLoadResult machine_state_load(Machine& machine, const uint8_t* data, uint64_t size) {
    if (!data || size < STATE_HEADER_SIZE || std::memcmp(data, MAGIC, 4) != 0 ||
        load_le32(data + 4) != STATE_BLOB_VERSION)
        return StateLoadResult::NotBlob;
    // Validate the whole blob (length and counts) before touching anything,
    // so a damaged blob leaves the machine as it was.
    StateCursor check{StateMode::Check, nullptr, data, size, STATE_HEADER_SIZE, false};
    machine_state_walk(machine, check);
    if (check.overflow) return StateLoadResult::Damaged;
    StateCursor c{StateMode::Read, nullptr, data, size, STATE_HEADER_SIZE, false};
    machine_state_walk(machine, c);
    if (c.overflow) return StateLoadResult::Damaged;
    cpu_clear_trace(machine.cpu);
    return StateLoadResult::Ok;
}
