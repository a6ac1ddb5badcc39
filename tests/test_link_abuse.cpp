// The IR link against a peer that misbehaves, over TCP on the loopback
// interface: one that floods edges, one that stops reading, one that sends a
// message a byte at a time and one that disconnects in the middle of a
// message. The link's memory stays what it was at creation, every poll
// returns at once (a watchdog alarm fails the test if one ever blocks), and
// the link ends in the states and status texts it shows for each case.
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "irlink/ir_link.h"
#include "irlink/ir_link_machine.h"
#include "machine/machine.h"
#include "machine_fixture.h"

namespace {

// Every test gives up after this long instead of hanging.
constexpr unsigned WATCHDOG_SECONDS = 60;
// Bounded waits of the test's own peer.
constexpr int PEER_WAIT_MS = 5000;
constexpr int MAX_POLLS = 200000;

bool send_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        pollfd pfd{fd, POLLOUT, 0};
        if (poll(&pfd, 1, PEER_WAIT_MS) != 1) return false;
        ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// The heap in use, where the C library can tell (zero under the sanitizers,
// which keep their own books).
size_t heap_in_use() { return mallinfo2().uordblks; }

// A hand-made peer: a listening socket on 127.0.0.1 that the link connects
// to, then the accepted connection, driven byte by byte by the test.
class LinkAbuse : public testing::Test {
protected:
    std::unique_ptr<IrLink> link_storage = std::make_unique<IrLink>();
    IrLink& link = *link_storage;
    MachinePtr machine{machine_create()};
    int listener = -1;
    int peer = -1;
    std::vector<uint8_t> from_link;  // bytes the link sent that the peer read

    void SetUp() override {
        alarm(WATCHDOG_SECONDS);
        ASSERT_TRUE(machine);
        ir_link_init(link, IR_TRANSPORT_TCP);
        listener = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener, 1), 0);
    }

    void TearDown() override {
        ir_link_disconnect(link);
        if (peer >= 0) close(peer);
        if (listener >= 0) close(listener);
        alarm(0);
    }

    int port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }

    void poll_link() { ir_link_poll(link, *machine); }

    // Connects the link, accepts it, and optionally shrinks the peer's
    // receive buffer so that a peer that stops reading is felt quickly.
    void connect(int peer_receive_buffer = 0) {
        if (peer_receive_buffer) {
            setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &peer_receive_buffer,
                       sizeof peer_receive_buffer);
        }
        ir_link_connect(link, ("127.0.0.1:" + std::to_string(port())).c_str());
        ASSERT_EQ(link.state, LinkState::Connecting);
        pollfd pfd{listener, POLLIN, 0};
        for (int i = 0; i < MAX_POLLS && link.state == LinkState::Connecting; i++) {
            poll_link();
            if (poll(&pfd, 1, 1) == 1) break;
        }
        ASSERT_EQ(poll(&pfd, 1, PEER_WAIT_MS), 1);
        peer = accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        int one = 1;
        setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        for (int i = 0; i < MAX_POLLS && link.state != LinkState::Synchronizing; i++) poll_link();
        ASSERT_EQ(link.state, LinkState::Synchronizing);
        EXPECT_STREQ(ir_link_status(link), "Synchronizing...");
    }

    // Reads whatever the link has sent so far, without waiting.
    void drain() {
        uint8_t buf[65536];
        for (;;) {
            ssize_t n = recv(peer, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) return;
            from_link.insert(from_link.end(), buf, buf + n);
        }
    }

    // The messages the link sent, whole ones only.
    std::vector<LinkMessage> sent() const {
        std::vector<LinkMessage> out;
        for (size_t i = 0; i + LINK_MESSAGE_SIZE <= from_link.size(); i += LINK_MESSAGE_SIZE) {
            LinkMessage m;
            std::memcpy(m.bytes, from_link.data() + i, LINK_MESSAGE_SIZE);
            out.push_back(m);
        }
        return out;
    }

    void peer_send(const LinkMessage& m) {
        ASSERT_TRUE(send_all(peer, m.bytes, LINK_MESSAGE_SIZE));
    }

    // Answers the link's first PING, after which it is Connected.
    void synchronise() {
        bool answered = false;
        for (int i = 0; i < MAX_POLLS && !answered; i++) {
            poll_link();
            drain();
            for (const LinkMessage& m : sent()) {
                ASSERT_TRUE(link_message_magic_ok(m));
                if (link_message_type(m) == static_cast<uint8_t>(LinkMessageType::PING)) {
                    int64_t t = link_message_t1(m);
                    peer_send(link_message_make(LinkMessageType::HELLO, 0, 0, 0));
                    peer_send(link_message_make(LinkMessageType::PONG, 0, t, t));
                    answered = true;
                    break;
                }
            }
        }
        ASSERT_TRUE(answered);
        for (int i = 0; i < MAX_POLLS && link.state == LinkState::Synchronizing; i++) poll_link();
        ASSERT_EQ(link.state, LinkState::Connected);
        EXPECT_STREQ(ir_link_status(link), "Connected");
    }

    LinkMessage edge(int i) const {
        return link_message_make(LinkMessageType::EDGE, static_cast<uint8_t>(i & 1),
                                 static_cast<int64_t>(ir_link_system_clock_us()) + i, 0);
    }
};

TEST_F(LinkAbuse, FloodOfEdgesIsTakenInBoundedSlicesWithNoGrowth) {
    connect();
    synchronise();
    constexpr int EDGES = 100000;
    std::vector<uint8_t> flood;
    flood.reserve(static_cast<size_t>(EDGES) * LINK_MESSAGE_SIZE);
    for (int i = 0; i < EDGES; i++) {
        LinkMessage m = edge(i);
        flood.insert(flood.end(), m.bytes, m.bytes + LINK_MESSAGE_SIZE);
    }
    const uint32_t rx_before = link.rx_edges;
    const size_t heap_before = heap_in_use();
    size_t offset = 0;
    int polls = 0;
    for (; polls < MAX_POLLS && link.rx_edges - rx_before < static_cast<uint32_t>(EDGES); polls++) {
        if (offset < flood.size()) {
            ssize_t n = send(peer, flood.data() + offset, flood.size() - offset,
                             MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) offset += static_cast<size_t>(n);
        }
        const uint32_t before = link.rx_edges;
        poll_link();
        // One poll handles at most its budget of messages; the rest wait in
        // the socket.
        EXPECT_LE(link.rx_edges - before, LINK_RECEIVE_BUDGET);
        EXPECT_LT(link.recv_filled, LINK_MESSAGE_SIZE);
        drain();
    }
    EXPECT_EQ(link.rx_edges - rx_before, static_cast<uint32_t>(EDGES));
    EXPECT_EQ(link.state, LinkState::Connected);
    EXPECT_STREQ(ir_link_status(link), "Connected");
    EXPECT_GE(polls, EDGES / static_cast<int>(LINK_RECEIVE_BUDGET));
    // The port's receive ring keeps at most 4096 edges; the rest are dropped.
    EXPECT_LE(machine->irda.rx_queue.count, 4096u);
    EXPECT_LE(heap_in_use(), heap_before + 65536);
}

TEST_F(LinkAbuse, PeerThatStopsReadingFillsTheSendRingAndEdgesAreDropped) {
    connect(4096);
    synchronise();
    // A program that keeps the IR line busy: many edges every frame, through
    // a port of our own (the real one holds at most 4096).
    struct Port {
        uint64_t time_us = 0;
        uint64_t pending = 0;
        uint8_t level = 0;
    } port;
    IrLinkMachine m{&port, [](void* c) { return static_cast<Port*>(c)->time_us; },
                    [](void* c, uint64_t* t, uint8_t* level) {
                        Port& p = *static_cast<Port*>(c);
                        if (p.pending == 0) return false;
                        p.pending--;
                        *t = p.time_us++;
                        *level = p.level ^= 1;
                        return true;
                    },
                    [](void*, uint64_t, uint8_t) {}, nullptr};
    const size_t heap_before = heap_in_use();
    int polls = 0;
    for (; polls < 2000 && link.dropped_edges == 0; polls++) {
        port.pending = 2000;
        ir_link_poll(link, m);
        EXPECT_LE(link.send_count, LINK_SEND_QUEUE_SIZE);
    }
    EXPECT_GT(link.dropped_edges, 0u);
    EXPECT_EQ(link.send_count, LINK_SEND_QUEUE_SIZE);
    EXPECT_EQ(link.state, LinkState::Connected);
    EXPECT_STREQ(ir_link_status(link), "Connected");
    // More polls keep returning and keep counting drops (the few edges the
    // kernel still makes room for are queued); nothing grows.
    const uint32_t dropped = link.dropped_edges;
    const uint32_t queued = link.tx_edges;
    for (int i = 0; i < 50; i++) {
        port.pending = 100;
        ir_link_poll(link, m);
        EXPECT_EQ(port.pending, 0u);
    }
    EXPECT_EQ((link.dropped_edges - dropped) + (link.tx_edges - queued), 50u * 100u);
    EXPECT_GT(link.dropped_edges - dropped, 50u * 100u / 2);
    EXPECT_LE(heap_in_use(), heap_before + 65536);
    // Once the peer reads again, the queue drains and messages arrive whole.
    for (int i = 0; i < MAX_POLLS && link.send_count > 0; i++) {
        ir_link_poll(link, m);
        drain();
    }
    EXPECT_EQ(link.send_count, 0u);
    drain();
    for (const LinkMessage& msg : sent()) {
        EXPECT_TRUE(link_message_magic_ok(msg));
        EXPECT_LE(link_message_type(msg), 3);
    }
}

TEST_F(LinkAbuse, MessagesSentOneByteAtATimeAreAssembled) {
    connect();
    synchronise();
    const uint32_t rx_before = link.rx_edges;
    constexpr int EDGES = 20;
    for (int i = 0; i < EDGES; i++) {
        LinkMessage m = edge(i);
        for (uint32_t b = 0; b < LINK_MESSAGE_SIZE; b++) {
            ASSERT_TRUE(send_all(peer, m.bytes + b, 1));
            // Let the byte arrive before the next poll, so every split happens.
            pollfd none{-1, 0, 0};
            poll(&none, 0, 1);
            poll_link();
            EXPECT_EQ(link.recv_filled, b + 1 < LINK_MESSAGE_SIZE ? b + 1 : 0u);
        }
    }
    for (int i = 0; i < 100 && link.rx_edges - rx_before < static_cast<uint32_t>(EDGES); i++)
        poll_link();
    EXPECT_EQ(link.rx_edges - rx_before, static_cast<uint32_t>(EDGES));
    EXPECT_EQ(link.state, LinkState::Connected);
    EXPECT_EQ(machine->irda.rx_queue.count, static_cast<uint32_t>(EDGES));
}

TEST_F(LinkAbuse, PeerThatDisconnectsMidMessageFailsTheLink) {
    connect();
    synchronise();
    LinkMessage m = edge(1);
    ASSERT_TRUE(send_all(peer, m.bytes, 10));
    for (int i = 0; i < MAX_POLLS && link.recv_filled < 10; i++) poll_link();
    EXPECT_EQ(link.recv_filled, 10u);
    close(peer);
    peer = -1;
    for (int i = 0; i < MAX_POLLS && link.state == LinkState::Connected; i++) poll_link();
    EXPECT_EQ(link.state, LinkState::Failed);
    EXPECT_STREQ(ir_link_status(link), "Peer disconnected (error 0)");
    // Failed stays Failed, polls do nothing, and disconnect cleans up.
    poll_link();
    EXPECT_EQ(link.state, LinkState::Failed);
    ir_link_disconnect(link);
    EXPECT_EQ(link.state, LinkState::Idle);
    EXPECT_STREQ(ir_link_status(link), "Idle");
    EXPECT_EQ(link.transport.tcp.connection, -1);
    EXPECT_EQ(link.recv_filled, 0u);
}

}  // namespace
