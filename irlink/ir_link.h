// The infrared link between two running copies. Each side stamps the edges its
// emulated IrDA port sends with the host's wall clock; the other side turns the
// stamp back into its own machine time using the estimated difference between
// the two hosts' clocks and schedules the edge 250 ms later. The same delay for
// every edge keeps the spacing of a burst. PING/PONG exchanges measure the
// clock difference. Everything is polled once per frame; nothing blocks.
#pragma once

#include <cstdint>

#include "irlink/ir_transport.h"
#include "irlink/pipe_transport.h"
#include "irlink/tcp_transport.h"

enum class LinkState : uint32_t {
    Idle = 0,
    Waiting = 1,
    Connecting = 2,
    Synchronizing = 3,
    Connected = 4,
    Failed = 5,
};

enum class LinkMessageType : uint8_t {
    EDGE = 0,
    HELLO = 1,
    PING = 2,
    PONG = 3,
};

constexpr uint32_t LINK_MESSAGE_SIZE = 24;
constexpr uint16_t LINK_PROTOCOL_VERSION = 2;
constexpr uint32_t LINK_SEND_QUEUE_SIZE = 4096;
constexpr uint32_t LINK_SAMPLE_COUNT = 8;
constexpr uint64_t LINK_EDGE_DELAY_US = 250000;
// A received edge due more than this far ahead of the machine's clock (the
// delay plus a second for clock drift and jitter) is no honest edge: queued,
// it would hold up every edge behind it. It is dropped and counted.
constexpr uint64_t LINK_EDGE_MAX_AHEAD_US = LINK_EDGE_DELAY_US + 1000000;
// Messages one poll handles at most. The peer's bytes are read until the
// transport has no more or this many messages are handled, so a burst of
// 50,000 drains in four frames while a poll stays short (about 400 KB).
constexpr uint32_t LINK_RECEIVE_BUDGET = 16384;
constexpr uint64_t LINK_PING_INTERVAL_US = 500000;
constexpr uint64_t LINK_PING_GIVE_UP_US = 5000000;

// One message exactly as it travels, little-endian:
// "BVIR", u16 version, u8 level, u8 type, s64 t1, s64 t2.
struct LinkMessage {
    uint8_t bytes[LINK_MESSAGE_SIZE];
};

LinkMessage link_message_make(LinkMessageType type, uint8_t level, int64_t t1, int64_t t2);
uint8_t link_message_type(const LinkMessage& m);
uint8_t link_message_level(const LinkMessage& m);
uint16_t link_message_version(const LinkMessage& m);
bool link_message_magic_ok(const LinkMessage& m);
int64_t link_message_t1(const LinkMessage& m);
int64_t link_message_t2(const LinkMessage& m);
void link_message_set_t1(LinkMessage& m, int64_t t1);
void link_message_set_t2(LinkMessage& m, int64_t t2);

struct ClockSample {
    int64_t offset_us;  // the peer's link clock minus ours
    int64_t rtt_us;
};

// The transport the link runs over; every kind begins with IrTransportHeader.
union IrTransport {
    IrTransportHeader header;
    PipeTransport pipe;
    TcpTransport tcp;
};

// Link clock in µs: system time in 100 ns units since 1 January 1601 (as a
// Windows peer counts it) divided by 10. Tests replace it per link.
struct IrLinkClock {
    uint64_t (*now_us)(void* context);  // null: the system clock
    void* context;
};

uint64_t ir_link_system_clock_us();

// The link's view of the emulated machine's IrDA port: its clock in µs, the
// oldest edge the program sent (time in µs, level) and the receive queue.
// ir_link_machine.h builds one for a Machine.
struct IrLinkMachine {
    void* context;
    uint64_t (*time_us)(void* context);
    bool (*take_edge)(void* context, uint64_t* time_us, uint8_t* level);
    void (*put_edge)(void* context, uint64_t time_us, uint8_t level);
    // Drops the received edges not yet applied, when their sender has gone;
    // may be null where nothing waits.
    void (*drop_edges)(void* context);
};

struct IrLink {
    LinkState state;
    IrTransport transport;
    uint8_t recv_message[LINK_MESSAGE_SIZE];
    uint32_t recv_filled;
    LinkMessage send_queue[LINK_SEND_QUEUE_SIZE];
    uint32_t send_head;
    uint32_t send_count;
    uint32_t send_partial;
    int64_t anchor_us;
    int64_t best_offset_us;
    bool anchor_valid;
    uint64_t last_edge_activity_us;
    ClockSample samples[LINK_SAMPLE_COUNT];
    uint32_t sample_start;
    uint32_t sample_count;
    uint64_t ping_sent_us;
    bool ping_outstanding;
    uint64_t last_ping_us;
    int64_t last_rtt_us;
    int64_t last_offset_us;
    uint32_t tx_edges;
    uint32_t rx_edges;
    uint32_t dropped_edges;
    uint32_t late_edges;
    uint32_t future_edges;   // received edges dropped for lying too far ahead
    bool peer_edges_queued;  // this session put edges into the machine's port
    bool diagnostics;
    char status[128];
    IrLinkClock clock;
};

// Zeroes the record (the clock included), state Idle, transport of `kind`
// (IR_TRANSPORT_TCP, anything else the pipe), status "Idle".
void ir_link_init(IrLink& link, int kind);
void ir_link_set_clock(IrLink& link, uint64_t (*now_us)(void*), void* context);
void ir_link_select_transport(IrLink& link, int kind);
bool ir_link_host(IrLink& link, const char* name);
bool ir_link_connect(IrLink& link, const char* name);
void ir_link_disconnect(IrLink& link);
// Disconnects, and drops the edges from the peer still waiting in the port.
void ir_link_disconnect(IrLink& link, const IrLinkMachine& machine);
bool ir_link_is_active(const IrLink& link);
const char* ir_link_status(const IrLink& link);
void ir_link_poll(IrLink& link, const IrLinkMachine& machine);

// Operation table calls on a held transport.
void ir_transport_init(IrTransport& t, int kind);
