// Local link between two copies on one computer. The pipe is a Unix-domain
// stream socket in a directory only this user can reach ($XDG_RUNTIME_DIR, or
// /tmp/brevel-<uid> created 0700). It behaves like a one-instance byte pipe:
// the host takes one client and then stops listening, a client that finds no
// host (or a busy one) retries at every poll, at most one write of up to 4096
// bytes is in flight and reads deliver up to 4096 bytes at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "irlink/ir_transport.h"

// The pipe name the front end uses for Host/Connect Local Session. Only its
// last component names the socket file.
#define IR_LINK_PIPE_NAME "\\\\.\\pipe\\zidavarevuziz_ir_link"

constexpr uint32_t PIPE_BUFFER_SIZE = 4096;

struct PipeTransport {
    IrTransportHeader header;
    int pipe;            // connected socket; -1 when none
    int listener;        // host's listening socket; -1 when none
    int lock_fd;         // host's lock on the name; -1 when none
    bool is_host;        // this end created the socket file (and removes it on close)
    bool owns_file;      // socket_path is our bound socket
    bool write_pending;  // write_buffer holds bytes the system has not taken yet
    uint64_t file_dev;   // identity of the bound socket file
    uint64_t file_ino;
    uint8_t read_buffer[PIPE_BUFFER_SIZE];
    uint32_t read_count;  // bytes in read_buffer
    uint32_t read_pos;    // bytes of read_buffer already delivered
    uint8_t write_buffer[PIPE_BUFFER_SIZE];
    uint32_t write_count;  // bytes in write_buffer still to be written
    char name[256];        // the pipe name as given
    char socket_path[108];
};

// Installs the pipe operations; state Closed, no handle.
void pipe_transport_init(PipeTransport& t);

// Where the socket file for a pipe name lives. With `create`, the per-user
// directory under /tmp is made when missing. Returns 0 or an errno value.
int pipe_transport_socket_path(const char* name, bool create, char* out, size_t out_size);
