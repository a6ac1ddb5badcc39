#include "irlink/pipe_transport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// ------------------------------------------------------------ placement

namespace {

// A directory that only this user can enter: a real directory (no symlink
// when `no_follow`), owned by us, with no access for group or others. Anyone
// else able to place a socket there could pose as the peer.
int check_private_dir(const char* path, bool no_follow) {
    struct stat st {};
    int r = no_follow ? lstat(path, &st) : stat(path, &st);
    if (r != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (st.st_uid != getuid() || (st.st_mode & 077) != 0) return EACCES;
    return 0;
}

// The socket file is named by the pipe name's last component; only plain
// names are accepted, so the name can never reach outside the directory.
const char* pipe_file_name(const char* name) {
    const char* base = name;
    for (const char* p = name; *p; p++)
        if (*p == '\\' || *p == '/') base = p + 1;
    if (!base[0] || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) return nullptr;
    for (const char* p = base; *p; p++) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.';
        if (!ok) return nullptr;
    }
    return base;
}

}  // namespace

int pipe_transport_socket_path(const char* name, bool create, char* out, size_t out_size) {
    const char* file = pipe_file_name(name ? name : "");
    if (!file) return EINVAL;
    char dir[256];
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && std::strlen(runtime) < sizeof dir &&
        check_private_dir(runtime, false) == 0) {
        std::snprintf(dir, sizeof dir, "%s", runtime);
    } else {
        std::snprintf(dir, sizeof dir, "/tmp/brevel-%lu", static_cast<unsigned long>(getuid()));
        if (create && mkdir(dir, 0700) != 0 && errno != EEXIST) return errno;
        int r = check_private_dir(dir, true);
        if (r != 0) return r;
    }
    int n = std::snprintf(out, out_size, "%s/%s", dir, file);
    if (n < 0 || static_cast<size_t>(n) >= out_size) return ENAMETOOLONG;
    return 0;
}

// ------------------------------------------------------------ helpers

namespace {

PipeTransport& pipe_of(IrTransportHeader& t) { return reinterpret_cast<PipeTransport&>(t); }

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool make_address(const char* path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof addr.sun_path) return false;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
    return true;
}

void become_open(PipeTransport& p) {
    p.header.state = TransportState::Open;
    p.write_pending = false;
    p.read_count = 0;
    p.read_pos = 0;
    p.write_count = 0;
}

void pipe_close(IrTransportHeader& t) {
    PipeTransport& p = pipe_of(t);
    close_fd(p.pipe);
    close_fd(p.listener);
    if (p.owns_file) {
        // Remove the socket file only while it is still the one we bound.
        struct stat st {};
        if (lstat(p.socket_path, &st) == 0 && static_cast<uint64_t>(st.st_dev) == p.file_dev &&
            static_cast<uint64_t>(st.st_ino) == p.file_ino)
            unlink(p.socket_path);
        p.owns_file = false;
    }
    // The lock goes last, so no other host can bind before the file is gone.
    close_fd(p.lock_fd);
    p.write_pending = false;
    p.read_count = 0;
    p.read_pos = 0;
    p.write_count = 0;
    p.header.state = TransportState::Closed;
    p.header.error[0] = '\0';
}

}  // namespace

// ------------------------------------------------------------ host

namespace {

bool pipe_host(IrTransportHeader& t, const char* name) {
    PipeTransport& p = pipe_of(t);
    pipe_close(t);
    std::snprintf(p.name, sizeof p.name, "%s", name ? name : "");
    p.is_host = true;

    int err = pipe_transport_socket_path(p.name, true, p.socket_path, sizeof p.socket_path);
    if (err != 0) {
        ir_transport_fail(t, "Couldn't create pipe", err);
        return false;
    }
    sockaddr_un addr;
    if (!make_address(p.socket_path, addr)) {
        ir_transport_fail(t, "Couldn't create pipe", ENAMETOOLONG);
        return false;
    }

    // One instance per name: the lock is held for as long as this end hosts,
    // connected or not, so a second host is refused like a busy pipe.
    char lock_path[sizeof p.socket_path + 8];
    std::snprintf(lock_path, sizeof lock_path, "%s.lock", p.socket_path);
    p.lock_fd = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (p.lock_fd < 0) {
        err = errno;
        pipe_close(t);
        ir_transport_fail(t, "Couldn't create pipe", err);
        return false;
    }
    if (flock(p.lock_fd, LOCK_EX | LOCK_NB) != 0) {
        err = (errno == EWOULDBLOCK) ? EADDRINUSE : errno;
        pipe_close(t);
        ir_transport_fail(t, "Couldn't create pipe", err);
        return false;
    }

    // With the lock held, a file already at the path is left over from a host
    // that died. Replace it only when it is a socket of ours.
    struct stat st {};
    if (lstat(p.socket_path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != getuid()) {
            pipe_close(t);
            ir_transport_fail(t, "Couldn't create pipe", EEXIST);
            return false;
        }
        unlink(p.socket_path);
    }

    p.listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (p.listener < 0 || bind(p.listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        err = errno;
        pipe_close(t);
        ir_transport_fail(t, "Couldn't create pipe", err);
        return false;
    }
    if (lstat(p.socket_path, &st) == 0) {
        p.owns_file = true;
        p.file_dev = static_cast<uint64_t>(st.st_dev);
        p.file_ino = static_cast<uint64_t>(st.st_ino);
    }
    // A backlog of 0 still admits one pending client; a second one is turned
    // away and keeps retrying, as with a pipe of one instance.
    if (listen(p.listener, 0) != 0) {
        err = errno;
        pipe_close(t);
        ir_transport_fail(t, "Couldn't listen", err);
        return false;
    }
    p.header.state = TransportState::Listening;
    return true;
}

}  // namespace

// ------------------------------------------------------------ client

namespace {

void try_open(PipeTransport& p) {
    char path[sizeof p.socket_path];
    int err = pipe_transport_socket_path(p.name, false, path, sizeof path);
    if (err == ENOENT) return;  // no host has made the directory yet
    if (err != 0) {
        ir_transport_fail(p.header, "Couldn't connect", err);
        return;
    }
    std::snprintf(p.socket_path, sizeof p.socket_path, "%s", path);
    sockaddr_un addr;
    if (!make_address(path, addr)) {
        ir_transport_fail(p.header, "Couldn't connect", ENAMETOOLONG);
        return;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ir_transport_fail(p.header, "Couldn't connect", errno);
        return;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        p.pipe = fd;
        become_open(p);
        return;
    }
    err = errno;
    ::close(fd);
    // No host yet, a stale file, or the host's one instance is taken: keep
    // trying at every poll, without a limit.
    if (err == ENOENT || err == ECONNREFUSED || err == EAGAIN || err == EINPROGRESS || err == EINTR)
        return;
    ir_transport_fail(p.header, "Couldn't connect", err);
}

bool pipe_connect(IrTransportHeader& t, const char* name) {
    PipeTransport& p = pipe_of(t);
    pipe_close(t);
    std::snprintf(p.name, sizeof p.name, "%s", name ? name : "");
    p.is_host = false;
    p.header.state = TransportState::Connecting;
    try_open(p);
    return true;
}

}  // namespace

// ------------------------------------------------------------ polling and I/O

namespace {

bool is_disconnect(int err) {
    return err == EPIPE || err == ECONNRESET || err == ENOTCONN || err == ESHUTDOWN;
}

// Sends what is left in write_buffer. False when the connection broke.
bool flush_write(PipeTransport& p) {
    while (p.write_count > 0) {
        ssize_t w = send(p.pipe, p.write_buffer, p.write_count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            ir_transport_fail(p.header, is_disconnect(errno) ? "Peer disconnected" : "Write failed",
                              errno);
            return false;
        }
        uint32_t sent = static_cast<uint32_t>(w);
        std::memmove(p.write_buffer, p.write_buffer + sent, p.write_count - sent);
        p.write_count -= sent;
    }
    p.write_pending = p.write_count > 0;
    return true;
}

void pipe_poll(IrTransportHeader& t) {
    PipeTransport& p = pipe_of(t);
    if (t.state == TransportState::Listening) {
        int fd = accept4(p.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                ir_transport_fail(t, "Listen failed", errno);
            return;
        }
        p.pipe = fd;
        // One peer only: stop listening, so later clients are refused.
        close_fd(p.listener);
        become_open(p);
    } else if (t.state == TransportState::Connecting) {
        try_open(p);
    } else if (t.state == TransportState::Open && p.write_pending) {
        // A pipe write goes on in the background; here the rest of it is
        // handed to the socket at every poll.
        flush_write(p);
    }
}

uint32_t pipe_write(IrTransportHeader& t, const uint8_t* bytes, uint32_t n) {
    PipeTransport& p = pipe_of(t);
    if (t.state != TransportState::Open || n == 0) return 0;
    if (p.write_pending) {
        // The previous bytes are still on their way: nothing new is taken.
        if (!flush_write(p) || p.write_pending) return 0;
    }
    uint32_t m = n < PIPE_BUFFER_SIZE ? n : PIPE_BUFFER_SIZE;
    std::memcpy(p.write_buffer, bytes, m);
    p.write_count = m;
    if (!flush_write(p)) return 0;
    return m;
}

uint32_t pipe_read(IrTransportHeader& t, uint8_t* buffer, uint32_t n) {
    PipeTransport& p = pipe_of(t);
    if (t.state != TransportState::Open || n == 0) return 0;
    if (p.read_pos == p.read_count) {
        ssize_t r = recv(p.pipe, p.read_buffer, PIPE_BUFFER_SIZE, MSG_DONTWAIT);
        if (r == 0) {
            ir_transport_fail(t, "Peer disconnected", 0);
            return 0;
        }
        if (r < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                ir_transport_fail(t, is_disconnect(errno) ? "Peer disconnected" : "Read failed",
                                  errno);
            return 0;
        }
        p.read_count = static_cast<uint32_t>(r);
        p.read_pos = 0;
    }
    uint32_t avail = p.read_count - p.read_pos;
    uint32_t m = n < avail ? n : avail;
    std::memcpy(buffer, p.read_buffer + p.read_pos, m);
    p.read_pos += m;
    return m;
}

const IrTransportOps PIPE_OPS = {
    pipe_host, pipe_connect, pipe_poll, pipe_write, pipe_read, pipe_close,
};

}  // namespace

void pipe_transport_init(PipeTransport& t) {
    std::memset(&t, 0, sizeof t);
    t.header.ops = &PIPE_OPS;
    t.header.state = TransportState::Closed;
    t.pipe = -1;
    t.listener = -1;
    t.lock_fd = -1;
}
