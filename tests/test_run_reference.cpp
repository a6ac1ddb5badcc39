// The normal run loop lets the timed devices lag behind the machine's time and
// catches them up only at their next event or when their registers are
// touched; the reference loop advances every device after every instruction
// and sleeps tick by tick. Both must give the same machine: the state blob,
// the PC trace, the counts, the sound and the infrared edges sent, after every
// frame, with the idle skip on and off. Programs: our firmware, and random
// programs that hammer the timed devices with stores and loads of every width
// while interrupts, sleep and clock changes come and go.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "machine/machine.h"
#include "machine/run.h"
#include "machine_fixture.h"
#include "media/image_loader.h"
#include "snapshot/state.h"

namespace {

// 32-bit random numbers (std::mt19937 hands out a wider type).
struct Random {
    std::mt19937 engine;
    explicit Random(uint32_t seed) : engine(seed) {}
    uint32_t operator()() { return uint32_t(engine()); }
};

std::vector<uint8_t> firmware(const char* name) {
    return filebytes::read_bytes(std::string(BREVEL_FIRMWARE_DIR) + "/" + name);
}

std::vector<uint8_t> state_blob(const Machine& m) {
    std::vector<uint8_t> blob(machine_state_size(m));
    EXPECT_TRUE(machine_state_save(m, blob.data(), blob.size()));
    return blob;
}

// One frame's outside influence, applied to both machines alike.
struct FrameInput {
    uint32_t buttons;
    std::vector<IrEdge> rx_edges;  // times in µs after the machine's IrDA clock
};

// Runs `setup` twice, once with the reference loop, and compares after every
// frame. Returns false (with a failure recorded) at the first difference.
template <typename Setup>
void expect_same_runs(Setup setup, const std::vector<FrameInput>& frames, bool idle_skip) {
    SCOPED_TRACE(idle_skip ? "idle skip on" : "idle skip off");
    MachinePtr fast = setup();
    MachinePtr ref = setup();
    ASSERT_TRUE(fast && ref);
    fast->idle_skip = idle_skip;
    ref->idle_skip = idle_skip;
    ref->reference_mode = true;
    for (size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE(::testing::Message() << "frame " << f);
        for (Machine* m : {fast.get(), ref.get()}) {
            machine_set_buttons(*m, frames[f].buttons);
            const uint64_t now = machine_ir_time_us(*m);
            for (const IrEdge& e : frames[f].rx_edges) machine_ir_put_edge(*m, now + e.time, e.level);
        }
        const uint64_t target =
            (fast->time / SUBTICKS_PER_TICK + TICKS_PER_FRAME) * SUBTICKS_PER_TICK;
        RunStats fs{}, rs{};
        machine_run_until(*fast, target, &fs);
        machine_run_until(*ref, target, &rs);

        ASSERT_EQ(fast->time, ref->time);
        ASSERT_EQ(fs.steps, rs.steps);
        ASSERT_EQ(fs.sleep_iterations, rs.sleep_iterations);
        ASSERT_EQ(fs.skips, rs.skips);
        ASSERT_EQ(fs.skipped_iterations, rs.skipped_iterations);
        ASSERT_TRUE(state_blob(*fast) == state_blob(*ref)) << "the state blobs differ";
        ASSERT_EQ(fast->cpu.pc_trace_index, ref->cpu.pc_trace_index);
        machine_settle_trace(*fast);
        machine_settle_trace(*ref);
        ASSERT_EQ(0, std::memcmp(fast->cpu.pc_trace, ref->cpu.pc_trace, sizeof ref->cpu.pc_trace))
            << "the PC traces differ";
        ASSERT_EQ(fast->bus.io_access_count, ref->bus.io_access_count);
        ASSERT_EQ(fast->intc.change_count, ref->intc.change_count);

        int16_t a[DAC_RING_SIZE], b[DAC_RING_SIZE];
        const size_t na = take_samples(*fast, a, DAC_RING_SIZE);
        const size_t nb = take_samples(*ref, b, DAC_RING_SIZE);
        ASSERT_EQ(na, nb);
        ASSERT_EQ(0, std::memcmp(a, b, na * sizeof a[0])) << "the sound differs";
        IrEdge ea{}, eb{};
        for (;;) {
            const bool ga = machine_ir_take_edge(*fast, ea);
            const bool gb = machine_ir_take_edge(*ref, eb);
            ASSERT_EQ(ga, gb);
            if (!ga) break;
            ASSERT_EQ(ea.time, eb.time);
            ASSERT_EQ(ea.level, eb.level);
        }
    }
}

template <typename Setup>
void expect_same_runs_both_skips(Setup setup, const std::vector<FrameInput>& frames) {
    expect_same_runs(setup, frames, true);
    if (::testing::Test::HasFatalFailure()) return;
    expect_same_runs(setup, frames, false);
}

// Buttons pressed and released now and then, Fire/Action most often.
std::vector<FrameInput> button_script(int frames, uint32_t seed) {
    Random rng(seed);
    std::vector<FrameInput> out(size_t(frames), FrameInput{0, {}});
    uint32_t held = 0;
    for (auto& f : out) {
        if (rng() % 6 == 0) held ^= (rng() % 3 == 0) ? (1u << (rng() % 5)) : 0x10u;
        f.buttons = held;
    }
    return out;
}

// Received light pulses of assorted lengths, some shorter than the glitch
// filter, arriving during the next frame or two.
void add_ir_pulses(std::vector<FrameInput>& frames, uint32_t seed) {
    Random rng(seed);
    for (auto& f : frames) {
        if (rng() % 3 != 0) continue;
        uint64_t t = rng() % 30000;
        for (int i = 0, n = int(rng() % 12); i < n; ++i) {
            f.rx_edges.push_back({t, 1});
            t += (rng() % 4 == 0) ? rng() % 60 : 100 + rng() % 3000;
            f.rx_edges.push_back({t, 0});
            t += 50 + rng() % 4000;
        }
    }
}

MachinePtr boot_bios(const std::vector<uint8_t>& bios, const std::vector<uint8_t>* card = nullptr) {
    MachinePtr m(machine_create());
    if (!m) return m;
    if (load_bios(*m, bios.data(), bios.size()) != ImageLoadResult::Ok) return nullptr;
    if (card && load_card_image(*m, card->data(), card->size()) != ImageLoadResult::Ok)
        return nullptr;
    machine_reset(*m);
    return m;
}

TEST(RunReferenceTest, DemoFirmwareWithItsApp) {
    const std::vector<uint8_t> bios = firmware("demo.bin");
    const std::vector<uint8_t> app = firmware("app_counter.bin");
    ASSERT_EQ(bios.size(), ROM_SIZE);
    ASSERT_FALSE(app.empty());
    expect_same_runs_both_skips([&] { return boot_bios(bios, &app); }, button_script(96, 1));
}

TEST(RunReferenceTest, InfraredDemoReceivingAndSending) {
    const std::vector<uint8_t> bios = firmware("ir_demo.bin");
    ASSERT_EQ(bios.size(), ROM_SIZE);
    std::vector<FrameInput> frames = button_script(96, 2);
    add_ir_pulses(frames, 3);
    expect_same_runs_both_skips([&] { return boot_bios(bios); }, frames);
}

// The wait and sleep routines of the run-loop test firmware, with a timer
// running and the RTC and Fire/Action allowed to wake a sleeping CPU.
TEST(RunReferenceTest, RunLoopFirmwareRoutines) {
    std::vector<uint8_t> rom = firmware("run_loops.bin");
    ASSERT_FALSE(rom.empty());
    rom.resize(ROM_SIZE, 0xFF);
    for (uint32_t entry : {0x000u, 0x040u, 0x080u, 0x0C0u, 0x100u, 0x140u, 0x1C0u, 0x200u}) {
        for (uint32_t clk : {0u, 3u, 8u}) {
            SCOPED_TRACE(::testing::Message() << "entry " << entry << ", CLK_MODE " << clk);
            auto setup = [&] {
                MachinePtr m = boot_bios(rom);
                if (!m) return m;
                m->cpu.r[15] = ADDR_ROM + entry;
                m->cpu.r[1] = 0x100;
                auto word = [&](uint32_t a, uint32_t v) {
                    for (uint32_t i = 0; i < 4; ++i) bus_write8(m->bus, a + i, uint8_t(v >> (8 * i)));
                };
                word(ADDR_CLOCK + CLK_REG_MODE, clk);
                word(ADDR_TIMERS + TIMER_REG_RELOAD, 700 + entry);
                word(ADDR_TIMERS + TIMER_REG_CONTROL, TIMER_CONTROL_RUN | 1);
                word(ADDR_INTC + INT_REG_ENABLE, INT_FIRE | INT_RTC);
                word(ADDR_DAC + DAC_REG_SAMPLE, 0x1240);
                word(ADDR_DAC + DAC_REG_CTRL, DAC_CTRL_ON);
                return m;
            };
            expect_same_runs_both_skips(setup, button_script(40, entry + clk));
            if (HasFatalFailure()) return;
        }
    }
}

// ------------------------------------------------------------ random programs

// Hand-assembled ARM code, enough for the generator below.
struct Assembler {
    std::vector<uint32_t> words;
    uint32_t base;

    uint32_t here() const { return base + 4 * uint32_t(words.size()); }
    void emit(uint32_t w) { words.push_back(w); }
    // ldr rd, [pc]; b over; .word value
    void load_constant(uint32_t rd, uint32_t value) {
        emit(0xE59F0000 | rd << 12);
        emit(0xEA000000);
        emit(value);
    }
    void branch_to(uint32_t cond, uint32_t target) {
        const uint32_t offset = (target - (here() + 8)) >> 2;
        emit(cond << 28 | 0x0A000000 | (offset & 0xFFFFFF));
    }
};

// Device registers a program pokes, with values that make them do something.
struct Poke {
    uint32_t address;
    uint32_t value;
};

Poke random_poke(Random& rng) {
    // Timer 0 is the program's heartbeat; the others are the program's to play with.
    const uint32_t timer = ADDR_TIMERS + TIMER_STRIDE * (1 + rng() % 2);
    switch (rng() % 16) {
    case 0: return {timer + TIMER_REG_RELOAD, 300 + rng() % 4000};
    case 1: return {timer + TIMER_REG_CONTROL, (rng() % 4 ? TIMER_CONTROL_RUN : 0) | rng() % 4};
    case 2: return {ADDR_CLOCK + CLK_REG_MODE, rng() % 4 ? 8 + rng() % 8 : rng() % 8};
    case 3:  // sleep until the RTC's next edge, now and then
        if (rng() % 4 == 0) return {ADDR_CLOCK + CLK_REG_POWER, 1};
        return {ADDR_CLOCK + CLK_REG_MODE, 8};
    case 4: return {ADDR_RTC + RTC_REG_MODE, (rng() % 4 == 0) ? 1u : (rng() % 8) << 1};
    case 5: return {ADDR_RTC + RTC_REG_ADJUST, rng() % 3 ? 1u : 0u};
    case 6: return {ADDR_RTC + RTC_REG_TIME, 0x05235955 + (rng() % 4) * 0x100};
    case 7: return {ADDR_IRDA + IRDA_REG_MODE, (rng() % 2 ? 8u : 0u) | rng() % 3};
    case 8: return {ADDR_IRDA + IRDA_REG_DATA, rng() % 2};
    case 9: return {ADDR_DAC + DAC_REG_CTRL, rng() % 4 ? 1u : 0u};
    case 10: return {ADDR_DAC + DAC_REG_SAMPLE, rng() & 0xFFC0};
    case 11: return {ADDR_IO_PORT + 4 * (1 + rng() % 3), 0x20};
    case 12: return {ADDR_INTC + INT_REG_ACK, 0xFFFFFFFF};
    case 13: return {ADDR_INTC + INT_REG_ENABLE, INT_TIMER0 | INT_TIMER1 | INT_RTC | INT_IRDA};
    case 14: return {ADDR_LCD_VRAM + 4 * (rng() % 32), rng()};
    default: return {timer + TIMER_REG_COUNTER, 0};  // read-only: the store does nothing
    }
}

constexpr uint32_t COUNTER = 0x600;  // RAM word the interrupt handler counts in
constexpr uint32_t CODE = 0x04000100;

// The interrupt handler at ADDR_ROM + 0x40: acknowledges every request
// (with `mask_all`, masks them all too, so none is enabled when it returns)
// and counts in the RAM word COUNTER.
Assembler counting_handler(bool mask_all) {
    Assembler h{{}, ADDR_ROM + 0x40};
    h.emit(0xE92D000F);  // stmfd sp!, {r0-r3}
    h.load_constant(0, ADDR_INTC);
    h.emit(0xE3E01000);                 // mvn r1, #0
    h.emit(0xE5801010);                 // str r1, [r0, #0x10]: ack everything
    if (mask_all) h.emit(0xE580100C);   // str r1, [r0, #0x0C]: mask everything
    h.load_constant(2, COUNTER);
    h.emit(0xE5923000);  // ldr r3, [r2]
    h.emit(0xE2833001);  // add r3, r3, #1
    h.emit(0xE5823000);  // str r3, [r2]
    h.emit(0xE8BD000F);  // ldmfd sp!, {r0-r3}
    h.emit(0xE25EF004);  // subs pc, lr, #4
    return h;
}

// A 16 KB ROM with each piece of code at its own address.
std::vector<uint8_t> rom_of(std::initializer_list<const Assembler*> parts) {
    std::vector<uint8_t> rom(ROM_SIZE, 0);
    for (const Assembler* as : parts) {
        if (as->base < ADDR_ROM || as->here() > ADDR_ROM + ROM_SIZE) {
            ADD_FAILURE() << "code at " << as->base << " does not fit the ROM";
            continue;
        }
        std::memcpy(&rom[as->base - ADDR_ROM], as->words.data(), 4 * as->words.size());
    }
    return rom;
}

// A ROM: vectors in RAM point IRQ and FIQ at a handler that acknowledges
// everything and counts; the main program is a random sequence of device
// stores and loads of every width, block transfers, a swap, ALU work, short
// counted loops, idle polls that an interrupt ends, and Thumb stretches,
// repeated forever.
std::vector<uint8_t> random_rom(uint32_t seed) {
    Random rng(seed);
    Assembler a{{}, ADDR_ROM};
    // Reset: into the program.
    a.load_constant(15, CODE);

    const Assembler h = counting_handler(false);

    Assembler p{{}, CODE};
    // Stacks for IRQ and FIQ mode, vectors in RAM, interrupts on.
    p.emit(0xE321F0D2);  // msr cpsr_c, #0xD2 (IRQ mode)
    p.emit(0xE3A0DB01);  // mov sp, #0x400
    p.emit(0xE321F0D1);  // msr cpsr_c, #0xD1 (FIQ mode)
    p.emit(0xE3A0DC05);  // mov sp, #0x500
    p.emit(0xE321F013);  // msr cpsr_c, #0x13 (Supervisor, I and F clear)
    p.emit(0xE3A0DC07);  // mov sp, #0x700
    // The IRQ (0x18) and FIQ (0x1C) vectors load the handler's address from 0x40.
    p.emit(0xE3A02018);              // mov r2, #0x18
    p.load_constant(0, 0xE59FF020);  // ldr pc, [pc, #0x20]
    p.emit(0xE5820000);              // str r0, [r2]
    p.load_constant(0, 0xE59FF01C);  // ldr pc, [pc, #0x1C]
    p.emit(0xE5820004);              // str r0, [r2, #4]
    p.load_constant(0, ADDR_ROM + 0x40);
    p.emit(0xE5820028);  // str r0, [r2, #0x28]
    p.load_constant(0, ADDR_INTC);
    // Not the buttons: a held button is a level request no handler can clear.
    p.load_constant(1, INT_TIMER0 | INT_TIMER1 | INT_RTC | INT_IRDA | INT_TIMER2);
    p.emit(0xE5801008);  // str r1, [r0, #8]
    p.load_constant(0, ADDR_CLOCK);
    p.emit(0xE3A01008);  // mov r1, #8: the top clock rate
    p.emit(0xE5801000);  // str r1, [r0]
    // Timer 0 interrupts about every 1,500 to 6,000 cycles.
    p.load_constant(0, ADDR_TIMERS);
    p.load_constant(1, 750 + rng() % 2250);
    p.emit(0xE5801000);  // str r1, [r0, #0]
    p.emit(0xE3A01004);  // mov r1, #4: run, 2 cycles per count
    p.emit(0xE5801008);  // str r1, [r0, #8]
    const uint32_t loop = p.here();

    for (int op = 0; op < 160; ++op) {
        switch (rng() % 12) {
        case 0:
        case 1:
        case 2: {  // a store of some width to a device register
            const Poke k = random_poke(rng);
            p.load_constant(6, k.address & ~3u);
            p.load_constant(7, k.value);
            switch (rng() % 4) {
            case 0: p.emit(0xE5C67000 | (rng() % 4)); break;      // strb r7, [r6, #0-3]
            case 1: p.emit(0xE1C670B0 | (2 * (rng() % 2))); break;  // strh r7, [r6, #0/2]
            default: p.emit(0xE5867000); break;                     // str r7, [r6]
            }
            // What the store did to the interrupt lines, seen at once.
            if (rng() % 2) {
                p.load_constant(6, ADDR_INTC);
                p.emit(0xE5960004 | (rng() % 4) << 12);  // ldr rX, [r6, #4]: status
            }
            break;
        }
        case 3: {  // loads of a timed device's registers
            const uint32_t bases[] = {ADDR_TIMERS, ADDR_RTC, ADDR_IRDA, ADDR_DAC, ADDR_INTC};
            p.load_constant(6, bases[rng() % 5]);
            const uint32_t off = 4 * (rng() % 4);
            if (rng() % 2) p.emit(0xE5960000 | (rng() % 4) << 12 | off);  // ldr rX, [r6, #off]
            else p.emit(0xE5D60000 | (rng() % 4) << 12 | (off + rng() % 4));  // ldrb
            break;
        }
        case 4: {  // block transfers through a device, and a swap
            const uint32_t bases[] = {ADDR_TIMERS + TIMER_STRIDE + TIMER_REG_COUNTER, ADDR_RTC + 8,
                                      ADDR_IRDA, ADDR_LCD_VRAM};
            p.load_constant(6, bases[rng() % 4]);
            if (rng() % 2) p.emit(0xE896000F);  // ldmia r6, {r0-r3}
            else p.emit(0xE1060097 | (rng() % 4) << 12);  // swp rX, r7, [r6]
            // (A swap stores r7, the last value poked; into a timer's reload
            // it may start an interrupt storm that starves the program.)
            break;
        }
        case 5:
        case 6: {  // ALU work on r0-r5
            for (int i = 0, n = 1 + int(rng() % 4); i < n; ++i) {
                const uint32_t opcode = rng() % 16, rd = rng() % 6, rn = rng() % 6;
                // The compares always set the flags: without S they are MRS,
                // MSR or BX.
                const uint32_t set = (opcode >= 8 && opcode <= 11) ? 1 : rng() % 2;
                uint32_t w = 0xE0000000 | opcode << 21 | set << 20 | rn << 16 | rd << 12;
                if (rng() % 2) {
                    w |= 1u << 25 | (rng() & 0xFFF);
                } else {
                    // A register shift with bit 7 set would be a multiply or
                    // halfword transfer.
                    uint32_t shift = rng() & 0xFF0;
                    if (shift & 0x10) shift &= ~0x80u;
                    w |= shift | (rng() % 6);
                }
                p.emit(w);
            }
            break;
        }
        case 7: {  // a counted loop
            p.emit(0xE3A04000 | (1 + rng() % 200));  // mov r4, #n
            p.emit(0xE2544001);                      // subs r4, r4, #1
            p.emit(0x1AFFFFFD);                      // bne back to the subs
            break;
        }
        case 8: {  // an idle wait for the next interrupt
            p.load_constant(5, COUNTER);
            p.emit(0xE5952000);  // ldr r2, [r5]
            p.emit(0xE5953000);  // 1: ldr r3, [r5]
            p.emit(0xE1530002);  // cmp r3, r2
            p.emit(0x0AFFFFFC);  // beq 1b
            break;
        }
        case 9: {  // a stretch of Thumb code that stores to a device
            p.load_constant(6, (rng() % 2) ? ADDR_DAC : ADDR_LCD_VRAM);
            p.load_constant(7, p.here() + 16 + 1);  // just after the bx
            p.emit(0xE12FFF17);  // bx r7
            std::vector<uint16_t> t;
            for (int i = 0, n = 2 + int(rng() % 6); i < n; ++i)
                t.push_back(uint16_t(0x4000 | (rng() % 16) << 6 | (rng() % 6) << 3 | rng() % 6));
            t.push_back(uint16_t(0x6030 | (rng() % 6)));  // str rX, [r6]
            t.push_back(0x2405);                          // mov r4, #5
            t.push_back(0x3C01);                          // 1: sub r4, #1
            t.push_back(0xD1FD);                          // bne 1b
            if (t.size() % 2 == 1) t.push_back(0x46C0);   // nop, to align the bx
            t.push_back(0x4778);                          // bx pc
            t.push_back(0x46C0);
            for (size_t i = 0; i < t.size(); i += 2) p.emit(t[i] | uint32_t(t[i + 1]) << 16);
            break;
        }
        case 10: {  // a word store to RAM (the idle skip must notice)
            p.load_constant(6, 0x640 + 4 * (rng() % 16));
            p.emit(0xE5860000 | (rng() % 6) << 12);
            break;
        }
        default: {  // a multiply
            p.emit(0xE0000090 | (rng() % 6) << 16 | (rng() % 6) << 8 | rng() % 6);
            break;
        }
        }
    }
    p.branch_to(0xE, loop);

    EXPECT_LT(p.here(), ADDR_ROM + ROM_SIZE);
    return rom_of({&a, &h, &p});
}

// A port that stops listening drops its receive line at the end of that
// very instruction, however few ticks it took; the next instruction sees it.
TEST(RunReferenceTest, IrdaDropsItsLineOnTheStoreThatStopsListening) {
    Assembler a{{}, ADDR_ROM};
    a.load_constant(6, ADDR_CLOCK);
    a.emit(0xE3A01008);  // mov r1, #8
    a.emit(0xE5861000);  // str r1, [r6]
    a.load_constant(6, ADDR_INTC);
    const uint32_t wait = a.here();
    a.emit(0xE5960004);  // ldr r0, [r6, #4]: status
    a.emit(0xE3100A01);  // tst r0, #0x1000: dark after light
    a.branch_to(0x0, wait);
    a.load_constant(7, ADDR_IRDA);
    a.emit(0xE3A01001);  // mov r1, #1: transmit
    a.emit(0xE5871000);  // str r1, [r7]
    a.emit(0xE5962004);  // ldr r2, [r6, #4]
    a.branch_to(0xE, a.here());
    const std::vector<uint8_t> rom = rom_of({&a});
    std::vector<FrameInput> frames(4, FrameInput{0, {}});
    frames[0].rx_edges = {{1000, 1}, {2000, 0}};
    expect_same_runs_both_skips([&] { return boot_bios(rom); }, frames);
    MachinePtr m = boot_bios(rom);
    ASSERT_TRUE(m);
    for (const IrEdge& e : frames[0].rx_edges) machine_ir_put_edge(*m, e.time, e.level);
    for (int f = 0; f < 4; ++f) machine_run(*m, TICKS_PER_FRAME);
    EXPECT_EQ(m->irda.IRDA_MODE, 1u) << "the program got to the store";
    EXPECT_EQ(m->cpu.r[2] & INT_IRDA, 0u);
}

// An opcode the core does not implement stops the CPU in the middle of a
// stretch between planned events, with a timer and the RTC still running; the
// machine after it is the reference loop's, frame by frame.
TEST(RunReferenceTest, CpuFaultInTheMiddleOfAFrame) {
    struct Case {
        const char* name;
        bool thumb;
    };
    for (const Case c : {Case{"ARM coprocessor opcode", false}, Case{"Thumb fault opcode", true}}) {
        SCOPED_TRACE(c.name);
        Assembler a{{}, ADDR_ROM};
        a.load_constant(6, ADDR_CLOCK);
        a.emit(0xE3A01008);  // mov r1, #8
        a.emit(0xE5861000);  // str r1, [r6]
        a.load_constant(6, ADDR_TIMERS);
        a.load_constant(1, 1000);
        a.emit(0xE5861000);  // str r1, [r6]: reload
        a.emit(0xE3A01004);  // mov r1, #4: run
        a.emit(0xE5861008);  // str r1, [r6, #8]
        a.load_constant(5, 20000);
        const uint32_t loop = a.here();
        a.emit(0xE2555001);  // subs r5, r5, #1
        a.branch_to(0x1, loop);
        if (c.thumb) {
            a.emit(0xE28F0001);  // add r0, pc, #1: the next word, in Thumb state
            a.emit(0xE12FFF10);  // bx r0
            a.emit(0xBF00E800);  // 0xE800: the second half of a BLX, not on this core
        } else {
            a.emit(0xEE000010);  // mcr p0, 0, r0, c0, c0: no coprocessor answers
        }
        a.branch_to(0xE, a.here());
        const std::vector<uint8_t> rom = rom_of({&a});
        expect_same_runs_both_skips([&] { return boot_bios(rom); },
                                    std::vector<FrameInput>(6, FrameInput{0, {}}));
        if (::testing::Test::HasFatalFailure()) return;
        MachinePtr m = boot_bios(rom);
        ASSERT_TRUE(m);
        for (int f = 0; f < 3; ++f) machine_run(*m, TICKS_PER_FRAME);
        EXPECT_TRUE(machine_cpu_faulted(*m)) << "the program reached the opcode";
    }
}

// Between planned events the loop only looks for interrupts while a request
// is both held and enabled, and takes a data abort where the stretch ends.
// Here a timer request is latched while masked; the store that enables it
// must bring the interrupt in before the very next instruction, and a load
// from the unmapped flash window must abort on the spot, as in the reference
// loop. The handler masks everything again, so each stretch starts with no
// request enabled.
TEST(RunReferenceTest, EnableStoreAndDataAbortInTheMiddleOfAStretch) {
    const Assembler h = counting_handler(true);

    Assembler ab{{}, ADDR_ROM + 0x100};  // the data abort handler
    ab.emit(0xE28AA001);                 // add r10, r10, #1
    ab.emit(0xE25EF004);                 // subs pc, lr, #4: the instruction after the load

    Assembler p{{}, ADDR_ROM + 0x200};
    p.emit(0xE321F0D2);  // msr cpsr_c, #0xD2 (IRQ mode)
    p.emit(0xE3A0DB01);  // mov sp, #0x400
    p.emit(0xE321F013);  // msr cpsr_c, #0x13 (Supervisor, I and F clear)
    p.emit(0xE3A0DC07);  // mov sp, #0x700
    // Data abort (0x10) and IRQ (0x18) vectors load their handlers from 0x44, 0x40.
    p.emit(0xE3A02010);              // mov r2, #0x10
    p.load_constant(0, 0xE59FF02C);  // ldr pc, [pc, #0x2C]
    p.emit(0xE5820000);              // str r0, [r2]
    p.load_constant(0, 0xE59FF020);  // ldr pc, [pc, #0x20]
    p.emit(0xE5820008);              // str r0, [r2, #8]
    p.load_constant(0, h.base);
    p.emit(0xE5820030);  // str r0, [r2, #0x30]
    p.load_constant(0, ab.base);
    p.emit(0xE5820034);  // str r0, [r2, #0x34]
    p.load_constant(0, ADDR_CLOCK);
    p.emit(0xE3A01008);  // mov r1, #8
    p.emit(0xE5801000);  // str r1, [r0]
    // Timer 0 underflows every 600 cycles; its request latches while masked.
    p.load_constant(0, ADDR_TIMERS);
    p.load_constant(1, 300);
    p.emit(0xE5801000);  // str r1, [r0]: reload
    p.emit(0xE3A01004);  // mov r1, #4: run
    p.emit(0xE5801008);  // str r1, [r0, #8]
    p.load_constant(8, ADDR_INTC);
    p.load_constant(9, ADDR_FLASH_VIRTUAL);
    const uint32_t loop = p.here();
    p.emit(0xE3A040FF);  // mov r4, #255
    p.emit(0xE2544001);  // 1: subs r4, r4, #1
    p.emit(0x1AFFFFFD);  // bne 1b
    p.emit(0xE3A01080);  // mov r1, #0x80: timer 0
    p.emit(0xE5881008);  // str r1, [r8, #8]: enable, with the request held
    p.emit(0xE28BB001);  // add r11, r11, #1
    p.emit(0xE5990000);  // ldr r0, [r9]: nothing is mapped there
    p.emit(0xE28CC001);  // add r12, r12, #1
    p.branch_to(0xE, loop);

    Assembler reset{{}, ADDR_ROM};
    reset.load_constant(15, p.base);
    const std::vector<uint8_t> rom = rom_of({&reset, &h, &ab, &p});

    expect_same_runs_both_skips([&] { return boot_bios(rom); },
                                std::vector<FrameInput>(4, FrameInput{0, {}}));
    if (::testing::Test::HasFatalFailure()) return;
    MachinePtr m = boot_bios(rom);
    ASSERT_TRUE(m);
    machine_run(*m, TICKS_PER_FRAME);
    uint32_t irqs;
    std::memcpy(&irqs, &m->bus.ram[COUNTER], 4);
    EXPECT_GT(irqs, 10u) << "the enable stores brought the interrupt in";
    EXPECT_GT(m->cpu.r[10], 10u) << "the loads aborted";
}

// The app-running flag follows every instruction taken from the flash
// window. A stretch that begins outside it does not look at each one; the
// first fetch from the window must end it and be counted. Here ROM code
// waits in long and short counted loops and calls a routine in the window,
// a lone return, between them.
TEST(RunReferenceTest, CallsIntoTheFlashWindowInTheMiddleOfAStretch) {
    Assembler a{{}, ADDR_ROM};
    a.load_constant(6, ADDR_CLOCK);
    a.emit(0xE3A01008);  // mov r1, #8
    a.emit(0xE5861000);  // str r1, [r6]
    a.load_constant(9, ADDR_FLASH_VIRTUAL);
    const uint32_t loop = a.here();
    for (uint32_t count : {200u, 20000u}) {
        a.load_constant(4, count);
        a.emit(0xE2544001);  // 1: subs r4, r4, #1
        a.branch_to(0x1, a.here() - 4);
        a.emit(0xE1A0E00F);  // mov lr, pc
        a.emit(0xE1A0F009);  // mov pc, r9: the routine is one mov pc, lr
        a.emit(0xE2877001);  // add r7, r7, #1
    }
    a.branch_to(0xE, loop);
    const std::vector<uint8_t> rom = rom_of({&a});
    auto setup = [&] {
        MachinePtr m = boot_bios(rom);
        if (m) {
            m->flash.F_BANK_FLG = 1;  // virtual bank 0 shows physical bank 0
            m->flash.F_BANK_VAL[0] = 0;
            const uint32_t routine = 0xE1A0F00E;  // mov pc, lr
            std::memcpy(m->flash.data, &routine, sizeof routine);
        }
        return m;
    };
    expect_same_runs_both_skips(setup, std::vector<FrameInput>(12, FrameInput{0, {}}));
    if (::testing::Test::HasFatalFailure()) return;
    MachinePtr m = setup();
    ASSERT_TRUE(m);
    for (int f = 0; f < 12; ++f) machine_run(*m, TICKS_PER_FRAME);
    EXPECT_GT(m->cpu.r[7], 4u) << "the routine returned";
    EXPECT_TRUE(m->app_running);
}

class RandomProgramTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RandomProgramTest, SameMachineAsTheReferenceLoop) {
    const std::vector<uint8_t> rom = random_rom(GetParam());
    std::vector<FrameInput> frames = button_script(40, GetParam() * 7 + 1);
    add_ir_pulses(frames, GetParam() * 13 + 5);
    expect_same_runs_both_skips([&] { return boot_bios(rom); }, frames);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomProgramTest, ::testing::Range(1u, 17u));

}  // namespace
