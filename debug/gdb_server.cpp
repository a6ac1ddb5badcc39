/*
 * Runs the socket side of the GDB stub: a nonblocking listener, at most one client, and a byte
 * buffer between that client's socket and its GdbSession. Each pass of gdb_server_poll accepts or
 * refuses connections, sends any stop reply the last run owes, feeds buffered bytes to the session
 * while its output has room, flushes replies, and reads more bytes only once the previous batch is
 * fully fed. A lost connection, a detach and a kill all end in drop_client, which removes the
 * client's breakpoints and lets the machine run on. The loop waits on the sockets only when a pass
 * made no progress and the caller allowed a wait.
 */
#include "debug/gdb_server.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "debug/debugger.h"
#include "machine/console.h"

namespace {

// Setting the descriptor to -1 makes a second call harmless and lets checks of client or listener
// see it as closed.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool set_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

uint64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// The client went away (or broke the protocol's stream): its breakpoints
// and watchpoints go and the machine runs on.
void drop_client(GdbServer& s, Debugger& dbg, Machine& m, const char* why) {
    // Repeated drops, such as a close after a disconnect, do nothing.
    if (s.client < 0) return;
    close_fd(s.client);
    dbg.stop_on_fault = false;
    debugger_clear_owner(dbg, m, DebugOwner::Gdb);
    debugger_continue(dbg);
    s.session.running = false;
    // Unfed bytes of the old client are discarded so they never reach the next client's session.
    s.input_length = s.input_position = 0;
    console_print("tolvik: GDB client %s\n", why);
}

void accept_clients(GdbServer& s, Debugger& dbg, Machine& m) {
    if (s.listener < 0) return;
    // The listener is nonblocking, so this drains every queued connection and stops when accept4
    // fails with nothing waiting.
    for (;;) {
        const int fd = accept4(s.listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;  // nothing waiting (or a peer that gave up)
        if (s.client >= 0) {
            // One client at a time: the second is closed at once.
            static const char busy[] = "$E10#a6";
            (void)!send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            console_print("tolvik: refused a second GDB client\n");
            continue;
        }
        if (!set_nonblocking(fd)) {
            ::close(fd);
            continue;
        }
        // Replies are small packets, so Nagle's delay is turned off; a failure here is ignored and
        // only costs latency.
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        s.client = fd;
        s.input_length = s.input_position = 0;
        gdb_session_start(s.session, dbg, m);
        console_print("tolvik: GDB client connected; the machine is stopped\n");
    }
}

// Sends what is waiting. False when the client is gone.
bool flush_output(GdbServer& s) {
    // A partial send drops only the sent bytes from output and the loop retries with the rest.
    while (s.session.output_length > 0) {
        const ssize_t n =
            send(s.client, s.session.output, s.session.output_length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            gdb_session_consume_output(s.session, uint32_t(n));
            continue;
        }
        // Unsent bytes stay in output; the later poll asks for POLLOUT while any remain.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte send or any other error counts as the client gone.
        return false;
    }
    return true;
}

// Feeds buffered input while replies have room. True when something was fed.
bool feed_input(GdbServer& s, Debugger& dbg, Machine& m) {
    bool fed = false;
    // Feeding stops when output lacks room for another reply, and the remaining bytes wait in
    // input until a flush frees space.
    while (s.input_position < s.input_length && gdb_session_can_take_input(s.session)) {
        gdb_session_receive(s.session, dbg, m, s.input[s.input_position++]);
        fed = true;
    }
    // The buffer resets only when fully fed, which is what read_input checks before reading again.
    if (s.input_position == s.input_length) s.input_length = s.input_position = 0;
    return fed;
}

enum class ReadResult { Data, Nothing, Closed };

ReadResult read_input(GdbServer& s) {
    if (s.input_length != 0) return ReadResult::Nothing;  // the previous bytes first
    const ssize_t n = recv(s.client, s.input, sizeof s.input, MSG_DONTWAIT);
    if (n > 0) {
        s.input_length = uint32_t(n);
        s.input_position = 0;
        return ReadResult::Data;
    }
    // A zero return from recv is the peer's orderly shutdown.
    if (n == 0) return ReadResult::Closed;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return ReadResult::Nothing;
    return ReadResult::Closed;
}

}  // namespace

void gdb_server_init(GdbServer& s) {
    s.listener = -1;
    s.client = -1;
    s.port = 0;
    gdb_session_init(s.session);
    s.input_length = s.input_position = 0;
}

bool gdb_server_open(GdbServer& s, const char* address, uint16_t port) {
    char port_text[8];
    // Any uint16_t port, at most five digits, fits in eight bytes with its NUL.
    std::snprintf(port_text, sizeof port_text, "%u", unsigned(port));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int r = getaddrinfo(address, port_text, &hints, &list);
    if (r != 0) {
        console_print("tolvik: GDB server: can't use the address %s: %s\n", address,
                      gai_strerror(r));
        return false;
    }
    int last_error = 0;
    // The first address that binds and listens wins; last_error keeps the errno of the latest
    // failure for the message.
    for (addrinfo* ai = list; ai && s.listener < 0; ai = ai->ai_next) {
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            last_error = errno;
            continue;
        }
        const int one = 1;
        bool ok = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
        ok = ok && bind(fd, ai->ai_addr, ai->ai_addrlen) == 0;
        ok = ok && listen(fd, 1) == 0 && set_nonblocking(fd);
        if (!ok) {
            last_error = errno;
            ::close(fd);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        // Reading back the bound address means a request for port 0 reports the port the system
        // actually chose.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
            if (bound.ss_family == AF_INET)
                s.port = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
            else if (bound.ss_family == AF_INET6)
                s.port = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
        }
        s.listener = fd;
    }
    freeaddrinfo(list);
    if (s.listener < 0) {
        console_print("tolvik: GDB server: can't listen on %s port %u: %s\n", address,
                      unsigned(port), std::strerror(last_error));
        return false;
    }
    console_print("tolvik: GDB server listening on %s port %u\n", address, unsigned(s.port));
    return true;
}

void gdb_server_close(GdbServer& s, Debugger& dbg, Machine& m) {
    if (s.client >= 0) {
        // Pending replies go out before the socket closes.
        flush_output(s);
        drop_client(s, dbg, m, "closed");
    }
    close_fd(s.listener);
}

bool gdb_server_connected(const GdbServer& s) { return s.client >= 0; }

GdbEvent gdb_server_poll(GdbServer& s, Debugger& dbg, Machine& m, int wait_ms) {
    if (wait_ms < 0) wait_ms = 0;
    const uint64_t start = now_ms();
    // The total budget bounds the whole call, while each poll waits at most wait_ms: with wait_ms
    // 50 the budget is 220 ms, and after 200 ms spent the next poll waits only 20.
    const uint64_t budget = uint64_t(wait_ms) * 4 + 20;
    GdbEvent event = GdbEvent::None;
    for (;;) {
        accept_clients(s, dbg, m);
        if (s.client < 0) {
            if (wait_ms == 0 || s.listener < 0) return event;
            // Wait for a client to connect.
            pollfd p{s.listener, POLLIN, 0};
            const uint64_t spent = now_ms() - start;
            if (spent >= budget) return event;
            if (poll(&p, 1, int(budget - spent < uint64_t(wait_ms) ? budget - spent : wait_ms)) <=
                0)
                return event;
            continue;
        }

        // Checking first lets a stop reply owed by the last run leave in this pass's flush.
        gdb_session_check_stop(s.session, dbg, m);
        bool progress = feed_input(s, dbg, m);
        const GdbEvent e = gdb_session_take_event(s.session);
        // The latest non-None event survives later passes so it is still returned.
        if (e != GdbEvent::None) event = e;
        if (!flush_output(s)) {
            drop_client(s, dbg, m, "disconnected");
            return event;
        }
        // The flush above already sent the reply to D before the client is dropped.
        if (e == GdbEvent::Detach || e == GdbEvent::Kill) {
            // The client leaves after D (and without a reply after k).
            drop_client(s, dbg, m, e == GdbEvent::Detach ? "detached" : "ended the session");
            return event;
        }
        const ReadResult rr = read_input(s);
        if (rr == ReadResult::Closed) {
            drop_client(s, dbg, m, "disconnected");
            return event;
        }
        progress = progress || rr == ReadResult::Data;
        // Any progress loops again at once without waiting.
        if (progress) continue;

        // Nothing to do now: wait a little for the client's next packet, but
        // only while the machine is stopped (a running machine must get back
        // to its frames) and within the budget.
        const uint64_t spent = now_ms() - start;
        if (wait_ms == 0 || spent >= budget) return event;
        // POLLOUT is requested only while replies remain unsent; the listener is watched too, so a
        // new connection ends the wait and is accepted or refused.
        pollfd p[2] = {{s.client, short(POLLIN | (s.session.output_length ? POLLOUT : 0)), 0},
                       {s.listener, POLLIN, 0}};
        const int timeout = int(budget - spent < uint64_t(wait_ms) ? budget - spent : wait_ms);
        if (poll(p, s.listener >= 0 ? 2 : 1, timeout) <= 0) return event;
    }
}
