// Two emulated PocketStations running our infrared demo firmware
// (firmware/ir_demo.s) exchange a message through the IR link: the sender's
// program blinks its LED under timer control, the link carries the edges, and
// the receiver's program times them from its IrDA interrupt and decodes the
// bytes into RAM. Runs over an in-memory transport with one deterministic
// clock, then over the real local socket and TCP on loopback. Every wait is a
// bounded number of frames; sockets and socket files are cleaned up.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "irlink/ir_link.h"
#include "irlink/ir_link_machine.h"
#include "machine/machine.h"
#include "media/image_loader.h"
#include "fake_ir_port.h"
#include "file_bytes.h"
#include "machine_fixture.h"
#include "link_listen_port.h"
#include "runtime_dir.h"

namespace {

// Where the firmware keeps its results (see firmware/ir_demo.s).
constexpr uint32_t RX_MESSAGE = 0x180;  // bytes of the last message received
constexpr uint32_t V_TX_COUNT = 0x104;  // messages sent
constexpr uint32_t V_RX_COUNT = 0x108;  // messages received
constexpr uint32_t ROW_MESSAGE = 17;    // first LCD row of the message line
constexpr uint8_t FIRE = 0x10;          // Fire/Action in the input byte
constexpr uint32_t PULSES_PER_MESSAGE = 26;
constexpr uint64_t FRAME_US = 31'250;  // one frame of 33,000 ticks

const std::vector<uint8_t>& firmware() {
    static std::vector<uint8_t> bytes = filebytes::read_bytes(BREVEL_FIRMWARE_DIR "/ir_demo.bin");
    return bytes;
}

uint32_t ram_word(const Machine& m, uint32_t address) {
    const uint8_t* p = m.bus.ram + address;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string ram_bytes(const Machine& m, uint32_t address, size_t n) {
    return std::string(reinterpret_cast<const char*>(m.bus.ram + address), n);
}

// The LCD as text, for failure messages.
std::string screen(const Machine& m) {
    const uint8_t* image = machine_display_image(m);
    std::string s;
    for (int row = 0; row < 32; row++) {
        for (int x = 0; x < 32; x++) s += (image[row * 4 + x / 8] >> (x % 8)) & 1 ? '#' : '.';
        s += '\n';
    }
    return s;
}

std::string message_rows(const Machine& m) {
    const uint8_t* image = machine_display_image(m);
    return std::string(reinterpret_cast<const char*>(image + ROW_MESSAGE * 4), 5 * 4);
}

// ------------------------------------------------------------ clocks

// One deterministic clock for the whole test; each host reads it with its own
// fixed offset, as two computers whose clocks disagree.
struct TestClock {
    uint64_t now = 13'000'000'000'000'000ull;  // about 2012 on the 1601 scale
};

struct HostClock {
    const TestClock* base;
    int64_t offset_us;
};

uint64_t host_clock_now(void* context) {
    const HostClock& c = *static_cast<const HostClock*>(context);
    return c.base->now + static_cast<uint64_t>(c.offset_us);
}

// ------------------------------------------------------------ two stations

// One running copy: a machine with the demo firmware, its link and its host's
// clock.
struct Station {
    MachinePtr machine;
    std::unique_ptr<IrLink> link = std::make_unique<IrLink>();
    HostClock clock;
    FakeIrPort memory;  // one end of an in-memory pipe to the other station
    uint8_t buttons = 0;

    Station(const TestClock& base, int kind, int64_t clock_offset_us)
        : clock{&base, clock_offset_us} {
        machine.reset(machine_create());
        if (machine) {
            const std::vector<uint8_t>& bios = firmware();
            load_bios(*machine, bios.data(), bios.size());
            machine_reset(*machine);
        }
        ir_link_init(*link, kind);
        ir_link_set_clock(*link, host_clock_now, &clock);
    }
    ~Station() {
        ir_link_disconnect(*link);
        fake_ir_port_detach(link->transport.header);
    }

    void use_memory_transport(Station& other) {
        fake_ir_port_attach(link->transport.header, memory);
        link->transport.header.state = TransportState::Closed;
        memory.peer = &other.memory;
    }

    // What the front end does each frame, without the link when `alone`.
    void frame(bool alone = false) {
        machine_set_buttons(*machine, buttons);
        machine_run(*machine, TICKS_PER_FRAME);
        if (!alone) ir_link_poll(*link, *machine);
    }

    uint32_t received() const { return ram_word(*machine, V_RX_COUNT); }
    uint32_t sent() const { return ram_word(*machine, V_TX_COUNT); }
    std::string message() const { return ram_bytes(*machine, RX_MESSAGE, 3); }
    LinkState state() const { return link->state; }
    std::string status() const { return ir_link_status(*link); }
};

class Pair {
public:
    TestClock clock;
    Station a, b;
    useconds_t pause_us = 0;  // real transports: give the sockets a moment per frame

    Pair(int kind, int64_t b_clock_offset_us = 0)
        : a(clock, kind, 0), b(clock, kind, b_clock_offset_us) {}

    // Both machines run one frame and poll their links; the host clock moves
    // on by one frame.
    void frame() {
        a.frame();
        b.frame();
        clock.now += FRAME_US;
        if (pause_us) usleep(pause_us);
    }

    // Frames until `done`, at most `limit`; returns whether it came.
    template <typename Done>
    bool frames_until(Done done, int limit) {
        for (int i = 0; i < limit; i++) {
            frame();
            if (done()) return true;
        }
        return false;
    }

    bool connect(int limit) {
        return frames_until(
            [&] { return a.state() == LinkState::Connected && b.state() == LinkState::Connected; },
            limit);
    }

    // `from` presses Fire/Action for two frames; frames run until `to` has
    // received one more message. Returns whether it did within the limit.
    bool send(Station& from, Station& to, int limit = 48) {
        uint32_t before = to.received();
        from.buttons = FIRE;
        frame();
        frame();
        from.buttons = 0;
        return frames_until([&] { return to.received() > before; }, limit);
    }

    std::string describe() const {
        return "A: " + a.status() + " sent " + std::to_string(a.sent()) + " received " +
               std::to_string(a.received()) + "\n" + screen(*a.machine) + "B: " + b.status() +
               " sent " + std::to_string(b.sent()) + " received " + std::to_string(b.received()) +
               "\n" + screen(*b.machine);
    }
};

void check_setup(const Pair& p) {
    ASSERT_EQ(firmware().size(), BIOS_IMAGE_SIZE) << BREVEL_FIRMWARE_DIR "/ir_demo.bin";
    ASSERT_NE(p.a.machine, nullptr);
    ASSERT_NE(p.b.machine, nullptr);
    ASSERT_TRUE(p.a.machine->bios_loaded);
    ASSERT_TRUE(p.b.machine->bios_loaded);
}

// A connected pair: A sends, B receives "HI" and message number 1, shows it,
// and the edges kept their timing on the way.
void check_one_message(Pair& p) {
    ASSERT_EQ(p.b.received(), 0u) << p.describe();
    std::string shown_before = message_rows(*p.b.machine);
    ASSERT_TRUE(p.send(p.a, p.b)) << p.describe();
    EXPECT_EQ(p.b.message(), std::string("HI\x01", 3)) << p.describe();
    EXPECT_EQ(p.b.received(), 1u);
    EXPECT_EQ(p.a.sent(), 1u);
    EXPECT_EQ(p.a.received(), 0u);  // the sender does not hear itself
    EXPECT_NE(message_rows(*p.b.machine), shown_before) << p.describe();
    EXPECT_EQ(p.a.link->tx_edges, 2 * PULSES_PER_MESSAGE);
    EXPECT_EQ(p.b.link->rx_edges, 2 * PULSES_PER_MESSAGE);
    EXPECT_EQ(p.b.link->late_edges, 0u);
}

// ------------------------------------------------------------ in memory

struct MemoryCase {
    const char* name;
    int64_t b_clock_offset_us;  // B's host clock minus A's
    int b_head_start_frames;    // frames B runs alone before the link starts
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class EndToEndMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(EndToEndMemory, ReceiverDecodesTheSendersMessage) {
    const MemoryCase& c = GetParam();
    Pair p(IR_TRANSPORT_PIPE, c.b_clock_offset_us);
    ASSERT_NO_FATAL_FAILURE(check_setup(p));
    p.a.use_memory_transport(p.b);
    p.b.use_memory_transport(p.a);
    for (int i = 0; i < c.b_head_start_frames; i++) p.b.frame(true);
    ASSERT_TRUE(ir_link_host(*p.a.link, "memory"));
    ir_link_connect(*p.b.link, "memory");
    ASSERT_TRUE(p.connect(16)) << p.describe();
    check_one_message(p);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, EndToEndMemory,
    ::testing::Values(MemoryCase{"same_clock_same_start", 0, 0},
                      MemoryCase{"peer_clock_ahead", 2'500'000, 0},
                      MemoryCase{"peer_clock_behind_and_started_earlier", -7'000'000, 97},
                      // both machine clocks far from the host clocks' zero
                      MemoryCase{"peer_started_a_minute_earlier", 123'456, 32 * 60}),
    [](const ::testing::TestParamInfo<MemoryCase>& info) { return info.param.name; });

// The same firmware plays both roles: messages go either way and are counted.
TEST(EndToEnd, MessagesGoBothWaysAndAreNumbered) {
    Pair p(IR_TRANSPORT_PIPE, 1'000'000);
    ASSERT_NO_FATAL_FAILURE(check_setup(p));
    p.a.use_memory_transport(p.b);
    p.b.use_memory_transport(p.a);
    ASSERT_TRUE(ir_link_host(*p.a.link, "memory"));
    ir_link_connect(*p.b.link, "memory");
    ASSERT_TRUE(p.connect(16)) << p.describe();

    ASSERT_TRUE(p.send(p.a, p.b)) << p.describe();
    ASSERT_TRUE(p.send(p.b, p.a)) << p.describe();
    EXPECT_EQ(p.a.message(), std::string("HI\x01", 3));
    // Well over 250 ms of quiet: the link re-anchors before the next burst.
    for (int i = 0; i < 40; i++) p.frame();
    ASSERT_TRUE(p.send(p.a, p.b)) << p.describe();
    EXPECT_EQ(p.b.message(), std::string("HI\x02", 3));
    EXPECT_EQ(p.b.received(), 2u);
    EXPECT_EQ(p.a.received(), 1u);
    EXPECT_EQ(p.a.sent(), 2u);
    EXPECT_EQ(p.b.sent(), 1u);
    EXPECT_EQ(p.a.link->late_edges + p.b.link->late_edges, 0u);
}

// Without a link nothing reaches the other machine, though the sender sends.
TEST(EndToEnd, NothingArrivesWithoutTheLink) {
    Pair p(IR_TRANSPORT_PIPE);
    ASSERT_NO_FATAL_FAILURE(check_setup(p));
    EXPECT_FALSE(p.send(p.a, p.b, 24));
    EXPECT_EQ(p.a.sent(), 1u);
    EXPECT_EQ(p.b.received(), 0u);
    EXPECT_EQ(ram_bytes(*p.b.machine, RX_MESSAGE, 3), std::string(3, '\0'));
}

// ------------------------------------------------------------ real transports

// A private runtime directory for the local socket, removed afterwards.
class EndToEndPipe : public ::testing::Test {
protected:
    RuntimeDir runtime;
    std::string name;

    void SetUp() override {
        ASSERT_TRUE(runtime.ready);
        name = "\\\\.\\pipe\\brevel_ire2e_" + std::to_string(getpid());
    }

    void TearDown() override {
        std::string file = runtime.dir.file("brevel_ire2e_" + std::to_string(getpid()));
        unlink(file.c_str());
        unlink((file + ".lock").c_str());
        std::error_code ec;
        EXPECT_TRUE(std::filesystem::is_empty(runtime.path(), ec))
            << "something was left in " << runtime.path();
    }
};

TEST_F(EndToEndPipe, MessageCrossesTheLocalSocket) {
    {
        Pair p(IR_TRANSPORT_PIPE);
        ASSERT_NO_FATAL_FAILURE(check_setup(p));
        p.pause_us = 200;
        ASSERT_TRUE(ir_link_host(*p.a.link, name.c_str())) << p.a.status();
        ir_link_connect(*p.b.link, name.c_str());
        ASSERT_TRUE(p.connect(500)) << p.describe();
        check_one_message(p);
    }  // both links disconnect here, before the directory goes
}

TEST(EndToEndTcp, MessageCrossesLoopbackTcp) {
    Pair p(IR_TRANSPORT_TCP);
    ASSERT_NO_FATAL_FAILURE(check_setup(p));
    p.pause_us = 200;
    ASSERT_TRUE(ir_link_host(*p.a.link, "127.0.0.1:0")) << p.a.status();  // an ephemeral port
    int port = listen_port(*p.a.link);
    ASSERT_GT(port, 0);
    std::string address = "127.0.0.1:" + std::to_string(port);
    ir_link_connect(*p.b.link, address.c_str());
    ASSERT_TRUE(p.connect(500)) << p.describe();
    EXPECT_EQ(p.a.link->transport.tcp.listener, -1);  // the host took its one peer
    check_one_message(p);
}

}  // namespace
