// The port a link hosting over TCP listens on, for tests that host on the
// ephemeral port "127.0.0.1:0" and then connect to it; -1 when not listening.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "irlink/ir_link.h"

inline int listen_port(const IrLink& link) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getsockname(link.transport.tcp.listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
}
