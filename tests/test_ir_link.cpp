// The link session over a scripted transport, with a hand-driven link clock
// and a stand-in for the machine's IrDA port.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "irlink/ir_link.h"
#include "irlink/ir_link_machine.h"
#include "machine/machine.h"
#include "fake_ir_port.h"
#include "machine_fixture.h"

namespace {

// ------------------------------------------------------------ clock and machine

struct TestClock {
    // Link-clock reading in microseconds that tests set or bump by hand between polls, so every
    // stamp the link takes is known in advance.
    uint64_t now = 13'000'000'000'000'000ull;  // about 2012 on the 1601 scale
};

// Clock callback given to ir_link_set_clock with a TestClock as context; it returns the hand-set
// value unchanged, so the link clock moves only when a test moves it.
uint64_t test_clock_now(void* context) { return static_cast<TestClock*>(context)->now; }

// One LED transition in machine microseconds. Equality compares both fields, so EXPECT_EQ can
// check a whole delivered edge at once.
struct Edge {
    uint64_t time_us;
    uint8_t level;
    bool operator==(const Edge& o) const { return time_us == o.time_us && level == o.level; }
};

// Machine side of the link, held in memory. tx is the FIFO of edges the program sent, which the
// link drains. rx records every edge the link delivered. time_us is the machine's present, which
// tests set before a poll.
struct FakePort {
    uint64_t time_us = 50'000;
    std::deque<Edge> tx;   // edges the emulated program sent
    std::vector<Edge> rx;  // edges the link delivered

    // Builds the three callbacks the link calls, with this object as their shared context. The
    // lambdas capture nothing, so they convert to plain function pointers. The FakePort must
    // outlive the returned value.
    IrLinkMachine adapter() {
        IrLinkMachine m{};
        m.context = this;
        m.time_us = [](void* c) { return static_cast<FakePort*>(c)->time_us; };
        // Hands over the oldest queued edge. It returns false on an empty queue, which is how the
        // link learns there is nothing more to send.
        m.take_edge = [](void* c, uint64_t* t, uint8_t* level) {
            FakePort& p = *static_cast<FakePort*>(c);
            if (p.tx.empty()) return false;
            *t = p.tx.front().time_us;
            *level = p.tx.front().level;
            p.tx.pop_front();
            return true;
        };
        // Records the time the link chose, unchecked and unsorted, so tests see exactly what the
        // link computed.
        m.put_edge = [](void* c, uint64_t t, uint8_t level) {
            static_cast<FakePort*>(c)->rx.push_back({t, level});
        };
        return m;
    }
};

// Appends one serialized message, all LINK_MESSAGE_SIZE bytes, to a byte stream such as the fake
// transport's incoming buffer.
void append(std::deque<uint8_t>& to, const LinkMessage& m) {
    to.insert(to.end(), m.bytes, m.bytes + LINK_MESSAGE_SIZE);
}

// Splits a byte stream into whole messages and ignores a trailing partial one. With a 24-byte
// size, 50 bytes give two messages and 2 bytes are left over.
std::vector<LinkMessage> decode(const std::vector<uint8_t>& bytes) {
    std::vector<LinkMessage> out;
    for (size_t i = 0; i + LINK_MESSAGE_SIZE <= bytes.size(); i += LINK_MESSAGE_SIZE) {
        LinkMessage m;
        std::memcpy(m.bytes, bytes.data() + i, LINK_MESSAGE_SIZE);
        out.push_back(m);
    }
    return out;
}

uint8_t type_of(const LinkMessage& m) { return link_message_type(m); }
// Type codes as they are read back from the wire. The layout test shows PONG's 3 in byte 7.
constexpr uint8_t T_EDGE = 0, T_HELLO = 1, T_PING = 2, T_PONG = 3;

// ------------------------------------------------------------ fixture

class LinkTest : public ::testing::Test {
protected:
    // The link lives on the heap and link is a reference to it. owned is declared first, so it
    // exists before the reference binds.
    std::unique_ptr<IrLink> owned = std::make_unique<IrLink>();
    IrLink& link = *owned;
    // Fake transport attached to the link's transport header. Tests script its incoming bytes and
    // results, and read back its outgoing bytes and call counters.
    FakeIrPort fake;
    TestClock clock;
    FakePort port;
    // Initialized from port, which is declared above it and so is already constructed.
    IrLinkMachine machine = port.adapter();

    // Every fixture test starts with a pipe-transport link that is attached to the fake, Closed,
    // and driven by the test clock.
    void SetUp() override {
        ir_link_init(link, IR_TRANSPORT_PIPE);
        install();
    }
    // Detaches the fake before the fixture members it refers to are destroyed.
    void TearDown() override { fake_ir_port_detach(link.transport.header); }

    // Shared by SetUp and by the transport-switch test, which needs the fake and the test clock
    // back after switching. Forcing Closed leaves the fake's state in no doubt before any command.
    void install() {
        fake_ir_port_attach(link.transport.header, fake);
        link.transport.header.state = TransportState::Closed;
        ir_link_set_clock(link, test_clock_now, &clock);
    }

    // One step of the link against the in-memory machine. Time on either clock only moves when the
    // test moves it.
    void poll() { ir_link_poll(link, machine); }

    // Returns everything written since the last call, then clears both the byte log and the
    // per-write size log, so later assertions see only newer traffic.
    std::vector<LinkMessage> take_sent() {
        std::vector<LinkMessage> out = decode(fake.outgoing);
        fake.outgoing.clear();
        fake.write_calls.clear();
        return out;
    }

    // Connects and answers the first PING: offset and round trip as given.
    void connect_and_sync(int64_t offset = 0, int64_t rtt = 100) {
        ir_link_connect(link, "peer");
        poll();
        answer_last_ping(offset, rtt);
        ASSERT_EQ(link.state, LinkState::Connected);
        take_sent();
    }

    // Answers the most recent PING on the wire so that the sample comes out
    // with exactly this offset and round trip (rtt even).
    void answer_last_ping(int64_t offset, int64_t rtt) {
        // The PONG uses t1 = t2 = t0 + offset + rtt/2 and arrives at t3 = t0 + rtt. Then rtt = (t3
        // - t0) - (t2 - t1) = rtt, and the offset is ((t1 - t0) + (t2 - t3)) / 2. For offset 1000
        // and rtt 80 this is (1040 + 960) / 2 = 1000.
        std::vector<LinkMessage> sent = take_sent();
        // -1 marks no PING found. If several were sent, the loop keeps the last one.
        int64_t t0 = -1;
        for (const LinkMessage& m : sent)
            if (type_of(m) == T_PING) t0 = link_message_t1(m);
        ASSERT_NE(t0, -1) << "no PING was sent";
        int64_t t1 = t0 + offset + rtt / 2;
        append(fake.incoming, link_message_make(LinkMessageType::PONG, 0, t1, t1));
        // The clock moves only after the PONG is queued, so the link stamps its receipt at t0 +
        // rtt.
        clock.now = static_cast<uint64_t>(t0 + rtt);
        poll();
    }
};

// ------------------------------------------------------------ messages

TEST(LinkMessage, WireLayoutIsLittleEndianWithMagicAndVersion) {
    // Layout shown here: 4 magic bytes, a 16-bit version little-endian (2, 0), the second argument
    // of link_message_make in byte 6, the type in byte 7, then t1 and t2 as 8-byte little-endian
    // two's complement. That is why -2 appears as FE followed by seven FF.
    LinkMessage m = link_message_make(LinkMessageType::PONG, 1, 0x0102030405060708ll, -2);
    const uint8_t expected[24] = {'B',  'V',  'I',  'R',  2,    0,    1,    3,
                                  0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                                  0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(m.bytes, expected, 24), 0);
    EXPECT_EQ(link_message_t1(m), 0x0102030405060708ll);
    EXPECT_EQ(link_message_t2(m), -2);
    EXPECT_EQ(sizeof(LinkMessage), 24u);
}

TEST(LinkClock, SystemClockCountsFrom1601InMicroseconds) {
    // 1970-01-01 is 11,644,473,600 s after 1601-01-01.
    uint64_t now = ir_link_system_clock_us();
    // Both bounds are Unix seconds shifted onto the 1601 epoch and scaled to microseconds. A clock
    // counting from 1970, or counting seconds, falls outside them.
    EXPECT_GT(now, 11644473600ull * 1000000ull + 1600000000ull * 1000000ull);  // after 2020
    EXPECT_LT(now, 11644473600ull * 1000000ull + 4102444800ull * 1000000ull);  // before 2100
}

// ------------------------------------------------------------ states

TEST_F(LinkTest, NewLinkIsIdleAndPollingDoesNothing) {
    // A fresh link has no transport activity. Polling in Idle must not even poll the transport,
    // hence the zero poll_calls.
    EXPECT_EQ(link.state, LinkState::Idle);
    EXPECT_STREQ(ir_link_status(link), "Idle");
    EXPECT_FALSE(ir_link_is_active(link));
    poll();
    EXPECT_EQ(fake.poll_calls, 0);
}

TEST_F(LinkTest, HostWaitsThenSynchronizesWhenTransportOpens) {
    // The state the fake reports after start decides the link state: Listening maps to Waiting.
    fake.state_after_start = TransportState::Listening;
    EXPECT_TRUE(ir_link_host(link, "x"));
    EXPECT_EQ(link.state, LinkState::Waiting);
    EXPECT_STREQ(ir_link_status(link), "Waiting for peer...");
    EXPECT_TRUE(ir_link_is_active(link));

    // With poll_sets_state the fake reports a new transport state on each poll. The link stays in
    // Waiting until the transport reports Open, and then moves to Synchronizing rather than
    // straight to Connected.
    fake.poll_sets_state = true;
    fake.state_after_poll = TransportState::Listening;
    poll();
    EXPECT_EQ(link.state, LinkState::Waiting);

    fake.state_after_poll = TransportState::Open;
    poll();
    EXPECT_EQ(link.state, LinkState::Synchronizing);
    EXPECT_STREQ(ir_link_status(link), "Synchronizing...");
}

TEST_F(LinkTest, TransportReportsFollowTheStateTable) {
    // A transport that goes Closed while connecting sends the link back to Idle, not to Failed.
    fake.state_after_start = TransportState::Connecting;
    ir_link_connect(link, "x");
    EXPECT_EQ(link.state, LinkState::Connecting);
    EXPECT_STREQ(ir_link_status(link), "Connecting...");

    fake.poll_sets_state = true;
    fake.state_after_poll = TransportState::Closed;
    poll();
    EXPECT_EQ(link.state, LinkState::Idle);
    EXPECT_STREQ(ir_link_status(link), "Idle");
}

struct FailureCase {
    // Text the fake's start reports, and the status the link is expected to show for it. The
    // second case checks the fallback used when the transport gives no text.
    const char* error;
    const char* status;
};

class LinkStartFailure : public LinkTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LinkStartFailure, HostAndConnectFailWithTransportTextOrLinkFailed) {
    // Failed counts as active. Neither host nor connect clears it on a second failed start, and
    // the later poll must not touch the transport.
    fake.start_ok = false;
    fake.start_error = GetParam().error;
    EXPECT_FALSE(ir_link_host(link, "x"));
    EXPECT_EQ(link.state, LinkState::Failed);
    EXPECT_STREQ(ir_link_status(link), GetParam().status);
    EXPECT_TRUE(ir_link_is_active(link));

    EXPECT_FALSE(ir_link_connect(link, "x"));
    EXPECT_EQ(link.state, LinkState::Failed);
    EXPECT_STREQ(ir_link_status(link), GetParam().status);

    poll();  // Failed is left only by a command
    EXPECT_EQ(fake.poll_calls, 0);
    ir_link_disconnect(link);
    EXPECT_EQ(link.state, LinkState::Idle);
    EXPECT_STREQ(ir_link_status(link), "Idle");
}

INSTANTIATE_TEST_SUITE_P(Texts, LinkStartFailure,
                         ::testing::Values(FailureCase{"Couldn't listen (error 98)",
                                                       "Couldn't listen (error 98)"},
                                           FailureCase{"", "Link failed"}));

TEST_F(LinkTest, TransportBreakingDuringReadFailsWithItsText) {
    connect_and_sync();
    // The fake breaks on its next read with the given text, and the link shows that text verbatim.
    fake.break_pending = true;
    fake.break_error = "Peer disconnected (error 0)";
    poll();
    EXPECT_EQ(link.state, LinkState::Failed);
    EXPECT_STREQ(ir_link_status(link), "Peer disconnected (error 0)");
    EXPECT_EQ(fake.close_calls, 2);  // the close at connect, then the one at the failure
}

// ------------------------------------------------------------ synchronisation

TEST_F(LinkTest, EachConnectionOpensWithHelloThenPingStampedWhenSent) {
    // connect queues HELLO and PING (send_count 2) but writes nothing. The PING's t1 is taken at
    // the poll that sends it (1 000 700), not when it was queued (1 000 000).
    clock.now = 1'000'000;
    ir_link_connect(link, "x");
    EXPECT_EQ(link.send_count, 2u);
    clock.now = 1'000'700;
    poll();
    std::vector<LinkMessage> sent = decode(fake.outgoing);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(type_of(sent[0]), T_HELLO);
    EXPECT_EQ(link_message_t1(sent[0]), 0);
    EXPECT_EQ(link_message_t2(sent[0]), 0);
    EXPECT_EQ(type_of(sent[1]), T_PING);
    EXPECT_EQ(link_message_t1(sent[1]), 1'000'700);
    EXPECT_EQ(link.ping_sent_us, 1'000'700u);
    // PING goes in a write of its own.
    EXPECT_EQ(fake.write_calls, (std::vector<uint32_t>{24, 24}));
}

struct PongCase {
    // t0 is when the PING was sent, t1 and t2 are the peer's receive and send stamps, and t3 is
    // when the PONG was received. sample says whether the link should accept it; rtt and offset
    // are then the expected values.
    int64_t t0, t1, t2, t3;
    bool sample;
    int64_t rtt, offset;
};

class LinkPong : public LinkTest, public ::testing::WithParamInterface<PongCase> {};

TEST_P(LinkPong, RoundTripAndOffsetFromFourStamps) {
    const PongCase& c = GetParam();
    // The clock sits at t0 for connect and the first poll, so the PING carries t0. It moves to t3
    // only for the poll that reads the PONG.
    clock.now = static_cast<uint64_t>(c.t0);
    ir_link_connect(link, "x");
    poll();
    append(fake.incoming, link_message_make(LinkMessageType::PONG, 0, c.t1, c.t2));
    clock.now = static_cast<uint64_t>(c.t3);
    poll();
    if (c.sample) {
        ASSERT_EQ(link.sample_count, 1u);
        EXPECT_EQ(link.samples[0].rtt_us, c.rtt);
        EXPECT_EQ(link.samples[0].offset_us, c.offset);
        EXPECT_EQ(link.last_rtt_us, c.rtt);
        EXPECT_EQ(link.last_offset_us, c.offset);
        EXPECT_EQ(link.state, LinkState::Connected);
        EXPECT_STREQ(ir_link_status(link), "Connected");
    } else {
        EXPECT_EQ(link.sample_count, 0u);
        EXPECT_EQ(link.state, LinkState::Synchronizing);
    }
}

// First case: rtt = (1100 - 1000) - (5010 - 5000) = 90, and offset = (4000 + (5010 - 1100)) / 2 =
// 3955. Third case: (1100 - 1000) - 200 = -100, which is negative and is rejected, so the link
// stays Synchronizing.
INSTANTIATE_TEST_SUITE_P(Samples, LinkPong,
                         ::testing::Values(
                             // peer 4000 µs ahead, 10 µs spent answering
                             PongCase{1000, 5000, 5010, 1100, true, 90, 3955},
                             // odd negative sum: -2003 / 2 truncates toward zero
                             PongCase{1000, 0, 1, 1004, true, 3, -1001},
                             // the peer claims more time answering than the round trip took
                             PongCase{1000, 0, 200, 1100, false, 0, 0},
                             // zero round trip is a valid sample
                             PongCase{1000, 1000, 1000, 1000, true, 0, 0}));

TEST_F(LinkTest, PongWithoutOutstandingPingIsIgnored) {
    // Once the first PONG is taken no PING is outstanding, so a stray PONG must not add a sample.
    connect_and_sync(0, 100);
    ASSERT_EQ(link.sample_count, 1u);
    append(fake.incoming, link_message_make(LinkMessageType::PONG, 0, 5, 5));
    poll();
    EXPECT_EQ(link.sample_count, 1u);
}

TEST_F(LinkTest, PingIsAnsweredWithPongStampedOnHandlingAndSending) {
    // The clock does not move during the poll, so both stamps of the reply equal the clock at
    // handling. The PING's own stamp (42) does not appear in the PONG.
    connect_and_sync();
    uint64_t before = clock.now;
    append(fake.incoming, link_message_make(LinkMessageType::PING, 0, 42, 0));
    poll();
    std::vector<LinkMessage> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(type_of(sent[0]), T_PONG);
    EXPECT_EQ(link_message_t1(sent[0]), static_cast<int64_t>(before));
    EXPECT_EQ(link_message_t2(sent[0]), static_cast<int64_t>(before));
}

TEST_F(LinkTest, PingSchedulerWaitsHalfASecondAndGivesUpAfterFive) {
    connect_and_sync();
    // The next PING is due 500 000 µs after last_ping_us, not one microsecond earlier. An
    // unanswered PING is sent again 5 000 000 µs after it went, with a fresh stamp.
    uint64_t last = link.last_ping_us;
    clock.now = last + 499'999;
    poll();
    EXPECT_TRUE(take_sent().empty());
    clock.now = last + 500'000;
    poll();
    std::vector<LinkMessage> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(type_of(sent[0]), T_PING);
    EXPECT_TRUE(link.ping_outstanding);

    uint64_t sent_at = link.ping_sent_us;
    clock.now = sent_at + 4'999'999;
    poll();
    EXPECT_TRUE(take_sent().empty());
    clock.now = sent_at + 5'000'000;
    poll();
    sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(type_of(sent[0]), T_PING);
    EXPECT_EQ(link.ping_sent_us, sent_at + 5'000'000);
}

// The PONG gives rtt = 100 - 500 = -400 and is rejected. With no sample yet, the link sends the
// next PING in the same poll instead of waiting the usual 500 ms.
TEST_F(LinkTest, BeforeTheFirstSampleAnAnsweredPingIsFollowedAtOnce) {
    clock.now = 1000;
    ir_link_connect(link, "x");
    poll();
    take_sent();
    append(fake.incoming, link_message_make(LinkMessageType::PONG, 0, 0, 500));  // negative rtt
    clock.now = 1100;
    poll();
    std::vector<LinkMessage> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(type_of(sent[0]), T_PING);
    EXPECT_EQ(link.state, LinkState::Synchronizing);
}

TEST_F(LinkTest, SampleRingKeepsEightAndBestOffsetHasSmallestRoundTrip) {
    // Sample 0 comes from connect_and_sync and the loop adds eight more, so the ring of eight
    // wraps once. sample_start 1 marks the oldest slot, and slot 0 holds the ninth sample (i = 7,
    // offset 2007, rtt 120).
    connect_and_sync(1000, 80);  // sample 0
    const int64_t rtts[8] = {60, 40, 40, 90, 70, 50, 100, 120};
    for (int i = 0; i < 8; i++) {
        // Moving 500 ms on lets the scheduler send the PING that answer_last_ping then answers.
        clock.now += 500'000;
        poll();
        answer_last_ping(2000 + i, rtts[i]);
    }
    EXPECT_EQ(link.sample_count, 8u);
    EXPECT_EQ(link.sample_start, 1u);  // sample 0 was overwritten
    EXPECT_EQ(link.samples[0].offset_us, 2007);
    EXPECT_EQ(link.last_offset_us, 2007);
    EXPECT_EQ(link.last_rtt_us, 120);

    // The first of the two 40 µs samples (offset 2001) wins.
    append(fake.incoming, link_message_make(LinkMessageType::EDGE, 1, 0, 0));
    poll();
    EXPECT_EQ(link.best_offset_us, 2001);
}

// ------------------------------------------------------------ received edges

TEST_F(LinkTest, ReceivedEdgesAreDelayedAndKeepTheirSpacingWhileTheAnchorIsFrozen) {
    // Worked trace: t1 minus the offset is c + 5000, and the anchor is c - 10 000. The local time
    // is 15 000, and the fixed 250 000 µs delay puts it due at 265 000.
    connect_and_sync(3'000'000, 100);  // the peer's clock runs 3 s ahead
    uint64_t c = clock.now;
    port.time_us = 10'000;
    int64_t peer = static_cast<int64_t>(c) + 3'000'000;
    append(fake.incoming, link_message_make(LinkMessageType::EDGE, 1, peer + 5000, 0));
    poll();
    ASSERT_EQ(port.rx.size(), 1u);
    EXPECT_EQ(port.rx[0], (Edge{10'000 + 5000 + 250'000, 1}));
    // The anchor links the link clock to the machine's time. Here it is the link clock minus the
    // machine time at the first edge.
    EXPECT_EQ(link.anchor_us, static_cast<int64_t>(c) - 10'000);

    // 100 ms later on the link clock, the machine ran 150 ms: the anchor stays,
    // so the spacing of the peer's stamps is kept exactly.
    clock.now = c + 100'000;
    port.time_us = 160'000;
    append(fake.incoming, link_message_make(LinkMessageType::EDGE, 0, peer + 5000 + 100'000, 0));
    poll();
    ASSERT_EQ(port.rx.size(), 2u);
    EXPECT_EQ(port.rx[1].time_us - port.rx[0].time_us, 100'000u);
    EXPECT_EQ(port.rx[1].level, 0);

    // After 250 ms without edges the anchor follows the machine again.
    clock.now = c + 100'000 + 250'000;
    port.time_us = 900'000;
    append(fake.incoming, link_message_make(LinkMessageType::EDGE, 1, peer + 5000 + 350'000, 0));
    poll();
    ASSERT_EQ(port.rx.size(), 3u);
    EXPECT_EQ(port.rx[2].time_us, 900'000u + 5000 + 250'000);
    EXPECT_EQ(link.rx_edges, 3u);
    EXPECT_EQ(link.late_edges, 0u);
}

// A link clock earlier than the last edge's clock also forces a re-anchor, even with no gap. The
// new anchor is (c - 1) - 20 000.
TEST_F(LinkTest, ClockSteppingBackExpiresTheAnchor) {
    connect_and_sync();
    uint64_t c = clock.now;
    port.time_us = 10'000;
    append(fake.incoming, link_message_make(LinkMessageType::EDGE, 1, static_cast<int64_t>(c), 0));
    poll();
    clock.now = c - 1;
    port.time_us = 20'000;
    append(fake.incoming, link_message_make(LinkMessageType::EDGE, 0, static_cast<int64_t>(c), 0));
    poll();
    ASSERT_EQ(port.rx.size(), 2u);
    EXPECT_EQ(link.anchor_us, static_cast<int64_t>(c - 1) - 20'000);
}

struct ReceiveCase {
    const char* name;
    uint8_t type;
    // Stamps are built from the clock after sync with offset 0, so t1_from_anchor is the edge's
    // time relative to the link's present. machine_us is the machine's present at the poll; due
    // and late are the expected delivery time and lateness.
    int64_t t1_from_anchor;  // t1 relative to the link clock (offset 0)
    uint64_t machine_us;
    uint64_t due;
    bool late;
};

class LinkReceive : public LinkTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(LinkReceive, DueTimeAndLateCount) {
    const ReceiveCase& c = GetParam();
    connect_and_sync();
    port.time_us = c.machine_us;
    LinkMessage m = link_message_make(LinkMessageType::EDGE, 1,
                                      static_cast<int64_t>(clock.now) + c.t1_from_anchor, 0);
    // Byte 7 holds the type, as the layout test shows, so this overrides the type after the
    // message is built.
    m.bytes[7] = c.type;
    append(fake.incoming, m);
    poll();
    ASSERT_EQ(port.rx.size(), 1u) << c.name;
    EXPECT_EQ(port.rx[0].time_us, c.due) << c.name;
    EXPECT_EQ(port.rx[0].level, 1) << c.name;
    EXPECT_EQ(link.rx_edges, 1u) << c.name;
    EXPECT_EQ(link.late_edges, c.late ? 1u : 0u) << c.name;
    EXPECT_EQ(link.state, LinkState::Connected) << c.name;
}

// On time: the local time is 1 000 000 and it is due at 1 250 000. Late: the local time is 700 000
// and it is due at 950 000, which is before the machine's present. A negative local time (-4 000
// 000) is due at 250 000; that is late only against a machine already past it.
INSTANTIATE_TEST_SUITE_P(
    Edges, LinkReceive,
    ::testing::Values(ReceiveCase{"on time", 0, 0, 1'000'000, 1'250'000, false},
                      // stamped 300 ms in the past: due 50 ms before now
                      ReceiveCase{"late", 0, -300'000, 1'000'000, 950'000, true},
                      // due exactly now counts as late
                      ReceiveCase{"due now", 0, -250'000, 1'000'000, 1'000'000, true},
                      // earlier than the machine's time zero: due at 250 ms
                      ReceiveCase{"negative local", 0, -5'000'000, 1'000'000, 250'000, true},
                      ReceiveCase{"negative local, young machine", 0, -5'000'000, 100, 250'000,
                                  false},
                      // a newer build's type is taken as an edge
                      ReceiveCase{"type 7", 7, 0, 1'000'000, 1'250'000, false}),
    [](const ::testing::TestParamInfo<ReceiveCase>& info) {
        // gtest accepts only letters, digits and underscores in parameter names, so spaces and
        // commas become underscores.
        std::string s = info.param.name;
        for (char& ch : s)
            if (ch == ' ' || ch == ',') ch = '_';
        return s;
    });

TEST_F(LinkTest, GarbageTimeStampsDoNotBreakTheArithmetic) {
    // After sync no PING is outstanding, so the extreme PONG is ignored. Of the two extreme edges
    // only the past one reaches the port, and the link stays Connected.
    connect_and_sync(0, 100);
    append(fake.incoming, link_message_make(LinkMessageType::EDGE, 1, INT64_MIN, 0));
    append(fake.incoming, link_message_make(LinkMessageType::EDGE, 0, INT64_MAX, 0));
    append(fake.incoming, link_message_make(LinkMessageType::PONG, 0, INT64_MIN, INT64_MAX));
    poll();
    // The stamp from the far past is due at once; the one from the far
    // future would block the port's queue and is dropped.
    EXPECT_EQ(port.rx.size(), 1u);
    EXPECT_EQ(link.future_edges, 1u);
    EXPECT_EQ(link.state, LinkState::Connected);
}

TEST_F(LinkTest, StampFarInThePeersPastIsDueAtOnceNotInTheFarFuture) {
    // t1 minus the anchor lies below the 64-bit range: it is negative, so the
    // edge is due at 250 ms and late, and cannot hold up the edges behind it.
    connect_and_sync(0, 100);
    // The machine is at 1 s, so an edge due at 250 ms is already behind it and counts as late.
    port.time_us = 1'000'000;
    append(fake.incoming, link_message_make(LinkMessageType::EDGE, 1, INT64_MIN, 0));
    poll();
    ASSERT_EQ(port.rx.size(), 1u);
    EXPECT_EQ(port.rx[0], (Edge{250'000, 1}));
    EXPECT_EQ(link.late_edges, 1u);
}

TEST_F(LinkTest, PongWithStampsWhoseDifferenceOverflowsGivesNoSample) {
    // t2 - t1 is 2^64 - 1, so the round trip is hugely negative: no sample,
    // and the clock offset in use stays what the real samples say.
    connect_and_sync(1000, 100);
    // Moving 500 ms on leaves a PING outstanding, so the bad PONG is taken as its answer.
    clock.now += 500'000;
    poll();
    std::vector<LinkMessage> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(type_of(sent[0]), T_PING);
    append(fake.incoming, link_message_make(LinkMessageType::PONG, 0, INT64_MIN, INT64_MAX));
    clock.now += 50;
    poll();
    // A rejected PONG still clears the outstanding PING, but it leaves the sample ring and last
    // values alone.
    EXPECT_FALSE(link.ping_outstanding);
    EXPECT_EQ(link.sample_count, 1u);
    EXPECT_EQ(link.last_offset_us, 1000);
    EXPECT_EQ(link.last_rtt_us, 100);
}

// ------------------------------------------------------------ bad peers

struct BadHeader {
    const char* name;
    // Five bytes so that a four-letter string literal fits with its terminator; only the first
    // four bytes are copied.
    char magic[5];
    // Written little-endian into bytes 4 and 5. 0x102 gives bytes 02 01, whose low byte matches
    // the valid version, so both bytes must be compared.
    uint16_t version;
};

class LinkBadPeer : public LinkTest, public ::testing::WithParamInterface<BadHeader> {};

TEST_P(LinkBadPeer, WrongMagicOrVersionFailsAndStopsHandling) {
    connect_and_sync();
    LinkMessage bad = link_message_make(LinkMessageType::HELLO, 0, 0, 0);
    std::memcpy(bad.bytes, GetParam().magic, 4);
    bad.bytes[4] = static_cast<uint8_t>(GetParam().version);
    bad.bytes[5] = static_cast<uint8_t>(GetParam().version >> 8);
    // A valid PING follows the bad HELLO in the same read. Once the link fails it must not handle
    // it, so no PONG is written.
    append(fake.incoming, bad);
    append(fake.incoming, link_message_make(LinkMessageType::PING, 0, 1, 0));
    poll();
    EXPECT_EQ(link.state, LinkState::Failed);
    EXPECT_STREQ(ir_link_status(link), "Peer speaks an incompatible protocol (mismatched build?)");
    EXPECT_TRUE(take_sent().empty());  // the PING behind it was not answered
    EXPECT_EQ(fake.close_calls, 2);    // closed at once, so the peer is not left unread
    // Polling after the failure leaves the link in Failed.
    poll();
    EXPECT_EQ(link.state, LinkState::Failed);
}

INSTANTIATE_TEST_SUITE_P(Headers, LinkBadPeer,
                         ::testing::Values(BadHeader{"magic", "BVIX", 2},
                                           BadHeader{"v1", "BVIR", 1}, BadHeader{"v3", "BVIR", 3},
                                           BadHeader{"v258", "BVIR", 0x102},
                                           BadHeader{"zeros", {0, 0, 0, 0, 0}, 0}),
                         [](const ::testing::TestParamInfo<BadHeader>& info) {
                             return info.param.name;
                         });

TEST_F(LinkTest, MessagesSplitAcrossPollsAtEveryByteAreAssembled) {
    connect_and_sync();
    // Machine time 0 keeps every edge's timing relative to a fixed base. Each split uses stamps 10
    // µs later, so edges keep moving forward across iterations.
    port.time_us = 0;
    int64_t base = static_cast<int64_t>(clock.now);
    // Two messages are 48 bytes, so splits 1 to 47 cut every byte position. That includes the cut
    // at 24, which falls exactly between the messages.
    for (uint32_t split = 1; split < 48; split++) {
        std::deque<uint8_t> bytes;
        append(bytes, link_message_make(LinkMessageType::EDGE, 1, base + split * 10, 0));
        append(bytes, link_message_make(LinkMessageType::EDGE, 0, base + split * 10 + 3, 0));
        for (uint32_t i = 0; i < split; i++) {
            fake.incoming.push_back(bytes.front());
            bytes.pop_front();
        }
        poll();
        fake.incoming.insert(fake.incoming.end(), bytes.begin(), bytes.end());
        poll();
        ASSERT_EQ(port.rx.size(), 2 * split) << "split " << split;
        EXPECT_EQ(port.rx[2 * split - 1].time_us - port.rx[2 * split - 2].time_us, 3u);
        EXPECT_EQ(port.rx[2 * split - 2].level, 1);
        EXPECT_EQ(port.rx[2 * split - 1].level, 0);
        // recv_filled 0 means no bytes of a partial message are left buffered once both messages
        // are complete.
        EXPECT_EQ(link.recv_filled, 0u);
    }
    EXPECT_EQ(link.state, LinkState::Connected);
}

TEST_F(LinkTest, ReadsOfAnySizeDeliverTheSameStream) {
    // Limits 1 to 25 cover reads smaller than a message, exactly one message, and one byte more.
    // Every iteration reconnects the same link first.
    for (uint32_t limit = 1; limit <= 25; limit++) {
        connect_and_sync();
        fake.read_limit = limit;
        port.rx.clear();
        int64_t base = static_cast<int64_t>(clock.now);
        for (int i = 0; i < 5; i++)
            append(fake.incoming,
                   link_message_make(LinkMessageType::EDGE, i & 1, base + i * 1000, 0));
        // Short reads, messages split between them: one poll reads on
        // until the transport has nothing more.
        poll();
        EXPECT_TRUE(fake.incoming.empty()) << "limit " << limit;
        ASSERT_EQ(port.rx.size(), 5u) << "limit " << limit;
        for (int i = 1; i < 5; i++) EXPECT_EQ(port.rx[i].time_us - port.rx[i - 1].time_us, 1000u);
        // Restored so the next iteration's connect and sync read without a cap.
        fake.read_limit = 0xFFFFFFFF;
    }
}

// ------------------------------------------------------------ sent edges

TEST_F(LinkTest, EdgesWaitWhileSynchronizingAndGoInOneBatchOnceConnected) {
    clock.now = 2'000'000;
    port.time_us = 700;
    ir_link_connect(link, "x");
    // Three edges are queued before any PING is answered. Level 7 goes out as 1, so any nonzero
    // level is sent as on.
    port.tx = {{100, 1}, {300, 0}, {400, 7}};
    poll();
    EXPECT_EQ(port.tx.size(), 3u);  // not taken while synchronising
    answer_last_ping(0, 100);
    ASSERT_EQ(link.state, LinkState::Connected);
    // Taken in the same poll that accepted the PONG, with the anchor of that moment.
    EXPECT_TRUE(port.tx.empty());
    std::vector<LinkMessage> sent = take_sent();
    ASSERT_EQ(sent.size(), 3u);
    // The anchor is the link clock minus the machine time (700) at the poll that accepted the
    // PONG. Each edge's t1 is that anchor plus the edge's machine time, e.g. anchor + 100.
    int64_t anchor = static_cast<int64_t>(clock.now) - 700;
    const int64_t times[3] = {100, 300, 400};
    const uint8_t levels[3] = {1, 0, 1};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(type_of(sent[i]), T_EDGE);
        EXPECT_EQ(link_message_t1(sent[i]), anchor + times[i]);
        EXPECT_EQ(link_message_t2(sent[i]), 0);
        EXPECT_EQ(link_message_level(sent[i]), levels[i]);
    }
    EXPECT_EQ(link.tx_edges, 3u);
}

TEST_F(LinkTest, EdgeRunsAreOneWriteAndPingsGoAlone) {
    connect_and_sync();
    for (int i = 0; i < 5; i++)
        port.tx.push_back({static_cast<uint64_t>(i) * 10, static_cast<uint8_t>(i & 1)});
    append(fake.incoming, link_message_make(LinkMessageType::PING, 0, 1, 0));
    // This poll has an incoming PING to answer and a scheduled PING due, on top of the five queued
    // edges.
    clock.now += 500'000;  // the scheduler pings too
    poll();
    // Queue: PONG, 5 edges, PING.
    EXPECT_EQ(fake.write_calls, (std::vector<uint32_t>{24, 5 * 24, 24}));
    std::vector<LinkMessage> sent = take_sent();
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(type_of(sent[0]), T_PONG);
    EXPECT_EQ(type_of(sent[6]), T_PING);
}

TEST_F(LinkTest, FullSendQueueDropsEdgesAndCountsThem) {
    connect_and_sync();
    // With write_limit 0 nothing leaves, so the queue fills. Edges that do not fit are counted in
    // dropped_edges, yet port.tx is still drained completely.
    fake.write_limit = 0;
    for (int i = 0; i < 5000; i++) port.tx.push_back({static_cast<uint64_t>(i), 1});
    poll();
    EXPECT_EQ(link.send_count, LINK_SEND_QUEUE_SIZE);
    EXPECT_EQ(link.tx_edges, LINK_SEND_QUEUE_SIZE);
    EXPECT_EQ(link.dropped_edges, 5000 - LINK_SEND_QUEUE_SIZE);
    EXPECT_TRUE(port.tx.empty());
    // A PING that finds the queue full is not queued but still outstanding.
    clock.now += 500'000;
    poll();
    EXPECT_TRUE(link.ping_outstanding);
    EXPECT_EQ(link.send_count, LINK_SEND_QUEUE_SIZE);
}

TEST_F(LinkTest, PartialWritesContinueMidMessageWithoutRestamping) {
    // Limits 1 to 49 cover pieces smaller than a message, a whole one, both messages, and more. At
    // limit 1 the 48 bytes take 48 polls, within the 100-poll bound.
    for (uint32_t limit = 1; limit <= 49; limit++) {
        fake.write_limit = limit;
        fake.outgoing.clear();
        clock.now = 5'000'000;
        ir_link_connect(link, "x");
        port.tx.clear();
        // HELLO and PING go out a piece per poll; the clock moves between polls.
        for (int i = 0; i < 100 && link.send_count > 0; i++) {
            poll();
            // send_partial counts bytes already written of the head message, so after any poll it
            // stays below one message size.
            EXPECT_LT(link.send_partial, 24u);
            clock.now += 10;
        }
        std::vector<LinkMessage> sent = decode(fake.outgoing);
        ASSERT_EQ(sent.size(), 2u) << "limit " << limit;
        EXPECT_EQ(type_of(sent[0]), T_HELLO);
        EXPECT_EQ(type_of(sent[1]), T_PING);
        // Stamped once, when its first byte went.
        EXPECT_EQ(link_message_t1(sent[1]), static_cast<int64_t>(link.ping_sent_us))
            << "limit " << limit;
        EXPECT_EQ(fake.outgoing.size(), 48u);
    }
}

TEST_F(LinkTest, PartialWriteLeavesSendPartialBetweenPolls) {
    connect_and_sync();
    fake.write_limit = 10;
    port.tx = {{1, 1}, {2, 0}};
    poll();
    // Only the first 10 bytes of the first edge went out, and both edges are still queued.
    EXPECT_EQ(link.send_partial, 10u);
    EXPECT_EQ(link.send_count, 2u);
    fake.write_limit = 0xFFFFFFFF;
    poll();
    EXPECT_EQ(link.send_count, 0u);
    EXPECT_EQ(link.send_partial, 0u);
    std::vector<LinkMessage> sent = take_sent();
    ASSERT_EQ(sent.size(), 2u);
    // Both edges share one anchor, so machine times 1 and 2 give stamps 1 µs apart.
    EXPECT_EQ(link_message_t1(sent[1]) - link_message_t1(sent[0]), 1);
}

TEST_F(LinkTest, TransportBreakingDuringWriteFails) {
    connect_and_sync();
    port.tx = {{1, 1}};
    fake.break_error = "Peer disconnected (error 32)";
    // Reads pass; the write finds the connection broken.
    IrTransportOps ops = FAKE_IR_PORT_OPS;
    ops.write = [](IrTransportHeader& t, const uint8_t*, uint32_t) -> uint32_t {
        fake_ir_port_fail(t, fake_ir_port_of(t).break_error);
        return 0;
    };
    link.transport.header.ops = &ops;
    poll();
    EXPECT_EQ(link.state, LinkState::Failed);
    EXPECT_STREQ(ir_link_status(link), "Peer disconnected (error 32)");
    // ops is a local, so the header must point back at the shared table before the test returns.
    link.transport.header.ops = &FAKE_IR_PORT_OPS;
}

// ------------------------------------------------------------ statistics

TEST_F(LinkTest, DiagnosticsLineCarriesCountersOverConnections) {
    // With diagnostics on, Connected is followed by the counters and the newest rtt and offset.
    link.diagnostics = true;
    connect_and_sync(-7, 100);
    EXPECT_STREQ(ir_link_status(link), "Connected  tx=0 rx=0 drop=0 late=0 rtt=100us off=-7us");
    port.tx = {{1, 1}, {2, 0}};
    port.time_us = 10'000'000;
    // An edge stamped 0 lies far before the anchor, so it is due at 250 ms. Against a machine at
    // 10 s that counts as late, which is why late=1.
    append(fake.incoming, link_message_make(LinkMessageType::EDGE, 1, 0, 0));
    poll();
    EXPECT_STREQ(ir_link_status(link), "Connected  tx=2 rx=1 drop=0 late=1 rtt=100us off=-7us");

    // The counters survive disconnect and reconnect, while rtt and off follow the newest sample.
    ir_link_disconnect(link);
    EXPECT_STREQ(ir_link_status(link), "Idle");
    EXPECT_EQ(link.tx_edges, 2u);
    connect_and_sync(4, 20);
    EXPECT_STREQ(ir_link_status(link), "Connected  tx=2 rx=1 drop=0 late=1 rtt=20us off=4us");
}

TEST_F(LinkTest, WithoutDiagnosticsConnectedIsPlain) {
    connect_and_sync();
    port.tx = {{1, 1}};
    poll();
    EXPECT_STREQ(ir_link_status(link), "Connected");
}

TEST_F(LinkTest, SelectingATransportClosesAndGoesIdle) {
    connect_and_sync();
    int closes = fake.close_calls;
    fake_ir_port_detach(link.transport.header);
    fake_ir_port_attach(link.transport.header, fake);
    // Switching transport closes the current one once, empties the send queue and leaves the link
    // Idle. The TCP part starts with connection -1.
    ir_link_select_transport(link, IR_TRANSPORT_TCP);
    EXPECT_EQ(fake.close_calls, closes + 1);
    EXPECT_EQ(link.state, LinkState::Idle);
    EXPECT_STREQ(ir_link_status(link), "Idle");
    EXPECT_EQ(link.transport.header.state, TransportState::Closed);
    EXPECT_EQ(link.transport.tcp.connection, -1);
    EXPECT_EQ(link.send_count, 0u);
    // Re-attaches the fake and the test clock after the switch, so TearDown's detach matches an
    // attach.
    install();
}

// ------------------------------------------------------------ two links

// Two links whose transports are crossed in memory, with clocks that differ.
TEST(LinkPair, BothConnectEstimateTheClockDifferenceAndKeepEdgeSpacing) {
    auto a = std::make_unique<IrLink>();
    auto b = std::make_unique<IrLink>();
    FakeIrPort fa, fb;
    TestClock ca, cb;
    // The clocks never move during the handshake, so each PONG gives rtt 0 and an exact offset. a
    // sees b 2.5 s ahead, and b sees a 2.5 s behind.
    cb.now = ca.now + 2'500'000;  // b's host clock is 2.5 s ahead
    FakePort pa, pb;
    IrLinkMachine ma = pa.adapter(), mb = pb.adapter();
    for (auto [link, fake, clock] :
         {std::tuple{a.get(), &fa, &ca}, std::tuple{b.get(), &fb, &cb}}) {
        ir_link_init(*link, IR_TRANSPORT_PIPE);
        fake_ir_port_attach(link->transport.header, *fake);
        ir_link_set_clock(*link, test_clock_now, clock);
    }
    ir_link_host(*a, "x");
    ir_link_connect(*b, "x");
    // Crosses the transports: each side's written bytes become the other side's readable bytes,
    // emptying the source.
    auto shuttle = [&] {
        fb.incoming.insert(fb.incoming.end(), fa.outgoing.begin(), fa.outgoing.end());
        fa.outgoing.clear();
        fa.incoming.insert(fa.incoming.end(), fb.outgoing.begin(), fb.outgoing.end());
        fb.outgoing.clear();
    };
    // One round moves bytes only after both links have polled, so the PING, PONG and reply chain
    // needs several rounds to finish.
    for (int i = 0; i < 4; i++) {
        ir_link_poll(*a, ma);
        ir_link_poll(*b, mb);
        shuttle();
    }
    EXPECT_EQ(a->state, LinkState::Connected);
    EXPECT_EQ(b->state, LinkState::Connected);
    EXPECT_EQ(a->last_offset_us, 2'500'000);
    EXPECT_EQ(b->last_offset_us, -2'500'000);

    pa.time_us = 40'000;
    pb.time_us = 900'000;
    // a's anchor maps machine 40 000 to ca. On b, t1 minus the offset becomes cb + (t - 40 000),
    // and b's anchor maps cb to machine 900 000. So an edge at t lands at 900 000 + (t - 40 000) +
    // 250 000.
    pa.tx = {{40'000, 1}, {40'417, 0}, {41'000, 1}, {45'123, 0}};
    for (int i = 0; i < 3; i++) {
        ir_link_poll(*a, ma);
        shuttle();
        ir_link_poll(*b, mb);
        shuttle();
    }
    ASSERT_EQ(pb.rx.size(), 4u);
    // The first edge lands 250 ms after b's present; the rest keep their spacing.
    EXPECT_EQ(pb.rx[0], (Edge{900'000 + 250'000, 1}));
    EXPECT_EQ(pb.rx[1], (Edge{900'417 + 250'000, 0}));
    EXPECT_EQ(pb.rx[2], (Edge{901'000 + 250'000, 1}));
    EXPECT_EQ(pb.rx[3], (Edge{905'123 + 250'000, 0}));
    EXPECT_EQ(a->tx_edges, 4u);
    EXPECT_EQ(b->rx_edges, 4u);
    fake_ir_port_detach(a->transport.header);
    fake_ir_port_detach(b->transport.header);
}

// The same pair joined to two real machines: the LED edges one port sends
// reach the other port's receive queue with their spacing.
TEST(LinkPair, MachinesExchangeEdgesThroughTheirIrdaPorts) {
    // Both links read one shared clock here, so the samples give offset 0 in both directions.
    MachinePtr ma = make_machine();
    MachinePtr mb = make_machine();
    ASSERT_NE(ma, nullptr);
    ASSERT_NE(mb, nullptr);
    auto a = std::make_unique<IrLink>();
    auto b = std::make_unique<IrLink>();
    FakeIrPort fa, fb;
    TestClock clock;
    // Same crossed-transport arrangement as above, but each link polls a real machine instead of a
    // FakePort.
    for (auto [link, fake] : {std::pair{a.get(), &fa}, std::pair{b.get(), &fb}}) {
        ir_link_init(*link, IR_TRANSPORT_PIPE);
        fake_ir_port_attach(link->transport.header, *fake);
        ir_link_set_clock(*link, test_clock_now, &clock);
    }
    auto round = [&] {
        ir_link_poll(*a, *ma);
        ir_link_poll(*b, *mb);
        fb.incoming.insert(fb.incoming.end(), fa.outgoing.begin(), fa.outgoing.end());
        fa.outgoing.clear();
        fa.incoming.insert(fa.incoming.end(), fb.outgoing.begin(), fb.outgoing.end());
        fb.outgoing.clear();
    };
    ir_link_host(*a, "x");
    ir_link_connect(*b, "x");
    for (int i = 0; i < 4; i++) round();
    ASSERT_EQ(a->state, LinkState::Connected);
    ASSERT_EQ(b->state, LinkState::Connected);

    // A's program flashes its LED: on at tick 10,560, off 300 ticks later
    // (stamped 500 ticks after the on edge: an off edge is stretched by up to
    // 200 ticks).
    irda_advance(ma->irda, 10'560, ma->intc);
    // The port is put in transmit mode before the data writes, and the data value sets the LED
    // level.
    irda_write(ma->irda, IRDA_REG_MODE, IRDA_MODE_TRANSMIT);
    irda_write(ma->irda, IRDA_REG_DATA, 1);
    irda_advance(ma->irda, 300, ma->intc);
    irda_write(ma->irda, IRDA_REG_DATA, 0);
    // Per this comment and the 250 ms figure below, 1 056 000 ticks make one second, so 250 ms is
    // 264 000 ticks.
    irda_advance(mb->irda, 1'056'000, mb->intc);  // B is one second in
    for (int i = 0; i < 2; i++) round();
    EXPECT_EQ(a->tx_edges, 2u);
    EXPECT_EQ(b->rx_edges, 2u);
    // The receive queue is a ring: the oldest entry sits at head modulo IRDA_QUEUE_SIZE, and the
    // next one follows it.
    const IrEdgeQueue& rx = mb->irda.rx_queue;
    ASSERT_EQ(rx.count, 2u);
    const IrEdge& on = rx.entries[rx.head % IRDA_QUEUE_SIZE];
    const IrEdge& off = rx.entries[(rx.head + 1) % IRDA_QUEUE_SIZE];
    EXPECT_EQ(on.level, 1);
    EXPECT_EQ(off.level, 0);
    // The on edge lies 300 ticks before A's present; it lands 250 ms after
    // the same point of B's time. Conversions through µs may cost a tick.
    EXPECT_NEAR(static_cast<double>(on.time), 1'056'000.0 - 300.0 + 264'000.0, 1.0);
    // A stamped the on edge at tick 10 560 and the off edge 500 ticks later. The spacing survives
    // the tick to µs to tick round trip within one tick.
    EXPECT_NEAR(static_cast<double>(off.time - on.time), 500.0, 1.0);
    fake_ir_port_detach(a->transport.header);
    fake_ir_port_detach(b->transport.header);
}

}  // namespace
