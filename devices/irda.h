// The infrared port, modelled at the level of the light: software switches the
// LED through IRDA_DATA and every change is time-stamped into a transmit
// queue; edges from a peer are time-stamped into a receive queue and reach the
// receive line (and interrupt request bit 12) when the port's clock gets
// there, normally through a 52-tick glitch filter. The port counts ticks of
// 1/1,056,000 s.
#pragma once
#include <cstdint>

struct IntController;

constexpr uint32_t IRDA_QUEUE_SIZE = 4096;
constexpr uint64_t IRDA_FILTER_TICKS = 52;  // a received change must last this long
constexpr uint64_t IRDA_MAX_OFF_STRETCH = 200;
constexpr uint64_t IRDA_TICKS_PER_SECOND = 1056000;
constexpr uint64_t IRDA_NO_EVENT = ~uint64_t(0);
// How far ahead of the port's clock a received edge may fall due: 1.25 s, the
// link's 250 ms delay plus the one second beyond it that the link accepts. An
// entry further ahead (only an older saved state can hold one) is dropped when
// it reaches the head of the queue instead of holding up every edge behind it.
constexpr uint64_t IRDA_RX_MAX_AHEAD_TICKS = IRDA_TICKS_PER_SECOND * 5 / 4;

// Register offsets (from 0x0C800000); reads give the word shifted right by
// 8 x (offset mod 4), writes merge the byte there.
constexpr uint32_t IRDA_BLOCK_SIZE = 0x10;  // IRDA_MODE, IRDA_DATA and the reserved words
constexpr uint32_t IRDA_REG_MODE =
    0x0;  // IRDA_MODE (R/W): bits 0-1 0 listen, 1 transmit; bit 3 no filter
constexpr uint32_t IRDA_REG_DATA =
    0x4;  // IRDA_DATA: bit 0 LED while transmitting; reads the active-low receive line otherwise
constexpr uint32_t IRDA_REG_MISC = 0x8;  // IRDA_MISC (0x8-0xF): reads 0, writes ignored
constexpr uint32_t IRDA_MODE_DIR = 0x3;
constexpr uint32_t IRDA_MODE_TRANSMIT = 0x1;
constexpr uint32_t IRDA_MODE_UNFILTERED = 0x8;

// One change of the infrared light: time stamp and new level (0 dark, 1 lit).
// Inside the port the time is in ticks; at the link accessors in microseconds.
struct IrEdge {
    uint64_t time;
    uint8_t level;
};

struct IrEdgeQueue {
    IrEdge entries[IRDA_QUEUE_SIZE];
    uint32_t head;  // index of the oldest entry
    uint32_t count;
};

struct IrdaPort {
    uint32_t IRDA_MODE;
    uint32_t IRDA_DATA;
    uint64_t ir_clock;      // ticks since reset
    uint8_t tx_level;       // LED level, 0 or 1
    uint64_t last_tx_time;  // stamp of the latest queued transmit edge
    IrEdgeQueue tx_queue;
    IrEdgeQueue rx_queue;
    uint8_t rx_level;   // received light as delivered, 0 or 1
    bool pending_flag;  // a received change held back by the filter
    uint8_t pending_level;
    uint64_t pending_time;
};

// Creation and machine-reset values: everything 0, both queues empty.
void irda_reset(IrdaPort& irda);

// Offset 0-0xF within 0x0C800000.
uint8_t irda_read(const IrdaPort& irda, uint32_t offset);
void irda_write(IrdaPort& irda, uint32_t offset, uint8_t value);

// Run loop: advance the port's clock by `ticks` and deliver due received edges.
void irda_advance(IrdaPort& irda, uint64_t ticks, IntController& intc);
// Ticks until the next received edge falls due or the filter releases a
// pending one; 0 if already due; IRDA_NO_EVENT when nothing waits.
uint64_t irda_ticks_to_next_event(const IrdaPort& irda);

// IR link accessors; times in microseconds on this machine's clock.
// Pops the oldest transmitted edge; false when the queue is empty.
bool irda_take_tx_edge(IrdaPort& irda, IrEdge& out);
// Queues a received edge (any nonzero level counts as 1); dropped when the
// receive queue is full.
void irda_put_rx_edge(IrdaPort& irda, uint64_t time_us, uint8_t level);
// The sender has gone: received edges that are not yet due are dropped, and a
// line left lit goes dark through the filter like any other change.
void irda_drop_rx_edges(IrdaPort& irda);
uint64_t irda_time_us(const IrdaPort& irda);
