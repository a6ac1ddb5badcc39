// The GDB remote protocol without sockets: framing, acks, checksums, the
// replies to each command and the errors for malformed packets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "debug/debugger.h"
#include "debug/gdb_protocol.h"
#include "machine_fixture.h"

namespace {

std::string frame(const std::string& payload) {
    unsigned sum = 0;
    for (unsigned char c : payload) sum += c;
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    return "$" + payload + tail;
}

struct GdbProtocolTest : MachineFixture {
    Debugger dbg;
    GdbSession s;
    void SetUp() override {
        MachineFixture::SetUp();
        debugger_init(dbg);
        gdb_session_start(s, dbg, *m);
    }
    void TearDown() override { debugger_free(dbg); }

    // Feeds raw bytes; returns everything the session answered.
    std::string raw(const std::string& bytes) {
        for (unsigned char c : bytes) gdb_session_receive(s, dbg, *m, c);
        std::string out(reinterpret_cast<const char*>(s.output), s.output_length);
        gdb_session_consume_output(s, s.output_length);
        return out;
    }
    // Sends one packet in no-ack mode; returns the reply's payload.
    std::string ask(const std::string& payload) {
        if (!s.no_ack) raw(frame("QStartNoAckMode"));
        std::string out = raw(frame(payload));
        if (out.size() < 4 || out[0] != '$' || out[out.size() - 3] != '#') return "<" + out + ">";
        EXPECT_EQ(frame(out.substr(1, out.size() - 4)), out) << "checksum of the reply";
        return out.substr(1, out.size() - 4);
    }
};

TEST_F(GdbProtocolTest, FramingAcksAndChecksums) {
    EXPECT_EQ(raw(frame("?")).substr(0, 4), "+$T0");  // ack, then the stop reply
    EXPECT_EQ(raw("$?#00"), "-");                     // wrong checksum: resend
    EXPECT_EQ(raw("$?#zz"), "-");                     // not hex
    EXPECT_EQ(raw("noise+-"), "");                    // between packets: ignored
    EXPECT_EQ(raw(frame("QStartNoAckMode")), "+" + frame("OK"));
    EXPECT_EQ(raw("$?#00"), "");  // no-ack mode: a bad packet is just dropped
    EXPECT_EQ(raw(frame("vMustReplyEmpty")), frame(""));
    // An over-long packet is dropped whole and refused.
    EXPECT_EQ(raw(frame("m" + std::string(GDB_PACKET_MAX + 10, '0'))), frame("E1c"));
    // A '$' inside a packet starts a new one.
    EXPECT_EQ(raw("$g$" + frame("qAttached").substr(1)), frame("1"));
}

TEST_F(GdbProtocolTest, SupportedAndTargetDescription) {
    const std::string features = ask("qSupported:multiprocess+;swbreak+;hwbreak+");
    EXPECT_NE(features.find("PacketSize=1000"), std::string::npos) << features;
    EXPECT_NE(features.find("qXfer:features:read+"), std::string::npos);
    EXPECT_NE(features.find("QStartNoAckMode+"), std::string::npos);
    EXPECT_TRUE(s.swbreak);
    // The description read in small pieces is the whole text.
    std::string xml;
    for (int guard = 0; guard < 100; ++guard) {
        char q[80];
        std::snprintf(q, sizeof q, "qXfer:features:read:target.xml:%zx,40", xml.size());
        const std::string part = ask(q);
        ASSERT_FALSE(part.empty());
        xml += part.substr(1);
        if (part[0] == 'l') break;
        ASSERT_EQ(part[0], 'm');
    }
    EXPECT_EQ(xml, gdb_target_xml());
    EXPECT_NE(xml.find("org.gnu.gdb.arm.core"), std::string::npos);
    EXPECT_NE(xml.find("<reg name=\"cpsr\" bitsize=\"32\" regnum=\"25\"/>"), std::string::npos);
    EXPECT_EQ(ask("qXfer:features:read:other.xml:0,10"), "E16");
}

TEST_F(GdbProtocolTest, Registers) {
    m->cpu.r[1] = 0x11223344;
    m->cpu.r[15] = 0x04000010;
    const std::string g = ask("g");
    ASSERT_EQ(g.size(), 17u * 8);
    EXPECT_EQ(g.substr(8, 8), "44332211");       // little-endian
    EXPECT_EQ(g.substr(15 * 8, 8), "10000004");  // pc
    EXPECT_EQ(g.substr(16 * 8, 8), "d3000000");  // cpsr after reset
    EXPECT_EQ(ask("p19"), "d3000000");
    EXPECT_EQ(ask("p10"), "E16");  // f0: not in our description
    EXPECT_EQ(ask("P2=efbeadde"), "OK");
    EXPECT_EQ(m->cpu.r[2], 0xDEADBEEFu);
    EXPECT_EQ(ask("P2=efbead"), "E16");
    // A new mode through cpsr banks r13 and r14 as the CPU would.
    m->cpu.r[13] = 0x700;
    EXPECT_EQ(ask("P19=d2000000"), "OK");  // IRQ mode
    EXPECT_EQ(cpu_cpsr(m->cpu), 0xD2u);
    EXPECT_EQ(m->cpu.banked_r13[CPU_SLOT_SUPERVISOR], 0x700u);
    // G writes all 17, and a short or long G is refused.
    std::string all = g;
    all.replace(0, 8, "78563412");
    EXPECT_EQ(ask("G" + all), "OK");
    EXPECT_EQ(m->cpu.r[0], 0x12345678u);
    EXPECT_EQ(ask("G" + all.substr(8)), "E16");
    EXPECT_EQ(ask("G" + all + "00"), "E16");
}

TEST_F(GdbProtocolTest, Memory) {
    m->bus.ram[0x100] = 0xAB;
    m->bus.ram[0x101] = 0xCD;
    EXPECT_EQ(ask("m100,2"), "abcd");
    EXPECT_EQ(ask("M102,2:1234"), "OK");
    EXPECT_EQ(m->bus.ram[0x102], 0x12);
    // Binary data with escapes: } followed by the byte XOR 0x20.
    EXPECT_EQ(ask(std::string("X104,3:a}\x03}]")), "OK");
    EXPECT_EQ(m->bus.ram[0x104], 'a');
    EXPECT_EQ(m->bus.ram[0x105], '#');
    EXPECT_EQ(m->bus.ram[0x106], '}');
    // Reads are capped, stop short at an unmapped address, fail at one.
    EXPECT_EQ(ask("m0,ffffffff").size(), 2u * GDB_MEMORY_MAX);
    EXPECT_EQ(ask("m7fe,4"), std::string(4, '0'));  // RAM ends at 0x800
    EXPECT_EQ(ask("m1000000,4"), "E0e");
    EXPECT_EQ(ask("mffffffff,4"), "E0e");
    EXPECT_EQ(ask("M1000000,1:00"), "E0e");
    EXPECT_EQ(ask("M7ff,2:0000"), "E0e");  // crosses into unmapped space: nothing written
    // Malformed.
    for (const char* bad :
         {"m", "m100", "m100,", "m,4", "mxyz,4", "m100,4,", "m10000000000000000,4", "M100,2:12",
          "M100,1:1g", "M100,1", "X100,2:a", "M100,2000:00"}) {
        const std::string reply = ask(bad);
        EXPECT_EQ(reply[0], 'E') << bad << " -> " << reply;
    }
}

TEST_F(GdbProtocolTest, BreakpointsAndWatchpoints) {
    EXPECT_EQ(ask("Z0,4000010,4"), "OK");
    EXPECT_EQ(ask("Z0,4000020,2"), "OK");
    EXPECT_EQ(ask("Z0,4000030,3"), "OK");
    EXPECT_EQ(ask("Z1,4000040,4"), "OK");
    EXPECT_EQ(ask("Z0,4000050,5"), "E16");
    EXPECT_EQ(ask("Z0,4000050"), "E16");
    EXPECT_EQ(dbg.breakpoint_count, 4u);
    EXPECT_EQ(dbg.breakpoints[1].kind, DebugBreakKind::Thumb);
    EXPECT_EQ(ask("z1,4000010,4"), "OK");  // not a hardware one: nothing removed
    EXPECT_EQ(dbg.breakpoint_count, 4u);
    EXPECT_EQ(ask("z0,4000010,4"), "OK");
    EXPECT_EQ(dbg.breakpoint_count, 3u);
    EXPECT_EQ(ask("Z2,100,4"), "OK");
    EXPECT_EQ(ask("Z3,8002000,1"), "OK");
    EXPECT_EQ(ask("Z4,2000000,2"), "OK");
    EXPECT_EQ(ask("Z2,100,0"), "E16");
    EXPECT_EQ(ask("Z5,100,4"), "");  // unsupported type
    EXPECT_EQ(dbg.watchpoint_count, 3u);
    EXPECT_EQ(dbg.watchpoints[1].kind, DebugWatchKind::Read);
    // Detach removes the client's points and lets the machine run.
    EXPECT_EQ(ask("D"), "OK");
    EXPECT_EQ(gdb_session_take_event(s), GdbEvent::Detach);
    EXPECT_EQ(dbg.breakpoint_count, 0u);
    EXPECT_EQ(dbg.watchpoint_count, 0u);
    EXPECT_FALSE(debugger_stopped(dbg));
}

// A machine running the BIOS loop of the fuzz targets: continue, interrupt,
// step, and the stop replies with the registers.
TEST_F(GdbProtocolTest, RunStopAndStep) {
    // mov r0, #1 ; add r0, r0, #1 ; b .-4 (at the ROM)
    const uint32_t prog[] = {0xE3A00001, 0xE2800001, 0xEAFFFFFD};
    std::memcpy(m->bus.rom, prog, sizeof prog);
    m->bios_loaded = true;
    machine_reset(*m);
    gdb_session_start(s, dbg, *m);
    const std::string stop = ask("?");
    EXPECT_EQ(stop.substr(0, 3), "T02");  // stopped by the connection
    EXPECT_NE(stop.find("0f:00000004;"), std::string::npos) << stop;
    EXPECT_NE(stop.find("19:d3000000;"), std::string::npos) << stop;

    const std::string step = ask("s");
    EXPECT_EQ(step.substr(0, 3), "T05");
    EXPECT_NE(step.find("00:01000000;"), std::string::npos) << step;
    EXPECT_NE(step.find("0f:04000004;"), std::string::npos) << step;
    EXPECT_EQ(ask("vCont?"), "vCont;c;C;s;S");
    const std::string vstep = ask("vCont;s:1;c");  // a step for our one thread
    EXPECT_EQ(vstep.substr(0, 3), "T05");
    EXPECT_NE(vstep.find("00:02000000;"), std::string::npos) << vstep;
    EXPECT_NE(vstep.find("0f:08000004;"), std::string::npos) << vstep;

    // Continue: no reply until the machine stops.
    ask("qSupported:swbreak+");
    EXPECT_EQ(ask("Z0,4000008,4"), "OK");
    EXPECT_EQ(raw(frame("c")), "");
    EXPECT_TRUE(s.running);
    debugger_frame(dbg, *m, TICKS_PER_FRAME);
    gdb_session_check_stop(s, dbg, *m);
    std::string out(reinterpret_cast<const char*>(s.output), s.output_length);
    gdb_session_consume_output(s, s.output_length);
    EXPECT_EQ(out.substr(0, 4), "$T05");
    EXPECT_NE(out.find("0f:08000004;"), std::string::npos) << out;
    EXPECT_NE(out.find("swbreak:;"), std::string::npos) << out;
    // The interrupt byte stops a running machine with SIGINT.
    EXPECT_EQ(ask("z0,4000008,4"), "OK");
    EXPECT_EQ(raw(frame("c")), "");
    EXPECT_EQ(raw("\x03").substr(0, 4), "$T02");
    EXPECT_FALSE(s.running);
    // A CPU fault stops a running machine with SIGILL while a client is on.
    m->bus.rom[0x0B] = 0xEE;  // add r0, r0, #1 becomes a coprocessor opcode
    m->bus.rom[0x0A] = 0x00;
    m->cpu.r[15] = ADDR_ROM + 8;
    EXPECT_EQ(raw(frame("c")), "");
    debugger_frame(dbg, *m, TICKS_PER_FRAME);
    ASSERT_TRUE(m->cpu.faulted);
    gdb_session_check_stop(s, dbg, *m);
    out.assign(reinterpret_cast<const char*>(s.output), s.output_length);
    gdb_session_consume_output(s, s.output_length);
    EXPECT_EQ(out.substr(0, 4), "$T04") << out;
    EXPECT_EQ(dbg.stop.reason, DebugStopReason::Fault);
    // k ends the session without a reply.
    EXPECT_EQ(raw(frame("k")), "");
    EXPECT_EQ(gdb_session_take_event(s), GdbEvent::Kill);
}

}  // namespace
