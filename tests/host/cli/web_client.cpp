/*
 * Talks to a server on the loopback interface over blocking sockets and turns what comes back into
 * HTTP replies or JSON messages. Connection gathers received bytes in one buffer; the WebSocket
 * and line readers wait until it holds a whole frame or line, then cut that off the front, so
 * bytes that came early stay for the next call. A time limit becomes a deadline once and is handed
 * down as the time left, so partial reads share it. A connection has to be opened before it is
 * written to or read.
 */
#include "web_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace tavrel::test {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Clamped at zero because poll() takes a negative timeout as "wait forever": two seconds past the
// deadline, readSome would otherwise compute int(-2000) + 1 = -1999.
double left(Clock::time_point deadline) {
    return std::max(0.0, std::chrono::duration<double>(deadline - Clock::now()).count());
}

}  // namespace

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

bool Connection::open(std::uint16_t port) {
    // Close-on-exec keeps the socket out of programs the test process starts; an inherited copy
    // would hold the connection open after close().
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

void Connection::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(std::size_t(n));
    }
}

bool Connection::readSome(double seconds) {
    if (closed_) return false;
    pollfd p{fd_, POLLIN, 0};
    // A timeout returns true, meaning "not closed yet", so callers must check their deadline
    // themselves. The added millisecond makes up for truncation: with 0.0004 s left the wait is 1
    // ms, not a busy loop of zero waits.
    if (::poll(&p, 1, int(seconds * 1000) + 1) <= 0) return true;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
        closed_ = true;
        return false;
    }
    buffer_.append(chunk, std::size_t(n));
    return true;
}

bool Connection::readAtLeast(std::size_t count, double seconds) {
    const auto deadline = after(seconds);
    // Bytes already buffered satisfy the count without touching the socket, even after the peer
    // has closed.
    while (buffer_.size() < count) {
        if (Clock::now() > deadline || !readSome(left(deadline))) return buffer_.size() >= count;
    }
    return true;
}

bool Connection::readUntil(std::string_view wanted, double seconds) {
    const auto deadline = after(seconds);
    while (buffer_.find(wanted) == std::string::npos) {
        if (Clock::now() > deadline || !readSome(left(deadline))) return buffer_.find(wanted) != std::string::npos;
    }
    return true;
}

bool Connection::readToEnd(double seconds) {
    const auto deadline = after(seconds);
    while (readSome(left(deadline)))
        if (Clock::now() > deadline) return false;
    return true;
}

HttpReply httpRequest(std::uint16_t port, const std::string& method, const std::string& path, const std::string& host,
                      const std::string& headers) {
    HttpReply reply;
    Connection connection;
    if (!connection.open(port)) return reply;
    connection.write(method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers +
                     "Connection: close\r\n\r\n");
    // The result is ignored on purpose of parsing: a reply whose head arrived within the 10
    // seconds is used even if the peer keeps the connection open.
    connection.readToEnd(10);
    const std::string& text = connection.buffer();
    const auto end = text.find("\r\n\r\n");
    if (text.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
    // "HTTP/1.1 " is 9 characters long, so "HTTP/1.1 404 Not Found" yields "404".
    reply.status = std::stoi(text.substr(9, 3));
    reply.head = text.substr(0, end);
    reply.body = text.substr(end + 4);
    return reply;
}

int WebSocket::open(std::uint16_t port, const std::string& origin, const std::string& host) {
    if (!connection_.open(port)) return 0;
    connection_.write("GET /ws HTTP/1.1\r\nHost: " + host +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                      (origin.empty() ? "" : "Origin: " + origin + "\r\n") + "\r\n");
    if (!connection_.readUntil("\r\n\r\n", 10)) return 0;
    std::string& text = connection_.buffer();
    const auto end = text.find("\r\n\r\n");
    head_ = text.substr(0, end);
    // Only the head is removed; frames the server sent right behind it must stay at the front of
    // the buffer for receive().
    text.erase(0, end + 4);
    return head_.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(head_.substr(9, 3)) : 0;
}

void WebSocket::sendFrame(int opcode, std::string_view payload, bool final) {
    constexpr unsigned char kMask[4] = {0x37, 0xFA, 0x21, 0x3D};
    std::string frame;
    frame += char((final ? 0x80 : 0) | opcode);
    const std::size_t n = payload.size();
    // The second byte holds the mask bit and a length up to 125; 126 and 127 announce a 16-bit or
    // 64-bit big-endian length. A payload of 300 bytes gives 0xFE, 0x01, 0x2C.
    if (n < 126) {
        frame += char(0x80 | n);
    } else if (n < 65536) {
        frame += char(0x80 | 126);
        frame += char(n >> 8);
        frame += char(n & 0xFF);
    } else {
        frame += char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += char((n >> shift) & 0xFF);
    }
    frame.append(reinterpret_cast<const char*>(kMask), 4);
    for (std::size_t i = 0; i < n; ++i) frame += char(payload[i] ^ kMask[i % 4]);
    connection_.write(frame);
}

std::optional<nlohmann::json> WebSocket::receive(double seconds) {
    const auto deadline = after(seconds);
    std::string& text = connection_.buffer();
    for (;;) {
        if (!connection_.readAtLeast(2, left(deadline))) return std::nullopt;
        const int opcode = text[0] & 0x0F;
        std::size_t length = static_cast<unsigned char>(text[1]) & 0x7F;
        // Server frames carry no masking key, so the payload starts right after the length bytes.
        // Nothing is erased until the whole frame is there, so a timeout leaves a partial frame
        // intact for the next call.
        std::size_t header = 2;
        if (length >= 126) {
            header += length == 126 ? 2 : 8;
            if (!connection_.readAtLeast(header, left(deadline))) return std::nullopt;
            length = 0;
            // For the length bytes 0x01 0x2C this gives 1, then 1 << 8 | 0x2C = 300, with header =
            // 4.
            for (std::size_t i = 2; i < header; ++i) length = length << 8 | static_cast<unsigned char>(text[i]);
        }
        if (!connection_.readAtLeast(header + length, left(deadline))) return std::nullopt;
        const std::string payload = text.substr(header, length);
        text.erase(0, header + length);
        if (opcode == 8) return std::nullopt;  // closed
        if (opcode == 1) return nlohmann::json::parse(payload);
    }
}

std::optional<nlohmann::json> WebSocket::receiveUntil(const std::function<bool(const nlohmann::json&)>& wanted,
                                                      double seconds) {
    const auto deadline = after(seconds);
    // Messages that don't match are consumed and lost to later calls.
    while (auto message = receive(left(deadline)))
        if (wanted(*message)) return message;
    return std::nullopt;
}

std::optional<nlohmann::json> JsonLines::receive(double seconds) {
    if (!connection_.readUntil("\n", seconds)) return std::nullopt;
    std::string& text = connection_.buffer();
    const auto end = text.find('\n');
    const std::string line = text.substr(0, end);
    // The newline goes too, or the next call would find an empty line.
    text.erase(0, end + 1);
    return nlohmann::json::parse(line);
}

std::optional<nlohmann::json> JsonLines::receiveUntil(const std::function<bool(const nlohmann::json&)>& wanted,
                                                      double seconds) {
    const auto deadline = after(seconds);
    while (auto message = receive(left(deadline)))
        if (wanted(*message)) return message;
    return std::nullopt;
}

std::function<bool(const nlohmann::json&)> answerTo(const std::string& type, std::optional<int> id) {
    // Both arguments are captured by copy, so the predicate may outlive them. A message without an
    // id counts as -1.
    return [type, id](const nlohmann::json& m) {
        return (m["type"] == "ok" || m["type"] == "error") && m.value("request", "") == type &&
               (!id || m.value("id", -1) == *id);
    };
}

}  // namespace tavrel::test
