#include "irlink/ir_link.h"

#include <cstdio>
#include <cstring>

#include "machine/platform.h"

// ------------------------------------------------------------ messages

namespace {

void put_le(uint8_t* p, uint64_t v, int n) {
    for (int i = 0; i < n; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t get_le(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

}  // namespace

LinkMessage link_message_make(LinkMessageType type, uint8_t level, int64_t t1, int64_t t2) {
    LinkMessage m;
    std::memcpy(m.bytes, "BVIR", 4);
    put_le(m.bytes + 4, LINK_PROTOCOL_VERSION, 2);
    m.bytes[6] = level;
    m.bytes[7] = static_cast<uint8_t>(type);
    put_le(m.bytes + 8, static_cast<uint64_t>(t1), 8);
    put_le(m.bytes + 16, static_cast<uint64_t>(t2), 8);
    return m;
}

uint8_t link_message_type(const LinkMessage& m) { return m.bytes[7]; }
uint8_t link_message_level(const LinkMessage& m) { return m.bytes[6]; }
uint16_t link_message_version(const LinkMessage& m) {
    return static_cast<uint16_t>(get_le(m.bytes + 4, 2));
}
bool link_message_magic_ok(const LinkMessage& m) { return std::memcmp(m.bytes, "BVIR", 4) == 0; }
int64_t link_message_t1(const LinkMessage& m) {
    return static_cast<int64_t>(get_le(m.bytes + 8, 8));
}
int64_t link_message_t2(const LinkMessage& m) {
    return static_cast<int64_t>(get_le(m.bytes + 16, 8));
}
void link_message_set_t1(LinkMessage& m, int64_t t1) {
    put_le(m.bytes + 8, static_cast<uint64_t>(t1), 8);
}
void link_message_set_t2(LinkMessage& m, int64_t t2) {
    put_le(m.bytes + 16, static_cast<uint64_t>(t2), 8);
}

// ------------------------------------------------------------ transports

void ir_transport_fail(IrTransportHeader& t, const char* description, long long code) {
    std::snprintf(t.error, sizeof t.error, "%s (error %lld)", description, code);
    t.state = TransportState::Failed;
}

void ir_transport_init(IrTransport& t, int kind) {
    if (kind == IR_TRANSPORT_TCP) tcp_transport_init(t.tcp);
    else pipe_transport_init(t.pipe);
}

// ------------------------------------------------------------ clock

uint64_t ir_link_system_clock_us() {
    // Counted from 1601-01-01 UTC, so stamps match a peer whose clock counts
    // the Windows way.
    return platform_system_time_100ns() / 10;
}

namespace {

uint64_t link_now_us(const IrLink& link) {
    if (link.clock.now_us) return link.clock.now_us(link.clock.context);
    return ir_link_system_clock_us();
}

}  // namespace

void ir_link_set_clock(IrLink& link, uint64_t (*now_us)(void*), void* context) {
    link.clock.now_us = now_us;
    link.clock.context = context;
}

// Wide enough for any sum or difference of a few 64-bit time stamps.
__extension__ typedef __int128 Wide;

namespace {

// Differences of clock values wrap like the 64-bit counters they come from;
// a peer's garbage time stamps must never make the arithmetic undefined.
int64_t wrap_add(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

}  // namespace

// ------------------------------------------------------------ state

namespace {

void set_status(IrLink& link, const char* text) {
    std::snprintf(link.status, sizeof link.status, "%s", text);
}

// Every failure closes the transport at once: a peer that broke the protocol
// or whose connection failed is not read any more, so it must see the end of
// the stream rather than a socket that stays open unread. The status keeps
// the reason; the transport's own error text goes with the close.
void fail(IrLink& link, const char* text) {
    link.state = LinkState::Failed;
    set_status(link, text[0] ? text : "Link failed");
    link.transport.header.ops->close(link.transport.header);
}

void fail_from_transport(IrLink& link) { fail(link, link.transport.header.error); }

void reset_buffers(IrLink& link) {
    link.recv_filled = 0;
    link.send_head = 0;
    link.send_count = 0;
    link.send_partial = 0;
}

void go_idle(IrLink& link) {
    link.transport.header.ops->close(link.transport.header);
    reset_buffers(link);
    // Without the port at hand its waiting edges are left to whoever ends
    // the session so: a reset, a state load or a rewind replaces them.
    link.peer_edges_queued = false;
    link.state = LinkState::Idle;
    set_status(link, "Idle");
}

bool queue_message(IrLink& link, const LinkMessage& m) {
    if (link.send_count >= LINK_SEND_QUEUE_SIZE) return false;
    link.send_queue[(link.send_head + link.send_count) % LINK_SEND_QUEUE_SIZE] = m;
    link.send_count++;
    return true;
}

void run_ping_scheduler(IrLink& link) {
    uint64_t now = link_now_us(link);
    if (link.ping_outstanding) {
        if (now - link.ping_sent_us < LINK_PING_GIVE_UP_US) return;
        // No answer for 5 s: a late PONG for it is ignored from here on.
        link.ping_outstanding = false;
    }
    if (link.sample_count > 0 && now - link.last_ping_us < LINK_PING_INTERVAL_US) return;
    link.last_ping_us = now;
    link.ping_sent_us = now;
    link.ping_outstanding = true;
    queue_message(link, link_message_make(LinkMessageType::PING, 0, static_cast<int64_t>(now), 0));
}

void begin_synchronizing(IrLink& link) {
    link.state = LinkState::Synchronizing;
    reset_buffers(link);
    link.anchor_valid = false;
    link.sample_start = 0;
    link.sample_count = 0;
    link.ping_outstanding = false;
    link.best_offset_us = 0;
    set_status(link, "Synchronizing...");
    queue_message(link, link_message_make(LinkMessageType::HELLO, 0, 0, 0));
    run_ping_scheduler(link);
}

// Link clock minus machine time, frozen while edges keep flowing so that a
// burst keeps its exact spacing; refreshed after a pause of 250 ms.
int64_t take_anchor(IrLink& link, const IrLinkMachine& machine) {
    uint64_t now = link_now_us(link);
    if (link.anchor_valid && now - link.last_edge_activity_us < LINK_EDGE_DELAY_US)
        return link.anchor_us;
    link.anchor_us = static_cast<int64_t>(now - machine.time_us(machine.context));
    link.best_offset_us = 0;
    bool found = false;
    int64_t best_rtt = 0;
    for (uint32_t i = 0; i < link.sample_count; i++) {
        const ClockSample& s = link.samples[(link.sample_start + i) % LINK_SAMPLE_COUNT];
        if (!found || s.rtt_us < best_rtt) {
            found = true;
            best_rtt = s.rtt_us;
            link.best_offset_us = s.offset_us;
        }
    }
    link.anchor_valid = true;
    return link.anchor_us;
}

bool in_session(const IrLink& link) {
    return link.state == LinkState::Synchronizing || link.state == LinkState::Connected;
}

void handle_pong(IrLink& link, const LinkMessage& m) {
    uint64_t t3 = link_now_us(link);
    if (!link.ping_outstanding) return;
    link.ping_outstanding = false;
    int64_t t0 = static_cast<int64_t>(link.ping_sent_us);
    int64_t t1 = link_message_t1(m);
    int64_t t2 = link_message_t2(m);
    int64_t now = static_cast<int64_t>(t3);
    // The peer's stamps can be anything: work in 128 bits so that no
    // difference wraps. A round trip that comes out negative, or a sample
    // that does not fit the 64-bit fields, is no sample.
    Wide rtt = (Wide{now} - t0) - (Wide{t2} - t1);
    if (rtt < 0 || rtt > INT64_MAX) return;
    Wide offset = ((Wide{t1} - t0) + (Wide{t2} - now)) / 2;  // truncates toward zero
    if (offset < INT64_MIN || offset > INT64_MAX) return;
    ClockSample sample{static_cast<int64_t>(offset), static_cast<int64_t>(rtt)};
    if (link.sample_count == LINK_SAMPLE_COUNT) {
        link.samples[link.sample_start] = sample;
        link.sample_start = (link.sample_start + 1) % LINK_SAMPLE_COUNT;
    } else {
        link.samples[(link.sample_start + link.sample_count) % LINK_SAMPLE_COUNT] = sample;
        link.sample_count++;
    }
    link.last_offset_us = sample.offset_us;
    link.last_rtt_us = sample.rtt_us;
    if (link.state == LinkState::Synchronizing) {
        link.state = LinkState::Connected;
        set_status(link, "Connected");
    }
}

// The machine time at which an edge stamped t1 on the peer's link clock is
// due: the stamp on our clock, in machine time by the anchor, plus the delay.
uint64_t edge_due_us(const IrLink& link, int64_t anchor, int64_t t1) {
    // Exact: a stamp far in the peer's past must come out negative (and so
    // due at once), never wrap round into the far future, where it would
    // hold up every later edge in the port's queue.
    Wide local = Wide{t1} - link.best_offset_us - anchor;
    if (local < 0) local = 0;
    if (local > INT64_MAX) local = INT64_MAX;
    return static_cast<uint64_t>(local) + LINK_EDGE_DELAY_US;
}

bool beyond_reach(uint64_t due, uint64_t machine_now) {
    return due > machine_now && due - machine_now > LINK_EDGE_MAX_AHEAD_US;
}

void handle_edge(IrLink& link, const IrLinkMachine& machine, const LinkMessage& m) {
    const int64_t t1 = link_message_t1(m);
    uint64_t due = edge_due_us(link, take_anchor(link, machine), t1);
    uint64_t machine_now = machine.time_us(machine.context);
    if (beyond_reach(due, machine_now)) {
        // The anchor stays frozen while edges keep coming; when this machine
        // runs slower than the peer's (a lower speed, a slow host) a long
        // burst drifts ahead of it. A fresh anchor brings an honest edge
        // back within reach, at the cost of the burst's spacing at this one
        // point.
        link.anchor_valid = false;
        due = edge_due_us(link, take_anchor(link, machine), t1);
    }
    if (beyond_reach(due, machine_now)) {
        // The port applies its queue in arrival order: an edge this far
        // ahead would hold up every later one. No honest peer sends it.
        link.future_edges++;
        return;
    }
    if (due <= machine_now)
        link.late_edges++;  // still delivered: the port applies it at its next step
    link.rx_edges++;
    link.last_edge_activity_us = link_now_us(link);
    machine.put_edge(machine.context, due, link_message_level(m));
    link.peer_edges_queued = true;
}

// The peer has gone: what it sent and the port has not applied yet is dropped.
void drop_peer_edges(IrLink& link, const IrLinkMachine& machine) {
    if (!link.peer_edges_queued) return;
    if (machine.drop_edges) machine.drop_edges(machine.context);
    link.peer_edges_queued = false;
}

void handle_message(IrLink& link, const IrLinkMachine& machine, const LinkMessage& m) {
    if (!link_message_magic_ok(m) || link_message_version(m) != LINK_PROTOCOL_VERSION) {
        fail(link, "Peer speaks an incompatible protocol (mismatched build?)");
        return;
    }
    switch (link_message_type(m)) {
    case static_cast<uint8_t>(LinkMessageType::HELLO): break;
    case static_cast<uint8_t>(LinkMessageType::PING):
        queue_message(link, link_message_make(LinkMessageType::PONG, 0,
                                              static_cast<int64_t>(link_now_us(link)), 0));
        break;
    case static_cast<uint8_t>(LinkMessageType::PONG): handle_pong(link, m); break;
    default:
        // EDGE, and any newer type this build does not know, is an edge.
        handle_edge(link, machine, m);
        break;
    }
}

bool is_timing_message(const LinkMessage& m) {
    uint8_t type = link_message_type(m);
    return type == static_cast<uint8_t>(LinkMessageType::PING) ||
           type == static_cast<uint8_t>(LinkMessageType::PONG);
}

// Hands the transport a run of messages from the head: edges go in batches,
// while PING and PONG go alone so that their stamp is taken right before they
// leave. Returns whether at least one whole message went.
bool send_step(IrLink& link) {
    uint32_t run = link.send_count;
    if (run > LINK_SEND_QUEUE_SIZE - link.send_head) run = LINK_SEND_QUEUE_SIZE - link.send_head;
    if (run == 0) return false;
    LinkMessage& head = link.send_queue[link.send_head];
    uint32_t batch = 1;
    if (!is_timing_message(head)) {
        while (batch < run && !is_timing_message(link.send_queue[link.send_head + batch])) batch++;
    }
    if (link.send_partial == 0) {
        uint8_t type = link_message_type(head);
        if (type == static_cast<uint8_t>(LinkMessageType::PING)) {
            uint64_t now = link_now_us(link);
            link_message_set_t1(head, static_cast<int64_t>(now));
            link.ping_sent_us = now;
        } else if (type == static_cast<uint8_t>(LinkMessageType::PONG)) {
            link_message_set_t2(head, static_cast<int64_t>(link_now_us(link)));
        }
    }
    IrTransportHeader& t = link.transport.header;
    uint32_t taken = t.ops->write(t, head.bytes + link.send_partial,
                                  batch * LINK_MESSAGE_SIZE - link.send_partial);
    if (t.state != TransportState::Open) {
        fail_from_transport(link);
        return false;
    }
    uint32_t total = link.send_partial + taken;
    uint32_t done = total / LINK_MESSAGE_SIZE;
    link.send_count -= done;
    link.send_partial = total % LINK_MESSAGE_SIZE;
    link.send_head = (link.send_head + done) % LINK_SEND_QUEUE_SIZE;
    return done > 0;
}

void exchange(IrLink& link, const IrLinkMachine& machine) {
    // Read until the transport has nothing more or the budget is spent. A
    // message split between two reads (the transports read in blocks of
    // 4096 bytes, which 24 does not divide) is assembled in recv_message,
    // across polls as well, and the reading goes on behind it.
    IrTransportHeader& t = link.transport.header;
    for (uint32_t handled = 0; handled < LINK_RECEIVE_BUDGET;) {
        uint32_t got = t.ops->read(t, link.recv_message + link.recv_filled,
                                   LINK_MESSAGE_SIZE - link.recv_filled);
        link.recv_filled += got;
        if (t.state != TransportState::Open) {
            fail_from_transport(link);
            break;
        }
        if (got == 0) break;
        if (link.recv_filled < LINK_MESSAGE_SIZE) continue;
        link.recv_filled = 0;
        handled++;
        LinkMessage m;
        std::memcpy(m.bytes, link.recv_message, LINK_MESSAGE_SIZE);
        handle_message(link, machine, m);
        if (!in_session(link)) break;
    }
    if (!in_session(link)) return;

    if (link.state == LinkState::Connected) {
        int64_t anchor = take_anchor(link, machine);
        uint64_t time_us = 0;
        uint8_t level = 0;
        while (machine.take_edge(machine.context, &time_us, &level)) {
            if (link.send_count < LINK_SEND_QUEUE_SIZE) {
                link.tx_edges++;
                queue_message(
                    link, link_message_make(LinkMessageType::EDGE, level ? 1 : 0,
                                            wrap_add(anchor, static_cast<int64_t>(time_us)), 0));
            } else {
                link.dropped_edges++;
            }
            link.last_edge_activity_us = link_now_us(link);
        }
    }

    run_ping_scheduler(link);

    for (uint32_t i = 0; i < LINK_SEND_QUEUE_SIZE && link.send_count > 0; i++) {
        if (!send_step(link) || !in_session(link)) break;
    }

    if (link.state == LinkState::Connected && link.diagnostics) {
        int n = std::snprintf(
            link.status, sizeof link.status,
            "Connected  tx=%lu rx=%lu drop=%lu late=%lu rtt=%lldus off=%lldus",
            static_cast<unsigned long>(link.tx_edges), static_cast<unsigned long>(link.rx_edges),
            static_cast<unsigned long>(link.dropped_edges),
            static_cast<unsigned long>(link.late_edges), static_cast<long long>(link.last_rtt_us),
            static_cast<long long>(link.last_offset_us));
        // Edges refused for lying too far ahead show only once there are any.
        if (link.future_edges > 0 && n > 0 && static_cast<size_t>(n) < sizeof link.status)
            std::snprintf(link.status + n, sizeof link.status - static_cast<size_t>(n),
                          " future=%lu", static_cast<unsigned long>(link.future_edges));
    }
}

}  // namespace

// ------------------------------------------------------------ operations

void ir_link_init(IrLink& link, int kind) {
    std::memset(&link, 0, sizeof link);
    link.state = LinkState::Idle;
    ir_transport_init(link.transport, kind);
    set_status(link, "Idle");
}

void ir_link_select_transport(IrLink& link, int kind) {
    go_idle(link);
    ir_transport_init(link.transport, kind);
}

bool ir_link_host(IrLink& link, const char* name) {
    go_idle(link);
    IrTransportHeader& t = link.transport.header;
    if (!t.ops->host(t, name)) {
        fail_from_transport(link);
        return false;
    }
    if (t.state == TransportState::Open) {
        begin_synchronizing(link);
    } else {
        link.state = LinkState::Waiting;
        set_status(link, "Waiting for peer...");
    }
    return true;
}

bool ir_link_connect(IrLink& link, const char* name) {
    go_idle(link);
    link.state = LinkState::Connecting;
    set_status(link, "Connecting...");
    IrTransportHeader& t = link.transport.header;
    if (!t.ops->connect(t, name)) {
        fail_from_transport(link);
        return false;
    }
    if (t.state == TransportState::Open) begin_synchronizing(link);
    return true;
}

void ir_link_disconnect(IrLink& link) { go_idle(link); }

void ir_link_disconnect(IrLink& link, const IrLinkMachine& machine) {
    drop_peer_edges(link, machine);
    go_idle(link);
}

bool ir_link_is_active(const IrLink& link) { return link.state != LinkState::Idle; }

const char* ir_link_status(const IrLink& link) { return link.status; }

void ir_link_poll(IrLink& link, const IrLinkMachine& machine) {
    if (link.state == LinkState::Idle || link.state == LinkState::Failed) return;
    // A session that ends in this poll, however it ends, takes the edges
    // its peer left waiting in the port with it.
    bool had_session = in_session(link);
    IrTransportHeader& t = link.transport.header;
    t.ops->poll(t);
    switch (t.state) {
    case TransportState::Closed:
        link.state = LinkState::Idle;
        set_status(link, "Idle");
        break;
    case TransportState::Listening: link.state = LinkState::Waiting; break;
    case TransportState::Connecting: link.state = LinkState::Connecting; break;
    case TransportState::Open:
        if (!in_session(link)) begin_synchronizing(link);
        break;
    case TransportState::Failed: fail_from_transport(link); break;
    }
    if (in_session(link)) {
        exchange(link, machine);
        had_session = true;
    }
    if (had_session && !in_session(link)) drop_peer_edges(link, machine);
}
