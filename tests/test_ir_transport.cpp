// Two links in one process joined over the local socket and over TCP on
// loopback, plus raw peers that misbehave. Loopback only; every wait is a
// bounded number of polls; every socket is closed and every socket file
// removed at the end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "irlink/ir_link.h"
#include "machine/platform.h"
#include "link_listen_port.h"
#include "runtime_dir.h"

namespace {

// One timed level change on the infrared line, as the link takes it from a machine or hands it
// back to one.
struct Edge {
    // Microseconds on the owning port's own clock, not on the system clock.
    uint64_t time_us;
    uint8_t level;
};

// Fake machine side of a link. The test fills tx with edges for the link to send, reads what the
// link delivered from rx, and sets time_us by hand so the clock moves only when the test says.
struct Port {
    // Starts at one second. Side overrides it so two sides can run on clocks seconds apart.
    uint64_t time_us = 1'000'000;
    // Edges waiting for the link, taken front first, so they leave in the order they were pushed.
    std::deque<Edge> tx;
    // Edges the link delivered, in arrival order. Tests remember its size before sending and index
    // from there.
    std::vector<Edge> rx;

    // Builds the callback table the link polls through. Each callback turns context back into this
    // Port, so the Port must stay at one address while the table is in use.
    IrLinkMachine adapter() {
        IrLinkMachine m{};
        m.context = this;
        m.time_us = [](void* c) { return static_cast<Port*>(c)->time_us; };
        m.take_edge = [](void* c, uint64_t* t, uint8_t* level) {
            Port& p = *static_cast<Port*>(c);
            // False tells the link there is nothing more to send in this poll.
            if (p.tx.empty()) return false;
            *t = p.tx.front().time_us;
            *level = p.tx.front().level;
            p.tx.pop_front();
            return true;
        };
        m.put_edge = [](void* c, uint64_t t, uint8_t level) {
            static_cast<Port*>(c)->rx.push_back({t, level});
        };
        return m;
    }
};

// One link with its fake machine. machine points into port, so a Side must not be moved or copied
// once built.
struct Side {
    // Held by pointer so the link stays at one address.
    std::unique_ptr<IrLink> link = std::make_unique<IrLink>();
    Port port;
    // Members are built in declaration order, so port exists before adapter() takes its address.
    IrLinkMachine machine = port.adapter();

    // The clock is set after the table is built. That is harmless because the callbacks read
    // time_us on every call.
    explicit Side(int kind, uint64_t machine_us = 1'000'000) {
        ir_link_init(*link, kind);
        port.time_us = machine_us;
    }
    // Tests that already disconnected reach this a second time, so disconnect must tolerate an
    // idle link.
    ~Side() { ir_link_disconnect(*link); }
    void poll() { ir_link_poll(*link, machine); }
    LinkState state() const { return link->state; }
    std::string status() const { return ir_link_status(*link); }
};

// Polls until `done` holds, at most `limit` rounds, a millisecond apart.
bool pump(const std::vector<Side*>& sides, const std::function<bool()>& done, int limit = 3000) {
    // With the default limit of 3000, the wait lasts at least about three seconds before it gives
    // up. Every side is polled each round, so both ends of a pair make progress.
    for (int i = 0; i < limit; i++) {
        for (Side* s : sides) s->poll();
        if (done()) return true;
        // The sleep gives the kernel time to deliver bytes between rounds, so a round is not just
        // a busy spin.
        usleep(1000);
    }
    return false;
}

bool both_connected(Side& a, Side& b) {
    return a.state() == LinkState::Connected && b.state() == LinkState::Connected;
}

// The edges of one side arrive at the other 250 ms later with their spacing.
// Each port's clock stands still, as between two frames.
void check_edges_cross(Side& from, Side& to) {
    // The sender's clock does not move, so all five stamps are offsets from one fixed present.
    const uint64_t t0 = from.port.time_us;
    // Uneven gaps, from 52 µs up to 13.4 ms, so a link that rounded, reordered or rescaled the
    // times would fail the spacing check.
    const Edge sent[] = {{t0, 1}, {t0 + 52, 0}, {t0 + 900, 1}, {t0 + 13'337, 0}, {t0 + 13'400, 1}};
    for (const Edge& e : sent) from.port.tx.push_back(e);
    // Edges already delivered by earlier calls are skipped, so the same pair can be checked in
    // both directions.
    size_t first = to.port.rx.size();
    ASSERT_TRUE(pump({&from, &to}, [&] { return to.port.rx.size() == first + 5; }));
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(to.port.rx[first + i].level, sent[i].level);
        // Spacing is compared, not absolute times. For example, the fourth edge must land exactly
        // 13 337 µs after the first one on the receiver's clock.
        EXPECT_EQ(to.port.rx[first + i].time_us - to.port.rx[first].time_us, sent[i].time_us - t0);
    }
    // Both hosts read the same clock, so the first edge lands close to 250 ms
    // after the receiver's present (loose bounds: this is not a timing test).
    EXPECT_GT(to.port.rx[first].time_us, to.port.time_us + 50'000);
    // With sides at 2 s and 7 s, an edge stamped at 2 000 000 on the host must land between 7 050
    // 000 and 7 450 000 on the client. That window only holds if the link maps one clock onto the
    // other.
    EXPECT_LT(to.port.rx[first].time_us, to.port.time_us + 450'000);
}

// Exact status text that every bad-stream case expects from the host.
const char* const INCOMPATIBLE = "Peer speaks an incompatible protocol (mismatched build?)";

// Bytes a raw peer sends after the link has opened.
std::vector<uint8_t> message_bytes(const LinkMessage& m) {
    // Copies exactly LINK_MESSAGE_SIZE bytes, the wire form a real link would write.
    return std::vector<uint8_t>(m.bytes, m.bytes + LINK_MESSAGE_SIZE);
}

// Sends bytes[from, to) and nothing outside that range. Two calls with one split point send a
// buffer in two pieces.
void send_all(int fd, const std::vector<uint8_t>& bytes, size_t from = 0, size_t to = SIZE_MAX) {
    // A to past the end is clamped, so the default SIZE_MAX means "to the end".
    if (to > bytes.size()) to = bytes.size();
    while (from < to) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test process.
        ssize_t w = send(fd, bytes.data() + from, to - from, MSG_NOSIGNAL);
        // Send can take fewer bytes than asked, hence the loop. Zero or an error stops this helper
        // through the failed assertion.
        ASSERT_GT(w, 0);
        from += static_cast<size_t>(w);
    }
}

// A link that gave up on its peer closes its end, so the peer reads the end
// of the stream instead of waiting on a connection nobody reads any more. A
// close with the peer's bytes still unread ends the stream with a reset.
void expect_end_of_stream(int fd) {
    // Whatever the link wrote before closing is read and thrown away. Only the end of the stream
    // matters here.
    uint8_t buffer[4096];
    for (int i = 0; i < 1000; i++) {
        pollfd p{fd, POLLIN, 0};
        // Each wait is bounded at five seconds, so a link that keeps the socket open fails the
        // test instead of hanging it.
        ASSERT_EQ(poll(&p, 1, 5000), 1) << "the link still holds the connection open";
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // Zero is an orderly close. ECONNRESET is the reset the comment above describes. Both
        // count as the end.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return;
        ASSERT_GT(n, 0) << platform_errno_text(errno);
    }
    FAIL() << "the stream never ended";
}

// A named byte sequence a raw peer sends in place of a real link's messages.
struct BadStream {
    const char* name;
    std::vector<uint8_t> bytes;
};

// Four ways a peer can be wrong. Two start from a valid HELLO changed in one byte, one is
// arbitrary bytes, and one is text from another protocol entirely.
std::vector<BadStream> bad_streams() {
    LinkMessage wrong_magic = link_message_make(LinkMessageType::HELLO, 0, 0, 0);
    // Only one header byte differs from a good HELLO, so the check must look at that byte and not
    // just at the length.
    wrong_magic.bytes[3] = 'X';
    LinkMessage version1 = link_message_make(LinkMessageType::HELLO, 0, 0, 0);
    // Same idea with a different header byte, so a mismatch in this field is caught on its own.
    version1.bytes[4] = 1;
    std::vector<uint8_t> garbage(24);
    // A fixed pattern rather than random bytes keeps every run identical. garbage[0] is 11 and
    // garbage[1] is 48.
    for (size_t i = 0; i < garbage.size(); i++) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
    // An HTTP request, which a stray client might send to an open TCP port.
    std::vector<uint8_t> http = {'G', 'E', 'T', ' ', '/', ' ',  'H',  'T',  'T',
                                 'P', '/', '1', '.', '1', '\r', '\n', 'H',  'o',
                                 's', 't', ':', ' ', 'x', '\r', '\n', '\r', '\n'};
    // Each name becomes the suffix of the instantiated test's name, so it must be a valid test
    // name.
    return {{"wrong_magic", message_bytes(wrong_magic)},
            {"version1", message_bytes(version1)},
            {"garbage", garbage},
            {"http", http}};
}

// ============================================================ address text

struct SplitCase {
    // Address text as a user would type it.
    const char* text;
    const char* host;
    const char* port;
};

// Each case checks the host and port texts that tcp_split_address writes for one input.
class TcpSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(TcpSplit, HostAndPort) {
    char host[128];
    char port[32];
    // The function takes no buffer sizes. The cases show the host cut to 127 characters and the
    // port to 31, which fit these 128- and 32-byte buffers.
    tcp_split_address(GetParam().text, host, port);
    EXPECT_STREQ(host, GetParam().host) << GetParam().text;
    EXPECT_STREQ(port, GetParam().port) << GetParam().text;
}

// The cases show these rules. No port or an empty port gives 27411. Bare digits are a port.
// Brackets are stripped from a bracketed host. An unbracketed text with several colons is all
// host. "50a0" is a host, not a port, because it is not all digits. An unclosed bracket is kept
// whole. Anything after a closing bracket other than ":port" is dropped.
INSTANTIATE_TEST_SUITE_P(
    Texts, TcpSplit,
    ::testing::Values(SplitCase{"", "", "27411"}, SplitCase{"5000", "", "5000"},
                      SplitCase{"127.0.0.1:5000", "127.0.0.1", "5000"},
                      SplitCase{"[::1]:5000", "::1", "5000"}, SplitCase{"[::1]", "::1", "27411"},
                      SplitCase{"[::1]:", "::1", "27411"}, SplitCase{"[::1]x", "::1", "27411"},
                      SplitCase{"fe80::1", "fe80::1", "27411"}, SplitCase{":5000", "", "5000"},
                      SplitCase{"example.org:", "example.org", "27411"},
                      SplitCase{"example.org", "example.org", "27411"},
                      SplitCase{"50a0", "50a0", "27411"},
                      SplitCase{"[fe80::1", "[fe80::1", "27411"},
                      SplitCase{"h:12345678901234567890123456789012345", "h",
                                "1234567890123456789012345678901"}));

// A 300-character host is cut to the 127 characters that fit the buffer together with its
// terminating zero.
TEST(TcpSplitLimits, LongHostIsCut) {
    std::string text(300, 'a');
    char host[128];
    char port[32];
    tcp_split_address(text.c_str(), host, port);
    EXPECT_EQ(std::strlen(host), 127u);
}

// ============================================================ local socket

class PipeTest : public ::testing::Test {
protected:
    // The private directory the link's socket files are expected in. SetUp stops the test if it
    // could not be made.
    RuntimeDir runtime;
    std::string dir;
    // Shared across tests so each test in the process gets a name that no earlier test used.
    static int counter;
    std::string name;

    // The name mixes the process id with the counter, so parallel test processes and successive
    // tests never share a socket file.
    void SetUp() override {
        ASSERT_TRUE(runtime.ready);
        dir = runtime.path();
        // Name in the pipe form the link API takes. Only the part after the last backslash becomes
        // the file name.
        name = "\\\\.\\pipe\\brevel_test_" + std::to_string(getpid()) + "_" +
               std::to_string(counter++);
    }

    // Removes the socket file and its .lock companion even if a link left them behind, then
    // requires the directory to be empty. This catches any other file a link created and forgot.
    void TearDown() override {
        std::string f = file();
        unlink(f.c_str());
        unlink((f + ".lock").c_str());
        std::error_code ec;
        EXPECT_TRUE(std::filesystem::is_empty(dir, ec)) << "something was left in " << dir;
    }

    // Path the link is expected to use for name: the runtime directory plus the part after the
    // last backslash.
    std::string file() const {
        // name always contains a backslash, so base is never null here.
        const char* base = std::strrchr(name.c_str(), '\\');
        return dir + "/" + (base + 1);
    }

    // lstat is used so that a socket or a link counts as present without being followed.
    bool exists(const std::string& path) const {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0;
    }

    // Connects directly to the link's socket as a peer that is not a link. It returns -1 when
    // nothing listens there.
    int raw_client() {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", file().c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
};

// Starts at zero once per process and only ever grows.
int PipeTest::counter = 0;

TEST_F(PipeTest, SocketLivesInTheRuntimeDirectoryUnderThePipesLastName) {
    char path[108];
    // The fixed pipe name maps to a file in the runtime directory. The file name is compared as it
    // stands.
    ASSERT_EQ(pipe_transport_socket_path(IR_LINK_PIPE_NAME, false, path, sizeof path), 0);
    EXPECT_EQ(std::string(path), dir + "/zidavarevuziz_ir_link");
    // Every one of these names is rejected with EINVAL: empty, only the prefix, "..", names with a
    // space, a slash or shell characters. Only a plain name becomes a file name.
    for (const char* bad :
         {"", "\\\\.\\pipe\\", "\\\\.\\pipe\\..", "\\\\.\\pipe\\a b", "x/", "\\\\.\\pipe\\$(rm)"})
        EXPECT_EQ(pipe_transport_socket_path(bad, false, path, sizeof path), EINVAL) << bad;
    std::string longname(200, 'n');
    // A name that would not fit the 108-byte path gives ENAMETOOLONG rather than a cut path.
    EXPECT_EQ(pipe_transport_socket_path(longname.c_str(), false, path, sizeof path), ENAMETOOLONG);
}

// If XDG_RUNTIME_DIR is unusable, the socket goes under /tmp in a directory that carries the user
// id.
TEST_F(PipeTest, UnsafeRuntimeDirectoryFallsBackToPrivateTmpDirectory) {
    std::string expected_dir = "/tmp/brevel-" + std::to_string(getuid());
    // A relative path, an empty value and a directory that does not exist all fall back to the
    // same directory.
    for (const char* runtime : {"relative/dir", "", "/nonexistent-brevel-dir"}) {
        setenv("XDG_RUNTIME_DIR", runtime, 1);
        char path[108];
        ASSERT_EQ(pipe_transport_socket_path("pipe_x", true, path, sizeof path), 0) << runtime;
        EXPECT_EQ(std::string(path), expected_dir + "/pipe_x") << runtime;
    }
    // A directory that exists and is absolute is still refused when it is not mode 0700.
    chmod(dir.c_str(), 0755);  // readable by others: not private
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    char path[108];
    ASSERT_EQ(pipe_transport_socket_path("pipe_x", true, path, sizeof path), 0);
    EXPECT_EQ(std::string(path), expected_dir + "/pipe_x");
    // Mode 0700 is restored so TearDown and later tests still use this directory.
    chmod(dir.c_str(), 0700);

    struct stat st {};
    // The fallback directory must be a real directory, owned by this user and closed to everyone
    // else.
    ASSERT_EQ(lstat(expected_dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
}

// A transport that never hosted or connected can be closed twice, keeps an empty error text, and
// reads and writes nothing.
TEST_F(PipeTest, CloseOnANeverOpenedTransportIsHarmless) {
    PipeTransport t;
    pipe_transport_init(t);
    // The second close must be harmless too, as it is when a link is torn down twice.
    t.header.ops->close(t.header);
    t.header.ops->close(t.header);
    EXPECT_EQ(t.header.state, TransportState::Closed);
    EXPECT_STREQ(t.header.error, "");
    uint8_t b[4] = {};
    // Zero bytes taken, with no error state set.
    EXPECT_EQ(t.header.ops->write(t.header, b, 4), 0u);
    EXPECT_EQ(t.header.ops->read(t.header, b, 4), 0u);
}

// Covers the full life of a pair: host, connect, edges both ways with clock mapping, counters, and
// removal of the socket file.
TEST_F(PipeTest, TwoLinksConnectAndEdgesCrossBothWays) {
    // The clocks start five seconds apart, so edges that arrived on the sender's clock would fall
    // outside check_edges_cross's window.
    Side host(IR_TRANSPORT_PIPE, 2'000'000), client(IR_TRANSPORT_PIPE, 7'000'000);
    ASSERT_TRUE(ir_link_host(*host.link, name.c_str()));
    EXPECT_EQ(host.status(), "Waiting for peer...");
    // The socket file exists as soon as ir_link_host returns, before any poll.
    EXPECT_TRUE(exists(file()));
    ir_link_connect(*client.link, name.c_str());
    ASSERT_TRUE(pump({&host, &client}, [&] { return both_connected(host, client); }));
    EXPECT_EQ(host.status(), "Connected");
    EXPECT_EQ(client.status(), "Connected");
    // Host to client first, then back. Each call checks only the five edges it sent.
    check_edges_cross(host, client);
    check_edges_cross(client, host);
    // The counters cover both directions, five each, and nothing else, such as handshake traffic.
    EXPECT_EQ(host.link->tx_edges, 5u);
    EXPECT_EQ(host.link->rx_edges, 5u);

    // Disconnecting explicitly lets the file check run before the Side destructor disconnects
    // again.
    ir_link_disconnect(*host.link);
    EXPECT_FALSE(exists(file()));  // the host removes its socket file
}

// A missing host is not an error for a client: it keeps trying and succeeds once the socket
// appears.
TEST_F(PipeTest, ClientStartedBeforeTheHostConnectsOnceItAppears) {
    Side host(IR_TRANSPORT_PIPE), client(IR_TRANSPORT_PIPE);
    ir_link_connect(*client.link, name.c_str());
    // Twenty polls without a host must neither fail nor connect.
    for (int i = 0; i < 20; i++) client.poll();
    EXPECT_EQ(client.state(), LinkState::Connecting);
    EXPECT_EQ(client.status(), "Connecting...");
    ASSERT_TRUE(ir_link_host(*host.link, name.c_str()));
    ASSERT_TRUE(pump({&host, &client}, [&] { return both_connected(host, client); }));
}

// Only one peer is served. A further client is left waiting and the existing pair is not
// disturbed.
TEST_F(PipeTest, SecondClientIsRefusedAndKeepsTrying) {
    Side host(IR_TRANSPORT_PIPE), first(IR_TRANSPORT_PIPE), second(IR_TRANSPORT_PIPE);
    ASSERT_TRUE(ir_link_host(*host.link, name.c_str()));
    ir_link_connect(*first.link, name.c_str());
    ASSERT_TRUE(pump({&host, &first}, [&] { return both_connected(host, first); }));
    ir_link_connect(*second.link, name.c_str());
    // Fifty rounds with no sleep give the second client many retries within a short span.
    for (int i = 0; i < 50; i++) {
        host.poll();
        first.poll();
        second.poll();
    }
    // Being turned away leaves the second client in Connecting, not Failed.
    EXPECT_EQ(second.state(), LinkState::Connecting);
    EXPECT_EQ(second.status(), "Connecting...");
    EXPECT_EQ(host.state(), LinkState::Connected);
    EXPECT_EQ(first.state(), LinkState::Connected);
}

// A name held by a live host cannot be taken. The failure leaves the live socket in place, and the
// same Side can host again once the name is free.
TEST_F(PipeTest, SecondHostOnTheSameNameFails) {
    Side a(IR_TRANSPORT_PIPE), b(IR_TRANSPORT_PIPE);
    ASSERT_TRUE(ir_link_host(*a.link, name.c_str()));
    EXPECT_FALSE(ir_link_host(*b.link, name.c_str()));
    EXPECT_EQ(b.state(), LinkState::Failed);
    // The status carries the errno number, so the expected text is built from EADDRINUSE rather
    // than written out.
    EXPECT_EQ(b.status(), "Couldn't create pipe (error " + std::to_string(EADDRINUSE) + ")");
    EXPECT_TRUE(exists(file()));  // the first host's socket is untouched
    ir_link_disconnect(*a.link);
    // A Failed link accepts a new ir_link_host call.
    EXPECT_TRUE(ir_link_host(*b.link, name.c_str()));
}

// The host removes a socket file that nothing listens on. It never removes a file of another type.
TEST_F(PipeTest, StaleSocketOfOursIsReplacedButOtherFilesAreNot) {
    // A socket file left behind by a host that died.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding creates the socket file, and closing without unlinking leaves it behind with no
    // listener.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", file().c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(exists(file()));
    {
        // This scope ends both Sides, so the host removes its socket file before the regular file
        // is created below.
        Side host(IR_TRANSPORT_PIPE), client(IR_TRANSPORT_PIPE);
        ASSERT_TRUE(ir_link_host(*host.link, name.c_str()));
        ir_link_connect(*client.link, name.c_str());
        ASSERT_TRUE(pump({&host, &client}, [&] { return both_connected(host, client); }));
    }
    // A regular file in the way is never removed.
    FILE* f = std::fopen(file().c_str(), "w");
    // The regular file stands in the socket's place. TearDown removes it afterwards.
    ASSERT_NE(f, nullptr);
    std::fputs("keep", f);
    std::fclose(f);
    Side host(IR_TRANSPORT_PIPE);
    // EEXIST here, unlike EADDRINUSE for a live host, distinguishes "wrong kind of file" from
    // "name in use".
    EXPECT_FALSE(ir_link_host(*host.link, name.c_str()));
    EXPECT_EQ(host.status(), "Couldn't create pipe (error " + std::to_string(EEXIST) + ")");
    struct stat st {};
    ASSERT_EQ(lstat(file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// When one end leaves, the other end fails with an error code of 0. The side that left returns to
// Idle, not Failed.
TEST_F(PipeTest, PeerThatDisconnectsFailsTheOtherSide) {
    Side host(IR_TRANSPORT_PIPE), client(IR_TRANSPORT_PIPE);
    ASSERT_TRUE(ir_link_host(*host.link, name.c_str()));
    ir_link_connect(*client.link, name.c_str());
    ASSERT_TRUE(pump({&host, &client}, [&] { return both_connected(host, client); }));
    // The client ends the link on purpose, so only the host should see a failure.
    ir_link_disconnect(*client.link);
    ASSERT_TRUE(pump(
        {&host}, [&] { return host.state() == LinkState::Failed; }, 100));
    EXPECT_EQ(host.status(), "Peer disconnected (error 0)");
    // A deliberate disconnect is not a failure.
    EXPECT_EQ(client.state(), LinkState::Idle);
}

// Combines PipeTest's directory and naming with one BadStream parameter per instance.
class PipeBadPeer : public PipeTest, public ::testing::WithParamInterface<BadStream> {};

// Whatever the bad bytes, the host must fail with the incompatible-protocol text and close its
// end.
TEST_P(PipeBadPeer, HostFailsWithIncompatibleProtocol) {
    Side host(IR_TRANSPORT_PIPE);
    ASSERT_TRUE(ir_link_host(*host.link, name.c_str()));
    int fd = raw_client();
    ASSERT_GE(fd, 0);
    // The host reaches Synchronizing as soon as the raw client connects, before that client has
    // sent anything.
    ASSERT_TRUE(pump(
        {&host}, [&] { return host.state() == LinkState::Synchronizing; }, 100));
    // The bad bytes are sent only after the host is synchronising, so they are judged as the
    // peer's first message.
    send_all(fd, GetParam().bytes);
    ASSERT_TRUE(pump(
        {&host}, [&] { return host.state() == LinkState::Failed; }, 100));
    EXPECT_EQ(host.status(), INCOMPATIBLE);
    // Checks that the failed host really let go of the connection, not just changed its state.
    expect_end_of_stream(fd);
    ::close(fd);
}

// Cases are named from BadStream::name, for example
// Streams/PipeBadPeer.HostFailsWithIncompatibleProtocol/http.
INSTANTIATE_TEST_SUITE_P(Streams, PipeBadPeer, ::testing::ValuesIn(bad_streams()),
                         [](const ::testing::TestParamInfo<BadStream>& info) {
                             return info.param.name;
                         });

// Two messages are sent back to back, cut at every possible byte. The host must rebuild both
// messages whatever piece a read returns.
TEST_F(PipeTest, MessagesSplitAtEveryByteAreAssembled) {
    Side host(IR_TRANSPORT_PIPE);
    ASSERT_TRUE(ir_link_host(*host.link, name.c_str()));
    int fd = raw_client();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(pump(
        {&host}, [&] { return host.state() == LinkState::Synchronizing; }, 100));
    // Edges from a peer that is already connected are taken while synchronising.
    int64_t base = static_cast<int64_t>(ir_link_system_clock_us());
    size_t expected = 0;
    // Split runs from 1 to 2·LINK_MESSAGE_SIZE−1. It therefore cuts inside the first message,
    // exactly between the two, and inside the second.
    for (size_t split = 1; split < 2 * LINK_MESSAGE_SIZE; split++) {
        std::vector<uint8_t> bytes =
            message_bytes(link_message_make(LinkMessageType::EDGE, 1, base, 0));
        std::vector<uint8_t> second =
            message_bytes(link_message_make(LinkMessageType::EDGE, 0, base + 77, 0));
        bytes.insert(bytes.end(), second.begin(), second.end());
        // Only the first piece is sent, then one poll runs, so the host reads a partial message
        // and must keep it until the rest arrives.
        send_all(fd, bytes, 0, split);
        // One poll is enough here. The assertion below waits for the rest.
        host.poll();
        send_all(fd, bytes, split);
        expected += 2;
        ASSERT_TRUE(pump(
            {&host}, [&] { return host.port.rx.size() == expected; }, 100))
            << "split " << split;
        // The second argument of link_message_make comes out as the level, and the 77 µs gap
        // between the stamps must survive the transfer unchanged.
        EXPECT_EQ(host.port.rx[expected - 1].time_us - host.port.rx[expected - 2].time_us, 77u);
        EXPECT_EQ(host.port.rx[expected - 2].level, 1);
        EXPECT_EQ(host.port.rx[expected - 1].level, 0);
    }
    // Edges from a raw peer never move the host on to Connected. Stream assembly is tested in
    // isolation from the handshake.
    EXPECT_EQ(host.state(), LinkState::Synchronizing);
    ::close(fd);
}

// Drives the pipe transport directly. A write accepts at most 4096 bytes. When the system buffer
// is full, one write stays pending and no further write is taken until poll has flushed it.
TEST_F(PipeTest, OneWriteOfAtMost4096BytesIsInFlight) {
    PipeTransport h, c;
    pipe_transport_init(h);
    pipe_transport_init(c);
    ASSERT_TRUE(h.header.ops->host(h.header, name.c_str()));
    ASSERT_TRUE(c.header.ops->connect(c.header, name.c_str()));
    // Only the host needs polls to accept. The assertion after this loop shows the client is open
    // right after connect.
    for (int i = 0; i < 100 && h.header.state != TransportState::Open; i++)
        h.header.ops->poll(h.header);
    ASSERT_EQ(h.header.state, TransportState::Open);
    ASSERT_EQ(c.header.state, TransportState::Open);

    std::vector<uint8_t> data(10000);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    // 10 000 bytes offered, 4096 taken. The caller must resend the remaining 5904.
    EXPECT_EQ(c.header.ops->write(c.header, data.data(), 10000), 4096u);
    // A zero-length write takes nothing and must not start a pending write.
    EXPECT_EQ(c.header.ops->write(c.header, data.data(), 0), 0u);

    // Fill the system's buffer until the writer holds a write in flight.
    std::vector<uint8_t> sent(data.begin(), data.begin() + 4096);
    // Seeded non-zero so the loop runs at least once.
    uint32_t taken = 1;
    int rounds = 0;
    // Each accepted piece is recorded in sent. The loop ends when a write is refused, which means
    // one write is pending behind a full buffer. The 100 000 bound stops a transport that never
    // fills.
    for (; rounds < 100000 && taken > 0; rounds++) {
        taken = c.header.ops->write(c.header, data.data(), 4096);
        sent.insert(sent.end(), data.begin(), data.begin() + taken);
    }
    // Reaching the bound with taken still non-zero would mean the buffer never filled.
    ASSERT_EQ(taken, 0u);
    EXPECT_TRUE(c.write_pending);
    EXPECT_EQ(c.header.ops->write(c.header, data.data(), 1), 0u);  // nothing new is taken

    // Drain at the host; the pending bytes follow, in order.
    std::vector<uint8_t> got;
    uint8_t buf[1000];
    // The client is polled on every round so its pending write moves on as the host frees buffer
    // space.
    for (int i = 0; i < 100000 && got.size() < sent.size(); i++) {
        // Without this poll the pending bytes would never be flushed and got would stop short of
        // sent.
        c.header.ops->poll(c.header);
        uint32_t n = h.header.ops->read(h.header, buf, sizeof buf);
        EXPECT_LE(n, sizeof buf);
        got.insert(got.end(), buf, buf + n);
    }
    ASSERT_EQ(got.size(), sent.size());
    // The data varies with position, so lost, duplicated or reordered bytes would break this
    // equality.
    EXPECT_TRUE(got == sent);
    EXPECT_FALSE(c.write_pending);
    // Once the pending write has been flushed, writes are taken again.
    EXPECT_EQ(c.header.ops->write(c.header, data.data(), 100), 100u);
    h.header.ops->close(h.header);
    c.header.ops->close(c.header);
}

// ============================================================ TCP

bool have_ipv6_loopback() {
    // Tests a bind to ::1 on port 0, so IPv6 cases can be skipped where there is no IPv6 loopback.
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    // Port 0 asks the kernel for any free port. The socket is closed right after, so nothing is
    // held.
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Plain IPv4 TCP connect used as a raw peer. It returns -1 when the connection is refused.
int raw_tcp_connect(const char* ip, int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One pairing of a listen text and the client text built from the port that was actually bound.
struct TcpPairCase {
    const char* name;
    const char* host_text;    // listen on an ephemeral port
    // Passed to snprintf with the port as the only argument.
    const char* client_form;  // %d takes the port
    bool needs_ipv6;
};

// Each case starts a host and a client and checks edges both ways, like the local socket pair.
class TcpPair : public ::testing::TestWithParam<TcpPairCase> {};

TEST_P(TcpPair, BothConnectAndEdgesCross) {
    const TcpPairCase& c = GetParam();
    if (c.needs_ipv6 && !have_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback";
    Side host(IR_TRANSPORT_TCP, 2'000'000), client(IR_TRANSPORT_TCP, 7'000'000);
    ASSERT_TRUE(ir_link_host(*host.link, c.host_text)) << host.status();
    EXPECT_EQ(host.status(), "Waiting for peer...");
    // Port 0 in the listen text means the kernel chose the port. This reads back the one the host
    // got.
    int port = listen_port(*host.link);
    ASSERT_GT(port, 0);
    char text[64];
    std::snprintf(text, sizeof text, c.client_form, port);
    EXPECT_TRUE(ir_link_connect(*client.link, text)) << client.status();
    ASSERT_TRUE(pump({&host, &client}, [&] { return both_connected(host, client); }))
        << host.status() << " / " << client.status();
    // Once a peer is accepted the host closes its listening socket, so no second peer can connect.
    EXPECT_EQ(host.link->transport.tcp.listener, -1);  // no second peer
    check_edges_cross(client, host);
    check_edges_cross(host, client);
}

// "0" and ":0" parse as an empty host with port 0, per the TcpSplit cases.
INSTANTIATE_TEST_SUITE_P(
    Loopback, TcpPair,
    ::testing::Values(TcpPairCase{"ipv4", "127.0.0.1:0", "127.0.0.1:%d", false},
                      TcpPairCase{"ipv6", "[::1]:0", "[::1]:%d", true},
                      // every local address; an IPv6 listener takes IPv4 too
                      TcpPairCase{"any_to_ipv4", "0", "127.0.0.1:%d", false},
                      TcpPairCase{"any_to_localhost", ":0", ":%d", false}),
    [](const ::testing::TestParamInfo<TcpPairCase>& info) { return info.param.name; });

// After the first accept, a raw connect is refused outright. A second link treats the refusal as a
// reason to retry.
TEST(Tcp, SecondPeerIsRefusedOnceTheFirstIsAccepted) {
    Side host(IR_TRANSPORT_TCP), first(IR_TRANSPORT_TCP), second(IR_TRANSPORT_TCP);
    ASSERT_TRUE(ir_link_host(*host.link, "127.0.0.1:0"));
    int port = listen_port(*host.link);
    std::string text = "127.0.0.1:" + std::to_string(port);
    ir_link_connect(*first.link, text.c_str());
    ASSERT_TRUE(pump({&host, &first}, [&] { return both_connected(host, first); }));
    // Refused at once because the host no longer listens at all.
    EXPECT_EQ(raw_tcp_connect("127.0.0.1", port), -1);
    ir_link_connect(*second.link, text.c_str());
    for (int i = 0; i < 50; i++) {
        host.poll();
        first.poll();
        second.poll();
    }
    EXPECT_EQ(second.state(), LinkState::Connecting);  // refused is not an error: it keeps trying
    EXPECT_EQ(host.state(), LinkState::Connected);
}

// A client whose host is not yet listening keeps retrying, and connects once the host binds the
// port.
TEST(Tcp, ClientStartedBeforeTheHostConnectsOnceItListens) {
    // Find a free port, then let it go.
    int port;
    {
        // The probe's listener closes when this scope ends, which frees the port for the host
        // below.
        Side probe(IR_TRANSPORT_TCP);
        ASSERT_TRUE(ir_link_host(*probe.link, "127.0.0.1:0"));
        port = listen_port(*probe.link);
    }
    std::string text = "127.0.0.1:" + std::to_string(port);
    Side host(IR_TRANSPORT_TCP), client(IR_TRANSPORT_TCP);
    // ir_link_connect succeeds even with nothing listening. Refusal is handled by retrying later.
    ASSERT_TRUE(ir_link_connect(*client.link, text.c_str()));
    for (int i = 0; i < 20; i++) client.poll();
    EXPECT_EQ(client.state(), LinkState::Connecting);
    ASSERT_TRUE(ir_link_host(*host.link, text.c_str())) << host.status();
    ASSERT_TRUE(pump({&host, &client}, [&] { return both_connected(host, client); }));
}

// The reverse of the local socket case: here the host leaves and the client fails with error 0.
TEST(Tcp, PeerThatDisconnectsFailsTheOtherSide) {
    Side host(IR_TRANSPORT_TCP), client(IR_TRANSPORT_TCP);
    ASSERT_TRUE(ir_link_host(*host.link, "127.0.0.1:0"));
    std::string text = "127.0.0.1:" + std::to_string(listen_port(*host.link));
    ir_link_connect(*client.link, text.c_str());
    ASSERT_TRUE(pump({&host, &client}, [&] { return both_connected(host, client); }));
    // The client gets a longer bound of 1000 polls to notice the closed stream.
    ir_link_disconnect(*host.link);
    ASSERT_TRUE(pump(
        {&client}, [&] { return client.state() == LinkState::Failed; }, 1000));
    EXPECT_EQ(client.status(), "Peer disconnected (error 0)");
}

// One start call that must fail at once, and the status prefix it must produce.
struct TcpFailCase {
    const char* name;
    // True selects ir_link_host, false selects ir_link_connect.
    bool host;
    const char* text;
    const char* description;
};

class TcpStartFailure : public ::testing::TestWithParam<TcpFailCase> {};

// A start that cannot resolve its address fails inside the call, not on a later poll.
TEST_P(TcpStartFailure, FailsAtOnceWithItsText) {
    const TcpFailCase& c = GetParam();
    Side side(IR_TRANSPORT_TCP);
    bool ok = c.host ? ir_link_host(*side.link, c.text) : ir_link_connect(*side.link, c.text);
    EXPECT_FALSE(ok);
    EXPECT_EQ(side.state(), LinkState::Failed);
    // rfind at position 0 is a prefix test. Only the text up to "(error " is fixed, because the
    // error number varies.
    EXPECT_EQ(side.status().rfind(std::string(c.description) + " (error ", 0), 0u) << side.status();
    // The failed link holds nothing: its transport is closed at once.
    EXPECT_EQ(side.link->transport.header.state, TransportState::Closed);
    EXPECT_EQ(side.link->transport.tcp.listener, -1);
    EXPECT_EQ(side.link->transport.tcp.connection, -1);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TcpStartFailure,
    ::testing::Values(TcpFailCase{"bad_listen_port", true, "127.0.0.1:notaport",
                                  "Couldn't resolve the listen address"},
                      TcpFailCase{"bad_peer_port", false, "127.0.0.1:notaport",
                                  "Couldn't resolve the address of the peer"}),
    [](const ::testing::TestParamInfo<TcpFailCase>& info) { return info.param.name; });

// A second listener on a port that is already bound fails with EADDRINUSE.
TEST(Tcp, PortInUseCannotListen) {
    Side a(IR_TRANSPORT_TCP), b(IR_TRANSPORT_TCP);
    ASSERT_TRUE(ir_link_host(*a.link, "127.0.0.1:0"));
    std::string text = "127.0.0.1:" + std::to_string(listen_port(*a.link));
    // The port comes from a's bound listener, so the clash is certain.
    EXPECT_FALSE(ir_link_host(*b.link, text.c_str()));
    EXPECT_EQ(b.status(), "Couldn't listen (error " + std::to_string(EADDRINUSE) + ")");
}

// The host listens on IPv4 only, so a client dialing the IPv6 loopback is refused every time. It
// stays Connecting, and the host keeps Waiting.
TEST(Tcp, RefusingPeerIsRetriedWithoutError) {
    if (!have_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback";
    // The host listens on IPv4 only; the client tries the IPv6 loopback.
    Side host(IR_TRANSPORT_TCP), client(IR_TRANSPORT_TCP);
    ASSERT_TRUE(ir_link_host(*host.link, "127.0.0.1:0"));
    std::string text = "[::1]:" + std::to_string(listen_port(*host.link));
    ASSERT_TRUE(ir_link_connect(*client.link, text.c_str()));
    // About 30 ms of rounds with retries, and still no move to Failed or Connected.
    for (int i = 0; i < 30; i++) {
        host.poll();
        client.poll();
        usleep(1000);
    }
    EXPECT_EQ(client.state(), LinkState::Connecting);
    EXPECT_EQ(host.state(), LinkState::Waiting);
}

// A transport that was only initialised reads and writes nothing, survives poll and two closes,
// and holds no descriptors.
TEST(Tcp, ClosedTransportTakesAndGivesNothing) {
    TcpTransport t;
    tcp_transport_init(t);
    uint8_t b[8] = {};
    EXPECT_EQ(t.header.ops->write(t.header, b, 8), 0u);
    EXPECT_EQ(t.header.ops->read(t.header, b, 8), 0u);
    // Polling a closed transport must do nothing.
    t.header.ops->poll(t.header);
    t.header.ops->close(t.header);
    t.header.ops->close(t.header);
    EXPECT_EQ(t.header.state, TransportState::Closed);
    EXPECT_EQ(t.connection, -1);
    EXPECT_EQ(t.listener, -1);
}

// TCP version of PipeBadPeer, with the same bad streams.
class TcpBadPeer : public ::testing::TestWithParam<BadStream> {};

// Same expectations as over the local socket, with ten times the poll bound for TCP.
TEST_P(TcpBadPeer, HostFailsWithIncompatibleProtocol) {
    Side host(IR_TRANSPORT_TCP);
    ASSERT_TRUE(ir_link_host(*host.link, "127.0.0.1:0"));
    int fd = raw_tcp_connect("127.0.0.1", listen_port(*host.link));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(pump(
        {&host}, [&] { return host.state() == LinkState::Synchronizing; }, 1000));
    send_all(fd, GetParam().bytes);
    ASSERT_TRUE(pump(
        {&host}, [&] { return host.state() == LinkState::Failed; }, 1000));
    EXPECT_EQ(host.status(), INCOMPATIBLE);
    expect_end_of_stream(fd);
    ::close(fd);
}

// Named per stream exactly as in PipeBadPeer.
INSTANTIATE_TEST_SUITE_P(Streams, TcpBadPeer, ::testing::ValuesIn(bad_streams()),
                         [](const ::testing::TestParamInfo<BadStream>& info) {
                             return info.param.name;
                         });

// TCP version of the split test. Every cut point across two EDGE messages must still give two
// edges 5 µs apart.
TEST(Tcp, MessagesSplitAtEveryByteAreAssembled) {
    Side host(IR_TRANSPORT_TCP);
    ASSERT_TRUE(ir_link_host(*host.link, "127.0.0.1:0"));
    int fd = raw_tcp_connect("127.0.0.1", listen_port(*host.link));
    ASSERT_GE(fd, 0);
    int one = 1;
    // Turning off Nagle's delay makes the first piece go out at once, so the host's single poll
    // can see the partial message.
    setsockopt(fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
    ASSERT_TRUE(pump(
        {&host}, [&] { return host.state() == LinkState::Synchronizing; }, 1000));
    int64_t base = static_cast<int64_t>(ir_link_system_clock_us());
    size_t expected = 0;
    // Every cut from 1 to 2·LINK_MESSAGE_SIZE−1, as in the local socket test.
    for (size_t split = 1; split < 2 * LINK_MESSAGE_SIZE; split++) {
        std::vector<uint8_t> bytes =
            message_bytes(link_message_make(LinkMessageType::EDGE, 1, base, 0));
        std::vector<uint8_t> second =
            message_bytes(link_message_make(LinkMessageType::EDGE, 0, base + 5, 0));
        bytes.insert(bytes.end(), second.begin(), second.end());
        send_all(fd, bytes, 0, split);
        host.poll();
        send_all(fd, bytes, split);
        expected += 2;
        ASSERT_TRUE(pump(
            {&host}, [&] { return host.port.rx.size() == expected; }, 1000))
            << "split " << split;
        // The second stamp is 5 µs after the first, so only the gap is checked, not the levels.
        EXPECT_EQ(host.port.rx[expected - 1].time_us - host.port.rx[expected - 2].time_us, 5u);
    }
    ::close(fd);
}

}  // namespace
