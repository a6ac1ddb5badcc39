// The IR link's receive path, fed by a peer that may be anything: arbitrary
// bytes, split at any points across reads, whole messages of every type with
// any field values, interleaved with the local program's edges and a clock
// that jumps. The link must keep every buffer within its bounds, send only
// well-formed messages, and never stall or crash.
//
// Input: u8 mode (bit 0 diagnostics, bit 1 the real machine's IrDA port
// instead of a fake one, bit 2 the transport breaks when the input ends),
// then steps until the input ends, each a u8 op:
//   0: raw bytes from the peer: u8 n, n bytes;
//   1: one message: u8 type, u8 level, u64 t1, u64 t2, u8 flags (bit 0 bad
//      magic, bit 1 bad version);
//   2: a poll: u8 read limit (bytes per read call, 0 = all), u8 write budget
//      (bytes per write call, 0 = all), u16 clock step in ms (bit 15: step back);
//   3: the local program sends u8 n edges (with the real port: n edges go
//      straight into its receive ring, as a flood from the link would).
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "fuzz_common.h"
#include "irlink/ir_link.h"
#include "irlink/ir_link_machine.h"

namespace {

struct Fake {
    std::deque<uint8_t> incoming;
    std::vector<uint8_t> outgoing;  // bytes of the message being assembled
    uint32_t read_limit = 0;
    uint32_t write_budget = 0;
    bool broken = false;
    uint64_t now_us = 13000000000000000ull;
    uint64_t port_time_us = 0;
    std::deque<std::pair<uint64_t, uint8_t>> tx_edges;
    size_t rx_count = 0;
    uint64_t messages_out = 0;
};
Fake* g_fake;

void check_outgoing() {
    Fake& f = *g_fake;
    while (f.outgoing.size() >= LINK_MESSAGE_SIZE) {
        LinkMessage m;
        std::memcpy(m.bytes, f.outgoing.data(), LINK_MESSAGE_SIZE);
        f.outgoing.erase(f.outgoing.begin(), f.outgoing.begin() + LINK_MESSAGE_SIZE);
        if (!link_message_magic_ok(m) || link_message_version(m) != LINK_PROTOCOL_VERSION ||
            link_message_type(m) > 3 || link_message_level(m) > 1 ||
            (link_message_type(m) != 0 && link_message_level(m) != 0))
            std::abort();
        f.messages_out++;
    }
}

bool fake_open(IrTransportHeader& t, const char*) {
    t.state = TransportState::Open;
    t.error[0] = 0;
    return true;
}
void fake_poll(IrTransportHeader&) {}
uint32_t fake_write(IrTransportHeader& t, const uint8_t* bytes, uint32_t n) {
    if (t.state != TransportState::Open || n == 0) return 0;
    if (g_fake->broken) {
        ir_transport_fail(t, "Peer disconnected", 0);
        return 0;
    }
    uint32_t k = g_fake->write_budget && g_fake->write_budget < n ? g_fake->write_budget : n;
    g_fake->outgoing.insert(g_fake->outgoing.end(), bytes, bytes + k);
    check_outgoing();
    return k;
}
uint32_t fake_read(IrTransportHeader& t, uint8_t* buffer, uint32_t n) {
    if (t.state != TransportState::Open || n == 0) return 0;
    Fake& f = *g_fake;
    if (f.incoming.empty() && f.broken) {
        ir_transport_fail(t, "Peer disconnected", 0);
        return 0;
    }
    uint32_t k = n;
    if (f.read_limit && f.read_limit < k) k = f.read_limit;
    if (f.incoming.size() < k) k = static_cast<uint32_t>(f.incoming.size());
    for (uint32_t i = 0; i < k; i++) {
        buffer[i] = f.incoming.front();
        f.incoming.pop_front();
    }
    return k;
}
void fake_close(IrTransportHeader& t) {
    t.state = TransportState::Closed;
    t.error[0] = 0;
}
const IrTransportOps FAKE_OPS = {fake_open,  fake_open, fake_poll,
                                 fake_write, fake_read, fake_close};

uint64_t fake_now(void*) { return g_fake->now_us; }
uint64_t port_time(void*) { return g_fake->port_time_us; }
bool port_take(void*, uint64_t* t, uint8_t* level) {
    if (g_fake->tx_edges.empty()) return false;
    *t = g_fake->tx_edges.front().first;
    *level = g_fake->tx_edges.front().second;
    g_fake->tx_edges.pop_front();
    return true;
}
void port_put(void*, uint64_t time_us, uint8_t) {
    // Nothing is scheduled beyond the link's bound, whatever the peer stamps.
    if (time_us > g_fake->port_time_us && time_us - g_fake->port_time_us > LINK_EDGE_MAX_AHEAD_US)
        std::abort();
    if (g_fake->rx_count < 4096) g_fake->rx_count++;
}
void port_drop(void*) { g_fake->rx_count = 0; }

IrLink* g_link;
Machine* g_machine;

void check_link(const IrLink& l) {
    if (l.recv_filled >= LINK_MESSAGE_SIZE || l.send_count > LINK_SEND_QUEUE_SIZE ||
        l.send_head >= LINK_SEND_QUEUE_SIZE || l.send_partial >= LINK_MESSAGE_SIZE ||
        l.sample_count > LINK_SAMPLE_COUNT || l.sample_start >= LINK_SAMPLE_COUNT ||
        static_cast<uint32_t>(l.state) > 5 || std::memchr(l.status, 0, sizeof l.status) == nullptr)
        std::abort();
    if (l.send_count == 0 && l.send_partial != 0) std::abort();
}

// No received edge waits beyond the port's reach: none can hold up the rest.
void check_port_reach(const IrdaPort& irda) {
    const IrEdgeQueue& q = irda.rx_queue;
    for (uint32_t k = 0; k < q.count; k++) {
        const IrEdge& e = q.entries[(q.head + k) % IRDA_QUEUE_SIZE];
        if (e.time > irda.ir_clock && e.time - irda.ir_clock > IRDA_RX_MAX_AHEAD_TICKS)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_link = new IrLink;
    g_machine = fuzz::make_loop_machine(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader r(data, size);
    Fake fake;
    g_fake = &fake;
    IrLink& link = *g_link;
    uint8_t mode = r.u8();
    bool real_port = (mode & 2) != 0;
    if (real_port) machine_reset(*g_machine);

    ir_link_init(link, IR_TRANSPORT_TCP);
    link.transport.header.ops = &FAKE_OPS;
    ir_link_set_clock(link, fake_now, nullptr);
    link.diagnostics = (mode & 1) != 0;
    IrLinkMachine port{nullptr, port_time, port_take, port_put, port_drop};
    if (real_port) port = ir_link_machine(*g_machine);
    ir_link_connect(link, "peer");
    if (link.state != LinkState::Synchronizing) std::abort();

    for (int steps = 0; !r.empty() && steps < 4096; steps++) {
        switch (r.u8() & 3) {
        case 0: {
            uint8_t n = r.u8();
            for (uint8_t i = 0; i < n && !r.empty(); i++) fake.incoming.push_back(r.u8());
            break;
        }
        case 1: {
            uint8_t type = r.u8();
            uint8_t level = r.u8();
            int64_t t1 = static_cast<int64_t>(r.u64());
            int64_t t2 = static_cast<int64_t>(r.u64());
            uint8_t flags = r.u8();
            LinkMessage m = link_message_make(static_cast<LinkMessageType>(type), level, t1, t2);
            if (flags & 1) m.bytes[1] ^= 0x20;
            if (flags & 2) m.bytes[4] = 1;
            fake.incoming.insert(fake.incoming.end(), m.bytes, m.bytes + LINK_MESSAGE_SIZE);
            break;
        }
        case 2: {
            fake.read_limit = r.u8();
            fake.write_budget = r.u8();
            uint32_t step = r.u16();
            uint64_t us = static_cast<uint64_t>(step & 0x7FFF) * 1000;
            fake.now_us = step & 0x8000 ? fake.now_us - us : fake.now_us + us;
            fake.port_time_us += us;
            if (real_port) machine_run(*g_machine, 1000);
            ir_link_poll(link, port);
            check_link(link);
            if (real_port && g_machine->irda.rx_level > 1) std::abort();  // the line is low or high
            if (real_port) check_port_reach(g_machine->irda);
            break;
        }
        case 3: {
            uint8_t n = r.u8();
            for (uint8_t i = 0; i < n; i++) {
                if (real_port) {
                    // Edges straight into the port's receive ring as well.
                    machine_ir_put_edge(*g_machine, machine_ir_time_us(*g_machine) + i, i & 1);
                } else if (fake.tx_edges.size() < 8192) {
                    fake.tx_edges.push_back(
                        {fake.port_time_us + i * 100u, static_cast<uint8_t>(i & 1)});
                }
            }
            break;
        }
        }
    }
    // The peer goes away; the link notices and stops, whatever was left.
    if (mode & 4) {
        fake.broken = true;
        fake.incoming.clear();
    }
    for (int i = 0; i < 3; i++) {
        ir_link_poll(link, port);
        check_link(link);
    }
    if ((mode & 4) && link.state != LinkState::Failed) std::abort();
    ir_link_disconnect(link);
    if (link.state != LinkState::Idle || link.send_count || link.recv_filled) std::abort();
    g_fake = nullptr;
    return 0;
}
