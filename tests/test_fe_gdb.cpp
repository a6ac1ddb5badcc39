// The program's side of the GDB stub: its command-line options, and the
// title while a debugger holds the machine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frontend/commands.h"
#include "frontend/frontend.h"
#include "machine/machine.h"

namespace {

// The parse result, flattened: port is -1 when gdb is off, and a missing string becomes empty so
// that EXPECT_EQ can compare it.
struct Parsed {
    bool gdb;
    int port;
    std::string listen;
    std::string unknown;
};

Parsed parse(std::vector<const char*> args) {
    // A program name goes in front as argv[0], which is not an argument.
    args.insert(args.begin(), "brevel");
    CommandLine cl;
    parse_command_line(int(args.size()), const_cast<char**>(args.data()), cl);
    return {cl.gdb, cl.gdb ? int(cl.gdb_port) : -1, cl.gdb_listen ? cl.gdb_listen : "",
            cl.unknown_option ? cl.unknown_option : ""};
}

TEST(FrontEndGdb, CommandLine) {
    // Ports from 0 to 65535 are accepted, and 2345 is used when --gdb has no value. An empty
    // value, a value with other characters or one past 65535 turns the whole option into the
    // unknown option and leaves gdb off. So does 000002345, despite its value.
    const struct {
        std::vector<const char*> args;
        bool gdb;
        int port;
        const char* listen;
        const char* unknown;
    } cases[] = {
        {{}, false, -1, "", ""},
        {{"--gdb"}, true, 2345, "", ""},
        {{"--gdb=0"}, true, 0, "", ""},
        {{"--gdb=65535"}, true, 65535, "", ""},
        {{"--gdb=65536"}, false, -1, "", "--gdb=65536"},
        {{"--gdb="}, false, -1, "", "--gdb="},
        {{"--gdb=12x"}, false, -1, "", "--gdb=12x"},
        {{"--gdb=000002345"}, false, -1, "", "--gdb=000002345"},
        {{"--gdb", "--gdb-listen", "0.0.0.0"}, true, 2345, "0.0.0.0", ""},
        {{"--gdb-listen=::1", "--gdb=9000"}, true, 9000, "::1", ""},
        {{"--gdb-listen"}, false, -1, "", "--gdb-listen"},  // no address
        {{"--", "--gdb"}, false, -1, "", ""},               // a path after "--"
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.args);
        std::string where;
        for (const char* a : c.args) where += std::string(a) + " ";
        EXPECT_EQ(p.gdb, c.gdb) << where;
        EXPECT_EQ(p.port, c.port) << where;
        EXPECT_EQ(p.listen, c.listen) << where;
        EXPECT_EQ(p.unknown, c.unknown) << where;
    }
}

// The title has three states: plain; Stopped while the debugger holds the machine; and Stopped
// (GDB) once a server with a client is attached. Continuing brings back the plain title.
TEST(FrontEndGdb, TitleWhileStopped) {
    std::unique_ptr<FrontEnd> fe(new FrontEnd{});
    fe->machine = machine_create();
    ASSERT_NE(fe->machine, nullptr);
    machine_reset(*fe->machine);
    debugger_init(fe->debugger);
    fe->run_control.speed_index = SPEED_NORMAL;
    char t[192];
    compose_title(*fe, t, sizeof t);
    EXPECT_STREQ(t, "Brevel");
    debugger_stop(fe->debugger, *fe->machine);
    compose_title(*fe, t, sizeof t);
    EXPECT_STREQ(t, "Brevel - Stopped");  // the debugger window holds it
    GdbServer server;
    gdb_server_init(server);
    server.client = 0;  // a client is connected (never used as a socket here)
    fe->gdb = &server;
    compose_title(*fe, t, sizeof t);
    EXPECT_STREQ(t, "Brevel - Stopped (GDB)");
    debugger_continue(fe->debugger);
    compose_title(*fe, t, sizeof t);
    EXPECT_STREQ(t, "Brevel");
    machine_destroy(fe->machine);
}

}  // namespace
