/*
 * Serves the control API to scripts over a TCP socket on the loopback address, without blocking.
 * Each serve() takes new connections, reads and flushes every client in turn, then drops those
 * marked gone. Answers and events reach a client through send(), which only appends to its out
 * buffer; flush() moves that buffer to the socket. A client ends in two stages: leaving stops its
 * input but lets its last answer go out, and gone removes it at the end of the same pass.
 */
#include "cli/control_port.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "cli/output_file.h"
#include "debugging/loopback_listener.h"

namespace tavrel::cli {

struct ControlPort::Client final : ControlPeer {
    explicit Client(int socket) : fd(socket) {}
    ~Client() override { ::close(fd); }

    void send(const std::string& message) override {
        out += message;
        out += '\n';
    }
    // Sends what the socket takes now; false when the client is gone.
    bool flush() {
        while (!out.empty()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return, where
            // SIGPIPE would end the whole simulator.
            const ssize_t n = ::send(fd, out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                out.erase(0, std::size_t(n));
                continue;
            }
            // A full socket buffer or an interrupted call is no loss: the rest stays in out and is
            // tried at the next serve().
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
        }
        return true;
    }

    int fd;
    std::string in;         // the line being received
    std::string out;        // messages the client has not taken yet
    bool firstLine = true;  // no line has come yet
    bool skipping = false;  // the rest of a line too long to take
    bool leaving = false;   // let go once what waits is sent
    bool gone = false;
};

ControlPort::ControlPort(std::uint16_t port) {
    try {
        const LoopbackListener listener = listenOnLoopback(port, SOCK_NONBLOCK);
        listener_ = listener.fd;
        port_ = listener.port;
    } catch (const std::runtime_error& e) {
        throw SetupError(std::string("--control: ") + e.what());
    }
}

ControlPort::~ControlPort() { ::close(listener_); }

void ControlPort::addWaitFds(std::vector<pollfd>& fds) const {
    fds.push_back({listener_, POLLIN, 0});
    for (const auto& client : clients_) fds.push_back({client->fd, POLLIN, 0});
}

void ControlPort::serve(ControlApi& api) {
    accept(api);
    for (const auto& client : clients_) {
        // Reading comes before flushing, so the answer to a line goes out in the pass that read
        // it.
        if (!client->leaving) read(*client, api);
        if (!client->flush()) client->gone = true;
        if (client->leaving && client->out.empty()) client->gone = true;
        // Measured after the flush, so it counts only what the socket would not take.
        if (client->out.size() > kBacklogLimit) {
            std::fprintf(stderr, "tavrel-sim: control: a client did not read its messages; it is let go\n");
            client->gone = true;
        }
    }
    // The API keeps its peers by address, so it must hear of the disconnect before the erase
    // destroys the client and closes its socket.
    std::erase_if(clients_, [&api](const std::unique_ptr<Client>& client) {
        if (client->gone) api.disconnect(*client);
        return client->gone;
    });
}

void ControlPort::accept(ControlApi& api) {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        auto client = std::make_unique<Client>(fd);
        // A client over the limit was never passed to connect(), so it needs no disconnect(): it
        // gets the refusal in one flush, and leaving the loop body closes its socket.
        if (clients_.size() >= kMaxClients) {
            ControlApi::refuse(*client, "the control port has " + std::to_string(kMaxClients) + " clients already");
            client->flush();
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        api.connect(*client);
        clients_.push_back(std::move(client));
    }
}

void ControlPort::read(Client& client, ControlApi& api) {
    char bytes[4096];
    for (;;) {
        const ssize_t n = ::recv(client.fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            client.gone = true;
            return;
        }
        if (n < 0) return;
        for (ssize_t i = 0; i < n && !client.leaving; ++i) {
            const char c = bytes[i];
            if (c != '\n') {
                if (client.skipping) continue;
                client.in += c;
                // A line of 4096 bytes still passes and the 4097th is refused; a carriage return
                // counts towards the limit.
                if (client.in.size() > ControlApi::kMaxMessageBytes) {
                    client.in.clear();
                    if (client.firstLine) {
                        ControlApi::refuse(client,
                                           "the first line is too long to be a JSON message; the connection "
                                           "is closed");
                        client.leaving = true;
                        break;
                    }
                    ControlApi::refuse(client, "a line of more than " + std::to_string(ControlApi::kMaxMessageBytes) +
                                                   " bytes is too long; it is skipped to its end");
                    client.skipping = true;
                }
                continue;
            }
            if (!client.in.empty() && client.in.back() == '\r') client.in.pop_back();
            const std::string line = std::move(client.in);
            client.in.clear();
            // The line end closes a skipped line, which was refused when it grew too long. Blank
            // lines get no answer and do not count as the first line.
            if (std::exchange(client.skipping, false) || line.empty()) continue;
            // A client whose first line is not JSON is no script of
            // ours: a web page can make the browser send an HTTP request
            // here, whose body might hold messages. It is let go unheard.
            if (std::exchange(client.firstLine, false) && !nlohmann::json::accept(line)) {
                ControlApi::refuse(client, "the first line is not a JSON message; the connection is closed");
                client.leaving = true;
                // Leaves only the inner loop: recv() goes on emptying the socket, and since the
                // client is leaving, the bytes are dropped.
                break;
            }
            api.handle(client, line);
        }
    }
}

}  // namespace tavrel::cli
