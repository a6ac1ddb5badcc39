// IrDA port: transmit stamps, the receive queue with its 52-tick filter, the
// interrupt line and the link's accessors.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/intc.h"
#include "devices/irda.h"

namespace {

struct IrdaTest : ::testing::Test {
    std::unique_ptr<IrdaPort> owner = std::make_unique<IrdaPort>();
    IrdaPort& ir = *owner;
    IntController intc;

    void SetUp() override {
        irda_reset(ir);
        intc_reset(intc);
    }
    void store32(uint32_t offset, uint32_t v) {
        for (uint32_t i = 0; i < 4; i++) irda_write(ir, offset + i, uint8_t(v >> (8 * i)));
    }
    uint32_t load32(uint32_t offset) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; i--) v |= uint32_t(irda_read(ir, offset + i)) << (8 * i);
        return v;
    }
    void advance(uint64_t ticks) { irda_advance(ir, ticks, intc); }
    void advance_to(uint64_t clock) { advance(clock - ir.ir_clock); }
    // A received edge stamped in ticks (the link's microseconds have their own test).
    void receive(uint64_t ticks, uint8_t level) {
        IrEdgeQueue& q = ir.rx_queue;
        ASSERT_LT(q.count, IRDA_QUEUE_SIZE);
        q.entries[(q.head + q.count) % IRDA_QUEUE_SIZE] = IrEdge{ticks, level};
        q.count++;
    }
    void ack_irda() {
        for (uint32_t i = 0; i < 4; i++)
            intc_write(intc, INT_REG_ACK + i, uint8_t(INT_IRDA >> (8 * i)));
    }
    bool held() const { return (intc.hold & INT_IRDA) != 0; }
    bool status() const { return (intc.status & INT_IRDA) != 0; }
    IrEdge tx(uint32_t k) const {
        return ir.tx_queue.entries[(ir.tx_queue.head + k) % IRDA_QUEUE_SIZE];
    }
};

// ---------------------------------------------------------------- registers

TEST_F(IrdaTest, ReceiveLineReadsActiveLow) {
    EXPECT_EQ(load32(IRDA_REG_DATA), 1u);  // dark: the line idles high
    ir.rx_level = 1;
    EXPECT_EQ(load32(IRDA_REG_DATA), 0u);
    // While transmitting (bit 0 set) the register reads back as written.
    store32(IRDA_REG_MODE, 1);
    store32(IRDA_REG_DATA, 0xABCD0000);
    EXPECT_EQ(load32(IRDA_REG_DATA), 0xABCD0000u);
    store32(IRDA_REG_MODE, 3);  // bit 0 still set
    EXPECT_EQ(load32(IRDA_REG_DATA), 0xABCD0000u);
    store32(IRDA_REG_MODE, 2);
    EXPECT_EQ(load32(IRDA_REG_DATA), 0u);
}

TEST_F(IrdaTest, ModeMergesAndMiscIsInert) {
    irda_write(ir, IRDA_REG_MODE + 2, 0x5A);
    EXPECT_EQ(load32(IRDA_REG_MODE), 0x005A0000u);
    store32(IRDA_REG_MISC, 0xFFFFFFFF);
    store32(IRDA_REG_MISC + 4, 0xFFFFFFFF);
    EXPECT_EQ(load32(IRDA_REG_MISC), 0u);
    EXPECT_EQ(load32(IRDA_REG_MISC + 4), 0u);
    EXPECT_EQ(load32(IRDA_REG_MODE), 0x005A0000u);
    EXPECT_EQ(ir.IRDA_DATA, 0u);
}

// ---------------------------------------------------------------- transmit

TEST_F(IrdaTest, SwitchOffIsStampedAsLateAgainAsTheLedWasOn) {
    struct Case {
        uint64_t on_ticks;
        uint64_t off_stamp;
    };
    const Case cases[] = {{100, 200}, {300, 500}, {200, 400}, {0, 0}, {1, 2}};
    for (const Case& c : cases) {
        irda_reset(ir);
        store32(IRDA_REG_MODE, 1);
        advance(1000);
        irda_write(ir, IRDA_REG_DATA, 1);
        advance(c.on_ticks);
        irda_write(ir, IRDA_REG_DATA, 0);
        ASSERT_EQ(ir.tx_queue.count, 2u);
        EXPECT_EQ(tx(0).time, 1000u);
        EXPECT_EQ(tx(0).level, 1);
        EXPECT_EQ(tx(1).time, 1000 + c.off_stamp) << c.on_ticks;
        EXPECT_EQ(tx(1).level, 0);
    }
}

TEST_F(IrdaTest, StampsNeverGoBackwards) {
    store32(IRDA_REG_MODE, 1);
    advance(50);
    irda_write(ir, IRDA_REG_DATA, 1);
    advance(150);
    irda_write(ir, IRDA_REG_DATA, 0);  // stamped 50 + 150 + 150 = 350
    advance(10);
    irda_write(ir, IRDA_REG_DATA, 1);  // the clock (210) is behind: stamped 350
    EXPECT_EQ(tx(1).time, 350u);
    EXPECT_EQ(tx(2).time, 350u);
    EXPECT_EQ(ir.last_tx_time, 350u);
    // A previous stamp ahead of the clock makes the next switch-off add 200.
    irda_write(ir, IRDA_REG_DATA, 0);
    EXPECT_EQ(tx(3).time, 210u + 200u);
}

TEST_F(IrdaTest, OnlyLevelChangesAtOffsetFourWhileTransmittingQueueEdges) {
    irda_write(ir, IRDA_REG_DATA, 1);  // listening: stored only
    EXPECT_EQ(ir.tx_queue.count, 0u);
    EXPECT_EQ(ir.IRDA_DATA, 1u);
    store32(IRDA_REG_MODE, 2);
    irda_write(ir, IRDA_REG_DATA, 0);
    irda_write(ir, IRDA_REG_DATA, 1);
    EXPECT_EQ(ir.tx_queue.count, 0u);

    irda_reset(ir);
    store32(IRDA_REG_MODE, 1);
    irda_write(ir, IRDA_REG_DATA + 1, 1);  // bit 8: not the LED
    irda_write(ir, IRDA_REG_DATA, 0);      // same level as the LED
    EXPECT_EQ(ir.tx_queue.count, 0u);
    store32(IRDA_REG_DATA, 1);  // a word store: only the byte at +0 acts
    store32(IRDA_REG_DATA, 3);  // bit 0 unchanged
    EXPECT_EQ(ir.tx_queue.count, 1u);
    EXPECT_EQ(ir.tx_level, 1);
}

TEST_F(IrdaTest, LeavingTransmitModeSwitchesTheLedOff) {
    store32(IRDA_REG_MODE, 1);
    irda_write(ir, IRDA_REG_DATA, 1);
    irda_write(ir, IRDA_REG_MODE + 1, 0x12);  // bits 0-1 still 1
    EXPECT_EQ(ir.tx_queue.count, 1u);
    advance(40);
    irda_write(ir, IRDA_REG_MODE, 0);
    ASSERT_EQ(ir.tx_queue.count, 2u);
    EXPECT_EQ(tx(1).level, 0);
    EXPECT_EQ(tx(1).time, 80u);
    EXPECT_EQ(ir.tx_level, 0);
    irda_write(ir, IRDA_REG_MODE, 2);  // LED already off: nothing more
    EXPECT_EQ(ir.tx_queue.count, 2u);
}

TEST_F(IrdaTest, FullTransmitQueueLosesEdges) {
    store32(IRDA_REG_MODE, 1);
    for (uint32_t i = 0; i < IRDA_QUEUE_SIZE; i++) {
        irda_write(ir, IRDA_REG_DATA, uint8_t(~i & 1));
        advance(1);
    }
    EXPECT_EQ(ir.tx_queue.count, IRDA_QUEUE_SIZE);
    irda_write(ir, IRDA_REG_DATA, 1);  // the 4097th
    EXPECT_EQ(ir.tx_queue.count, IRDA_QUEUE_SIZE);
    EXPECT_EQ(ir.tx_level, 1);
    irda_write(ir, IRDA_REG_MODE, 0);  // the forced switch-off is lost too, but the LED is off
    EXPECT_EQ(ir.tx_level, 0);
    IrEdge e;
    ASSERT_TRUE(irda_take_tx_edge(ir, e));
    EXPECT_EQ(e.level, 1);  // the oldest survived
    EXPECT_EQ(ir.tx_queue.count, IRDA_QUEUE_SIZE - 1);
}

TEST_F(IrdaTest, TakeTxEdgeConvertsToMicroseconds) {
    IrEdge e;
    EXPECT_FALSE(irda_take_tx_edge(ir, e));
    store32(IRDA_REG_MODE, 1);
    advance(1056);
    irda_write(ir, IRDA_REG_DATA, 1);
    advance(1);
    irda_write(ir, IRDA_REG_DATA, 0);  // stamped 1058
    ASSERT_TRUE(irda_take_tx_edge(ir, e));
    EXPECT_EQ(e.time, 1000u);
    EXPECT_EQ(e.level, 1);
    ASSERT_TRUE(irda_take_tx_edge(ir, e));
    EXPECT_EQ(e.time, 1001u);  // 1058 ticks = 1001.89 us, rounded down
    EXPECT_EQ(e.level, 0);
    EXPECT_FALSE(irda_take_tx_edge(ir, e));
    // The queue keeps working as a ring after being drained.
    irda_write(ir, IRDA_REG_DATA, 1);
    ASSERT_TRUE(irda_take_tx_edge(ir, e));
    EXPECT_EQ(e.level, 1);
}

TEST_F(IrdaTest, TimeConversionsDoNotOverflow) {
    // Far beyond the point where ticks * 1000000 wraps 64 bits.
    const uint64_t clock = 0x0123456789ABCDEFull;
    ir.ir_clock = clock;
    unsigned __int128 want = (unsigned __int128)clock * 1000000 / 1056000;
    EXPECT_EQ(irda_time_us(ir), uint64_t(want));
    irda_put_rx_edge(ir, clock, 1);
    EXPECT_EQ(ir.rx_queue.entries[0].time, uint64_t((unsigned __int128)clock * 1056000 / 1000000));
    irda_put_rx_edge(ir, ~uint64_t(0), 1);  // saturates instead of wrapping to the past
    EXPECT_EQ(ir.rx_queue.entries[1].time, IRDA_NO_EVENT);
}

// ---------------------------------------------------------------- receive

TEST_F(IrdaTest, PutRxEdgeConvertsAndNormalisesLevel) {
    irda_put_rx_edge(ir, 1000, 7);
    irda_put_rx_edge(ir, 125, 0);
    ASSERT_EQ(ir.rx_queue.count, 2u);
    EXPECT_EQ(ir.rx_queue.entries[0].time, 1056u);
    EXPECT_EQ(ir.rx_queue.entries[0].level, 1);
    EXPECT_EQ(ir.rx_queue.entries[1].time, 132u);
    EXPECT_EQ(ir.rx_queue.entries[1].level, 0);
    ir.ir_clock = 2112;
    EXPECT_EQ(irda_time_us(ir), 2000u);
}

TEST_F(IrdaTest, FullReceiveQueueDropsEdges) {
    for (uint32_t i = 0; i < IRDA_QUEUE_SIZE; i++) irda_put_rx_edge(ir, 10 + i, i & 1);
    irda_put_rx_edge(ir, 99999, 1);
    EXPECT_EQ(ir.rx_queue.count, IRDA_QUEUE_SIZE);
    for (uint32_t i = 0; i < IRDA_QUEUE_SIZE; i++) EXPECT_NE(ir.rx_queue.entries[i].time, 105599u);
}

TEST_F(IrdaTest, FilteredEdgeArrivesFiftyTwoTicksLate) {
    receive(1000, 1);
    advance_to(999);
    EXPECT_EQ(ir.rx_queue.count, 1u);
    advance_to(1000 + 51);
    EXPECT_EQ(ir.rx_level, 0);
    EXPECT_FALSE(held());
    EXPECT_EQ(irda_read(ir, IRDA_REG_DATA), 1);
    advance(1);
    EXPECT_EQ(ir.rx_level, 1);
    EXPECT_TRUE(held());
    EXPECT_FALSE(status());  // light on pulls the line low
    EXPECT_EQ(irda_read(ir, IRDA_REG_DATA), 0);
}

TEST_F(IrdaTest, ShortPulseIsSuppressedByTheFilter) {
    receive(100, 1);
    receive(130, 0);
    for (uint64_t t = 0; t < 400; t++) {
        advance(1);
        ASSERT_EQ(ir.rx_level, 0) << ir.ir_clock;
    }
    EXPECT_FALSE(held());
    EXPECT_FALSE(ir.pending_flag);
    EXPECT_EQ(intc.change_count, 0u);
}

TEST_F(IrdaTest, UnfilteredModeLatchesEveryEdge) {
    store32(IRDA_REG_MODE, IRDA_MODE_UNFILTERED);  // bits 0-1 zero: still listening
    receive(100, 1);
    receive(130, 0);
    advance_to(100);
    EXPECT_EQ(ir.rx_level, 1);
    EXPECT_TRUE(held());
    EXPECT_FALSE(status());
    ack_irda();
    EXPECT_FALSE(held());
    advance_to(130);
    EXPECT_EQ(ir.rx_level, 0);
    EXPECT_TRUE(held());
    EXPECT_TRUE(status());  // light off: the line goes back high
}

TEST_F(IrdaTest, LongPulsePassesWithBothEdgesDelayed) {
    receive(100, 1);
    receive(200, 0);
    advance_to(151);
    EXPECT_EQ(ir.rx_level, 0);
    advance_to(152);
    EXPECT_EQ(ir.rx_level, 1);
    advance_to(251);
    EXPECT_EQ(ir.rx_level, 1);
    advance_to(252);
    EXPECT_EQ(ir.rx_level, 0);
    EXPECT_TRUE(status());
}

TEST_F(IrdaTest, NewerPendingEdgeRestartsTheFilter) {
    receive(100, 1);
    receive(120, 1);  // same level again: replaces the pending edge
    advance_to(152);
    EXPECT_EQ(ir.rx_level, 0);
    EXPECT_TRUE(ir.pending_flag);
    EXPECT_EQ(ir.pending_time, 120u);
    advance_to(172);
    EXPECT_EQ(ir.rx_level, 1);
}

TEST_F(IrdaTest, QueueIsConsumedInArrivalOrder) {
    store32(IRDA_REG_MODE, IRDA_MODE_UNFILTERED);
    receive(500, 1);
    receive(100, 0);  // stamped earlier, but waits behind the first
    advance_to(300);
    EXPECT_EQ(ir.rx_queue.count, 2u);
    EXPECT_EQ(ir.rx_level, 0);
    advance_to(500);
    EXPECT_EQ(ir.rx_queue.count, 0u);
    EXPECT_EQ(ir.rx_level, 0);  // went to 1 and straight back
    EXPECT_TRUE(held());
}

TEST_F(IrdaTest, NotListeningUpdatesLevelButRaisesNothing) {
    // A light-off edge while listening leaves status bit 12 set.
    store32(IRDA_REG_MODE, IRDA_MODE_UNFILTERED);
    receive(10, 1);
    receive(20, 0);
    advance_to(20);
    EXPECT_TRUE(status());
    ack_irda();

    store32(IRDA_REG_MODE, IRDA_MODE_UNFILTERED | IRDA_MODE_TRANSMIT);
    advance(1);
    EXPECT_FALSE(status());  // cleared on every advance while not listening
    receive(30, 1);
    receive(40, 0);
    advance_to(30);
    EXPECT_EQ(ir.rx_level, 1);
    advance_to(40);
    EXPECT_EQ(ir.rx_level, 0);
    EXPECT_FALSE(held());
    EXPECT_FALSE(status());
    store32(IRDA_REG_MODE, IRDA_MODE_UNFILTERED | 2);  // neither direction: not listening either
    receive(50, 1);
    advance_to(50);
    EXPECT_EQ(ir.rx_level, 1);
    EXPECT_FALSE(held());
}

TEST_F(IrdaTest, TicksToNextEvent) {
    EXPECT_EQ(irda_ticks_to_next_event(ir), IRDA_NO_EVENT);
    receive(1000, 1);
    EXPECT_EQ(irda_ticks_to_next_event(ir), 1000u);
    advance_to(1000);
    // Now held back by the filter.
    EXPECT_EQ(irda_ticks_to_next_event(ir), 52u);
    receive(1030, 0);
    advance_to(1010);
    EXPECT_EQ(irda_ticks_to_next_event(ir), 20u);  // the queued edge comes first
    receive(1005, 1);                              // behind it: due already but not the oldest
    EXPECT_EQ(irda_ticks_to_next_event(ir), 20u);
    // The second edge cancels the pending one; the late third becomes pending
    // with its own (earlier) stamp.
    advance_to(1030);
    EXPECT_EQ(ir.rx_queue.count, 0u);
    EXPECT_TRUE(ir.pending_flag);
    EXPECT_EQ(ir.pending_time, 1005u);
    EXPECT_EQ(irda_ticks_to_next_event(ir), 27u);
    advance(26);
    EXPECT_EQ(irda_ticks_to_next_event(ir), 1u);
    advance(1);
    EXPECT_EQ(ir.rx_level, 1);
    EXPECT_EQ(irda_ticks_to_next_event(ir), IRDA_NO_EVENT);
}

TEST_F(IrdaTest, AdvancingToTheReportedEventDeliversIt) {
    // What the idle-loop skip relies on: stopping at the reported point is
    // exactly when the line changes.
    receive(777, 1);
    advance_to(10);
    uint64_t n = irda_ticks_to_next_event(ir);
    advance(n);
    n = irda_ticks_to_next_event(ir);
    advance(n - 1);
    EXPECT_EQ(ir.rx_level, 0);
    advance(1);
    EXPECT_EQ(ir.rx_level, 1);
}

TEST_F(IrdaTest, PendingStampAheadOfTheClockWaitsForIt) {
    // Only a restored state can hold this; the edge must not pass at once.
    ir.pending_flag = true;
    ir.pending_level = 1;
    ir.pending_time = 500;
    ir.ir_clock = 100;
    EXPECT_EQ(irda_ticks_to_next_event(ir), 452u);
    advance(451);
    EXPECT_EQ(ir.rx_level, 0);
    advance(1);
    EXPECT_EQ(ir.rx_level, 1);
}

// ---------------------------------------------------------------- bounded lookahead

TEST_F(IrdaTest, EntryBeyondTheLinksReachIsDroppedAndNoLongerHoldsUpTheQueue) {
    // A state saved before the link refused such edges can hold one at the
    // head of the queue; the edges behind it still arrive on time.
    ir.ir_clock = 1000;
    receive(1000 + 1056000000000ull, 1);  // 10^6 s ahead
    receive(2000, 1);
    EXPECT_EQ(irda_ticks_to_next_event(ir), 0u);  // due at once: to be dropped
    advance(0);
    ASSERT_EQ(ir.rx_queue.count, 1u);
    EXPECT_EQ(irda_ticks_to_next_event(ir), 1000u);
    advance_to(2000 + IRDA_FILTER_TICKS);
    EXPECT_EQ(ir.rx_level, 1);
    EXPECT_TRUE(held());
    EXPECT_EQ(ir.rx_queue.count, 0u);
}

TEST_F(IrdaTest, EntryAtTheLinksReachWaitsInArrivalOrder) {
    // 1.25 s ahead is as far as the link schedules an edge: it is kept, and
    // what came after it waits behind it as before.
    ir.ir_clock = 1000;
    receive(1000 + IRDA_RX_MAX_AHEAD_TICKS, 0);
    receive(2000, 1);
    EXPECT_EQ(irda_ticks_to_next_event(ir), IRDA_RX_MAX_AHEAD_TICKS);
    advance_to(1000 + IRDA_RX_MAX_AHEAD_TICKS - 1);
    EXPECT_EQ(ir.rx_queue.count, 2u);
    EXPECT_EQ(ir.rx_level, 0);
    advance(1);
    advance(0);
    EXPECT_EQ(ir.rx_queue.count, 0u);
    EXPECT_EQ(ir.rx_level, 1);  // the later one's stamp is long past the filter
}

// ---------------------------------------------------------------- sender gone

struct DropCase {
    const char* name;
    uint8_t rx_level;       // line as delivered at the drop
    bool pending;           // a change held by the filter...
    uint8_t pending_level;  // ...to this level
    uint8_t queued_level;   // an edge still waiting 1000 ticks ahead (2: none)
    uint8_t final_level;    // line once everything has passed
    bool interrupt;         // the line changed after the drop
};

class IrdaDrop : public IrdaTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(IrdaDrop, WaitingEdgesGoAndTheLineEndsDark) {
    const DropCase& c = GetParam();
    ir.ir_clock = 10000;
    ir.rx_level = c.rx_level;
    ir.pending_flag = c.pending;
    ir.pending_level = c.pending_level;
    ir.pending_time = 10000 - 10;
    if (c.queued_level < 2) receive(11000, c.queued_level);
    irda_drop_rx_edges(ir);
    for (uint32_t k = 0; k < ir.rx_queue.count; k++)  // at most the switch-off, due now
        EXPECT_EQ(ir.rx_queue.entries[(ir.rx_queue.head + k) % IRDA_QUEUE_SIZE].time, 10000u)
            << c.name;
    advance(20000);
    EXPECT_EQ(ir.rx_level, c.final_level) << c.name;
    EXPECT_EQ(held(), c.interrupt) << c.name;
    EXPECT_EQ(ir.rx_queue.count, 0u) << c.name;
    EXPECT_FALSE(ir.pending_flag) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IrdaDrop,
    ::testing::Values(DropCase{"dark_light_coming", 0, false, 0, 1, 0, false},
                      DropCase{"lit_darkness_coming", 1, false, 0, 0, 0, true},
                      DropCase{"lit_nothing_coming", 1, false, 0, 2, 0, true},
                      DropCase{"dark_nothing_coming", 0, false, 0, 2, 0, false},
                      DropCase{"lit_going_dark_in_filter", 1, true, 0, 1, 0, true},
                      DropCase{"dark_lighting_in_filter", 0, true, 1, 2, 0, false}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

TEST_F(IrdaTest, ResetEmptiesEverything) {
    store32(IRDA_REG_MODE, 1);
    irda_write(ir, IRDA_REG_DATA, 1);
    receive(5, 1);
    advance(3);
    irda_reset(ir);
    EXPECT_EQ(ir.tx_queue.count, 0u);
    EXPECT_EQ(ir.rx_queue.count, 0u);
    EXPECT_EQ(ir.ir_clock, 0u);
    EXPECT_EQ(ir.IRDA_MODE, 0u);
    EXPECT_EQ(ir.tx_level, 0);
    EXPECT_EQ(ir.last_tx_time, 0u);
    EXPECT_EQ(irda_read(ir, IRDA_REG_DATA), 1);
}

}  // namespace
