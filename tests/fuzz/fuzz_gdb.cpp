// The GDB remote protocol as a client's bytes reach it: framing, checksums,
// escapes, every command with any arguments, carried out on a running
// machine. Whatever arrives, the session never writes past its buffers,
// every reply is a framed packet (or a single ack) with a correct checksum,
// and the machine keeps running when asked to.
#include <cstdlib>
#include <cstring>

#include "debug/debugger.h"
#include "debug/gdb_protocol.h"
#include "fuzz_common.h"
#include "machine/run.h"

namespace {

int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The output is a run of '+', '-' and "$payload#xx" with a correct checksum.
void check_output(const GdbSession& s) {
    if (s.output_length > sizeof s.output) std::abort();
    uint32_t i = 0;
    while (i < s.output_length) {
        const uint8_t c = s.output[i];
        if (c == '+' || c == '-') {
            ++i;
            continue;
        }
        if (c != '$') std::abort();
        uint8_t sum = 0;
        uint32_t j = i + 1;
        while (j < s.output_length && s.output[j] != '#') sum = uint8_t(sum + s.output[j++]);
        if (j + 2 >= s.output_length) std::abort();
        const int hi = hex_value(s.output[j + 1]), lo = hex_value(s.output[j + 2]);
        if (hi < 0 || lo < 0 || uint8_t(hi << 4 | lo) != sum) std::abort();
        i = j + 3;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Machine* m = fuzz::make_loop_machine(2);
    static const std::vector<uint8_t> start = fuzz::blob_of(*m);
    static Debugger dbg;
    static GdbSession session;
    if (machine_state_load(*m, start.data(), start.size()) != StateLoadResult::Ok) std::abort();
    debugger_init(dbg);
    gdb_session_start(session, dbg, *m);

    for (size_t i = 0; i < size; ++i) {
        if (!gdb_session_can_take_input(session)) {
            check_output(session);
            gdb_session_consume_output(session, session.output_length);
        }
        gdb_session_receive(session, dbg, *m, data[i]);
        if (gdb_session_take_event(session) != GdbEvent::None) gdb_session_init(session);
        // A continue runs a little of a frame, as the frame loop would.
        if (session.running && !debugger_stopped(dbg)) {
            debugger_run(dbg, *m, m->time + 200 * SUBTICKS_PER_TICK);
            gdb_session_check_stop(session, dbg, *m);
        }
    }
    check_output(session);
    debugger_detach(dbg, *m);
    debugger_free(dbg);
    return 0;
}
