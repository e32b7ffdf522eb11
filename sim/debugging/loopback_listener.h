// A TCP listener on 127.0.0.1, for the debugger and console servers.
#pragma once
#include <cstdint>

namespace tavrel {

struct LoopbackListener {
    int fd = -1;
    std::uint16_t port = 0;  // the port bound (the system's pick for port 0)
};

// Listens on 127.0.0.1:`port` (0: a free port) with `socketFlags` (e.g.
// SOCK_NONBLOCK) besides SOCK_CLOEXEC. `bufferBytes`, unless 0, fixes the
// receive and send buffers of every accepted connection (SO_RCVBUF,
// SO_SNDBUF) instead of letting the kernel grow them as it sees fit.
// Throws std::runtime_error naming the step that failed and why ("bind to
// port 3333: Address already in use").
LoopbackListener listenOnLoopback(std::uint16_t port, int socketFlags = 0, int bufferBytes = 0);

}  // namespace tavrel
