// The GDB remote serial protocol's framing on a connected socket: "$payload
// #xx" packets with their checksums and acknowledgements ('+', '-'; off
// after QStartNoAckMode), interrupts (Ctrl-C) between packets, and reading
// in bounded amounts, so that a client that sends faster than the stub
// answers is held back by TCP's flow control.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::gdb {

// The longest payload a client may send (announced as PacketSize); longer
// packets are refused.
inline constexpr std::size_t kPacketSize = 0x1000;
// How often the front end is asked (GdbServer::Options::poll) while the
// stub waits, and how long a reply that cannot go out waits between asks.
inline constexpr int kWaitMs = 5;

// A packet as it came: its payload, or refused for being longer than
// kPacketSize (its bytes were dropped as they came).
struct Received {
    std::string payload;
    bool overlong = false;
};

class Connection {
public:
    // Takes `fd`, a connected socket. `stillWanted` is asked while a reply
    // waits for the client to read: false ends the connection (the run is
    // ending).
    Connection(int fd, std::function<bool()> stillWanted);
    // Closes after taking what the client sent last (its ack of the last
    // reply): unread bytes would turn the close into a reset. A client that
    // goes on sending gets the reset after one read budget.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return fd_; }

    // The next complete packet, acknowledged, if one has arrived.
    std::optional<Received> takePacket();
    // Sends `payload` framed; a '-' from the client sends it again.
    void send(std::string_view payload);
    // Reads what has arrived without waiting, within the queue's bounds.
    // False once the connection is closed.
    bool fill();
    // True once the client has sent an interrupt (Ctrl-C) since the last
    // call, also one sent between packets; clears it.
    bool takeInterrupt();

    bool closed() const { return closed_; }
    // True once the client has closed its side (or the connection broke),
    // even while bytes it sent before are still unread.
    bool peerGone() const;
    void stopAcknowledging() { acknowledging_ = false; }

private:
    void frame(std::string_view bytes);
    void beginPacket();
    void endPacket();
    void write(std::string_view data);

    enum class State { Between, Payload, Checksum };

    int fd_;
    std::function<bool()> stillWanted_;
    State state_ = State::Between;
    std::string payload_;
    std::string checksumText_;
    std::uint8_t sum_ = 0;
    bool overlong_ = false;
    std::deque<Received> packets_;
    std::string lastFrame_;
    bool interrupted_ = false;
    bool acknowledging_ = true;
    bool closed_ = false;
};

}  // namespace tavrel::gdb
