// The machine state blob: its layout, round trips and every refusal.
// The tables here keep one entry a line, aligned by hand: clang-format leaves
// this file as it is.
// clang-format off
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "machine/machine.h"
#include "machine_fixture.h"
#include "snapshot/state.h"
#include "snapshot_fixture.h"

namespace {

using snapfix::blob_of;

// Size of every blob; the last field, app_running_ticks at 224028 with width 4, ends exactly here.
constexpr uint64_t BLOB_SIZE = 224032;

uint64_t read_le(const std::vector<uint8_t>& b, uint64_t at, int width) {
    uint64_t v = 0;
    // Builds the value from the highest byte down, shifting left 8 each step: bytes 44 33 22 11 at
    // width 4 give 0x11223344.
    for (int k = width - 1; k >= 0; k--) v = v << 8 | b[at + k];
    return v;
}

void write_le(std::vector<uint8_t>& b, uint64_t at, int width, uint64_t v) {
    // The inverse of read_le: it writes the lowest byte first, so write_le followed by read_le at
    // the same width returns v.
    for (int k = 0; k < width; k++) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

struct StateTest : MachineFixture {
    // Writes count edges in ring order starting at head, wrapping modulo IRDA_QUEUE_SIZE, with
    // times 1000 + k and levels alternating 0 and 1; slots outside that run are left as they were.
    void fill_tx_queue(uint32_t head, uint32_t count) {
        m->irda.tx_queue.head = head;
        m->irda.tx_queue.count = count;
        for (uint32_t k = 0; k < count; k++) {
            IrEdge& e = m->irda.tx_queue.entries[(head + k) % IRDA_QUEUE_SIZE];
            e.time = 1000 + k;
            e.level = k & 1;
        }
    }
};

TEST_F(StateTest, SizeIsFixedWhateverTheQueuesAndRingHold) {
    // Full queues, a full ring and a wrapped read index leave the size unchanged, so the blob
    // always reserves room for every queue and ring slot.
    EXPECT_EQ(machine_state_size(*m), BLOB_SIZE);
    fill_tx_queue(17, IRDA_QUEUE_SIZE);
    m->irda.rx_queue.count = IRDA_QUEUE_SIZE;
    EXPECT_EQ(machine_state_size(*m), BLOB_SIZE);
    m->dac.count = DAC_RING_SIZE;
    m->dac.read_index = 100;
    EXPECT_EQ(machine_state_size(*m), BLOB_SIZE);
    std::vector<uint8_t> b = blob_of(*m);
    EXPECT_EQ(b.size(), BLOB_SIZE);
}

// Each field lands at its documented offset with its documented width.
TEST_F(StateTest, FieldsSitAtTheirOffsets) {
    struct Case {
        const char* name;
        uint64_t offset;
        int width;
        uint64_t value;
        std::function<void(Machine&, uint64_t)> set;
    };
    // The layout as shown by these offsets: the 8-byte header, then r0 to r15 at 8 to 71, cpsr at
    // 72, then 12 bytes per mode (r13, r14, spsr) from 76, with mode 5 ending at 147; five r8 to
    // r12 words at 148, the FIQ copies from 168; 2048 RAM bytes at 198; 131072 flash bytes at
    // 2548; a 4096 x 9-byte tx record from 133775 and rx from 170643; a 8192 x 2-byte sample ring
    // from 207606 up to CLK_MODE at 223990.
    const Case cases[] = {
        {"r0", 8, 4, 0x11223344, [](Machine& x, uint64_t v) { x.cpu.r[0] = uint32_t(v); }},
        {"r15", 68, 4, 0x04000123, [](Machine& x, uint64_t v) { x.cpu.r[15] = uint32_t(v); }},
        {"cpsr", 72, 4, 0x6000001F, [](Machine& x, uint64_t v) { cpu_set_cpsr(x.cpu, uint32_t(v)); }},
        {"banked_r13[0]", 76, 4, 0xAAAA0001, [](Machine& x, uint64_t v) { x.cpu.banked_r13[0] = uint32_t(v); }},
        {"banked_r14[0]", 80, 4, 0xAAAA0002, [](Machine& x, uint64_t v) { x.cpu.banked_r14[0] = uint32_t(v); }},
        {"spsr[0]", 84, 4, 0xAAAA0003, [](Machine& x, uint64_t v) { x.cpu.spsr[0] = uint32_t(v); }},
        {"banked_r13[1]", 88, 4, 0xAAAA0004, [](Machine& x, uint64_t v) { x.cpu.banked_r13[1] = uint32_t(v); }},
        {"spsr[5]", 144, 4, 0xAAAA0005, [](Machine& x, uint64_t v) { x.cpu.spsr[5] = uint32_t(v); }},
        {"banked_r13[5]", 136, 4, 0xAAAA0006, [](Machine& x, uint64_t v) { x.cpu.banked_r13[5] = uint32_t(v); }},
        {"banked_r14[5]", 140, 4, 0xAAAA0007, [](Machine& x, uint64_t v) { x.cpu.banked_r14[5] = uint32_t(v); }},
        {"r8_r12_other[0]", 148, 4, 0x0808, [](Machine& x, uint64_t v) { x.cpu.r8_r12_other[0] = uint32_t(v); }},
        {"r8_r12_fiq[4]", 184, 4, 0x1212, [](Machine& x, uint64_t v) { x.cpu.r8_r12_fiq[4] = uint32_t(v); }},
        {"stopped", 188, 1, 1, [](Machine& x, uint64_t v) { x.cpu.stopped = v != 0; }},
        {"faulted", 189, 1, 1, [](Machine& x, uint64_t v) { x.cpu.faulted = v != 0; }},
        {"instruction_count", 190, 8, 0x0102030405060708, [](Machine& x, uint64_t v) { x.cpu.instruction_count = v; }},
        {"ram[0]", 198, 1, 0x5A, [](Machine& x, uint64_t v) { x.bus.ram[0] = uint8_t(v); }},
        {"ram[2047]", 2245, 1, 0xA5, [](Machine& x, uint64_t v) { x.bus.ram[2047] = uint8_t(v); }},
        {"cycles", 2246, 4, 77, [](Machine& x, uint64_t v) { x.bus.cycles = uint32_t(v); }},
        {"protected_index", 2250, 4, 0x123, [](Machine& x, uint64_t v) { x.bus.protected_index = uint32_t(v); }},
        {"protected_value", 2254, 1, 0xEE, [](Machine& x, uint64_t v) { x.bus.protected_value = uint8_t(v); }},
        {"video_ram[0]", 2255, 1, 0x81, [](Machine& x, uint64_t v) { x.lcd.video_ram[0] = uint8_t(v); }},
        {"display_image[127]", 2510, 1, 0x42, [](Machine& x, uint64_t v) { x.lcd.display_image[127] = uint8_t(v); }},
        {"LCD_CTRL", 2511, 4, 0xC0, [](Machine& x, uint64_t v) { x.lcd.LCD_CTRL = uint32_t(v); }},
        {"LCD_AUX", 2515, 4, 0x9, [](Machine& x, uint64_t v) { x.lcd.LCD_AUX = uint32_t(v); }},
        {"display_written", 2519, 1, 0, [](Machine& x, uint64_t v) { x.lcd.display_written = v != 0; }},
        {"hold", 2520, 4, 0x1001, [](Machine& x, uint64_t v) { x.intc.hold = uint32_t(v); }},
        {"status", 2524, 4, 0xC1, [](Machine& x, uint64_t v) { x.intc.status = uint32_t(v); }},
        {"enable", 2528, 4, 0xC2, [](Machine& x, uint64_t v) { x.intc.enable = uint32_t(v); }},
        {"last_mask", 2532, 4, 0xC3, [](Machine& x, uint64_t v) { x.intc.last_mask = uint32_t(v); }},
        {"enable_latch", 2536, 4, 0xC4, [](Machine& x, uint64_t v) { x.intc.enable_latch = uint32_t(v); }},
        {"mask_latch", 2540, 4, 0xC5, [](Machine& x, uint64_t v) { x.intc.mask_latch = uint32_t(v); }},
        {"ack_latch", 2544, 4, 0x33, [](Machine& x, uint64_t v) { x.intc.ack_latch = uint32_t(v); }},
        {"flash[0]", 2548, 1, 0x4D, [](Machine& x, uint64_t v) { x.flash.data[0] = uint8_t(v); }},
        {"flash[last]", 133619, 1, 0x43, [](Machine& x, uint64_t v) { x.flash.data[FLASH_ARRAY_SIZE - 1] = uint8_t(v); }},
        {"F_BANK_FLG", 133620, 4, 0x8001, [](Machine& x, uint64_t v) { x.flash.F_BANK_FLG = uint32_t(v); }},
        {"F_GENERAL", 133624, 4, 0x17, [](Machine& x, uint64_t v) { x.flash.F_GENERAL = uint32_t(v); }},
        {"F_BANK_VAL[15]", 133688, 4, 0xF, [](Machine& x, uint64_t v) { x.flash.F_BANK_VAL[15] = uint32_t(v); }},
        {"F_ID_LO", 133692, 2, 0xBEEF, [](Machine& x, uint64_t v) { x.flash.F_ID_LO = uint16_t(v); }},
        {"F_ID_HI", 133694, 2, 0xDEAD, [](Machine& x, uint64_t v) { x.flash.F_ID_HI = uint16_t(v); }},
        {"F_ID_AUX", 133696, 2, 0x1A2B, [](Machine& x, uint64_t v) { x.flash.F_ID_AUX = uint16_t(v); }},
        {"unlock_state", 133698, 1, 2, [](Machine& x, uint64_t v) { x.flash.unlock_state = uint8_t(v); }},
        {"page_address", 133699, 4, 0x1F80, [](Machine& x, uint64_t v) { x.flash.page_address = uint32_t(v); }},
        {"page_count", 133703, 1, 99, [](Machine& x, uint64_t v) { x.flash.page_count = uint8_t(v); }},
        {"F_PROG_CTRL", 133704, 4, 0x5, [](Machine& x, uint64_t v) { x.flash.F_PROG_CTRL = uint32_t(v); }},
        {"COM_MODE", 133708, 4, 0x2, [](Machine& x, uint64_t v) { x.com.COM_MODE = uint32_t(v); }},
        {"com status bits", 133712, 4, 0xA1, [](Machine& x, uint64_t v) { x.com.status_bits = uint32_t(v); }},
        {"COM_CTRL1", 133716, 4, 0xA2, [](Machine& x, uint64_t v) { x.com.COM_CTRL1 = uint32_t(v); }},
        {"COM_CTRL2", 133720, 4, 0xA3, [](Machine& x, uint64_t v) { x.com.COM_CTRL2 = uint32_t(v); }},
        {"rx_data", 133724, 4, 0xA4, [](Machine& x, uint64_t v) { x.com.rx_data = uint32_t(v); }},
        {"tx_data", 133728, 4, 0xA5, [](Machine& x, uint64_t v) { x.com.tx_data = uint32_t(v); }},
        {"transfer_started", 133737, 1, 1, [](Machine& x, uint64_t v) { x.com.transfer_started = v != 0; }},
        {"reserved_flag_a", 133738, 1, 1, [](Machine& x, uint64_t v) { x.com.reserved_flag_a = v != 0; }},
        {"com busy", 133739, 1, 1, [](Machine& x, uint64_t v) { x.com.busy = v != 0; }},
        {"reserved_word", 133732, 4, 0x77, [](Machine& x, uint64_t v) { x.com.reserved_word = uint32_t(v); }},
        {"rx_ready", 133736, 1, 1, [](Machine& x, uint64_t v) { x.com.rx_ready = v != 0; }},
        {"reserved_flag_b", 133740, 1, 1, [](Machine& x, uint64_t v) { x.com.reserved_flag_b = v != 0; }},
        {"irq_sources", 133741, 4, 3, [](Machine& x, uint64_t v) { x.com.irq_sources = uint32_t(v); }},
        {"com line", 133745, 1, 1, [](Machine& x, uint64_t v) { x.com.line_level = v != 0; }},
        {"IRDA_MODE", 133746, 4, 9, [](Machine& x, uint64_t v) { x.irda.IRDA_MODE = uint32_t(v); }},
        {"IRDA_DATA", 133750, 4, 0xB1, [](Machine& x, uint64_t v) { x.irda.IRDA_DATA = uint32_t(v); }},
        {"ir_clock", 133754, 8, 0xABCDEF012345, [](Machine& x, uint64_t v) { x.irda.ir_clock = v; }},
        {"tx_level", 133762, 1, 1, [](Machine& x, uint64_t v) { x.irda.tx_level = uint8_t(v); }},
        {"last_tx_time", 133763, 8, 0x5555, [](Machine& x, uint64_t v) { x.irda.last_tx_time = v; }},
        {"rx_level", 207507, 1, 1, [](Machine& x, uint64_t v) { x.irda.rx_level = uint8_t(v); }},
        {"pending flag", 207508, 1, 1, [](Machine& x, uint64_t v) { x.irda.pending_flag = v != 0; }},
        {"pending level", 207509, 1, 1, [](Machine& x, uint64_t v) { x.irda.pending_level = uint8_t(v); }},
        {"pending time", 207510, 8, 0x99999, [](Machine& x, uint64_t v) { x.irda.pending_time = v; }},
        {"timer0 reload", 207518, 4, 0x1234, [](Machine& x, uint64_t v) { x.timers.timer[0].reload = uint32_t(v); }},
        {"timer0 control", 207526, 4, 0x71, [](Machine& x, uint64_t v) { x.timers.timer[0].control = uint32_t(v); }},
        {"timer2 reload", 207550, 4, 0x72, [](Machine& x, uint64_t v) { x.timers.timer[2].reload = uint32_t(v); }},
        {"timer1 counter", 207538, 4, 0x4321, [](Machine& x, uint64_t v) { x.timers.timer[1].counter = uint32_t(v); }},
        {"timer2 prescale", 207562, 4, 0x11, [](Machine& x, uint64_t v) { x.timers.timer[2].prescale_remainder = uint32_t(v); }},
        {"RTC_MODE", 207566, 4, 0x5, [](Machine& x, uint64_t v) { x.rtc.RTC_MODE = uint32_t(v); }},
        {"rtc adjust state", 207570, 4, 0xD1, [](Machine& x, uint64_t v) { x.rtc.adjust_state = uint32_t(v); }},
        {"RTC_TIME", 207574, 4, 0x00123456, [](Machine& x, uint64_t v) { x.rtc.RTC_TIME = uint32_t(v); }},
        {"RTC_DATE", 207578, 4, 0x00260214, [](Machine& x, uint64_t v) { x.rtc.RTC_DATE = uint32_t(v); }},
        {"rtc accumulator", 207582, 4, 0xD3, [](Machine& x, uint64_t v) { x.rtc.tick_accumulator = uint32_t(v); }},
        {"rtc line", 207586, 1, 1, [](Machine& x, uint64_t v) { x.rtc.line_level = v != 0; }},
        {"DAC_CTRL", 207587, 4, 1, [](Machine& x, uint64_t v) { x.dac.DAC_CTRL = uint32_t(v); }},
        {"DAC_SAMPLE", 207591, 4, 0xE1, [](Machine& x, uint64_t v) { x.dac.DAC_SAMPLE = uint32_t(v); }},
        {"current sample", 207595, 2, 0xFFC0, [](Machine& x, uint64_t v) { x.dac.current_sample = int16_t(uint16_t(v)); }},
        {"dac accumulator", 207597, 4, 131, [](Machine& x, uint64_t v) { x.dac.tick_accumulator = uint32_t(v); }},
        {"speaker_off", 207601, 1, 1, [](Machine& x, uint64_t v) { x.dac.speaker_off = v != 0; }},
        {"CLK_MODE", 223990, 4, 7, [](Machine& x, uint64_t v) { x.clock.CLK_MODE = uint32_t(v); }},
        {"CLK_POWER", 223994, 4, 0xF1, [](Machine& x, uint64_t v) { x.clock.CLK_POWER = uint32_t(v); }},
        {"clk_mode_latch", 223998, 4, 0xF2, [](Machine& x, uint64_t v) { x.clock.clk_mode_latch = uint32_t(v); }},
        {"clk_power_latch", 224002, 4, 0xF3, [](Machine& x, uint64_t v) { x.clock.clk_power_latch = uint32_t(v); }},
        {"sleep_delay", 224006, 4, 2, [](Machine& x, uint64_t v) { x.clock.sleep_delay = uint32_t(v); }},
        {"io_port", 224010, 4, 0x20, [](Machine& x, uint64_t v) { x.io_port.reg = uint32_t(v); }},
        {"time", 224014, 8, 0x0123456789AB, [](Machine& x, uint64_t v) { x.time = v; }},
        {"buttons", 224022, 4, 0x13, [](Machine& x, uint64_t v) { x.buttons = uint32_t(v); }},
        {"bios_loaded", 224026, 1, 1, [](Machine& x, uint64_t v) { x.bios_loaded = v != 0; }},
        {"app_running", 224027, 1, 1, [](Machine& x, uint64_t v) { x.app_running = v != 0; }},
        {"app_running_ticks", 224028, 4, 0x10203, [](Machine& x, uint64_t v) { x.app_running_ticks = uint32_t(v); }},
    };
    // m is not reset between rows, so values pile up, but each row checks only its own offset and
    // width; reloading into a fresh machine and saving again must give the same bytes, so load
    // reads each field from where save wrote it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(*m, c.value);
        std::vector<uint8_t> b = blob_of(*m);
        EXPECT_EQ(read_le(b, c.offset, c.width), c.value);
        // And it loads back into a fresh machine.
        MachinePtr other{machine_create()};
        ASSERT_NE(other, nullptr);
        ASSERT_EQ(machine_state_load(*other, b.data(), b.size()), StateLoadResult::Ok);
        EXPECT_EQ(blob_of(*other), b);
        }
    std::vector<uint8_t> b = blob_of(*m);
    // The header is a 4-byte magic followed by version 5 as a little-endian 32-bit word; the
    // refusal test below rejects 4 and 6.
    EXPECT_EQ(std::memcmp(b.data(), "BVST", 4), 0);
    EXPECT_EQ(read_le(b, 4, 4), 5u);
    // The queue and ring counts.
    m->irda.rx_queue.count = 3;
    m->dac.count = 5;
    b = blob_of(*m);
    EXPECT_EQ(read_le(b, 133771, 4), 0u);
    EXPECT_EQ(read_le(b, 170639, 4), 3u);
    EXPECT_EQ(read_le(b, 207602, 4), 5u);
}

TEST_F(StateTest, RunningMachineRoundTripsExactly) {
    MachinePtr run = snapfix::make_running_machine();
    ASSERT_NE(run, nullptr);
    for (uint32_t n = 0; n < 10; n++) snapfix::run_frame(*run, snapfix::scripted_input(n));
    ASSERT_GT(run->cpu.instruction_count, 1000u);  // the program really ran
    ASSERT_NE(run->bus.ram[4] | run->bus.ram[5] | run->bus.ram[6], 0);
    // A read index of 8000 plus 300 samples runs past the ring's end at 8192, so the last 108
    // samples wrap around to slots 0 to 107.
    run->dac.count = 300;
    run->dac.read_index = 8000;  // wraps
    for (uint32_t k = 0; k < 300; k++) run->dac.sample_ring[(8000 + k) % DAC_RING_SIZE] = int16_t(k * 37 - 5000);
    std::vector<uint8_t> b = blob_of(*run);
    ASSERT_EQ(machine_state_load(*m, b.data(), b.size()), StateLoadResult::Ok);
    EXPECT_EQ(blob_of(*m), b);
    // On load the ring is repacked from slot 0: the read index is 0, the write index is 300,
    // sample k = 0 (-5000) lands in slot 0, sample 299 in slot 299, and slot 300 stays zero.
    EXPECT_EQ(m->dac.read_index, 0u);
    EXPECT_EQ(m->dac.count, 300u);
    EXPECT_EQ(m->dac.write_index, 300u);
    EXPECT_EQ(m->dac.sample_ring[0], int16_t(-5000));
    EXPECT_EQ(m->dac.sample_ring[299], int16_t(299 * 37 - 5000));
    EXPECT_EQ(m->dac.sample_ring[300], 0);
    // Both machines now go on identically (the ROM is not in the blob).
    std::memcpy(m->bus.rom, run->bus.rom, ROM_SIZE);
    for (uint32_t n = 10; n < 20; n++) {
        snapfix::run_frame(*run, snapfix::scripted_input(n));
        snapfix::run_frame(*m, snapfix::scripted_input(n));
        ASSERT_EQ(blob_of(*m), blob_of(*run)) << "frame " << n;
    }
}

TEST_F(StateTest, QueueIsSavedOldestFirstAndLoadsWithHeadZero) {
    // Head 4090 with 10 entries covers slots 4090 to 4095 and then 0 to 3.
    fill_tx_queue(4090, 10);  // wraps around the ring end
    std::vector<uint8_t> b = blob_of(*m);
    EXPECT_EQ(read_le(b, 133771, 4), 10u);
    // Each saved edge takes 9 bytes, an 8-byte time and then a 1-byte level: entry 9 sits at
    // 133775 + 81 with time 1009 and level 9 & 1 = 1, and the record after it reads 0.
    EXPECT_EQ(read_le(b, 133775, 8), 1000u);
    EXPECT_EQ(read_le(b, 133775 + 9 * 9, 8), 1009u);
    EXPECT_EQ(b[133775 + 9 * 9 + 8], 1);
    EXPECT_EQ(read_le(b, 133775 + 9 * 10, 8), 0u);

    MachinePtr other{machine_create()};
    ASSERT_NE(other, nullptr);
    // These stale slots in the target must not survive: after the load, entries 0 to 9 hold the
    // edges and every later slot is zero.
    for (auto& e : other->irda.tx_queue.entries) e = IrEdge{0xFFFF, 1};  // stale slots
    ASSERT_EQ(machine_state_load(*other, b.data(), b.size()), StateLoadResult::Ok);
    const IrEdgeQueue& q = other->irda.tx_queue;
    EXPECT_EQ(q.head, 0u);
    EXPECT_EQ(q.count, 10u);
    for (uint32_t k = 0; k < 10; k++) {
        EXPECT_EQ(q.entries[k].time, 1000u + k);
        EXPECT_EQ(q.entries[k].level, k & 1);
    }
    for (uint32_t k = 10; k < IRDA_QUEUE_SIZE; k++) {
        ASSERT_EQ(q.entries[k].time, 0u);
        ASSERT_EQ(q.entries[k].level, 0);
    }
}

// pc_trace_index lies outside the blob and a good load resets it to zero, so finding it still 5
// proves the refused load wrote nothing at all.
TEST_F(StateTest, NotABlobIsRefusedWithMinusTwoAndNothingChanges) {
    m->cpu.r[1] = 42;
    std::vector<uint8_t> good = blob_of(*m);
    m->cpu.r[1] = 7;
    m->cpu.pc_trace_index = 5;
    std::vector<uint8_t> before = blob_of(*m);
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    // Versions 4 and 6 fall on either side of the accepted 5; the magic damage, a 7-byte buffer
    // that cannot hold the 8-byte header, an empty buffer and, below, a null pointer are all
    // refused as not a blob.
    const Case cases[] = {
        {"version 4", [](std::vector<uint8_t>& b) { write_le(b, 4, 4, 4); }},
        {"version 6", [](std::vector<uint8_t>& b) { write_le(b, 4, 4, 6); }},
        {"magic", [](std::vector<uint8_t>& b) { b[3] = 'Q'; }},
        {"seven bytes", [](std::vector<uint8_t>& b) { b.resize(7); }},
        {"empty", [](std::vector<uint8_t>& b) { b.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = good;
        c.damage(b);
        EXPECT_EQ(machine_state_load(*m, b.data(), b.size()), StateLoadResult::NotBlob);
        EXPECT_EQ(blob_of(*m), before);
        EXPECT_EQ(m->cpu.pc_trace_index, 5u);
    }
    EXPECT_EQ(machine_state_load(*m, nullptr, 0), StateLoadResult::NotBlob);
}

TEST_F(StateTest, DamagedBlobIsRefusedWithMinusOneAndNothingChanges) {
    MachinePtr src = snapfix::make_running_machine();
    ASSERT_NE(src, nullptr);
    for (uint32_t n = 0; n < 3; n++) snapfix::run_frame(*src, snapfix::scripted_input(n));
    // The blob comes from a machine that has run, so its fields are not all zero; src is freed
    // once its blob is taken.
    std::vector<uint8_t> good = blob_of(*src);
    src.reset();

    m->cpu.r[2] = 0x1234;
    m->cpu.pc_trace[3].pc = 0x04000010;
    m->cpu.pc_trace_index = 4;
    std::vector<uint8_t> before = blob_of(*m);
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    // The header is intact in every case: the cut buffers are too short for the body, and the
    // counts go past capacity (tx 4097 against 4096, rx 0xFFFFFFFF, ring 8193 against 8192).
    const Case cases[] = {
        {"cut to 2000", [](std::vector<uint8_t>& b) { b.resize(2000); }},
        {"cut to 8", [](std::vector<uint8_t>& b) { b.resize(8); }},
        {"one byte short", [](std::vector<uint8_t>& b) { b.pop_back(); }},
        {"tx count 4097", [](std::vector<uint8_t>& b) { write_le(b, 133771, 4, 4097); }},
        {"rx count huge", [](std::vector<uint8_t>& b) { write_le(b, 170639, 4, 0xFFFFFFFF); }},
        {"ring count 8193", [](std::vector<uint8_t>& b) { write_le(b, 207602, 4, 8193); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = good;
        c.damage(b);
        EXPECT_EQ(machine_state_load(*m, b.data(), b.size()), StateLoadResult::Damaged);
        // m is unchanged after each refusal, its trace included, so the length and every count are
        // checked before anything is written.
        EXPECT_EQ(blob_of(*m), before);
        EXPECT_EQ(m->cpu.pc_trace_index, 4u);
        EXPECT_EQ(m->cpu.pc_trace[3].pc, 0x04000010u);
    }
    // Full queues and ring (4096 / 8192) are fine.
    std::vector<uint8_t> b = good;
    write_le(b, 133771, 4, 4096);
    write_le(b, 207602, 4, 8192);
    EXPECT_EQ(machine_state_load(*m, b.data(), b.size()), StateLoadResult::Ok);
    EXPECT_EQ(m->irda.tx_queue.count, 4096u);
    EXPECT_EQ(m->dac.count, 8192u);
    // With 8192 samples placed from slot 0, the write index wraps to 8192 % 8192 = 0.
    EXPECT_EQ(m->dac.write_index, 0u);
}

TEST_F(StateTest, NonzeroBoolLoadsAsTrueAndSavesAsOne) {
    std::vector<uint8_t> b = blob_of(*m);
    // Offset 189 is cpu.faulted and 133762 is irda.tx_level; any nonzero byte loads as true or 1,
    // and the next save writes 1.
    b[189] = 0x7F;     // cpu.faulted
    b[133762] = 0x7F;  // irda.tx_level (a byte in the record)
    ASSERT_EQ(machine_state_load(*m, b.data(), b.size()), StateLoadResult::Ok);
    EXPECT_TRUE(m->cpu.faulted);
    EXPECT_EQ(m->irda.tx_level, 1);
    std::vector<uint8_t> again = blob_of(*m);
    EXPECT_EQ(again[189], 0x01);
    EXPECT_EQ(again[133762], 0x01);
}

TEST_F(StateTest, FaultAndCounterSurviveButThePcTraceIsCleared) {
    m->cpu.faulted = true;
    m->cpu.instruction_count = 123456789;
    std::vector<uint8_t> b = blob_of(*m);
    m->cpu.faulted = false;
    m->cpu.instruction_count = 0;
    // Both the trace entries and the trace index are set after the save; the load must zero them,
    // while faulted and instruction_count come back from the blob.
    m->cpu.pc_trace[0] = {0x04000000, 0xD3};
    m->cpu.pc_trace[CPU_TRACE_SIZE - 1] = {0x1234, 0x10};
    m->cpu.pc_trace_index = 9000;
    ASSERT_EQ(machine_state_load(*m, b.data(), b.size()), StateLoadResult::Ok);
    EXPECT_TRUE(m->cpu.faulted);
    EXPECT_EQ(m->cpu.instruction_count, 123456789u);
    EXPECT_EQ(m->cpu.pc_trace_index, 0u);
    EXPECT_EQ(m->cpu.pc_trace[0].pc, 0u);
    EXPECT_EQ(m->cpu.pc_trace[CPU_TRACE_SIZE - 1].pc, 0u);
}

TEST_F(StateTest, WhatTheBlobLeavesOutSurvivesALoad) {
    std::vector<uint8_t> b = blob_of(*m);
    // None of these fields is in the blob, so they keep the values set after the save; the bus's
    // lcd pointer still refers to m's own lcd after the load.
    m->bus.rom[0] = 0x99;
    m->idle_skip = false;
    m->intc.change_count = 77;
    m->bus.io_access_count = 55;
    ASSERT_EQ(machine_state_load(*m, b.data(), b.size()), StateLoadResult::Ok);
    EXPECT_EQ(m->bus.rom[0], 0x99);
    EXPECT_FALSE(m->idle_skip);
    EXPECT_EQ(m->intc.change_count, 77u);
    EXPECT_EQ(m->bus.io_access_count, 55u);
    EXPECT_EQ(m->bus.lcd, &m->lcd);
}

// A buffer kept from one save to the next (the frame loop's rewind snapshot)
// and saved over with its memo holds exactly what a fresh save writes, after
// every kind of change: frames, flash stores through both views and through
// the loader's pointer, edges coming and going, samples, state loads, and the
// buffer overwritten by someone else. What the save reports as untouched is
// what the buffer held before.
TEST_F(StateTest, SavingOverAKeptBufferGivesAFreshSavesBytes) {
    MachinePtr run = snapfix::make_running_machine();
    ASSERT_NE(run, nullptr);
    uint32_t seed = 99;
    // A 32-bit linear congruential generator with a fixed seed, so every run takes the same 400
    // steps; shifting right by 8 drops the weakest low bits.
    auto next = [&] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    std::vector<uint8_t> kept(BLOB_SIZE), before(BLOB_SIZE), earlier = blob_of(*run);
    StateSaveMemo memo{};
    uint32_t steps_with_same = 0;
    for (uint32_t step = 0; step < 400; step++) {
        // The nine kinds of change: a frame, flash stores through the physical address, through
        // the virtual address and through the loader's pointer, added edges, a shrunk rx queue and
        // a refilled tx queue, drained samples, a save or load of an earlier blob, and the kept
        // buffer scribbled over with its memo cleared.
        switch (next() % 9) {
        case 0: snapfix::run_frame(*run, snapfix::scripted_input(step)); break;
        case 1: bus_write8(run->bus, ADDR_FLASH_PHYSICAL + next() % FLASH_ARRAY_SIZE, uint8_t(next())); break;
        case 2: bus_write8(run->bus, ADDR_FLASH_VIRTUAL + next() % FLASH_ARRAY_SIZE, uint8_t(next())); break;
        case 3: machine_flash_mut(*run)[next() % FLASH_ARRAY_SIZE] ^= 0x5A; break;
        case 4:
            for (uint32_t k = next() % 40; k > 0; k--) machine_ir_put_edge(*run, run->irda.ir_clock + next() % 5000, next() & 1);
            break;
        case 5: {
            // Taking the remainder modulo the old count plus one can only lower the count, so it
            // never goes past what the queue holds.
            run->irda.rx_queue.count = next() % (run->irda.rx_queue.count + 1);
            IrEdgeQueue& q = run->irda.tx_queue;
            q.head = next() % IRDA_QUEUE_SIZE;
            q.count = next() % 3 ? 0 : next() % 60;
            for (uint32_t k = 0; k < q.count; k++)
                q.entries[(q.head + k) % IRDA_QUEUE_SIZE] = IrEdge{1000 + k, uint8_t(k & 1)};
            break;
        }
        case 6: {
            int16_t drain[512];
            take_samples(*run, drain, next() % 512);
            break;
        }
        case 7:
            if (next() % 2) earlier = blob_of(*run);
            else ASSERT_EQ(machine_state_load(*run, earlier.data(), earlier.size()), StateLoadResult::Ok);
            break;
        case 8:
            if (next() % 4 == 0) {
                std::memset(kept.data(), int(next()), kept.size());
                // The memo describes the buffer's old contents; once another writer has touched
                // the buffer, the memo is marked invalid so the next save cannot rely on it.
                memo.valid = false;
            }
            break;
        }
        // The copy taken before each save lets every range reported as untouched be checked
        // against what the buffer held before.
        before = kept;
        StateSameRanges same;
        ASSERT_TRUE(machine_state_save_over(*run, kept.data(), kept.size(), memo, same));
        ASSERT_TRUE(memo.valid);
        // The kept buffer must equal a fresh save byte for byte, and each same range must have
        // begin no greater than end, lie within the blob and match the earlier copy.
        ASSERT_EQ(kept, blob_of(*run)) << "step " << step;
        if (same.count > 0) steps_with_same++;
        for (uint32_t k = 0; k < same.count; k++) {
            ASSERT_LE(same.begin[k], same.end[k]);
            ASSERT_LE(same.end[k], BLOB_SIZE);
            ASSERT_EQ(0, std::memcmp(&kept[same.begin[k]], &before[same.begin[k]], same.end[k] - same.begin[k]))
                << "step " << step << " range " << k;
        }
    }
    // Shows the saves really reported unchanged ranges, rather than always rewriting the whole
    // buffer.
    EXPECT_GT(steps_with_same, 100u);  // the kept buffer really was saved over
    // Too small a buffer: -1, and the memo is no longer trusted.
    StateSameRanges same;
    // A buffer one byte short fails, clears the memo's valid flag and reports no same ranges.
    EXPECT_FALSE(machine_state_save_over(*run, kept.data(), kept.size() - 1, memo, same));
    EXPECT_FALSE(memo.valid);
    EXPECT_EQ(same.count, 0u);
}

TEST_F(StateTest, SaveNeedsTheWholeBuffer) {
    // Every capacity below 224032 fails, including a header-sized 8; an exact or larger buffer
    // succeeds, and a load ignores the 16 bytes past the blob.
    std::vector<uint8_t> buf(BLOB_SIZE + 16, 0xEE);
    for (uint64_t cap : {uint64_t(0), uint64_t(3), uint64_t(4), uint64_t(7), uint64_t(8), uint64_t(2000),
                         BLOB_SIZE - 1})
        EXPECT_FALSE(machine_state_save(*m, buf.data(), cap)) << cap;
    EXPECT_TRUE(machine_state_save(*m, buf.data(), BLOB_SIZE));
    // A longer buffer loads as long as it starts with a blob.
    EXPECT_TRUE(machine_state_save(*m, buf.data(), buf.size()));
    EXPECT_EQ(machine_state_load(*m, buf.data(), buf.size()), StateLoadResult::Ok);
}

}  // namespace
// clang-format on
