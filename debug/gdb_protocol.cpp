/*
 * Serves the GDB remote serial protocol for the emulated machine over a byte stream.
 * gdb_session_receive feeds each byte to gdb_framer_push; a packet that passes its checksum is
 * acknowledged and handed to handle_packet, which dispatches on the first character to the
 * register, memory, breakpoint, execution and query handlers. Each reply is built in a bounded
 * Reply, framed by send_packet and appended to the session's output queue, which the host drains
 * with gdb_session_consume_output, feeding input only while gdb_session_can_take_input allows.
 * Continuing sets running; the host then calls gdb_session_check_stop until the debugger halts and
 * the stop reply goes out.
 */
#include "debug/gdb_protocol.h"

#include <cstdio>
#include <cstring>

#include "debug/debugger.h"
#include "machine/machine.h"

namespace {

// Served in chunks by qXfer:features:read. It lists r0-r15 in the order of the 'g' reply and
// numbers cpsr 25 explicitly, so GDB numbers 16 to 24 name no register on this target.
constexpr const char* TARGET_XML =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
    "<target version=\"1.0\">\n"
    "  <architecture>armv4t</architecture>\n"
    "  <feature name=\"org.gnu.gdb.arm.core\">\n"
    "    <reg name=\"r0\" bitsize=\"32\"/>\n"
    "    <reg name=\"r1\" bitsize=\"32\"/>\n"
    "    <reg name=\"r2\" bitsize=\"32\"/>\n"
    "    <reg name=\"r3\" bitsize=\"32\"/>\n"
    "    <reg name=\"r4\" bitsize=\"32\"/>\n"
    "    <reg name=\"r5\" bitsize=\"32\"/>\n"
    "    <reg name=\"r6\" bitsize=\"32\"/>\n"
    "    <reg name=\"r7\" bitsize=\"32\"/>\n"
    "    <reg name=\"r8\" bitsize=\"32\"/>\n"
    "    <reg name=\"r9\" bitsize=\"32\"/>\n"
    "    <reg name=\"r10\" bitsize=\"32\"/>\n"
    "    <reg name=\"r11\" bitsize=\"32\"/>\n"
    "    <reg name=\"r12\" bitsize=\"32\"/>\n"
    "    <reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "    <reg name=\"lr\" bitsize=\"32\"/>\n"
    "    <reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
    "    <reg name=\"cpsr\" bitsize=\"32\" regnum=\"25\"/>\n"
    "  </feature>\n"
    "</target>\n";

// Digits for checksums, error codes and hex byte pairs.
constexpr char HEX_DIGITS[] = "0123456789abcdef";
// Signal numbers put in stop replies: 2 for an interrupt, 4 for a CPU fault, 5 for any other stop.
constexpr uint32_t SIGNAL_INT = 2;
constexpr uint32_t SIGNAL_ILL = 4;
constexpr uint32_t SIGNAL_TRAP = 5;

// Returns -1 for anything but a hex digit, which every caller tests with < 0.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A reader over one packet's payload.
struct Cursor {
    // Next unread character; it only moves forward.
    const char* p;
    // One past the last payload character; the readers test against it before each access.
    const char* end;
};

bool at_end(const Cursor& c) { return c.p >= c.end; }

// Consumes the character only on a match, so callers can probe for optional separators.
bool take_char(Cursor& c, char want) {
    if (c.p < c.end && *c.p == want) {
        ++c.p;
        return true;
    }
    return false;
}

bool take_prefix(Cursor& c, const char* prefix) {
    const size_t n = std::strlen(prefix);
    // The length test comes first so memcmp never reads past end; on a mismatch the cursor stays
    // put.
    if (size_t(c.end - c.p) < n || std::memcmp(c.p, prefix, n) != 0) return false;
    c.p += n;
    return true;
}

// A hex number of 1 to 16 digits that fits in `max` (checked in 64 bits).
bool take_hex(Cursor& c, uint64_t max, uint64_t& out) {
    uint64_t v = 0;
    int digits = 0;
    while (c.p < c.end) {
        const int d = hex_value(*c.p);
        if (d < 0) break;
        // Leading zeros count too; the 16-digit cap keeps the shift from pushing bits out of 64,
        // and the max test rejects as soon as the value passes it: "100000000" against 0xFFFFFFFF
        // fails on its ninth digit. A failure can leave the cursor partway into the number, but
        // each caller gives up then.
        if (++digits > 16) return false;
        v = (v << 4) | uint64_t(d);
        if (v > max) return false;
        ++c.p;
    }
    // An empty number, such as ",5" where an address is due, is an error.
    if (digits == 0) return false;
    out = v;
    return true;
}

bool take_u32(Cursor& c, uint32_t& out) {
    uint64_t v;
    if (!take_hex(c, 0xFFFFFFFFu, v)) return false;
    out = uint32_t(v);
    return true;
}

// Eight hex digits, a 32-bit register in target (little-endian) byte order.
bool take_reg_word(Cursor& c, uint32_t& out) {
    if (c.end - c.p < 8) return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const int hi = hex_value(c.p[2 * i]);
        const int lo = hex_value(c.p[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // The first digit pair is the lowest byte: "78563412" reads as 0x12345678.
        v |= uint32_t(hi << 4 | lo) << (8 * i);
    }
    c.p += 8;
    out = v;
    return true;
}

// ----------------------------------------------------------------- replies

struct Reply {
    // Payload only; send_packet adds the framing.
    char text[GDB_REPLY_MAX];
    uint32_t length;
    // Sticky: once a piece did not fit, send_reply sends E01 in place of the partial text.
    bool overflow;
};

void put(Reply& r, const char* s, size_t n) {
    // All or nothing: a piece that does not fit is dropped whole.
    if (r.length + n > sizeof r.text) {
        r.overflow = true;
        return;
    }
    std::memcpy(r.text + r.length, s, n);
    r.length += uint32_t(n);
}

void put(Reply& r, const char* s) { put(r, s, std::strlen(s)); }

void put_byte_hex(Reply& r, uint8_t b) {
    const char two[2] = {HEX_DIGITS[b >> 4], HEX_DIGITS[b & 15]};
    put(r, two, 2);
}

void put_reg_word(Reply& r, uint32_t v) {
    // Least significant byte first, the inverse of take_reg_word.
    for (int i = 0; i < 4; ++i) put_byte_hex(r, uint8_t(v >> (8 * i)));
}

void put_hex_number(Reply& r, uint32_t v) {
    char buf[16];
    // No leading zeros; used for the watch address in stop replies.
    std::snprintf(buf, sizeof buf, "%x", v);
    put(r, buf);
}

// Binary data with the protocol's escapes ('#', '$', '}' and '*').
void put_escaped(Reply& r, const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const char ch = s[i];
        // An escape is '}' followed by the character XOR 0x20: '#' becomes '}' then 0x03, and '}'
        // becomes "}]".
        if (ch == '#' || ch == '$' || ch == '}' || ch == '*') {
            const char esc[2] = {'}', char(ch ^ 0x20)};
            put(r, esc, 2);
        } else {
            put(r, &ch, 1);
        }
    }
}

void queue_raw(GdbSession& s, const char* data, uint32_t n) {
    if (s.output_length + n > sizeof s.output) return;  // cannot happen: input waits for room
    std::memcpy(s.output + s.output_length, data, n);
    s.output_length += n;
}

// Frames a reply as $payload#cs and queues it.
void send_packet(GdbSession& s, const char* payload, uint32_t n) {
    uint8_t sum = 0;
    // The checksum is the payload's byte sum modulo 256: "OK" sums 0x4F + 0x4B = 0x9A and goes out
    // as "$OK#9a".
    for (uint32_t i = 0; i < n; ++i) sum = uint8_t(sum + uint8_t(payload[i]));
    // Needs room for the payload plus '$', '#' and two digits; a packet that does not fit is
    // dropped whole, so the queue never holds half a frame.
    if (s.output_length + n + 4 > sizeof s.output) return;
    queue_raw(s, "$", 1);
    queue_raw(s, payload, n);
    const char tail[3] = {'#', HEX_DIGITS[sum >> 4], HEX_DIGITS[sum & 15]};
    queue_raw(s, tail, 3);
}

void send_text(GdbSession& s, const char* text) {
    send_packet(s, text, uint32_t(std::strlen(text)));
}

void send_reply(GdbSession& s, const Reply& r) {
    // An overflowed reply is never sent cut short.
    if (r.overflow) send_text(s, "E01");
    else send_packet(s, r.text, r.length);
}

void send_error(GdbSession& s, uint32_t code) {
    // Only the low byte of code is shown: 0x16 gives "E16".
    char buf[4] = {'E', HEX_DIGITS[(code >> 4) & 15], HEX_DIGITS[code & 15], 0};
    send_text(s, buf);
}

// Error numbers follow errno, as GDB's own stubs do.
constexpr uint32_t GDB_EFAULT = 0x0E;
constexpr uint32_t GDB_EINVAL = 0x16;
constexpr uint32_t GDB_ENOSPC = 0x1C;

// ------------------------------------------------------------- registers

uint32_t read_register(const Machine& m, uint32_t n) {
    // Any number from 16 up reads CPSR; valid_register screens numbers before this.
    if (n < 16) return m.cpu.r[n];
    return cpu_cpsr(m.cpu);
}

void write_register(Machine& m, uint32_t n, uint32_t value) {
    if (n < 16) {
        m.cpu.r[n] = value;
        return;
    }
    // A new mode brings its banked registers in, as an MSR would.
    if ((value & CPSR_MODE) != (m.cpu.cpsr_rest & CPSR_MODE)) switch_mode(m.cpu, value & CPSR_MODE);
    // switch_mode runs first, while cpsr_rest still holds the old mode that the comparison read.
    cpu_set_cpsr(m.cpu, value);
}

// Accepts r0-r15 and GDB_REG_CPSR; every other number is answered with E16.
bool valid_register(uint32_t n) { return n < 16 || n == GDB_REG_CPSR; }

void put_registers(Reply& r, const Machine& m) {
    // The 'g' reply: seventeen little-endian words, 136 hex digits, in target-description order.
    for (uint32_t i = 0; i < 16; ++i) put_reg_word(r, m.cpu.r[i]);
    put_reg_word(r, cpu_cpsr(m.cpu));
}

// ------------------------------------------------------------ stop replies

void send_stop(GdbSession& s, const Debugger& dbg, const Machine& m) {
    Reply r{};
    const DebugStop& stop = dbg.stop;
    // Interrupt maps to SIGINT, Fault to SIGILL and every other reason to SIGTRAP.
    const uint32_t signal = stop.reason == DebugStopReason::Interrupt ? SIGNAL_INT
                            : stop.reason == DebugStopReason::Fault   ? SIGNAL_ILL
                                                                      : SIGNAL_TRAP;
    put(r, "T");
    put_byte_hex(r, uint8_t(signal));
    // Sends every register as "nn:value;" so the client has them without a separate 'g' request.
    for (uint32_t i = 0; i < 16; ++i) {
        put_byte_hex(r, uint8_t(i));
        put(r, ":");
        put_reg_word(r, m.cpu.r[i]);
        put(r, ";");
    }
    put_byte_hex(r, uint8_t(GDB_REG_CPSR));
    put(r, ":");
    put_reg_word(r, cpu_cpsr(m.cpu));
    put(r, ";");
    if (stop.reason == DebugStopReason::Watchpoint) {
        // The protocol's stop reasons: watch for writes, rwatch for reads, awatch for either, each
        // followed by the data address.
        switch (stop.watch_kind) {
        case DebugWatchKind::Write: put(r, "watch:"); break;
        case DebugWatchKind::Read: put(r, "rwatch:"); break;
        case DebugWatchKind::Access: put(r, "awatch:"); break;
        }
        put_hex_number(r, stop.address);
        put(r, ";");
    } else if (stop.reason == DebugStopReason::Breakpoint && s.swbreak) {
        bool hardware = false;
        for (uint32_t i = 0; i < dbg.breakpoint_count; ++i)
            if (dbg.breakpoints[i].address == stop.address && dbg.breakpoints[i].hardware)
                hardware = true;
        put(r, hardware ? "hwbreak:;" : "swbreak:;");
    }
    send_reply(s, r);
}

// ----------------------------------------------------------------- memory

void read_memory(GdbSession& s, const Machine& m, Cursor c) {
    uint32_t address, length;
    if (!take_u32(c, address) || !take_char(c, ',') || !take_u32(c, length) || !at_end(c))
        return send_error(s, GDB_EINVAL);
    if (length > GDB_MEMORY_MAX) length = GDB_MEMORY_MAX;  // the client asks again for the rest
    // Only the first byte must be mapped; a zero length gives an empty reply without any check.
    if (length > 0 && !debug_mapped(address)) return send_error(s, GDB_EFAULT);
    Reply r{};
    for (uint64_t i = 0; i < length; ++i) {
        const uint64_t a = uint64_t(address) + i;
        // The reply stops at the first unmapped byte or at the top of the address space: address
        // 0xFFFFFFFE with length 4 returns two bytes.
        if (a > 0xFFFFFFFFu || !debug_mapped(uint32_t(a))) break;  // a short read
        put_byte_hex(r, debug_peek8(m, uint32_t(a)));
    }
    send_reply(s, r);
}

// Writes `length` bytes from data (hex pairs, or binary with escapes) at address.
void write_memory(GdbSession& s, Machine& m, Cursor c, bool binary) {
    uint32_t address, length;
    if (!take_u32(c, address) || !take_char(c, ',') || !take_u32(c, length) || !take_char(c, ':'))
        return send_error(s, GDB_EINVAL);
    // Unlike reads, an oversized write is refused, since it cannot be done in part.
    if (length > GDB_MEMORY_MAX) return send_error(s, GDB_ENOSPC);
    // The range may end exactly at 4 GiB: address 0xFFFFFFFF passes with length 1 and fails with
    // length 2.
    if (uint64_t(address) + length > 0x100000000ull) return send_error(s, GDB_EFAULT);
    uint8_t data[GDB_MEMORY_MAX];
    uint32_t got = 0;
    // Decodes everything into a local buffer first, so malformed data leaves memory untouched.
    while (got < length) {
        if (binary) {
            if (at_end(c)) return send_error(s, GDB_EINVAL);
            uint8_t b = uint8_t(*c.p++);
            // An escaped byte is its successor XOR 0x20; a '}' at the very end is an error.
            if (b == '}') {
                if (at_end(c)) return send_error(s, GDB_EINVAL);
                b = uint8_t(*c.p++ ^ 0x20);
            }
            data[got++] = b;
        } else {
            if (c.end - c.p < 2) return send_error(s, GDB_EINVAL);
            const int hi = hex_value(c.p[0]), lo = hex_value(c.p[1]);
            if (hi < 0 || lo < 0) return send_error(s, GDB_EINVAL);
            data[got++] = uint8_t(hi << 4 | lo);
            c.p += 2;
        }
    }
    // Data beyond length is an error, not ignored.
    if (!at_end(c)) return send_error(s, GDB_EINVAL);
    // Every byte is checked as mapped before any is written, so a refused write changes nothing.
    for (uint32_t i = 0; i < length; ++i)
        if (!debug_mapped(address + i)) return send_error(s, GDB_EFAULT);
    for (uint32_t i = 0; i < length; ++i) debug_poke8(m, address + i, data[i]);
    send_text(s, "OK");
}

// ------------------------------------------------- breakpoints, watchpoints

void set_point(GdbSession& s, Debugger& dbg, Machine& m, Cursor c, bool insert) {
    if (at_end(c)) return send_error(s, GDB_EINVAL);
    // Type '0' is a software break, '1' a hardware one, and '2' to '4' write, read and access
    // watchpoints.
    const char type = *c.p++;
    uint32_t address, kind;
    if (!take_char(c, ',') || !take_u32(c, address) || !take_char(c, ',') || !take_u32(c, kind))
        return send_error(s, GDB_EINVAL);
    // Conditions and commands (";X...") are not evaluated here: GDB then
    // evaluates them itself.
    if (!at_end(c) && *c.p != ';') return send_error(s, GDB_EINVAL);
    DebugResult result;
    if (type == '0' || type == '1') {
        // Kinds: 2 a Thumb instruction, 3 a 32-bit Thumb one (the BL pair), 4 ARM.
        if (kind != 2 && kind != 3 && kind != 4) return send_error(s, GDB_EINVAL);
        // Kinds 2 and 3 both set a Thumb breakpoint; the 4-byte BL pair is not told apart.
        const DebugBreakKind k = kind == 4 ? DebugBreakKind::Arm : DebugBreakKind::Thumb;
        const bool hardware = type == '1';
        result = insert ? debugger_add_breakpoint(dbg, address, k, DebugOwner::Gdb, hardware)
                        : debugger_remove_breakpoint(dbg, address, DebugOwner::Gdb, hardware);
    } else if (type >= '2' && type <= '4') {
        const DebugWatchKind k = type == '2'   ? DebugWatchKind::Write
                                 : type == '3' ? DebugWatchKind::Read
                                               : DebugWatchKind::Access;
        // For watchpoints kind is the byte length, 1 to DEBUG_MAX_WATCH_LENGTH.
        if (kind == 0 || kind > DEBUG_MAX_WATCH_LENGTH) return send_error(s, GDB_EINVAL);
        result = insert ? debugger_add_watchpoint(dbg, m, address, kind, k, DebugOwner::Gdb)
                        : debugger_remove_watchpoint(dbg, m, address, kind, k, DebugOwner::Gdb);
    } else {
        return send_text(s, "");  // a type we do not support
    }
    switch (result) {
    case DebugResult::Ok: return send_text(s, "OK");
    case DebugResult::Missing: return send_text(s, "OK");  // removing twice is harmless
    // Full and NoMemory both answer as no space.
    case DebugResult::Full: return send_error(s, GDB_ENOSPC);
    case DebugResult::NoMemory: return send_error(s, GDB_ENOSPC);
    case DebugResult::Invalid: return send_error(s, GDB_EINVAL);
    }
}

// ------------------------------------------------------------ execution

// c/s/C/S take an optional resume address (and C/S a signal first, ignored).
bool take_resume_address(Cursor& c, bool with_signal, Machine& m) {
    if (with_signal) {
        // The signal is parsed only to be discarded: "C05;8000" resumes at 0x8000 and delivers
        // nothing.
        uint32_t signal;
        if (!take_u32(c, signal)) return false;
        if (at_end(c)) return true;
        if (!take_char(c, ';')) return false;
    }
    if (at_end(c)) return true;
    uint32_t address;
    if (!take_u32(c, address) || !at_end(c)) return false;
    // The new pc is stored only after the whole argument has parsed.
    m.cpu.r[15] = address;
    return true;
}

void do_step(GdbSession& s, Debugger& dbg, Machine& m) {
    // running is cleared first so the stop reply goes out here, not again from
    // gdb_session_check_stop.
    s.running = false;
    debugger_step(dbg, m);
    // The stop reply is queued as soon as debugger_step returns.
    send_stop(s, dbg, m);
}

void do_continue(GdbSession& s, Debugger& dbg) {
    // No reply now: the stop reply comes later from gdb_session_check_stop, once running is set
    // and the debugger halts.
    debugger_continue(dbg);
    s.running = true;
}

// vCont;action[:thread]... With one thread, a step anywhere means a step.
void do_vcont(GdbSession& s, Debugger& dbg, Machine& m, Cursor c) {
    if (at_end(c)) return send_error(s, GDB_EINVAL);
    bool step = false;
    // Each action is ';' then c, s, C or S, with a signal after C and S that is ignored. Any step
    // action anywhere makes the whole packet a step: "vCont;s:1;c" steps.
    while (!at_end(c)) {
        if (!take_char(c, ';')) return send_error(s, GDB_EINVAL);
        if (at_end(c)) return send_error(s, GDB_EINVAL);
        const char action = *c.p++;
        uint32_t signal;
        if (action == 'C' || action == 'S') {
            if (!take_u32(c, signal)) return send_error(s, GDB_EINVAL);
        } else if (action != 'c' && action != 's') {
            return send_error(s, GDB_EINVAL);
        }
        if (action == 's' || action == 'S') step = true;
        if (take_char(c, ':')) {
            // Thread ids: "-1", "1", "p1.1"; all mean our one thread.
            while (!at_end(c) && *c.p != ';') {
                const char ch = *c.p;
                // Thread ids are checked only for their characters.
                if (hex_value(ch) < 0 && ch != '-' && ch != 'p' && ch != '.')
                    return send_error(s, GDB_EINVAL);
                ++c.p;
            }
        }
    }
    if (step) do_step(s, dbg, m);
    else do_continue(s, dbg);
}

void do_query(GdbSession& s, Cursor c) {
    if (take_prefix(c, "qSupported")) {
        // The client's features: we only look for swbreak.
        bool found = false;
        // Looks for "swbreak+" anywhere in the feature list; each qSupported sets the flag anew.
        for (const char* p = c.p; c.end - p >= 8; ++p)
            if (std::memcmp(p, "swbreak+", 8) == 0) found = true;
        s.swbreak = found;
        char text[160];
        // PacketSize goes out in hex, like every number in the protocol.
        std::snprintf(text, sizeof text,
                      "PacketSize=%x;QStartNoAckMode+;qXfer:features:read+;swbreak+;hwbreak+;"
                      "vContSupported+",
                      GDB_PACKET_MAX);
        return send_text(s, text);
    }
    if (take_prefix(c, "qXfer:features:read:")) {
        if (!take_prefix(c, "target.xml:")) return send_error(s, GDB_EINVAL);
        uint32_t offset, length;
        if (!take_u32(c, offset) || !take_char(c, ',') || !take_u32(c, length) || !at_end(c))
            return send_error(s, GDB_EINVAL);
        const size_t size = std::strlen(TARGET_XML);
        // Capped at half of GDB_PACKET_MAX because escaping can turn each byte into two
        // characters.
        if (length > GDB_PACKET_MAX / 2) length = GDB_PACKET_MAX / 2;
        Reply r{};
        if (offset >= size) {
            put(r, "l");
        } else {
            // Sends what remains from offset, up to length; 'l' marks the last chunk and 'm' more
            // to come, and an offset at or past the end gets a bare "l".
            const size_t n = size - offset < length ? size - offset : length;
            put(r, offset + n >= size ? "l" : "m");
            put_escaped(r, TARGET_XML + offset, n);
        }
        return send_reply(s, r);
    }
    // Fixed answers for the single thread: attached, thread 1 current, a thread list holding only
    // 1, and no symbols wanted.
    if (take_prefix(c, "qAttached")) return send_text(s, "1");
    if (take_prefix(c, "qC") && at_end(c)) return send_text(s, "QC1");
    if (take_prefix(c, "qfThreadInfo")) return send_text(s, "m1");
    if (take_prefix(c, "qsThreadInfo")) return send_text(s, "l");
    if (take_prefix(c, "qSymbol")) return send_text(s, "OK");
    send_text(s, "");  // unsupported queries get the empty reply
}

void handle_packet(GdbSession& s, Debugger& dbg, Machine& m, const char* payload, uint32_t length) {
    Cursor c{payload, payload + length};
    // An empty payload gets the empty reply, as unknown commands do.
    if (at_end(c)) return send_text(s, "");
    const char command = *c.p++;
    switch (command) {
    case '?': return send_stop(s, dbg, m);
    case 'g': {
        if (!at_end(c)) return send_error(s, GDB_EINVAL);
        Reply r{};
        put_registers(r, m);
        return send_reply(s, r);
    }
    case 'G': {
        uint32_t values[17];
        // All seventeen words are parsed before any is stored, so a malformed 'G' leaves the
        // registers as they were.
        for (uint32_t i = 0; i < 17; ++i)
            if (!take_reg_word(c, values[i])) return send_error(s, GDB_EINVAL);
        if (!at_end(c)) return send_error(s, GDB_EINVAL);
        // CPSR goes first: a mode change banks registers in, and r0-r15 then land in the new
        // mode's set.
        write_register(m, GDB_REG_CPSR, values[16]);
        for (uint32_t i = 0; i < 16; ++i) write_register(m, i, values[i]);
        return send_text(s, "OK");
    }
    case 'p': {
        uint32_t n;
        // The register number is hex limited only to 32 bits; valid_register then screens it.
        if (!take_u32(c, n) || !at_end(c)) return send_error(s, GDB_EINVAL);
        if (!valid_register(n)) return send_error(s, GDB_EINVAL);
        Reply r{};
        put_reg_word(r, read_register(m, n));
        return send_reply(s, r);
    }
    case 'P': {
        uint32_t n, value;
        // The value is eight digits in target byte order, as in the 'g' reply.
        if (!take_u32(c, n) || !take_char(c, '=') || !take_reg_word(c, value) || !at_end(c))
            return send_error(s, GDB_EINVAL);
        if (!valid_register(n)) return send_error(s, GDB_EINVAL);
        write_register(m, n, value);
        return send_text(s, "OK");
    }
    case 'm': return read_memory(s, m, c);
    case 'M': return write_memory(s, m, c, false);
    case 'X': return write_memory(s, m, c, true);
    case 'c':
        if (!take_resume_address(c, false, m)) return send_error(s, GDB_EINVAL);
        return do_continue(s, dbg);
    case 'C':
        if (!take_resume_address(c, true, m)) return send_error(s, GDB_EINVAL);
        return do_continue(s, dbg);
    case 's':
        if (!take_resume_address(c, false, m)) return send_error(s, GDB_EINVAL);
        return do_step(s, dbg, m);
    case 'S':
        if (!take_resume_address(c, true, m)) return send_error(s, GDB_EINVAL);
        return do_step(s, dbg, m);
    case 'Z': return set_point(s, dbg, m, c, true);
    case 'z': return set_point(s, dbg, m, c, false);
    case 'H': return send_text(s, "OK");  // one thread: any choice is it
    case 'T': return send_text(s, "OK");  // thread 1 is alive
    case 'D':
        // Detach stops treating faults as stops, clears what GDB owns in the debugger, lets the
        // machine run and posts Detach for the host; running is cleared so no stop reply follows
        // later.
        dbg.stop_on_fault = false;
        debugger_clear_owner(dbg, m, DebugOwner::Gdb);
        debugger_continue(dbg);
        s.running = false;
        s.event = GdbEvent::Detach;
        return send_text(s, "OK");
    case 'k':
        // The same cleanup as detach, but the host receives Kill.
        dbg.stop_on_fault = false;
        debugger_clear_owner(dbg, m, DebugOwner::Gdb);
        debugger_continue(dbg);
        s.running = false;
        s.event = GdbEvent::Kill;
        return;  // k has no reply
    // The cursor steps back so do_query matches the full name including the 'q'.
    case 'q': --c.p; return do_query(s, c);
    case 'Q':
        if (take_prefix(c, "StartNoAckMode") && at_end(c)) {
            send_text(s, "OK");  // this reply is still acknowledged
            // Set after the reply is queued; the '+' for this packet was already queued by
            // gdb_session_receive, and from the next packet on none is sent.
            s.no_ack = true;
            return;
        }
        return send_text(s, "");
    case 'v':
        // Tested before "Cont" because "Cont" is a prefix of it.
        if (take_prefix(c, "Cont?") && at_end(c)) return send_text(s, "vCont;c;C;s;S");
        if (take_prefix(c, "Cont")) return do_vcont(s, dbg, m, c);
        // Like 'k', but this form gets an OK.
        if (take_prefix(c, "Kill")) {
            dbg.stop_on_fault = false;
            debugger_clear_owner(dbg, m, DebugOwner::Gdb);
            debugger_continue(dbg);
            s.running = false;
            s.event = GdbEvent::Kill;
            return send_text(s, "OK");
        }
        return send_text(s, "");  // vMustReplyEmpty and anything else we lack
    default: return send_text(s, "");
    }
}

}  // namespace

void gdb_framer_init(GdbFramer& f) {
    // Starts between packets with an empty payload.
    f.state = GdbFrameState::Idle;
    f.length = 0;
    f.sum = 0;
    f.sent = 0;
    f.overflow = false;
    f.payload[0] = 0;
}

// Advances one byte through the packet states and reports what that byte completed: an
// acknowledgement, an interrupt, a finished packet or nothing yet.
GdbInput gdb_framer_push(GdbFramer& f, uint8_t byte) {
    switch (f.state) {
    case GdbFrameState::Idle:
        // Only '$' starts a packet; outside one, 0x03 is the interrupt request and '+' and '-' are
        // acknowledgements.
        if (byte == '$') {
            f.state = GdbFrameState::Payload;
            f.length = 0;
            f.sum = 0;
            f.overflow = false;
            return GdbInput::None;
        }
        if (byte == 0x03) return GdbInput::Interrupt;
        if (byte == '+') return GdbInput::Ack;
        if (byte == '-') return GdbInput::Nack;
        return GdbInput::None;  // noise between packets
    case GdbFrameState::Payload:
    case GdbFrameState::Escape:
        if (byte == '#' && f.state == GdbFrameState::Payload) {
            f.state = GdbFrameState::Checksum1;
            return GdbInput::None;
        }
        if (byte == '$' && f.state == GdbFrameState::Payload) {
            // A new start inside a packet: the old one was cut off.
            f.length = 0;
            f.sum = 0;
            f.overflow = false;
            return GdbInput::None;
        }
        // The byte after '}' is data even if it is '#' or '$'.
        f.state = (byte == '}' && f.state == GdbFrameState::Payload) ? GdbFrameState::Escape
                                                                     : GdbFrameState::Payload;
        // The checksum covers every byte between '$' and '#', escape characters included, and the
        // payload keeps them raw; write_memory undoes escapes itself.
        f.sum = uint8_t(f.sum + byte);
        // Bytes past GDB_PACKET_MAX still count in the checksum but are dropped, and the packet is
        // reported as Overflow once complete.
        if (f.length < GDB_PACKET_MAX) f.payload[f.length++] = char(byte);
        else f.overflow = true;
        return GdbInput::None;
    case GdbFrameState::Checksum1: {
        const int d = hex_value(char(byte));
        // A non-hex first digit abandons the packet at once.
        f.sent = uint8_t(d < 0 ? 0 : d);
        f.state = d < 0 ? GdbFrameState::Idle : GdbFrameState::Checksum2;
        return d < 0 ? GdbInput::BadChecksum : GdbInput::None;
    }
    case GdbFrameState::Checksum2: {
        f.state = GdbFrameState::Idle;
        const int d = hex_value(char(byte));
        if (d < 0) return GdbInput::BadChecksum;
        const uint8_t sent = uint8_t(f.sent << 4 | d);
        // Terminated so the payload can also be read as a string.
        f.payload[f.length] = 0;
        // An overflowed packet is reported as such whether or not its checksum matched.
        if (f.overflow) return GdbInput::Overflow;
        return sent == f.sum ? GdbInput::Packet : GdbInput::BadChecksum;
    }
    }
    // Reached only with a state value outside the enumerators; each listed state returns above.
    return GdbInput::None;
}

void gdb_session_init(GdbSession& s) {
    gdb_framer_init(s.framer);
    s.no_ack = false;
    s.running = false;
    s.swbreak = false;
    s.event = GdbEvent::None;
    s.output_length = 0;
}

bool gdb_session_can_take_input(const GdbSession& s) {
    // The host stops feeding input once less than one full reply plus 8 bytes of framing and
    // acknowledgement would fit, so each packet's reply finds room in the queue.
    return s.output_length + GDB_REPLY_MAX + 8 <= sizeof s.output;
}

void gdb_session_receive(GdbSession& s, Debugger& dbg, Machine& m, uint8_t byte) {
    switch (gdb_framer_push(s.framer, byte)) {
    case GdbInput::Packet:
        // The '+' is queued before the reply so the client sees its packet acknowledged first.
        if (!s.no_ack) queue_raw(s, "+", 1);
        handle_packet(s, dbg, m, s.framer.payload, s.framer.length);
        return;
    case GdbInput::BadChecksum:
        if (!s.no_ack) queue_raw(s, "-", 1);  // the client sends it again
        return;
    case GdbInput::Overflow:
        // An overflowed packet is still acknowledged, since a resend would overflow again, and
        // answered with E1C.
        if (!s.no_ack) queue_raw(s, "+", 1);
        send_error(s, GDB_ENOSPC);
        return;
    case GdbInput::Interrupt:
        // An interrupt while halted is ignored; while running it stops the machine and sends the
        // stop reply at once.
        if (s.running) {
            debugger_stop(dbg, m);
            gdb_session_check_stop(s, dbg, m);
        }
        return;
    case GdbInput::Ack:
    case GdbInput::Nack:  // replies are not resent: the link is a reliable stream
    case GdbInput::None: return;
    }
}

void gdb_session_start(GdbSession& s, Debugger& dbg, Machine& m) {
    // Halts the machine so the client attaches to a stopped target; its '?' query then reads that
    // stop.
    gdb_session_init(s);
    dbg.stop_on_fault = true;  // the client sees a CPU fault as SIGILL
    debugger_stop(dbg, m);
}

void gdb_session_check_stop(GdbSession& s, Debugger& dbg, Machine& m) {
    // Called by the host while the machine runs; it sends one stop reply per resume, since running
    // is cleared here.
    if (!s.running || !debugger_stopped(dbg)) return;
    s.running = false;
    send_stop(s, dbg, m);
}

GdbEvent gdb_session_take_event(GdbSession& s) {
    // Hands out an event once and resets it to None.
    const GdbEvent e = s.event;
    s.event = GdbEvent::None;
    return e;
}

void gdb_session_consume_output(GdbSession& s, uint32_t n) {
    // n is the count of bytes the host sent; sending everything or more empties the queue,
    // otherwise the unsent tail moves to the front.
    if (n >= s.output_length) {
        s.output_length = 0;
        return;
    }
    std::memmove(s.output, s.output + n, s.output_length - n);
    s.output_length -= n;
}

// The same description served through qXfer, for callers outside the protocol.
const char* gdb_target_xml() { return TARGET_XML; }
