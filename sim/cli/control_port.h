// --control tcp:PORT: the control API's messages as JSON lines (one message
// a line, each way) over TCP on 127.0.0.1, for scripts. Several clients at
// once, each with its own subscriptions. The simulation thread polls it; it
// never blocks.
#pragma once
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/control_api.h"

namespace tavrel::cli {

class ControlPort {
public:
    static constexpr std::size_t kMaxClients = 8;
    // Output a client has not read yet, beyond which it is let go.
    static constexpr std::size_t kBacklogLimit = 4 * 1024 * 1024;

    // Listens on 127.0.0.1:`port` (0: a free port). Throws SetupError.
    explicit ControlPort(std::uint16_t port);
    ~ControlPort();
    ControlPort(const ControlPort&) = delete;
    ControlPort& operator=(const ControlPort&) = delete;

    std::uint16_t port() const { return port_; }
    // What to wait on (POLLIN) for a client coming or a client's input.
    void addWaitFds(std::vector<pollfd>& fds) const;
    // Takes clients coming, hands every whole line to `api`, sends what
    // waits and lets go the clients that left.
    void serve(ControlApi& api);

private:
    struct Client;
    void accept(ControlApi& api);
    void read(Client& client, ControlApi& api);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace tavrel::cli
