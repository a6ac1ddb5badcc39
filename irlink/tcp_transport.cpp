/*
 * Implements the TCP link as an operations table over a TcpTransport whose header comes first, so
 * each operation casts the header back to the whole record. Host binds the first resolved listen
 * address that works, and connect stores up to TCP_MAX_PEER_ADDRESSES resolved addresses and tries
 * them one per poll. Poll moves Listening or Connecting to Open by accepting a peer or finishing a
 * non-blocking connect, and become_open then closes the listener. Reads and writes act only in
 * Open: a would-block result gives zero bytes, while other errors and end of stream go to
 * ir_transport_fail. Host and connect both call tcp_close first, so nothing from an earlier
 * session survives.
 */
#include "irlink/tcp_transport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Valid only for a header at the start of a TcpTransport, which is how tcp_transport_init pairs
// TCP_OPS with its record.
TcpTransport& tcp_of(IrTransportHeader& t) { return reinterpret_cast<TcpTransport&>(t); }

// Setting -1 means a repeat call, or any later fd >= 0 check, finds no socket.
void close_socket(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Adds O_NONBLOCK to the flags already set; false if either fcntl call fails.
bool set_non_blocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// EINTR counts with the would-block codes, so an interrupted call just returns nothing and is
// tried again at the next call or poll.
bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

}  // namespace

// ------------------------------------------------------------ address text

namespace {

// Keeps at most size - 1 bytes and always terminates, e.g. a 40-character port into the 32-byte
// buffer keeps 31; size must be at least 1.
void copy_part(char* out, size_t size, const char* from, size_t len) {
    if (len >= size) len = size - 1;
    std::memcpy(out, from, len);
    out[len] = '\0';
}

}  // namespace

// Empty or null text leaves the empty host and default port; examples: "[::1]:9000" gives "::1"
// and "9000", "pc:80" gives "pc" and "80", "pc" gives host only.
void tcp_split_address(const char* text, char (&host)[128], char (&port)[32]) {
    host[0] = '\0';
    std::snprintf(port, sizeof port, "%s", IR_LINK_DEFAULT_PORT);
    if (!text || !text[0]) return;
    size_t len = std::strlen(text);
    const char* close_bracket = std::strchr(text, ']');
    // Bracketed form needs a leading '[' and a ']'; "[::1]" with nothing after it keeps the
    // default port.
    if (text[0] == '[' && close_bracket) {
        copy_part(host, sizeof host, text + 1, static_cast<size_t>(close_bracket - text - 1));
        if (close_bracket[1] == ':' && close_bracket[2] != '\0')
            copy_part(port, sizeof port, close_bracket + 2, std::strlen(close_bracket + 2));
        return;
    }
    const char* colon = std::strchr(text, ':');
    if (colon) {
        // A second colon marks an unbracketed IPv6 address, so no port can be split off and the
        // whole text is the host.
        if (std::strchr(colon + 1, ':')) {
            copy_part(host, sizeof host, text, len);  // a bare IPv6 address
            return;
        }
        copy_part(host, sizeof host, text, static_cast<size_t>(colon - text));
        if (colon[1] != '\0') copy_part(port, sizeof port, colon + 1, std::strlen(colon + 1));
        return;
    }
    // Colon-free text made only of digits is a port, e.g. "9000" gives an empty host and port
    // 9000.
    bool digits = true;
    for (const char* p = text; *p; p++)
        if (*p < '0' || *p > '9') digits = false;
    if (digits) copy_part(port, sizeof port, text, len);
    else copy_part(host, sizeof host, text, len);
}

// ------------------------------------------------------------ open and close

namespace {

// TCP_NODELAY sends small writes at once instead of holding them back to coalesce; its result is
// not checked.
void become_open(TcpTransport& t) {
    int one = 1;
    setsockopt(t.connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // One peer only: a second one is refused by the system from now on.
    close_socket(t.listener);
    t.read_count = 0;
    t.read_pos = 0;
    t.connect_in_progress = false;
    t.header.state = TransportState::Open;
}

// Both sockets end at -1 and the error text is cleared, so a repeat call changes nothing more.
void tcp_close(IrTransportHeader& h) {
    TcpTransport& t = tcp_of(h);
    close_socket(t.connection);
    close_socket(t.listener);
    t.read_count = 0;
    t.read_pos = 0;
    t.next_peer_address = 0;
    t.connect_in_progress = false;
    t.peer_address_count = 0;
    t.header.state = TransportState::Closed;
    t.header.error[0] = '\0';
}

// An empty host passes nullptr with AI_PASSIVE, so getaddrinfo yields wildcard addresses; on
// failure r is a getaddrinfo code, not an errno.
bool tcp_host(IrTransportHeader& h, const char* text) {
    TcpTransport& t = tcp_of(h);
    tcp_close(h);
    char host[128];
    char port[32];
    tcp_split_address(text, host, port);

    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    int r = getaddrinfo(host[0] ? host : nullptr, port, &hints, &results);
    if (r != 0) {
        ir_transport_fail(h, "Couldn't resolve the listen address", r);
        return false;
    }
    int last_error = 0;
    for (addrinfo* ai = results; ai; ai = ai->ai_next) {
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            last_error = errno;
            continue;
        }
        int zero = 0;
        int one = 1;
        // An IPv6 listener takes IPv4 peers too.
        bool ok = ai->ai_family != AF_INET6 ||
                  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) == 0;
        // SO_REUSEADDR lets a new host bind a port still held by a lingering earlier connection;
        // listen's backlog of 1 queues one pending peer.
        ok = ok && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
        ok = ok && bind(fd, ai->ai_addr, ai->ai_addrlen) == 0;
        ok = ok && listen(fd, 1) == 0;
        ok = ok && set_non_blocking(fd);
        if (ok) {
            t.listener = fd;
            break;
        }
        // errno from the step that failed, reported only when no address succeeds.
        last_error = errno;
        ::close(fd);
    }
    freeaddrinfo(results);
    // tcp_close left listener at -1, so it is still -1 exactly when every address failed.
    if (t.listener < 0) {
        ir_transport_fail(h, "Couldn't listen", last_error);
        return false;
    }
    t.header.state = TransportState::Listening;
    return true;
}

// One attempt on the next stored address; the addresses are cycled, one per
// poll, until one of them accepts.
void connect_attempt(TcpTransport& t) {
    // Does nothing while an attempt is open or when no addresses were stored.
    if (t.connection >= 0 || t.peer_address_count == 0) return;
    uint32_t i = t.next_peer_address;
    // Round robin: with three addresses the attempts go 0, 1, 2, 0, and so on.
    t.next_peer_address = (i + 1) % t.peer_address_count;
    const sockaddr* addr = reinterpret_cast<const sockaddr*>(t.peer_addresses[i]);
    int fd = socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    // A socket that cannot be made is skipped quietly; the next poll tries the next address.
    if (fd < 0) return;
    if (!set_non_blocking(fd)) {
        ir_transport_fail(t.header, "Couldn't set the socket mode", errno);
        ::close(fd);
        return;
    }
    // Stored before connect so that poll can watch an attempt still in progress.
    t.connection = fd;
    if (connect(fd, addr, t.peer_address_lengths[i]) == 0) {
        become_open(t);
        return;
    }
    // EINPROGRESS is the usual answer of a non-blocking connect; tcp_poll later checks the socket
    // for writability.
    if (errno == EINPROGRESS || errno == EAGAIN || errno == EINTR) {
        t.connect_in_progress = true;
        return;
    }
    // Refused or unreachable: the next poll tries the next address.
    close_socket(t.connection);
}

// An empty host means "localhost"; addresses larger than TCP_PEER_ADDRESS_SIZE are skipped and the
// rest are zero-padded copies.
bool tcp_connect(IrTransportHeader& h, const char* text) {
    TcpTransport& t = tcp_of(h);
    tcp_close(h);
    char host[128];
    char port[32];
    tcp_split_address(text, host, port);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    int r = getaddrinfo(host[0] ? host : "localhost", port, &hints, &results);
    if (r != 0) {
        ir_transport_fail(h, "Couldn't resolve the address of the peer", r);
        return false;
    }
    t.peer_address_count = 0;
    for (addrinfo* ai = results; ai && t.peer_address_count < TCP_MAX_PEER_ADDRESSES;
         ai = ai->ai_next) {
        if (ai->ai_addrlen > TCP_PEER_ADDRESS_SIZE || !ai->ai_addr) continue;
        uint32_t n = t.peer_address_count++;
        std::memset(t.peer_addresses[n], 0, TCP_PEER_ADDRESS_SIZE);
        std::memcpy(t.peer_addresses[n], ai->ai_addr, ai->ai_addrlen);
        t.peer_address_lengths[n] = static_cast<uint32_t>(ai->ai_addrlen);
    }
    t.next_peer_address = 0;
    freeaddrinfo(results);
    if (t.peer_address_count == 0) {
        // Error code 0 because getaddrinfo succeeded but no address could be stored.
        ir_transport_fail(h, "Couldn't resolve the address of the peer", 0);
        return false;
    }
    t.header.state = TransportState::Connecting;
    // The first attempt starts at once; a refusal still returns true, and later polls keep
    // retrying in Connecting.
    connect_attempt(t);
    return true;
}

}  // namespace

// ------------------------------------------------------------ polling and I/O

namespace {

// Only Listening and Connecting do any work here; Open and Closed fall through.
void tcp_poll(IrTransportHeader& h) {
    TcpTransport& t = tcp_of(h);
    if (h.state == TransportState::Listening) {
        // The listener is non-blocking, so with no peer waiting accept4 fails with a would-block
        // code and the poll ends.
        int fd = accept4(t.listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A peer that gave up before being accepted, or a network error
            // it left behind, is reported here; the listener itself is fine.
            int e = errno;
            bool transient = would_block(e) || e == ECONNABORTED || e == EPROTO || e == ENETDOWN ||
                             e == ENOPROTOOPT || e == EHOSTDOWN || e == ENONET ||
                             e == EHOSTUNREACH || e == EOPNOTSUPP || e == ENETUNREACH;
            if (!transient) ir_transport_fail(h, "Listen failed", e);
            return;
        }
        if (!set_non_blocking(fd)) {
            ir_transport_fail(h, "Couldn't set the socket mode", errno);
            ::close(fd);
            return;
        }
        t.connection = fd;
        become_open(t);
    } else if (h.state == TransportState::Connecting) {
        // With no attempt in flight, the next stored address is tried.
        if (!t.connect_in_progress) {
            connect_attempt(t);
            return;
        }
        // A zero timeout only checks the socket and never waits.
        pollfd p{t.connection, POLLOUT, 0};
        int n = ::poll(&p, 1, 0);
        // Still pending or interrupted: the next poll looks again.
        if (n == 0 || (n < 0 && errno == EINTR)) return;
        int so_error = 0;
        socklen_t len = sizeof so_error;
        // The connect's outcome is read from SO_ERROR once the socket reports ready; any error
        // closes it so the next poll moves on to the next address.
        bool failed = n < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 ||
                      getsockopt(t.connection, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0 ||
                      so_error != 0;
        if (failed) {
            t.connect_in_progress = false;
            close_socket(t.connection);
            return;
        }
        if (p.revents & POLLOUT) become_open(t);
    }
}

// Returns the bytes send accepted, which can be fewer than n. MSG_NOSIGNAL makes a closed peer
// yield an error instead of SIGPIPE.
uint32_t tcp_write(IrTransportHeader& h, const uint8_t* bytes, uint32_t n) {
    TcpTransport& t = tcp_of(h);
    if (h.state != TransportState::Open || n == 0) return 0;
    ssize_t w = send(t.connection, bytes, n, MSG_NOSIGNAL);
    if (w >= 0) return static_cast<uint32_t>(w);
    if (!would_block(errno)) ir_transport_fail(h, "Peer disconnected", errno);
    return 0;
}

// recv refills the buffer only after every buffered byte has been delivered. Example: recv gets
// 100 bytes, a read of 64 returns 64, and the next read returns the other 36 without calling recv.
uint32_t tcp_read(IrTransportHeader& h, uint8_t* buffer, uint32_t n) {
    TcpTransport& t = tcp_of(h);
    if (h.state != TransportState::Open || n == 0) return 0;
    if (t.read_pos == t.read_count) {
        ssize_t r = recv(t.connection, t.read_buffer, TCP_BUFFER_SIZE, 0);
        // A zero-byte recv is the peer's orderly close.
        if (r == 0) {
            ir_transport_fail(h, "Peer disconnected", 0);
            return 0;
        }
        if (r < 0) {
            if (!would_block(errno)) ir_transport_fail(h, "Peer disconnected", errno);
            return 0;
        }
        t.read_count = static_cast<uint32_t>(r);
        t.read_pos = 0;
    }
    uint32_t avail = t.read_count - t.read_pos;
    uint32_t m = n < avail ? n : avail;
    std::memcpy(buffer, t.read_buffer + t.read_pos, m);
    t.read_pos += m;
    return m;
}

// Positional: the entries fill IrTransportOps's members in declaration order.
const IrTransportOps TCP_OPS = {
    tcp_host, tcp_connect, tcp_poll, tcp_write, tcp_read, tcp_close,
};

}  // namespace

// Must run before any operation, since header.ops is set only here; sockets become -1 after the
// memset because 0 is a valid descriptor.
void tcp_transport_init(TcpTransport& t) {
    std::memset(&t, 0, sizeof t);
    t.header.ops = &TCP_OPS;
    t.header.state = TransportState::Closed;
    t.connection = -1;
    t.listener = -1;
}
