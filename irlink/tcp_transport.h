// Link between two computers over TCP. The host listens on a port (27411
// unless another is given) and accepts one peer; the client connects to
// "host:port", cycling through up to four resolved addresses. Sockets are
// non-blocking and only polled.
#pragma once

#include <cstdint>

#include "irlink/ir_transport.h"

#define IR_LINK_DEFAULT_PORT "27411"

constexpr uint32_t TCP_MAX_PEER_ADDRESSES = 4;
constexpr uint32_t TCP_PEER_ADDRESS_SIZE = 128;
constexpr uint32_t TCP_BUFFER_SIZE = 4096;

struct TcpTransport {
    IrTransportHeader header;
    int connection;  // connected socket; -1 when none
    int listener;    // host's listening socket; -1 when none
    uint8_t peer_addresses[TCP_MAX_PEER_ADDRESSES][TCP_PEER_ADDRESS_SIZE];
    uint32_t peer_address_lengths[TCP_MAX_PEER_ADDRESSES];
    uint32_t peer_address_count;
    uint32_t next_peer_address;
    bool connect_in_progress;
    uint8_t read_buffer[TCP_BUFFER_SIZE];
    uint32_t read_count;
    uint32_t read_pos;
};

// Installs the TCP operations; state Closed, no socket.
void tcp_transport_init(TcpTransport& t);

// Splits an address text into host (at most 127 characters) and port (at most
// 31). The host starts empty and the port as "27411".
void tcp_split_address(const char* text, char (&host)[128], char (&port)[32]);
