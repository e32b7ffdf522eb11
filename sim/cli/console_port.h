// The console's far end when it is not this terminal: a pseudo-terminal
// (screen, picocom, tio) or a TCP listener on 127.0.0.1 (nc, telnet, a test
// script). One client at a time; clients may come and go during the run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::cli {

class ConsolePort {
public:
    // Output nobody reads is held up to this many bytes for the next client;
    // beyond it the oldest bytes are dropped (and counted).
    static constexpr std::size_t kBacklogLimit = 64 * 1024;

    virtual ~ConsolePort() = default;

    // Where a client attaches, for messages: "/dev/pts/4", "127.0.0.1:40124".
    virtual std::string where() const = 0;
    // A descriptor to wait on (POLLIN) for a client or its input; -1: none now.
    virtual int waitFd() const = 0;
    // Notices clients coming and going and returns what the client typed;
    // never blocks. Sends held output once a client reads.
    std::string takeInput();
    // Output for the client; held while no client reads it.
    void send(std::string_view bytes);

    std::size_t dropped() const { return dropped_; }
    // The TCP port a listener is bound to; nothing for a pseudo-terminal.
    virtual std::optional<std::uint16_t> tcpPort() const { return std::nullopt; }

protected:
    virtual std::string readClient() = 0;
    // Writes what the client takes without blocking; nothing: no client.
    virtual std::optional<std::size_t> writeClient(std::string_view bytes) = 0;

private:
    void sendBacklog();

    std::string backlog_;
    std::size_t dropped_ = 0;
};

// A new pseudo-terminal in raw mode; `link`, if not empty, is a symbolic
// link to it that lives as long as the port. Throws SetupError.
std::unique_ptr<ConsolePort> openPtyPort(const std::string& link);
// A TCP listener on 127.0.0.1:`port` (0: a free port). Throws SetupError.
std::unique_ptr<ConsolePort> openTcpPort(std::uint16_t port);

}  // namespace tavrel::cli
