// The link's access to a real Machine: its IrDA port through the machine's
// four infrared operations.
#pragma once

#include "irlink/ir_link.h"

struct Machine;

IrLinkMachine ir_link_machine(Machine& machine);

// The per-frame poll of the front end: ir_link_poll with the machine's port.
void ir_link_poll(IrLink& link, Machine& machine);

// Disconnect from the menu: the edges the peer left in the port are dropped.
void ir_link_disconnect(IrLink& link, Machine& machine);
