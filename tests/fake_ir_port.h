// One transport double for the IR link's tests: it stands where the local
// socket or TCP would, takes what the link writes and hands it what the test
// (or the other end of an in-memory pipe) put in `incoming`, with the limits
// and faults a real connection shows. A link uses it once attached:
//   fake_ir_port_attach(link.transport.header, port);
// and must be detached before the port goes away.
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "irlink/ir_transport.h"

struct FakeIrPort {
    std::deque<uint8_t> incoming;       // bytes the link may read
    std::vector<uint8_t> outgoing;      // bytes the link wrote (unless piped to `peer`)
    FakeIrPort* peer = nullptr;         // set: writes land at once in the peer's `incoming`
    std::vector<uint32_t> write_calls;  // n of every write call
    uint32_t write_limit = 0xFFFFFFFF;  // bytes taken per write at most
    uint32_t read_limit = 0xFFFFFFFF;   // bytes delivered per read at most
    // Nonzero: a read stops at every multiple of this many bytes read in all,
    // as the real transports read their socket in blocks, so messages are
    // split across reads there.
    uint32_t read_block = 0;
    uint64_t bytes_read = 0;      // bytes delivered so far
    bool gone_when_read = false;  // the peer closed after its last byte
    TransportState state_after_start = TransportState::Open;
    bool start_ok = true;
    std::string start_error;  // error text when start fails
    std::string break_error;  // next read or write fails with this
    bool break_pending = false;
    int close_calls = 0;
    int poll_calls = 0;
    TransportState state_after_poll = TransportState::Open;
    bool poll_sets_state = false;
};

// Which port stands behind which link's transport.
inline std::map<const IrTransportHeader*, FakeIrPort*>& fake_ir_ports() {
    static std::map<const IrTransportHeader*, FakeIrPort*> ports;
    return ports;
}

inline FakeIrPort& fake_ir_port_of(const IrTransportHeader& t) { return *fake_ir_ports().at(&t); }

inline void fake_ir_port_fail(IrTransportHeader& t, const std::string& text) {
    std::snprintf(t.error, sizeof t.error, "%s", text.c_str());
    t.state = TransportState::Failed;
}

inline bool fake_ir_port_start(IrTransportHeader& t, const char*) {
    FakeIrPort& f = fake_ir_port_of(t);
    t.error[0] = '\0';
    if (!f.start_ok) {
        fake_ir_port_fail(t, f.start_error);
        return false;
    }
    t.state = f.state_after_start;
    return true;
}

inline void fake_ir_port_poll(IrTransportHeader& t) {
    FakeIrPort& f = fake_ir_port_of(t);
    f.poll_calls++;
    if (f.poll_sets_state) t.state = f.state_after_poll;
}

inline uint32_t fake_ir_port_write(IrTransportHeader& t, const uint8_t* bytes, uint32_t n) {
    FakeIrPort& f = fake_ir_port_of(t);
    if (t.state != TransportState::Open || n == 0) return 0;
    if (f.break_pending) {
        fake_ir_port_fail(t, f.break_error);
        return 0;
    }
    f.write_calls.push_back(n);
    uint32_t m = n < f.write_limit ? n : f.write_limit;
    if (f.peer) f.peer->incoming.insert(f.peer->incoming.end(), bytes, bytes + m);
    else f.outgoing.insert(f.outgoing.end(), bytes, bytes + m);
    return m;
}

inline uint32_t fake_ir_port_read(IrTransportHeader& t, uint8_t* buffer, uint32_t n) {
    FakeIrPort& f = fake_ir_port_of(t);
    if (t.state != TransportState::Open || n == 0) return 0;
    if (f.break_pending) {
        fake_ir_port_fail(t, f.break_error);
        return 0;
    }
    if (f.incoming.empty()) {
        if (f.gone_when_read) ir_transport_fail(t, "Peer disconnected", 0);
        return 0;
    }
    uint64_t limit = n < f.read_limit ? n : f.read_limit;
    if (f.read_block) {
        uint64_t to_block_end = (f.bytes_read / f.read_block + 1) * f.read_block - f.bytes_read;
        if (to_block_end < limit) limit = to_block_end;
    }
    uint32_t m = 0;
    while (m < limit && !f.incoming.empty()) {
        buffer[m++] = f.incoming.front();
        f.incoming.pop_front();
    }
    f.bytes_read += m;
    return m;
}

inline void fake_ir_port_close(IrTransportHeader& t) {
    fake_ir_port_of(t).close_calls++;
    t.state = TransportState::Closed;
    t.error[0] = '\0';
}

inline const IrTransportOps FAKE_IR_PORT_OPS = {
    fake_ir_port_start, fake_ir_port_start, fake_ir_port_poll,
    fake_ir_port_write, fake_ir_port_read,  fake_ir_port_close,
};

inline void fake_ir_port_attach(IrTransportHeader& t, FakeIrPort& port) {
    t.ops = &FAKE_IR_PORT_OPS;
    fake_ir_ports()[&t] = &port;
}

inline void fake_ir_port_detach(const IrTransportHeader& t) { fake_ir_ports().erase(&t); }
