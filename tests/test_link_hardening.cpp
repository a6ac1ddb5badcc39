// The IR link against a peer that tries to jam it, with the real machine's
// IrDA port behind it: an edge stamped far ahead must not hold up the port's
// queue (not even from a saved state), a peer that goes away takes its
// waiting edges with it, and a flood is read as fast as it comes, however
// its messages fall across the transport's reads.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/intc.h"
#include "irlink/ir_link.h"
#include "irlink/ir_link_machine.h"
#include "machine/machine.h"
#include "fake_ir_port.h"
#include "machine_fixture.h"
#include "snapshot/state.h"

namespace {

// ------------------------------------------------------------ scripted peer

// The real transports read the socket in blocks of 4096 bytes, so every
// 4096 bytes a message is split between two reads; the peer's port does the
// same.
constexpr uint32_t BLOCK = 4096;

constexpr uint64_t NOW = 13'000'000'000'000'000ull;  // the link clock at the start
uint64_t g_clock_us = NOW;                           // stands still unless a test moves it

uint64_t test_clock(void*) { return g_clock_us; }

template <typename Bytes>
void put(Bytes& to, const LinkMessage& m) {
    to.insert(to.end(), m.bytes, m.bytes + LINK_MESSAGE_SIZE);
}

// An edge stamped `ahead_us` after the link clock. With the clocks agreeing
// and the machine at time zero it is due at ahead_us + 250 ms.
LinkMessage edge_at(int64_t ahead_us, uint8_t level) {
    return link_message_make(LinkMessageType::EDGE, level, static_cast<int64_t>(NOW) + ahead_us, 0);
}

uint64_t ticks_of_us(uint64_t us) { return us * IRDA_TICKS_PER_SECOND / 1'000'000; }

// 250 ms plus the port's filter: where an edge stamped "now" shows.
const uint64_t ON_TIME_TICKS = ticks_of_us(LINK_EDGE_DELAY_US) + IRDA_FILTER_TICKS;

class LinkHardening : public ::testing::Test {
protected:
    std::unique_ptr<IrLink> link_storage = std::make_unique<IrLink>();
    IrLink& link = *link_storage;
    MachinePtr machine{machine_create()};
    FakeIrPort peer;

    void SetUp() override {
        ASSERT_TRUE(machine);
        peer.read_block = BLOCK;
        g_clock_us = NOW;
        ir_link_init(link, IR_TRANSPORT_PIPE);
        fake_ir_port_attach(link.transport.header, peer);
        ir_link_set_clock(link, test_clock, nullptr);
    }
    void TearDown() override {
        ir_link_disconnect(link);
        fake_ir_port_detach(link.transport.header);
    }

    void poll() { ir_link_poll(link, *machine); }

    // HELLO and PING go out; the peer's PONG with the same clock connects.
    void connect() {
        ir_link_connect(link, "peer");
        poll();
        ASSERT_EQ(link.state, LinkState::Synchronizing);
        put(peer.incoming, link_message_make(LinkMessageType::PONG, 0, static_cast<int64_t>(NOW),
                                             static_cast<int64_t>(NOW)));
        poll();
        ASSERT_EQ(link.state, LinkState::Connected);
    }

    void advance_port_to(uint64_t ticks) {
        ASSERT_GE(ticks, machine->irda.ir_clock);
        irda_advance(machine->irda, ticks - machine->irda.ir_clock, machine->intc);
    }
    uint8_t line() const { return machine->irda.rx_level; }
    bool irda_interrupt() const { return (machine->intc.hold & INT_IRDA) != 0; }
    void acknowledge_irda() {
        for (uint32_t i = 0; i < 4; i++)
            intc_write(machine->intc, INT_REG_ACK + i, static_cast<uint8_t>(INT_IRDA >> (8 * i)));
    }
};

// ------------------------------------------------------------ far ahead

struct StampCase {
    const char* name;
    int64_t ahead_us;       // the first edge's stamp after the link clock
    bool extreme;           // stamp the first edge INT64_MAX or INT64_MIN (by sign)
    bool dropped;           // refused as too far ahead
    bool late;              // delivered, but already due (the machine stands at zero here)
    uint64_t lit_at_ticks;  // the second edge lights the line here
};

class LinkStamp : public LinkHardening, public ::testing::WithParamInterface<StampCase> {};

TEST_P(LinkStamp, FarAheadIsDroppedAndCountedAndLaterEdgesArriveOnTime) {
    const StampCase& c = GetParam();
    link.diagnostics = true;
    connect();
    LinkMessage first = edge_at(c.ahead_us, 0);
    if (c.extreme) link_message_set_t1(first, c.ahead_us > 0 ? INT64_MAX : INT64_MIN);
    put(peer.incoming, first);
    put(peer.incoming, edge_at(0, 1));
    poll();

    EXPECT_EQ(link.future_edges, c.dropped ? 1u : 0u);
    EXPECT_EQ(link.rx_edges, c.dropped ? 1u : 2u);
    EXPECT_EQ(link.late_edges, c.late ? 1u : 0u);
    EXPECT_EQ(machine->irda.rx_queue.count, c.dropped ? 1u : 2u);
    EXPECT_EQ(link.state, LinkState::Connected);
    // The count shows in the statistics line, after the fields it always has.
    std::string status = "Connected  tx=0 rx=" + std::to_string(link.rx_edges) +
                         " drop=0 late=" + std::to_string(link.late_edges) + " rtt=0us off=0us";
    if (c.dropped) status += " future=1";
    EXPECT_EQ(ir_link_status(link), status);

    advance_port_to(c.lit_at_ticks - 1);
    EXPECT_EQ(line(), 0);
    advance_port_to(c.lit_at_ticks);
    EXPECT_EQ(line(), 1);
    EXPECT_TRUE(irda_interrupt());
    advance_port_to(ticks_of_us(LINK_EDGE_MAX_AHEAD_US) + 1000);
    EXPECT_EQ(machine->irda.rx_queue.count, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, LinkStamp,
    ::testing::Values(
        StampCase{"a_million_seconds_ahead", 1'000'000'000'000, false, true, false, ON_TIME_TICKS},
        StampCase{"int64_max", 1, true, true, false, ON_TIME_TICKS},
        StampCase{"just_beyond_the_bound", 1'000'001, false, true, false, ON_TIME_TICKS},
        // Due 1.25 s ahead, as far as drift and jitter may honestly carry
        // an edge: kept, and the edge behind it waits for it.
        StampCase{"at_the_bound", 1'000'000, false, false, false,
                  ticks_of_us(LINK_EDGE_MAX_AHEAD_US)},
        // From the peer's far past: due at 250 ms of machine time, the
        // earliest any edge can be, holding up nothing.
        StampCase{"a_million_seconds_back", -1'000'000'000'000, false, false, false, ON_TIME_TICKS},
        StampCase{"int64_min", -1, true, false, false, ON_TIME_TICKS}),
    [](const ::testing::TestParamInfo<StampCase>& info) { return std::string(info.param.name); });

TEST_F(LinkHardening, FarAheadEdgeIsMeasuredFromTheMachinesClockNotFromZero) {
    // The bound moves with the machine: half an hour into the run, an edge
    // a second past the delay is still fine, a few seconds past it is not.
    connect();
    const uint64_t half_hour_us = 1800ull * 1'000'000;
    advance_port_to(ticks_of_us(half_hour_us));
    put(peer.incoming, edge_at(900'000, 1));
    put(peer.incoming, edge_at(5'000'000, 0));
    poll();
    EXPECT_EQ(link.rx_edges, 1u);
    EXPECT_EQ(link.future_edges, 1u);
}

TEST_F(LinkHardening, LongBurstToAMachineFallingBehindIsKeptByAFreshAnchor) {
    // The peer's edges come every 20 ms for 3 s while this machine keeps no
    // pace with the wall clock (a low speed, a slow host; here it stands
    // still). The anchor frozen by the flowing edges would carry them past
    // the bound after a second; a fresh one brings them back within reach.
    connect();
    for (int i = 0; i < 150; i++) {
        g_clock_us += 20'000;
        put(peer.incoming, link_message_make(LinkMessageType::EDGE, static_cast<uint8_t>(i & 1),
                                             static_cast<int64_t>(g_clock_us), 0));
        poll();
    }
    EXPECT_EQ(link.future_edges, 0u);
    EXPECT_EQ(link.rx_edges, 150u);
    const IrEdgeQueue& q = machine->irda.rx_queue;
    ASSERT_EQ(q.count, 150u);
    for (uint32_t k = 0; k < q.count; k++)
        EXPECT_LE(q.entries[(q.head + k) % IRDA_QUEUE_SIZE].time, IRDA_RX_MAX_AHEAD_TICKS) << k;
}

TEST(IrdaSavedState, FarAheadEntryInAnOlderSavedStateNoLongerJamsTheQueue) {
    // A state saved by a build that queued such an edge: loading it must not
    // freeze the infrared receiver until the next reset.
    MachinePtr saved{machine_create()};
    MachinePtr loaded{machine_create()};
    ASSERT_TRUE(saved && loaded);
    machine_ir_put_edge(*saved, 1'000'000'000'000'000ull, 1);  // 10^12 s ahead
    machine_ir_put_edge(*saved, 1000, 1);
    std::vector<uint8_t> blob(machine_state_size(*saved));
    ASSERT_TRUE(machine_state_save(*saved, blob.data(), blob.size()));
    ASSERT_EQ(machine_state_load(*loaded, blob.data(), blob.size()), StateLoadResult::Ok);
    ASSERT_EQ(loaded->irda.rx_queue.count, 2u);
    irda_advance(loaded->irda, 1056 + IRDA_FILTER_TICKS, loaded->intc);
    EXPECT_EQ(loaded->irda.rx_level, 1);
    EXPECT_EQ(loaded->irda.rx_queue.count, 0u);
}

// ------------------------------------------------------------ the peer goes

enum class Ending { MenuDisconnect, PeerCloses, PeerSpeaksNonsense, StateJump };

struct EndingCase {
    const char* name;
    Ending ending;
    bool drops;  // the edges the peer left are dropped
};

class LinkEnding : public LinkHardening, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(LinkEnding, EdgesLeftByAPeerThatIsGoneAreNotApplied) {
    const EndingCase& c = GetParam();
    connect();
    // Light on now, off 100 ms later, on again 200 ms later.
    put(peer.incoming, edge_at(0, 1));
    put(peer.incoming, edge_at(100'000, 0));
    put(peer.incoming, edge_at(200'000, 1));
    poll();
    ASSERT_EQ(link.rx_edges, 3u);
    advance_port_to(ON_TIME_TICKS);
    ASSERT_EQ(line(), 1);
    ASSERT_EQ(machine->irda.rx_queue.count, 2u);

    switch (c.ending) {
    case Ending::MenuDisconnect:
        ir_link_disconnect(link, *machine);
        EXPECT_EQ(link.state, LinkState::Idle);
        break;
    case Ending::PeerCloses:
        peer.gone_when_read = true;
        poll();
        EXPECT_EQ(link.state, LinkState::Failed);
        EXPECT_STREQ(ir_link_status(link), "Peer disconnected (error 0)");
        break;
    case Ending::PeerSpeaksNonsense: {
        LinkMessage bad = link_message_make(LinkMessageType::HELLO, 0, 0, 0);
        bad.bytes[4] = 1;
        put(peer.incoming, bad);
        poll();
        EXPECT_EQ(link.state, LinkState::Failed);
        EXPECT_STREQ(ir_link_status(link),
                     "Peer speaks an incompatible protocol (mismatched build?)");
        break;
    }
    case Ending::StateJump:
        // Reset, loads and rewind replace the port's state themselves; the
        // disconnect that goes with them leaves the port alone.
        ir_link_disconnect(link);
        break;
    }
    EXPECT_EQ(link.transport.header.state, TransportState::Closed);

    if (c.drops) {
        // The peer's light is gone: the line goes dark at once, through the
        // filter, and nothing the peer sent is applied afterwards.
        acknowledge_irda();
        ASSERT_FALSE(irda_interrupt());
        advance_port_to(machine->irda.ir_clock + IRDA_FILTER_TICKS);
        EXPECT_EQ(line(), 0);
        EXPECT_TRUE(irda_interrupt());
        acknowledge_irda();
        advance_port_to(ticks_of_us(2'000'000));
        EXPECT_EQ(line(), 0);
        EXPECT_FALSE(irda_interrupt());
    } else {
        advance_port_to(ticks_of_us(350'000) + IRDA_FILTER_TICKS);
        EXPECT_EQ(line(), 0);
        advance_port_to(ticks_of_us(450'000) + IRDA_FILTER_TICKS);
        EXPECT_EQ(line(), 1);
    }
    EXPECT_EQ(machine->irda.rx_queue.count, 0u);
    // The dropping happens once; a later disconnect changes nothing more.
    uint8_t level = line();
    ir_link_disconnect(link, *machine);
    EXPECT_EQ(machine->irda.rx_queue.count, 0u);
    EXPECT_EQ(line(), level);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, LinkEnding,
    ::testing::Values(EndingCase{"menu_disconnect", Ending::MenuDisconnect, true},
                      EndingCase{"peer_closes", Ending::PeerCloses, true},
                      EndingCase{"peer_speaks_nonsense", Ending::PeerSpeaksNonsense, true},
                      EndingCase{"state_jump", Ending::StateJump, false}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

TEST_F(LinkHardening, SessionWithoutEdgesFromThePeerLeavesThePortAlone) {
    // Edges already in the port (from a loaded state, say) are not this
    // peer's: a session that received nothing does not touch them.
    machine_ir_put_edge(*machine, 5000, 1);
    connect();
    peer.gone_when_read = true;
    poll();
    EXPECT_EQ(link.state, LinkState::Failed);
    EXPECT_EQ(machine->irda.rx_queue.count, 1u);
}

// ------------------------------------------------------------ floods

constexpr uint32_t BURST = 50'000;

std::vector<uint8_t> burst_bytes(uint32_t count) {
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(count) * LINK_MESSAGE_SIZE);
    for (uint32_t i = 0; i < count; i++) put(bytes, edge_at(i % 1000, static_cast<uint8_t>(i & 1)));
    return bytes;
}

size_t heap_in_use() { return mallinfo2().uordblks; }

TEST_F(LinkHardening, BurstIsDrainedInAFewPollsAndAClosedPeerIsSeenAtOnce) {
    // 50,000 messages waiting, 1.2 MB, with a message split at every 4096
    // bytes of reading, and the peer gone after the last of them.
    connect();
    std::vector<uint8_t> burst = burst_bytes(BURST);
    peer.incoming.insert(peer.incoming.end(), burst.begin(), burst.end());
    peer.gone_when_read = true;
    const uint32_t polls_needed = (BURST + LINK_RECEIVE_BUDGET - 1) / LINK_RECEIVE_BUDGET;
    int polls = 0;
    for (; polls < 100 && link.state == LinkState::Connected; polls++) {
        const uint32_t before = link.rx_edges;
        poll();
        EXPECT_LE(link.rx_edges - before, LINK_RECEIVE_BUDGET);
        EXPECT_LT(link.recv_filled, LINK_MESSAGE_SIZE);
        // The port keeps at most its 4096 entries, the link nothing at all.
        EXPECT_LE(machine->irda.rx_queue.count, IRDA_QUEUE_SIZE);
    }
    EXPECT_EQ(link.rx_edges, BURST);
    EXPECT_EQ(polls, static_cast<int>(polls_needed));
    EXPECT_LE(polls_needed, 4u);
    EXPECT_EQ(link.state, LinkState::Failed);
    EXPECT_STREQ(ir_link_status(link), "Peer disconnected (error 0)");
}

TEST_F(LinkHardening, PartialMessageIsKeptWhenThePollsBudgetEndsMidBlock) {
    // The budget runs out inside a block that ends in the middle of a
    // message: the rest of it comes in the next poll, nothing lost or torn.
    connect();  // the PONG took the first 24 bytes: blocks end mid-message
    const uint32_t count = LINK_RECEIVE_BUDGET + 1000;
    std::vector<uint8_t> burst = burst_bytes(count);
    peer.incoming.insert(peer.incoming.end(), burst.begin(), burst.end());
    poll();
    EXPECT_EQ(link.rx_edges, LINK_RECEIVE_BUDGET);
    EXPECT_EQ(peer.bytes_read, LINK_MESSAGE_SIZE * (1 + size_t{LINK_RECEIVE_BUDGET}));
    EXPECT_NE(peer.bytes_read % BLOCK, 0u);
    poll();
    EXPECT_EQ(link.rx_edges, count);
    EXPECT_EQ(link.recv_filled, 0u);
    EXPECT_EQ(link.state, LinkState::Connected);
}

// Over a real TCP connection: a peer floods 50,000 messages as fast as the
// sockets take them, then closes. The link keeps pace (a few polls, where
// reading stopped at every split message took 150 or more) and sees the end
// of the stream right behind the flood.
TEST(LinkFloodTcp, BurstOverTheLoopbackDrainsInAFewPollsWithNoGrowth) {
    alarm(60);
    MachinePtr machine{machine_create()};
    ASSERT_TRUE(machine);
    std::unique_ptr<IrLink> link_storage = std::make_unique<IrLink>();
    IrLink& link = *link_storage;
    ir_link_init(link, IR_TRANSPORT_TCP);
    ASSERT_TRUE(ir_link_host(link, "127.0.0.1:0"));
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(link.transport.tcp.listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    int peer = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    for (int i = 0; i < 5000 && link.state != LinkState::Synchronizing; i++) {
        ir_link_poll(link, *machine);
        usleep(1000);
    }
    ASSERT_EQ(link.state, LinkState::Synchronizing);

    std::vector<uint8_t> flood;
    int64_t now = static_cast<int64_t>(ir_link_system_clock_us());
    for (uint32_t i = 0; i < BURST; i++)
        put(flood, link_message_make(LinkMessageType::EDGE, i & 1, now + i % 1000, 0));
    const size_t heap_before = heap_in_use();
    size_t sent = 0;
    int polls = 0;
    while (link.rx_edges < BURST && polls < 10'000) {
        // The peer writes whatever the sockets take without waiting...
        while (sent < flood.size()) {
            ssize_t n =
                send(peer, flood.data() + sent, flood.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        // ...and the link has its one poll per frame.
        ir_link_poll(link, *machine);
        polls++;
        ASSERT_NE(link.state, LinkState::Failed) << ir_link_status(link);
        EXPECT_LE(machine->irda.rx_queue.count, IRDA_QUEUE_SIZE);
    }
    EXPECT_EQ(link.rx_edges, BURST);
    EXPECT_LE(polls, 30) << "reading stops short of what is there";
    EXPECT_LE(heap_in_use(), heap_before + 65536);
    std::printf("50,000 messages over TCP took %d polls\n", polls);
    shutdown(peer, SHUT_WR);  // the end of the stream, right behind the flood
    for (int i = 0; i < 2000 && link.state != LinkState::Failed; i++) {
        ir_link_poll(link, *machine);
        usleep(1000);
    }
    EXPECT_EQ(link.state, LinkState::Failed);
    EXPECT_STREQ(ir_link_status(link), "Peer disconnected (error 0)");
    close(peer);
    ir_link_disconnect(link);
    alarm(0);
}

}  // namespace
