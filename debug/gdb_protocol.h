// GDB's remote serial protocol, without sockets: the framing of the byte
// stream ("$payload#cs", acks, the interrupt byte 0x03) and the commands a
// client sends, carried out on a Debugger and its Machine. The server
// (debug/gdb_server.h) only moves bytes between a socket and a GdbSession.
//
// The client is untrusted: packets are bounded (longer ones are dropped and
// refused), checksums are checked, every number is parsed with a length
// limit and checked in 64-bit arithmetic, memory transfers are capped, and
// anything malformed gets an error reply.
#pragma once
#include <cstddef>
#include <cstdint>

struct Debugger;
struct Machine;

// Largest payload we accept, announced as PacketSize.
constexpr uint32_t GDB_PACKET_MAX = 4096;
// Largest memory transfer of one m, M or X packet, in bytes.
constexpr uint32_t GDB_MEMORY_MAX = (GDB_PACKET_MAX - 32) / 2;
// Output waiting for the socket; one reply is at most GDB_REPLY_MAX bytes.
constexpr uint32_t GDB_REPLY_MAX = 2 * GDB_PACKET_MAX + 16;
constexpr uint32_t GDB_OUTPUT_MAX = 4 * GDB_REPLY_MAX;

// Register numbers of the target description: r0-r15, then cpsr at 25 as in
// GDB's own ARM core feature.
constexpr uint32_t GDB_REG_PC = 15;
constexpr uint32_t GDB_REG_CPSR = 25;

enum class GdbFrameState : uint8_t { Idle, Payload, Escape, Checksum1, Checksum2 };

// What one received byte completed.
enum class GdbInput : uint8_t {
    None,         // nothing yet
    Packet,       // a packet with a correct checksum is in `payload`
    BadChecksum,  // a packet arrived with the wrong checksum
    Overflow,     // a packet longer than GDB_PACKET_MAX was dropped
    Interrupt,    // 0x03 outside a packet
    Ack,          // '+'
    Nack,         // '-'
};

struct GdbFramer {
    GdbFrameState state;
    char payload[GDB_PACKET_MAX + 1];  // as sent (binary escapes kept), NUL-terminated
    uint32_t length;
    uint8_t sum;   // running checksum of the payload
    uint8_t sent;  // checksum digits received
    bool overflow;
};

void gdb_framer_init(GdbFramer& f);
GdbInput gdb_framer_push(GdbFramer& f, uint8_t byte);

// What the caller must do after feeding input.
enum class GdbEvent : uint8_t {
    None,
    Detach,  // D: the client left; breakpoints removed, the machine runs on
    Kill,    // k: the client ended the session; the owner decides what that means
};

struct GdbSession {
    GdbFramer framer;
    bool no_ack;     // QStartNoAckMode was accepted
    bool running;    // c or vCont;c: a stop reply is owed
    bool swbreak;    // the client understands swbreak/hwbreak stop reasons
    GdbEvent event;  // the latest event, until the caller takes it
    uint8_t output[GDB_OUTPUT_MAX];
    uint32_t output_length;
};

void gdb_session_init(GdbSession& s);
// Room for at least one more reply: the caller feeds input only then.
bool gdb_session_can_take_input(const GdbSession& s);
// Feeds one received byte; a completed packet is carried out at once and its
// reply appended to `output`.
void gdb_session_receive(GdbSession& s, Debugger& dbg, Machine& m, uint8_t byte);
// A client has just connected: the machine stops and waits for it.
void gdb_session_start(GdbSession& s, Debugger& dbg, Machine& m);
// After the machine ran: if a stop reply is owed and the debugger stopped,
// sends it.
void gdb_session_check_stop(GdbSession& s, Debugger& dbg, Machine& m);
// Takes (and clears) the latest event.
GdbEvent gdb_session_take_event(GdbSession& s);
// Drops `n` sent bytes from the front of `output`.
void gdb_session_consume_output(GdbSession& s, uint32_t n);

// The target description served through qXfer:features:read:target.xml.
const char* gdb_target_xml();
