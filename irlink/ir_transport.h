// The byte-stream interface under the IR link. Every transport record starts
// with IrTransportHeader (operation table, state, error text) and then carries
// its own fields; the link holds one IrTransport, whose storage fits any kind.
#pragma once

#include <cstdint>

enum class TransportState : uint32_t {
    Closed = 0,
    Listening = 1,
    Connecting = 2,
    Open = 3,
    Failed = 4,
};

struct IrTransportHeader;

// Operations of one transport kind, in slot order. None of them ever waits.
struct IrTransportOps {
    // Close whatever was open, then accept one peer at `name`. True leaves the
    // state Listening or Open; false leaves it Failed with the error text set.
    bool (*host)(IrTransportHeader& t, const char* name);
    // Close whatever was open, then start connecting to `name`. True leaves the
    // state Connecting or Open; false leaves it Failed.
    bool (*connect)(IrTransportHeader& t, const char* name);
    // Advance a pending listen or connect; nothing in other states.
    void (*poll)(IrTransportHeader& t);
    // Bytes taken (0..n); 0 unless Open. A broken connection sets Failed.
    uint32_t (*write)(IrTransportHeader& t, const uint8_t* bytes, uint32_t n);
    // Bytes delivered (0..n); 0 when nothing has arrived or not Open.
    uint32_t (*read)(IrTransportHeader& t, uint8_t* buffer, uint32_t n);
    // Release every handle; state Closed, error text empty. Safe in any state.
    void (*close)(IrTransportHeader& t);
};

struct IrTransportHeader {
    const IrTransportOps* ops;
    TransportState state;
    char error[128];  // empty unless the state is Failed
};

// Transport kinds as the menu selects them.
constexpr int IR_TRANSPORT_PIPE = 0;
constexpr int IR_TRANSPORT_TCP = 1;

// Sets Failed with "<description> (error <code>)", cut to 127 characters.
void ir_transport_fail(IrTransportHeader& t, const char* description, long long code);
