// Clients of tavrel-sim's served run for tests: HTTP requests, a WebSocket
// and JSON lines over TCP to 127.0.0.1, every read bounded by a deadline.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrel::test {

// A TCP connection to 127.0.0.1.
class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool open(std::uint16_t port);
    void write(std::string_view bytes);
    // Reads into buffer() until it holds `count` bytes; false when the
    // deadline passed or the peer closed first.
    bool readAtLeast(std::size_t count, double seconds);
    // Reads until the buffer holds `wanted`; false as above.
    bool readUntil(std::string_view wanted, double seconds);
    // Reads until the peer closes; false when it stays open past the deadline.
    bool readToEnd(double seconds);
    std::string& buffer() { return buffer_; }

private:
    // One read of what has come, waiting up to `seconds`; false at the end.
    bool readSome(double seconds);
    int fd_ = -1;
    bool closed_ = false;
    std::string buffer_;
};

struct HttpReply {
    int status = 0;  // 0: no reply
    std::string head;
    std::string body;
};
// A request with the given Host header (and headers lines, "Name: value\r\n" each); the
// reply read to the connection's end.
HttpReply httpRequest(std::uint16_t port, const std::string& method, const std::string& path, const std::string& host,
                      const std::string& headers = "");

// A WebSocket client of /ws.
class WebSocket {
public:
    // Sends the upgrade with these Origin (none when empty) and Host headers;
    // returns the reply's status (101: open), 0 when there was none.
    int open(std::uint16_t port, const std::string& origin, const std::string& host);
    const std::string& replyHead() const { return head_; }
    // A frame from the client (masked, as the protocol wants).
    void sendFrame(int opcode, std::string_view payload, bool final = true);
    void sendText(std::string_view text) { sendFrame(1, text); }
    void send(const nlohmann::json& message) { sendText(message.dump()); }
    // The next text message as JSON; nothing when the deadline passed or the
    // connection closed.
    std::optional<nlohmann::json> receive(double seconds = 10);
    // The first message (skipping others) that `wanted` takes.
    std::optional<nlohmann::json> receiveUntil(const std::function<bool(const nlohmann::json&)>& wanted,
                                               double seconds = 10);

private:
    Connection connection_;
    std::string head_;
};

// A client of --control: one JSON message a line.
class JsonLines {
public:
    bool open(std::uint16_t port) { return connection_.open(port); }
    void send(const nlohmann::json& message) { sendLine(message.dump()); }
    void sendLine(std::string_view line) { connection_.write(std::string(line) + "\n"); }
    void write(std::string_view bytes) { connection_.write(bytes); }
    std::optional<nlohmann::json> receive(double seconds = 10);
    std::optional<nlohmann::json> receiveUntil(const std::function<bool(const nlohmann::json&)>& wanted,
                                               double seconds = 10);
    // True once the server closed the connection (what came before is read and dropped).
    bool closedByServer(double seconds = 10) { return connection_.readToEnd(seconds); }

private:
    Connection connection_;
};

// The answer to the request of `type` (with `id`, when given): ok or error.
std::function<bool(const nlohmann::json&)> answerTo(const std::string& type, std::optional<int> id = std::nullopt);

}  // namespace tavrel::test
