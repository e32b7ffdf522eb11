#include "debugging/gdb_framing.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "debugging/gdb_codec.h"

namespace tavrel::gdb {

namespace {

constexpr char kInterrupt = 0x03;
// Input is read only while fewer packets than this wait to be answered,
// and at most kReadBudget bytes at a time: a client that sends faster than
// the stub answers is held back by TCP's flow control, and the stub stays
// free to ask the front end (a stop signal) however much is sent.
constexpr std::size_t kMaxQueuedPackets = 64;
constexpr std::size_t kReadBudget = 64 * 1024;

}  // namespace

Connection::Connection(int fd, std::function<bool()> stillWanted) : fd_(fd), stillWanted_(std::move(stillWanted)) {}

Connection::~Connection() {
    ::shutdown(fd_, SHUT_WR);
    char chunk[4096];
    ssize_t n = 0;
    for (std::size_t taken = 0; taken < kReadBudget && (n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;)
        taken += static_cast<std::size_t>(n);
    ::close(fd_);
}

std::optional<Received> Connection::takePacket() {
    if (packets_.empty()) return std::nullopt;
    Received packet = std::move(packets_.front());
    packets_.pop_front();
    return packet;
}

void Connection::send(std::string_view payload) {
    lastFrame_ = "$" + std::string(payload) + "#" + hexByte(checksum(payload));
    write(lastFrame_);
}

bool Connection::fill() {
    for (std::size_t taken = 0; !closed_ && taken < kReadBudget && packets_.size() < kMaxQueuedPackets;) {
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            closed_ = true;
            break;
        }
        taken += static_cast<std::size_t>(n);
        frame(std::string_view(chunk, static_cast<std::size_t>(n)));
    }
    return !closed_;
}

bool Connection::takeInterrupt() {
    const bool interrupted = interrupted_;
    interrupted_ = false;
    return interrupted;
}

bool Connection::peerGone() const {
    pollfd p{fd_, POLLRDHUP, 0};
    return closed_ || (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)));
}

// Splits the byte stream into packets, one byte at a time, so that the
// cost stays linear in what the client sends however it is cut up.
void Connection::frame(std::string_view bytes) {
    for (const char c : bytes) {
        switch (state_) {
        case State::Between:
            if (c == '$') {
                beginPacket();
            } else if (c == kInterrupt) {
                interrupted_ = true;
            } else if (c == '-' && acknowledging_) {
                write(lastFrame_);  // the client wants the last reply again
            }
            // Acks and noise between packets are dropped.
            break;
        case State::Payload:
            if (c == '#') {
                state_ = State::Checksum;
            } else if (c == '$') {
                beginPacket();  // a lost end: '$' never stands unescaped in a payload
            } else {
                sum_ += static_cast<std::uint8_t>(c);
                if (payload_.size() < kPacketSize)
                    payload_ += c;
                else
                    overlong_ = true;
            }
            break;
        case State::Checksum:
            checksumText_ += c;
            if (checksumText_.size() == 2) endPacket();
            break;
        }
    }
}

void Connection::beginPacket() {
    state_ = State::Payload;
    payload_.clear();
    checksumText_.clear();
    sum_ = 0;
    overlong_ = false;
}

void Connection::endPacket() {
    state_ = State::Between;
    const auto sum = parseHex(checksumText_);
    if (!sum || *sum != sum_) {
        if (acknowledging_) write("-");
        return;
    }
    if (acknowledging_) write("+");
    packets_.push_back(Received{overlong_ ? std::string() : std::move(payload_), overlong_});
    payload_.clear();
}

// A client that does not read its replies does not hold the run: while
// the reply cannot go out, the front end is asked whether to go on.
void Connection::write(std::string_view data) {
    while (!data.empty() && !closed_) {
        const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, kWaitMs) == 0 && !stillWanted_()) closed_ = true;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            closed_ = true;
        }
    }
}

}  // namespace tavrel::gdb
