#include "snapshot/state.h"

#include <bit>
#include <cstring>

#include "machine/bytes.h"
#include "machine/machine.h"

namespace {

constexpr uint8_t MAGIC[4] = {'B', 'V', 'S', 'T'};

constexpr bool LITTLE_ENDIAN_HOST = std::endian::native == std::endian::little;

// The walk is instantiated once per mode, so each field of a save or a load
// is a bounds test and a move, with no test of the mode at run time.
//
// Claims n bytes at the cursor. True when the caller should encode or decode
// at `at`; false in Measure mode, after an overflow, or when the field does
// not fit (which sets overflow).
template <StateMode M>
inline bool claim(StateCursor& c, uint64_t n, uint64_t& at) {
    if (c.overflow) return false;
    if constexpr (M == StateMode::Measure) {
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
template <StateMode M, class T>
inline void walk_u16(StateCursor& c, T& field) {
    uint64_t at;
    if (!claim<M>(c, 2, at)) return;
    if constexpr (M == StateMode::Write) store_le16(c.out + at, static_cast<uint16_t>(field));
    else if constexpr (M == StateMode::Read) field = static_cast<T>(load_le16(c.in + at));
}

template <StateMode M, class T>
inline void walk_u32(StateCursor& c, T& field) {
    uint64_t at;
    if (!claim<M>(c, 4, at)) return;
    if constexpr (M == StateMode::Write) store_le32(c.out + at, static_cast<uint32_t>(field));
    else if constexpr (M == StateMode::Read) field = static_cast<T>(load_le32(c.in + at));
}

template <StateMode M, class T>
inline void walk_u64(StateCursor& c, T& field) {
    uint64_t at;
    if (!claim<M>(c, 8, at)) return;
    if constexpr (M == StateMode::Write) store_le64(c.out + at, static_cast<uint64_t>(field));
    else if constexpr (M == StateMode::Read) field = static_cast<T>(load_le64(c.in + at));
}

// Written as 0 or 1; any nonzero byte reads back as 1.
template <StateMode M, class T>
inline void walk_bool(StateCursor& c, T& field) {
    uint64_t at;
    if (!claim<M>(c, 1, at)) return;
    if constexpr (M == StateMode::Write) c.out[at] = field ? 1 : 0;
    else if constexpr (M == StateMode::Read) field = static_cast<T>(c.in[at] != 0 ? 1 : 0);
}

// A queue or ring count: decoded in Check mode as well, where it is validated.
template <StateMode M>
inline void walk_count(StateCursor& c, uint32_t& count) {
    uint64_t at;
    if (!claim<M>(c, 4, at)) return;
    if constexpr (M == StateMode::Write) store_le32(c.out + at, count);
    else count = load_le32(c.in + at);
}

template <StateMode M>
inline void walk_byte(StateCursor& c, uint8_t& field) {
    uint64_t at;
    if (!claim<M>(c, 1, at)) return;
    if constexpr (M == StateMode::Write) c.out[at] = field;
    else if constexpr (M == StateMode::Read) field = c.in[at];
}

template <StateMode M>
inline void walk_block(StateCursor& c, uint8_t* data, uint64_t n) {
    uint64_t at;
    if (!claim<M>(c, n, at)) return;
    if constexpr (M == StateMode::Write) std::memcpy(c.out + at, data, n);
    else if constexpr (M == StateMode::Read) std::memcpy(data, c.in + at, n);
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

template <StateMode M>
void walk_edge_queue(StateCursor& c, IrEdgeQueue& q, uint32_t* memo_count) {
    uint32_t count = q.count <= IRDA_QUEUE_SIZE ? q.count : IRDA_QUEUE_SIZE;
    walk_count<M>(c, count);
    if (c.overflow) return;
    if constexpr (M == StateMode::Read || M == StateMode::Check) {
        if (count > IRDA_QUEUE_SIZE) {
            c.overflow = true;
            return;
        }
    }
    // The slots are one block of the blob: claimed at once, encoded in place.
    uint64_t at;
    if (!claim<M>(c, EDGE_SLOT_SIZE * IRDA_QUEUE_SIZE, at)) return;
    if constexpr (M == StateMode::Write) {
        uint8_t* p = c.out + at;
        for (uint32_t k = 0; k < count; k++, p += EDGE_SLOT_SIZE) {
            const IrEdge& e = q.entries[(q.head + k) % IRDA_QUEUE_SIZE];
            store_le64(p, e.time);
            p[8] = e.level ? 1 : 0;
        }
        clear_padding(c, at, EDGE_SLOT_SIZE, count, IRDA_QUEUE_SIZE, memo_count);
    } else if constexpr (M == StateMode::Read) {
        const uint8_t* p = c.in + at;
        for (uint32_t k = 0; k < count; k++, p += EDGE_SLOT_SIZE)
            q.entries[k] = IrEdge{load_le64(p), static_cast<uint8_t>(p[8] != 0 ? 1 : 0)};
        std::memset(static_cast<void*>(q.entries + count), 0,
                    sizeof(IrEdge) * (IRDA_QUEUE_SIZE - count));
        q.head = 0;
        q.count = count;
    }
}

// Sample ring: u32 count, then DAC_RING_SIZE samples as u16, oldest first.
// On a little-endian host the samples are the blob's bytes, so they move as
// at most two blocks (the ring wraps once) instead of sample by sample.
template <StateMode M>
void walk_sample_ring(StateCursor& c, Dac& dac, uint32_t* memo_count) {
    uint32_t count = dac.count <= DAC_RING_SIZE ? dac.count : DAC_RING_SIZE;
    walk_count<M>(c, count);
    if (c.overflow) return;
    if constexpr (M == StateMode::Read || M == StateMode::Check) {
        if (count > DAC_RING_SIZE) {
            c.overflow = true;
            return;
        }
    }
    uint64_t at;
    if (!claim<M>(c, 2ull * DAC_RING_SIZE, at)) return;
    if constexpr (M == StateMode::Write) {
        uint8_t* p = c.out + at;
        uint32_t first = dac.read_index % DAC_RING_SIZE;
        if constexpr (LITTLE_ENDIAN_HOST) {
            uint32_t n1 = count < DAC_RING_SIZE - first ? count : DAC_RING_SIZE - first;
            std::memcpy(p, dac.sample_ring + first, 2ull * n1);
            std::memcpy(p + 2ull * n1, dac.sample_ring, 2ull * (count - n1));
        } else {
            for (uint32_t k = 0; k < count; k++, p += 2)
                store_le16(p, static_cast<uint16_t>(dac.sample_ring[(first + k) % DAC_RING_SIZE]));
        }
        clear_padding(c, at, 2, count, DAC_RING_SIZE, memo_count);
    } else if constexpr (M == StateMode::Read) {
        const uint8_t* p = c.in + at;
        if constexpr (LITTLE_ENDIAN_HOST) {
            std::memcpy(dac.sample_ring, p, 2ull * count);
        } else {
            for (uint32_t k = 0; k < count; k++)
                dac.sample_ring[k] = static_cast<int16_t>(load_le16(p + 2ull * k));
        }
        std::memset(dac.sample_ring + count, 0, 2ull * (DAC_RING_SIZE - count));
        dac.read_index = 0;
        dac.count = count;
        dac.write_index = count % DAC_RING_SIZE;
    }
}

// The flash array as one block. A save into a kept buffer copies it only when
// the flash's generation moved since the last save into that buffer.
template <StateMode M>
void walk_flash(StateCursor& c, Flash& flash) {
    if constexpr (M == StateMode::Write) {
        if (c.memo) {
            uint64_t at;
            if (!claim<M>(c, FLASH_ARRAY_SIZE, at)) return;
            if (c.memo->valid && c.memo->flash_generation == flash.generation)
                note_same(c, at, at + FLASH_ARRAY_SIZE);
            else std::memcpy(c.out + at, flash.data, FLASH_ARRAY_SIZE);
            c.memo->flash_generation = flash.generation;
            return;
        }
    }
    walk_block<M>(c, flash.data, FLASH_ARRAY_SIZE);
    if constexpr (M == StateMode::Read) flash.generation++;
}

void write_header(uint8_t* buffer, uint64_t capacity, StateCursor& c) {
    if (capacity >= 4) std::memcpy(buffer, MAGIC, 4);
    if (capacity >= 8) store_le32(buffer + 4, STATE_BLOB_VERSION);
    else c.overflow = true;
}

template <StateMode M>
void walk(Machine& m, StateCursor& c) {
    // CPU core.
    Cpu& cpu = m.cpu;
    for (uint32_t i = 0; i < 16; i++) walk_u32<M>(c, cpu.r[i]);
    {
        // Held as the flags and the rest; the blob has the whole word.
        uint32_t cpsr = cpu_cpsr(cpu);
        walk_u32<M>(c, cpsr);
        if constexpr (M == StateMode::Read) cpu_set_cpsr(cpu, cpsr);
    }
    for (uint32_t s = 0; s < CPU_SLOT_COUNT; s++) {
        walk_u32<M>(c, cpu.banked_r13[s]);
        walk_u32<M>(c, cpu.banked_r14[s]);
        walk_u32<M>(c, cpu.spsr[s]);
    }
    for (uint32_t i = 0; i < 5; i++) walk_u32<M>(c, cpu.r8_r12_other[i]);
    for (uint32_t i = 0; i < 5; i++) walk_u32<M>(c, cpu.r8_r12_fiq[i]);
    walk_bool<M>(c, cpu.stopped);
    walk_bool<M>(c, cpu.faulted);
    walk_u64<M>(c, cpu.instruction_count);

    // Bus and RAM.
    Bus& bus = m.bus;
    walk_block<M>(c, bus.ram, RAM_SIZE);
    walk_u32<M>(c, bus.cycles);
    walk_u32<M>(c, bus.protected_index);
    walk_byte<M>(c, bus.protected_value);

    // LCD controller.
    Lcd& lcd = m.lcd;
    walk_block<M>(c, lcd.video_ram, LCD_VRAM_SIZE);
    walk_block<M>(c, lcd.display_image, LCD_VRAM_SIZE);
    walk_u32<M>(c, lcd.LCD_CTRL);
    walk_u32<M>(c, lcd.LCD_AUX);
    walk_bool<M>(c, lcd.display_written);

    // Interrupt controller (change_count is not saved).
    IntController& intc = m.intc;
    walk_u32<M>(c, intc.hold);
    walk_u32<M>(c, intc.status);
    walk_u32<M>(c, intc.enable);
    walk_u32<M>(c, intc.last_mask);
    walk_u32<M>(c, intc.enable_latch);
    walk_u32<M>(c, intc.mask_latch);
    walk_u32<M>(c, intc.ack_latch);

    // Flash.
    Flash& flash = m.flash;
    walk_flash<M>(c, flash);
    walk_u32<M>(c, flash.F_BANK_FLG);
    walk_u32<M>(c, flash.F_GENERAL);
    for (uint32_t i = 0; i < FLASH_BANK_COUNT; i++) walk_u32<M>(c, flash.F_BANK_VAL[i]);
    walk_u16<M>(c, flash.F_ID_LO);
    walk_u16<M>(c, flash.F_ID_HI);
    walk_u16<M>(c, flash.F_ID_AUX);
    walk_byte<M>(c, flash.unlock_state);
    walk_u32<M>(c, flash.page_address);
    walk_byte<M>(c, flash.page_count);
    walk_u32<M>(c, flash.F_PROG_CTRL);

    // COM port.
    ComPort& com = m.com;
    walk_u32<M>(c, com.COM_MODE);
    walk_u32<M>(c, com.status_bits);
    walk_u32<M>(c, com.COM_CTRL1);
    walk_u32<M>(c, com.COM_CTRL2);
    walk_u32<M>(c, com.rx_data);
    walk_u32<M>(c, com.tx_data);
    walk_u32<M>(c, com.reserved_word);
    walk_bool<M>(c, com.rx_ready);
    walk_bool<M>(c, com.transfer_started);
    walk_bool<M>(c, com.reserved_flag_a);
    walk_bool<M>(c, com.busy);
    walk_bool<M>(c, com.reserved_flag_b);
    walk_u32<M>(c, com.irq_sources);
    walk_bool<M>(c, com.line_level);

    // IrDA port.
    IrdaPort& irda = m.irda;
    walk_u32<M>(c, irda.IRDA_MODE);
    walk_u32<M>(c, irda.IRDA_DATA);
    walk_u64<M>(c, irda.ir_clock);
    walk_bool<M>(c, irda.tx_level);
    walk_u64<M>(c, irda.last_tx_time);
    walk_edge_queue<M>(c, irda.tx_queue, c.memo ? &c.memo->tx_edges : nullptr);
    walk_edge_queue<M>(c, irda.rx_queue, c.memo ? &c.memo->rx_edges : nullptr);
    walk_bool<M>(c, irda.rx_level);
    walk_bool<M>(c, irda.pending_flag);
    walk_bool<M>(c, irda.pending_level);
    walk_u64<M>(c, irda.pending_time);

    // Timers 0, 1, 2.
    for (uint32_t n = 0; n < TIMER_COUNT; n++) {
        Timer& t = m.timers.timer[n];
        walk_u32<M>(c, t.reload);
        walk_u32<M>(c, t.counter);
        walk_u32<M>(c, t.control);
        walk_u32<M>(c, t.prescale_remainder);
    }

    // Real-time clock.
    Rtc& rtc = m.rtc;
    walk_u32<M>(c, rtc.RTC_MODE);
    walk_u32<M>(c, rtc.adjust_state);
    walk_u32<M>(c, rtc.RTC_TIME);
    walk_u32<M>(c, rtc.RTC_DATE);
    walk_u32<M>(c, rtc.tick_accumulator);
    walk_bool<M>(c, rtc.line_level);

    // DAC.
    Dac& dac = m.dac;
    walk_u32<M>(c, dac.DAC_CTRL);
    walk_u32<M>(c, dac.DAC_SAMPLE);
    walk_u16<M>(c, dac.current_sample);
    walk_u32<M>(c, dac.tick_accumulator);
    walk_bool<M>(c, dac.speaker_off);
    walk_sample_ring<M>(c, dac, c.memo ? &c.memo->samples : nullptr);

    // Clock control and I/O port.
    ClockControl& clock = m.clock;
    walk_u32<M>(c, clock.CLK_MODE);
    walk_u32<M>(c, clock.CLK_POWER);
    walk_u32<M>(c, clock.clk_mode_latch);
    walk_u32<M>(c, clock.clk_power_latch);
    walk_u32<M>(c, clock.sleep_delay);
    walk_u32<M>(c, m.io_port.reg);

    // Machine.
    walk_u64<M>(c, m.time);
    walk_u32<M>(c, m.buttons);
    walk_bool<M>(c, m.bios_loaded);
    walk_bool<M>(c, m.app_running);
    walk_u32<M>(c, m.app_running_ticks);
}

}  // namespace

void machine_state_walk(Machine& m, StateCursor& c) {
    switch (c.mode) {
    case StateMode::Measure: walk<StateMode::Measure>(m, c); break;
    case StateMode::Write: walk<StateMode::Write>(m, c); break;
    case StateMode::Read: walk<StateMode::Read>(m, c); break;
    case StateMode::Check: walk<StateMode::Check>(m, c); break;
    }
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
    machine_clear_trace(machine);
    return StateLoadResult::Ok;
}
