// The GDB stub's server: the listener on 127.0.0.1 and its clients, one
// served at a time (gdb_session.cpp), any other refused while it is.
#include "debugging/gdb_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "debugging/gdb_framing.h"
#include "debugging/loopback_listener.h"

namespace tavrel {

namespace {

// The connection's socket buffers, fixed: how much a client that reads no
// replies can send before it is held back does not depend on how far the
// kernel would let the buffers grow (a few MiB on many hosts), and a flood
// holds no more than this in the kernel.
constexpr int kSocketBuffer = 64 * 1024;

}  // namespace

GdbServer::GdbServer(Board& board) : GdbServer(board, Options{}) {}

GdbServer::GdbServer(Board& board, Options options) : board_(board), options_(std::move(options)) {}

GdbServer::~GdbServer() {
    if (listener_ >= 0) ::close(listener_);
}

std::uint16_t GdbServer::listen(std::uint16_t port) {
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    try {
        const LoopbackListener listener = listenOnLoopback(port, 0, kSocketBuffer);
        listener_ = listener.fd;
        return listener.port;
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("gdb server: ") + e.what());
    }
}

bool GdbServer::clientWaiting() const {
    pollfd p{listener_, POLLIN, 0};
    return listener_ >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

int GdbServer::acceptClient() const {
    for (;;) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0 || errno != EINTR) return client;
    }
}

void GdbServer::refuseWaitingClients() const {
    while (clientWaiting()) {
        const int client = acceptClient();
        if (client < 0) return;
        ::close(client);
        if (options_.note) options_.note("gdb: refused a second client; one is attached already");
    }
}

GdbServer::SessionEnd GdbServer::serve() {
    if (listener_ < 0) throw std::logic_error("gdb server: serve() before listen()");
    int client = -1;
    while (client < 0) {
        pollfd p{listener_, POLLIN, 0};
        const int ready = ::poll(&p, 1, options_.poll ? gdb::kWaitMs : -1);
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error(std::string("gdb server: poll: ") + std::strerror(errno));
        if (ready > 0) {
            client = acceptClient();
            if (client < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
                throw std::runtime_error(std::string("gdb server: accept: ") + std::strerror(errno));
        }
        if (client < 0 && options_.poll && !options_.poll(Activity::WaitingForClient)) return SessionEnd::Quit;
    }
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return runSession(client);
}

}  // namespace tavrel
