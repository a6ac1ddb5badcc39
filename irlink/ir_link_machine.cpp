/*
 * Adapts a Machine's IrDA port to the callback table the link polls through, and gives the front
 * end poll and disconnect overloads that take a Machine. Each callback casts the stored context
 * back to that Machine, so a built table is only usable while its Machine lives.
 */
#include "irlink/ir_link_machine.h"

#include "machine/machine.h"

// The port drops a queued edge due further ahead than this link ever
// schedules one; the link's own bound must therefore lie within the port's.
static_assert((LINK_EDGE_MAX_AHEAD_US * IRDA_TICKS_PER_SECOND + 999999) / 1000000 <=
                  IRDA_RX_MAX_AHEAD_TICKS,
              "the port would drop edges the link accepts");

namespace {

uint64_t port_time_us(void* context) {
    return machine_ir_time_us(*static_cast<const Machine*>(context));
}

// The outputs are written only when the port handed over an edge; on false they are left
// untouched.
bool port_take_edge(void* context, uint64_t* time_us, uint8_t* level) {
    IrEdge edge{};
    if (!machine_ir_take_edge(*static_cast<Machine*>(context), edge)) return false;
    *time_us = edge.time;
    *level = edge.level;
    return true;
}

void port_put_edge(void* context, uint64_t time_us, uint8_t level) {
    machine_ir_put_edge(*static_cast<Machine*>(context), time_us, level);
}

void port_drop_edges(void* context) { machine_ir_drop_edges(*static_cast<Machine*>(context)); }

}  // namespace

// drop_edges is always filled here, so a disconnect through this table clears the peer's waiting
// edges.
IrLinkMachine ir_link_machine(Machine& machine) {
    IrLinkMachine m;
    m.context = &machine;
    m.time_us = port_time_us;
    m.take_edge = port_take_edge;
    m.put_edge = port_put_edge;
    m.drop_edges = port_drop_edges;
    return m;
}

void ir_link_poll(IrLink& link, Machine& machine) { ir_link_poll(link, ir_link_machine(machine)); }

void ir_link_disconnect(IrLink& link, Machine& machine) {
    ir_link_disconnect(link, ir_link_machine(machine));
}
