#include "devices/irda.h"

#include "devices/intc.h"

namespace {

constexpr uint64_t US_PER_SECOND = 1000000;

uint32_t merge_byte(uint32_t word, uint32_t shift, uint8_t value) {
    return (word & ~(0xFFu << shift)) | (uint32_t(value) << shift);
}

// floor(a * num / den) without the 64-bit overflow of a * num; saturates at
// the top of the range (num and den are at most a few million).
uint64_t scale(uint64_t a, uint64_t num, uint64_t den) {
    uint64_t whole = a / den;
    if (whole > (IRDA_NO_EVENT - num) / num) return IRDA_NO_EVENT;
    return whole * num + a % den * num / den;
}

bool listening(const IrdaPort& irda) { return (irda.IRDA_MODE & IRDA_MODE_DIR) == 0; }

bool transmitting(const IrdaPort& irda) {
    return (irda.IRDA_MODE & IRDA_MODE_DIR) == IRDA_MODE_TRANSMIT;
}

bool queue_push(IrEdgeQueue& q, uint64_t time, uint8_t level) {
    if (q.count >= IRDA_QUEUE_SIZE) return false;
    IrEdge& e = q.entries[(q.head + q.count) % IRDA_QUEUE_SIZE];
    e.time = time;
    e.level = level;
    q.count++;
    return true;
}

const IrEdge& queue_front(const IrEdgeQueue& q) { return q.entries[q.head % IRDA_QUEUE_SIZE]; }

void queue_pop(IrEdgeQueue& q) {
    q.head = (q.head + 1) % IRDA_QUEUE_SIZE;
    q.count--;
}

// A switch-off is stamped as late again as the LED was on, by at most 200
// ticks, which keeps short flashes visible to a peer whose clock runs in
// coarser steps. Stamps never go backwards.
void queue_tx_edge(IrdaPort& irda, uint8_t level) {
    uint64_t t = irda.ir_clock;
    if (level == 0) {
        uint64_t on_time = irda.ir_clock - irda.last_tx_time;
        t += on_time < IRDA_MAX_OFF_STRETCH ? on_time : IRDA_MAX_OFF_STRETCH;
    }
    if (t < irda.last_tx_time) t = irda.last_tx_time;
    irda.last_tx_time = t;
    queue_push(irda.tx_queue, t, level);  // a full queue loses the edge
}

// A received entry due further ahead than the link ever schedules one.
bool beyond_reach(const IrdaPort& irda, const IrEdge& e) {
    return e.time > irda.ir_clock && e.time - irda.ir_clock > IRDA_RX_MAX_AHEAD_TICKS;
}

void deliver(IrdaPort& irda, uint8_t level, IntController& intc) {
    if (level == irda.rx_level) return;
    irda.rx_level = level;
    if (!listening(irda)) return;
    // The receive line is active low: light on pulls it to 0.
    intc_set_line_any_edge(intc, INT_IRDA, level == 0);
}

}  // namespace

void irda_reset(IrdaPort& irda) {
    irda.IRDA_MODE = 0;
    irda.IRDA_DATA = 0;
    irda.ir_clock = 0;
    irda.tx_level = 0;
    irda.last_tx_time = 0;
    irda.tx_queue = IrEdgeQueue{};
    irda.rx_queue = IrEdgeQueue{};
    irda.rx_level = 0;
    irda.pending_flag = false;
    irda.pending_level = 0;
    irda.pending_time = 0;
}

uint8_t irda_read(const IrdaPort& irda, uint32_t offset) {
    offset &= 0xF;
    uint32_t word;
    if (offset < IRDA_REG_DATA) {
        word = irda.IRDA_MODE;
    } else if (offset < IRDA_REG_MISC) {
        if (irda.IRDA_MODE & 1) word = irda.IRDA_DATA;
        else word = irda.rx_level == 0 ? 1 : 0;
    } else {
        word = 0;
    }
    return uint8_t(word >> (8 * (offset & 3)));
}

void irda_write(IrdaPort& irda, uint32_t offset, uint8_t value) {
    offset &= 0xF;
    uint32_t shift = 8 * (offset & 3);
    if (offset < IRDA_REG_DATA) {
        irda.IRDA_MODE = merge_byte(irda.IRDA_MODE, shift, value);
        // Leaving transmit mode switches the LED off.
        if (!transmitting(irda) && irda.tx_level == 1) {
            queue_tx_edge(irda, 0);
            irda.tx_level = 0;
        }
    } else if (offset < IRDA_REG_MISC) {
        irda.IRDA_DATA = merge_byte(irda.IRDA_DATA, shift, value);
        if (offset == IRDA_REG_DATA && transmitting(irda)) {
            uint8_t level = irda.IRDA_DATA & 1;
            if (level != irda.tx_level) {
                queue_tx_edge(irda, level);
                irda.tx_level = level;
            }
        }
    }
}

void irda_advance(IrdaPort& irda, uint64_t ticks, IntController& intc) {
    irda.ir_clock += ticks;
    if (!listening(irda)) intc_clear_status(intc, INT_IRDA);

    // Strictly in arrival order: an early stamp behind a later one waits, but
    // never behind one that lies beyond any delay the link gives an edge.
    IrEdgeQueue& q = irda.rx_queue;
    while (q.count > 0 &&
           (queue_front(q).time <= irda.ir_clock || beyond_reach(irda, queue_front(q)))) {
        IrEdge e = queue_front(q);
        queue_pop(q);
        if (e.time > irda.ir_clock) continue;  // dropped unseen
        if (irda.IRDA_MODE & IRDA_MODE_UNFILTERED) {
            deliver(irda, e.level, intc);
            irda.pending_flag = false;
        } else if (e.level == irda.rx_level) {
            // The light came back within the filter window: a glitch.
            irda.pending_flag = false;
        } else {
            irda.pending_flag = true;
            irda.pending_level = e.level;
            irda.pending_time = e.time;
        }
    }

    // The pending time never lies ahead of the clock unless a restored state
    // says so; such an edge waits like any other instead of passing at once.
    if (irda.pending_flag && irda.ir_clock >= irda.pending_time &&
        irda.ir_clock - irda.pending_time >= IRDA_FILTER_TICKS) {
        deliver(irda, irda.pending_level, intc);
        irda.pending_flag = false;
    }
}

uint64_t irda_ticks_to_next_event(const IrdaPort& irda) {
    uint64_t next = IRDA_NO_EVENT;
    if (irda.rx_queue.count > 0) {
        // An entry too far ahead counts as due: the next advance drops it.
        const IrEdge& e = queue_front(irda.rx_queue);
        next = e.time > irda.ir_clock && !beyond_reach(irda, e) ? e.time - irda.ir_clock : 0;
    }
    if (irda.pending_flag) {
        uint64_t wait = 0;
        if (irda.pending_time > irda.ir_clock) {
            uint64_t ahead = irda.pending_time - irda.ir_clock;
            wait = ahead > IRDA_NO_EVENT - IRDA_FILTER_TICKS ? IRDA_NO_EVENT
                                                             : ahead + IRDA_FILTER_TICKS;
        } else if (irda.ir_clock - irda.pending_time < IRDA_FILTER_TICKS) {
            wait = IRDA_FILTER_TICKS - (irda.ir_clock - irda.pending_time);
        }
        if (wait < next) next = wait;
    }
    return next;
}

bool irda_take_tx_edge(IrdaPort& irda, IrEdge& out) {
    if (irda.tx_queue.count == 0) return false;
    const IrEdge& e = queue_front(irda.tx_queue);
    out.time = scale(e.time, US_PER_SECOND, IRDA_TICKS_PER_SECOND);
    out.level = e.level;
    queue_pop(irda.tx_queue);
    return true;
}

void irda_put_rx_edge(IrdaPort& irda, uint64_t time_us, uint8_t level) {
    uint64_t ticks = scale(time_us, IRDA_TICKS_PER_SECOND, US_PER_SECOND);
    queue_push(irda.rx_queue, ticks, level != 0 ? 1 : 0);  // a full queue drops it
}

void irda_drop_rx_edges(IrdaPort& irda) {
    // The level the line settles at once a change held by the filter passes.
    uint8_t settled = irda.pending_flag ? irda.pending_level : irda.rx_level;
    irda.rx_queue = IrEdgeQueue{};
    // Its light is gone with the sender: a lit line goes dark now, seen
    // through the filter like any change (so the program gets its interrupt).
    if (settled != 0) queue_push(irda.rx_queue, irda.ir_clock, 0);
}

uint64_t irda_time_us(const IrdaPort& irda) {
    return scale(irda.ir_clock, US_PER_SECOND, IRDA_TICKS_PER_SECOND);
}
