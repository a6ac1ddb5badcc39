// The GDB server over real loopback sockets: where it listens, one client at
// a time, and what a client that vanishes leaves behind.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "debug/debugger.h"
#include "debug/gdb_server.h"
#include "machine_fixture.h"

namespace {

int connect_to(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What arrives within `ms` (until the peer closes or `want` bytes came).
std::string receive(int fd, size_t want, int ms = 2000) {
    std::string got;
    while (got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) break;
        char buf[256];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

struct GdbServerTest : MachineFixture {
    Debugger dbg;
    GdbServer server;
    void SetUp() override {
        MachineFixture::SetUp();
        debugger_init(dbg);
        gdb_server_init(server);
    }
    void TearDown() override {
        gdb_server_close(server, dbg, *m);
        debugger_free(dbg);
    }
    // Polls until `done` holds (or about two seconds pass).
    template <typename F>
    bool poll_until(F done) {
        for (int i = 0; i < 100 && !done(); ++i) gdb_server_poll(server, dbg, *m, 20);
        return done();
    }
};

TEST_F(GdbServerTest, LoopbackOnlyByDefault) {
    ASSERT_TRUE(gdb_server_open(server, GDB_DEFAULT_LISTEN, 0));
    ASSERT_NE(server.port, 0);
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ASSERT_EQ(getsockname(server.listener, reinterpret_cast<sockaddr*>(&bound), &len), 0);
    ASSERT_EQ(bound.ss_family, AF_INET);
    EXPECT_EQ(ntohl(reinterpret_cast<sockaddr_in*>(&bound)->sin_addr.s_addr), INADDR_LOOPBACK);
}

TEST_F(GdbServerTest, BadAddressIsRefused) {
    EXPECT_FALSE(gdb_server_open(server, "256.1.2.3", 0));
    EXPECT_EQ(server.listener, -1);
}

// The first client stops the machine and is served; a second one gets E10
// and is closed; the first vanishing without D takes its breakpoints along
// and lets the machine run.
TEST_F(GdbServerTest, OneClientAtATime) {
    ASSERT_TRUE(gdb_server_open(server, GDB_DEFAULT_LISTEN, 0));
    const int a = connect_to(server.port);
    ASSERT_GE(a, 0);
    ASSERT_TRUE(poll_until([&] { return gdb_server_connected(server); }));
    EXPECT_TRUE(debugger_stopped(dbg));

    const std::string z = "$Z0,4000010,4#6b";
    ASSERT_EQ(send(a, z.data(), z.size(), 0), ssize_t(z.size()));
    std::string reply;
    ASSERT_TRUE(poll_until([&] {
        reply += receive(a, 7, 0);
        return reply.size() >= 7;
    }));
    EXPECT_EQ(reply, "+$OK#9a");
    EXPECT_EQ(dbg.breakpoint_count, 1u);

    const int b = connect_to(server.port);
    ASSERT_GE(b, 0);
    std::string refused;
    ASSERT_TRUE(poll_until([&] {
        refused += receive(b, 7, 0);
        return refused.size() >= 7;
    }));
    EXPECT_EQ(refused, "$E10#a6");
    EXPECT_EQ(receive(b, 1), "");  // closed
    close(b);
    EXPECT_TRUE(gdb_server_connected(server));

    close(a);
    ASSERT_TRUE(poll_until([&] { return !gdb_server_connected(server); }));
    EXPECT_FALSE(debugger_stopped(dbg));
    EXPECT_EQ(dbg.breakpoint_count, 0u);

    // The server takes a new client afterwards.
    const int c = connect_to(server.port);
    ASSERT_GE(c, 0);
    EXPECT_TRUE(poll_until([&] { return gdb_server_connected(server); }));
    close(c);
}

}  // namespace
