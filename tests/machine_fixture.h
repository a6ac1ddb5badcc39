// One way for tests to own a machine: a unique_ptr that destroys it, so a
// failed assertion that leaves the test early leaks nothing, and a fixture
// with a created and reset machine.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "machine/machine.h"

struct MachineDeleter {
    void operator()(Machine* m) const { machine_destroy(m); }
};
using MachinePtr = std::unique_ptr<Machine, MachineDeleter>;

// A created machine after machine_reset, as the program has it before the
// first frame; null only when memory is exhausted.
inline MachinePtr make_machine() {
    MachinePtr m{machine_create()};
    if (m) machine_reset(*m);
    return m;
}

// Tests that work on one machine: `m` is created and reset before each test.
struct MachineFixture : ::testing::Test {
    MachinePtr machine;
    Machine* m = nullptr;
    void SetUp() override {
        machine = make_machine();
        ASSERT_NE(machine, nullptr);
        m = machine.get();
    }
};
