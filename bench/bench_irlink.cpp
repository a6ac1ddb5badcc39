// The IR link's receive path at its worst: one poll that handles its whole
// budget of messages from a peer, with the real machine's IrDA port behind
// it. The peer's bytes are handed over in blocks of 4096, as the transports
// read them, so messages split at the block edges.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "irlink/ir_link.h"
#include "irlink/ir_link_machine.h"
#include "machine/machine.h"

namespace {

struct Stream {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
};
Stream* g_stream = nullptr;

bool open_at_once(IrTransportHeader& t, const char*) {
    t.state = TransportState::Open;
    t.error[0] = '\0';
    return true;
}

const IrTransportOps STREAM_OPS = {
    open_at_once,
    open_at_once,
    [](IrTransportHeader&) {},
    [](IrTransportHeader& t, const uint8_t*, uint32_t n) -> uint32_t {
        return t.state == TransportState::Open ? n : 0;
    },
    [](IrTransportHeader& t, uint8_t* buffer, uint32_t n) -> uint32_t {
        Stream& s = *g_stream;
        if (t.state != TransportState::Open || n == 0 || s.pos == s.bytes.size()) return 0;
        size_t end = std::min({(s.pos / 4096 + 1) * 4096, s.bytes.size(), s.pos + n});
        std::memcpy(buffer, s.bytes.data() + s.pos, end - s.pos);
        uint32_t got = static_cast<uint32_t>(end - s.pos);
        s.pos = end;
        return got;
    },
    [](IrTransportHeader& t) { t.state = TransportState::Closed; },
};

uint64_t fixed_clock(void*) { return 13'000'000'000'000'000ull; }

void put(std::vector<uint8_t>& to, const LinkMessage& m) {
    to.insert(to.end(), m.bytes, m.bytes + LINK_MESSAGE_SIZE);
}

struct MachineDeleter {
    void operator()(Machine* m) const { machine_destroy(m); }
};

void BM_LinkPollFullReceiveBudget(benchmark::State& state) {
    std::unique_ptr<Machine, MachineDeleter> machine{machine_create()};
    std::unique_ptr<IrLink> link = std::make_unique<IrLink>();
    Stream stream;
    g_stream = &stream;
    ir_link_init(*link, IR_TRANSPORT_PIPE);
    link->transport.header.ops = &STREAM_OPS;
    ir_link_set_clock(*link, fixed_clock, nullptr);
    ir_link_connect(*link, "peer");
    const int64_t now = static_cast<int64_t>(fixed_clock(nullptr));
    put(stream.bytes, link_message_make(LinkMessageType::PONG, 0, now, now));
    ir_link_poll(*link, *machine);

    // One poll's worth of edges, behind the 24 bytes of the PONG so that
    // the 4096-byte blocks end in the middle of messages.
    for (uint32_t i = 0; i < LINK_RECEIVE_BUDGET; i++)
        put(stream.bytes, link_message_make(LinkMessageType::EDGE, i & 1, now + i % 1000, 0));
    for (auto _ : state) {
        state.PauseTiming();
        stream.pos = LINK_MESSAGE_SIZE;
        machine->irda.rx_queue.count = 0;  // the port's ring takes the first 4096 again
        state.ResumeTiming();
        ir_link_poll(*link, *machine);
    }
    if (link->state != LinkState::Connected) state.SkipWithError("the link did not stay connected");
    state.SetItemsProcessed(state.iterations() * LINK_RECEIVE_BUDGET);
    ir_link_disconnect(*link);
    g_stream = nullptr;
}
BENCHMARK(BM_LinkPollFullReceiveBudget)->Unit(benchmark::kMillisecond);

}  // namespace
