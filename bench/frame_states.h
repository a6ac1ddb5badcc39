// Consecutive frame-start states of a running machine, for the snapshot and
// rewind measurements: buttons change every three frames so the states differ
// the way a player's do.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "machine/machine.h"
#include "snapshot/state.h"

inline std::vector<std::vector<uint8_t>> frame_states(Machine& m, int count) {
    std::vector<std::vector<uint8_t>> states;
    for (int n = 0; n < count; n++) {
        std::vector<uint8_t> s(machine_state_size(m));
        machine_state_save(m, s.data(), s.size());
        states.push_back(std::move(s));
        machine_set_buttons(m, (n / 3) & 0x1F);
        machine_run(m, TICKS_PER_FRAME);
    }
    return states;
}
