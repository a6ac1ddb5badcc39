// The GDB remote stub's socket side: one TCP listener (the loopback address
// unless told otherwise), one client at a time, polled from the frame loop
// without blocking it. A second client is accepted and closed at once.
#pragma once
#include <cstdint>

#include "debug/gdb_protocol.h"

struct Debugger;
struct Machine;

constexpr uint16_t GDB_DEFAULT_PORT = 2345;
constexpr const char* GDB_DEFAULT_LISTEN = "127.0.0.1";

struct GdbServer {
    int listener;   // -1 when closed
    int client;     // -1 without a client
    uint16_t port;  // the port actually bound (useful when asked for 0)
    GdbSession session;
    uint8_t input[4096];
    uint32_t input_length;
    uint32_t input_position;
};

void gdb_server_init(GdbServer& server);
// Listens on `address` (numeric IPv4 or IPv6, or a host name) and `port`
// (0: any free one). False with a console message when it cannot.
bool gdb_server_open(GdbServer& server, const char* address, uint16_t port);
// Closes the client (its breakpoints go, the machine runs on) and the listener.
void gdb_server_close(GdbServer& server, Debugger& dbg, Machine& m);
bool gdb_server_connected(const GdbServer& server);

// Accepts or refuses connections, receives and carries out the client's
// packets, sends replies and any stop reply the last run owes. Waits up to
// `wait_ms` for the client's next packet while packets keep coming (0: never
// waits, -1 is not allowed), and returns within about 4 x wait_ms + 20 ms.
// Returns what the client asked for that its owner must act on.
GdbEvent gdb_server_poll(GdbServer& server, Debugger& dbg, Machine& m, int wait_ms);
