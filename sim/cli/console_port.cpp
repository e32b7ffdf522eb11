#include "cli/console_port.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "cli/output_file.h"
#include "cli/raw_console.h"
#include "core/message_text.h"
#include "debugging/loopback_listener.h"

namespace tavrel::cli {

std::string ConsolePort::takeInput() {
    std::string input = readClient();
    sendBacklog();
    return input;
}

void ConsolePort::send(std::string_view bytes) {
    if (backlog_.empty()) {
        const std::optional<std::size_t> written = writeClient(bytes);
        if (written) bytes.remove_prefix(*written);
    }
    backlog_.append(bytes);
    if (backlog_.size() > kBacklogLimit) {
        const std::size_t excess = backlog_.size() - kBacklogLimit;
        backlog_.erase(0, excess);
        dropped_ += excess;
    }
}

void ConsolePort::sendBacklog() {
    if (backlog_.empty()) return;
    if (const std::optional<std::size_t> written = writeClient(backlog_)) backlog_.erase(0, *written);
}

namespace {

SetupError failure(const std::string& what) { return SetupError(what + ": " + std::strerror(errno)); }

// A pseudo-terminal whose far side no program holds open while no client is
// attached, so that the master side sees the client come (no POLLHUP) and go.
class PtyPort final : public ConsolePort {
public:
    explicit PtyPort(const std::string& link) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master_ < 0) throw failure("pseudo-terminal: posix_openpt");
        if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw failure("pseudo-terminal: grantpt");
        const char* name = ::ptsname(master_);
        if (!name) throw failure("pseudo-terminal: ptsname");
        path_ = name;
        // Raw mode once; the settings stay with the pseudo-terminal while the
        // master side is open. Closing the far side again leaves it free.
        const int far = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (far < 0) throw failure("pseudo-terminal: open " + path_);
        termios settings{};
        const bool raw =
            ::tcgetattr(far, &settings) == 0 && (makeRaw(settings), ::tcsetattr(far, TCSANOW, &settings) == 0);
        ::close(far);
        if (!raw) throw failure("pseudo-terminal: raw mode");
        if (!link.empty()) makeLink(link);
    }
    ~PtyPort() override {
        if (!link_.empty()) ::unlink(link_.c_str());
        ::close(master_);
    }

    std::string where() const override { return path_; }
    int waitFd() const override { return attached() ? master_ : -1; }

protected:
    std::string readClient() override {
        std::string input;
        if (!attached()) return input;
        char bytes[512];
        for (ssize_t n; (n = ::read(master_, bytes, sizeof bytes)) > 0;) input.append(bytes, std::size_t(n));
        return input;
    }
    std::optional<std::size_t> writeClient(std::string_view bytes) override {
        if (!ready()) return std::nullopt;
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        return n > 0 ? std::size_t(n) : 0;
    }

private:
    // A client has the far side open.
    bool attached() const {
        pollfd p{master_, 0, 0};
        ::poll(&p, 1, 0);
        return (p.revents & POLLHUP) == 0;
    }
    // Attached for long enough to have set up its line: picocom and tio
    // flush pending input when they set the line's mode on opening it, so
    // output sent before then would be lost.
    bool ready() {
        using Clock = std::chrono::steady_clock;
        if (!attached()) {
            attachedSince_.reset();
            return false;
        }
        if (!attachedSince_) attachedSince_ = Clock::now();
        return Clock::now() - *attachedSince_ >= std::chrono::milliseconds(200);
    }

    // A link at `link` to the pseudo-terminal; an old link there is
    // replaced, anything else is left alone.
    void makeLink(const std::string& link) {
        struct stat existing {};
        if (::lstat(link.c_str(), &existing) == 0) {
            if (!S_ISLNK(existing.st_mode))
                throw SetupError("--pty-link: " + quotedPath(link) + " exists and is no link");
            ::unlink(link.c_str());
        }
        if (::symlink(path_.c_str(), link.c_str()) != 0) throw failure("--pty-link: cannot make " + quotedPath(link));
        link_ = link;
    }

    int master_ = -1;
    std::string path_;
    std::string link_;
    std::optional<std::chrono::steady_clock::time_point> attachedSince_;
};

// The telnet side of the TCP console, as a telnet server for a serial
// console speaks it. Every client is offered, when it connects, that the
// server echoes and suppresses go-ahead (WILL ECHO, WILL SUPPRESS-GO-AHEAD):
// a telnet client then sends each key as it is pressed and leaves the echo
// to the firmware, from the first key on. The offer is followed by CR and
// erase-line, so that a raw client on a terminal (nc) shows nothing of it.
//
// In the input, telnet commands are taken out and answered: any other
// option the client offers or asks for is refused (once), and a line end
// sent as CR LF or CR NUL (telnet, many scripts) becomes the one CR the
// firmware expects, not a line end and an empty line. nc sends plain bytes.
class TelnetFilter {
public:
    static constexpr std::string_view kOffer = "\xff\xfb\x01\xff\xfb\x03\r\x1b[K";

    // The data bytes in `bytes`; `replies` gets what to send back.
    std::string filter(std::string_view bytes, std::string& replies) {
        std::string out;
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            switch (state_) {
            case State::Data:
                if (b == kIac) {
                    state_ = State::Command;
                } else if (afterCr_ && (b == 0 || b == '\n')) {
                    afterCr_ = false;
                } else {
                    out += c;
                    afterCr_ = b == '\r';
                }
                break;
            case State::Command:
                if (b == kIac) {
                    out += c;  // IAC IAC: the byte 255, data like any other
                    afterCr_ = false;
                    state_ = State::Data;
                } else if (b >= kWill && b <= kDont) {
                    verb_ = b;
                    state_ = State::Option;
                } else {
                    state_ = b == kSb ? State::Sub : State::Data;
                }
                break;
            case State::Option:
                answer(verb_, b, replies);
                state_ = State::Data;
                break;
            case State::Sub:
                if (b == kIac) state_ = State::SubIac;
                break;
            case State::SubIac: state_ = b == kSe ? State::Data : State::Sub; break;
            }
        }
        return out;
    }

private:
    static constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
    static constexpr unsigned char kEcho = 1, kSuppressGoAhead = 3;

    // DO ECHO and DO SUPPRESS-GO-AHEAD accept the offer; an option the
    // client offers (WILL) or asks for (DO) otherwise is refused, once each
    // so that two refusing sides do not loop. WONT and DONT need no answer.
    void answer(unsigned char verb, unsigned char option, std::string& replies) {
        const bool offered = option == kEcho || option == kSuppressGoAhead;
        if ((verb != kWill && verb != kDo) || (verb == kDo && offered) || refused_[verb == kDo][option]) return;
        refused_[verb == kDo][option] = true;
        replies += static_cast<char>(kIac);
        replies += static_cast<char>(verb == kDo ? kWont : kDont);
        replies += static_cast<char>(option);
    }

    enum class State { Data, Command, Option, Sub, SubIac } state_ = State::Data;
    unsigned char verb_ = 0;
    bool afterCr_ = false;
    bool refused_[2][256] = {};  // [asked for (DO)][option] answered already
};

class TcpPort final : public ConsolePort {
public:
    explicit TcpPort(std::uint16_t port) {
        try {
            const LoopbackListener listener = listenOnLoopback(port, SOCK_NONBLOCK);
            listener_ = listener.fd;
            port_ = listener.port;
        } catch (const std::runtime_error& e) {
            throw SetupError(std::string("--console: ") + e.what());
        }
    }
    ~TcpPort() override {
        if (client_ >= 0) ::close(client_);
        ::close(listener_);
    }

    std::string where() const override { return "127.0.0.1:" + std::to_string(port_); }
    // A client that has closed its sending side has nothing more to say:
    // then the listener, for the next client.
    int waitFd() const override { return client_ >= 0 && !inputEnded_ ? client_ : listener_; }
    std::optional<std::uint16_t> tcpPort() const override { return port_; }

protected:
    std::string readClient() override {
        std::string input = receive();
        const int newcomer = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (newcomer < 0) return input;
        // The client served so far may have left just before the newcomer
        // came: then the newcomer is served, not refused. So is it when the
        // client served so far has closed its sending side: it can type
        // nothing more.
        input += receive();
        if (client_ >= 0 && !inputEnded_) {
            refuse(newcomer);
            return input;
        }
        if (client_ >= 0) drop();
        client_ = newcomer;
        const int on = 1;
        ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        telnet_ = TelnetFilter{};
        sendReplies(std::string(TelnetFilter::kOffer));
        return input + receive();
    }
    std::optional<std::size_t> writeClient(std::string_view bytes) override {
        if (client_ < 0) return std::nullopt;
        const ssize_t n = ::send(client_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) return std::size_t(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
        drop();
        return std::nullopt;
    }

private:
    // What the client sent, telnet commands taken out (and answered).
    // Notices it leaving; one that only closed its sending side (nc -N at
    // the end of its input) still gets the output.
    std::string receive() {
        std::string input;
        char bytes[512];
        while (client_ >= 0 && !inputEnded_) {
            const ssize_t n = ::recv(client_, bytes, sizeof bytes, MSG_DONTWAIT);
            if (n > 0) {
                std::string replies;
                input += telnet_.filter({bytes, std::size_t(n)}, replies);
                sendReplies(replies);
                continue;
            }
            if (n == 0)
                inputEnded_ = true;
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                drop();
            break;
        }
        return input;
    }
    // Telnet's few bytes; a client that cannot take them now is not
    // reading at all, and the firmware's output matters more.
    void sendReplies(const std::string& replies) {
        if (client_ >= 0 && !replies.empty()) [[maybe_unused]]
            const ssize_t sent = ::send(client_, replies.data(), replies.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    // A second client while one is served is told so and let go, rather
    // than left waiting without a word.
    static void refuse(int other) {
        constexpr char kBusy[] = "tavrel-sim: the console has a client already\r\n";
        [[maybe_unused]] const ssize_t sent = ::send(other, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL);
        ::close(other);
    }
    void drop() {
        ::close(client_);
        client_ = -1;
        inputEnded_ = false;
    }

    int listener_ = -1;
    int client_ = -1;
    bool inputEnded_ = false;  // the client closed its sending side
    std::uint16_t port_ = 0;
    TelnetFilter telnet_;
};

}  // namespace

std::unique_ptr<ConsolePort> openPtyPort(const std::string& link) { return std::make_unique<PtyPort>(link); }
std::unique_ptr<ConsolePort> openTcpPort(std::uint16_t port) { return std::make_unique<TcpPort>(port); }

}  // namespace tavrel::cli
