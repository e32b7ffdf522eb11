// The GDB stub driven through a real TCP connection on the loopback
// interface, on the shipped image: the protocol's framing, registers,
// memory, breakpoints, run control and the ends of a session; and, where
// gdb-multiarch is installed, gdb itself against the stub.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "debugging/gdb_server.h"
#include "models/scs.h"
#include "models/scu.h"
#include "models/usic.h"
#include "support/board_fixture.h"
#include "support/register_map.h"

namespace tavrel {

using namespace registers;
namespace {

// Bounds every poll() in byte() and closedByPeer(). When it runs out, byte() gives '\0' and
// closedByPeer() gives false, so the expectation around the call fails.
constexpr int kHostTimeoutMs = 20000;  // only so that a broken stub fails instead of hanging

// 0x20000520 becomes "20050020": lowest byte first, two digits each. The buffer holds those eight
// digits and the terminator.
std::string hex32(std::uint32_t value) {  // as the target holds it: little-endian bytes
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF,
                  value >> 24);
    return text;
}

// The inverse of hex32(): it starts at the last digit pair, which is the highest byte, and shifts
// down to the first, so "20050020" gives 0x20000520. It needs eight hex digits. With fewer,
// substr() or stoul() throws, which is why tests assert a reply's length before decoding it where
// it might be an error code.
std::uint32_t word(std::string_view hex) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16);
    return value;
}

// The checksum is the sum of the payload bytes modulo 256, in two hex digits: "OK" is 0x4f + 0x4b
// = 0x9a, so the frame is "$OK#9a". The payload goes in as it is, so a caller sending '#', '$',
// '}' or '*' as data must escape it first.
std::string framed(std::string_view payload) {
    unsigned sum = 0;
    for (char c : payload) sum += static_cast<unsigned char>(c);
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    return "$" + std::string(payload) + tail;
}

// Decodes the text of the stub's O packets: "4f4b" gives "OK". A last digit without a partner is
// left out, and a pair that does not start with a hex digit makes stoi() throw.
std::string unhex(std::string_view hex) {
    std::string text;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        text += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return text;
}

// The client side of the protocol, written independently of the stub.
class Client {
public:
    // A failed connection is only recorded in connected_, so that the test can report it through
    // connected() instead of the constructor throwing.
    explicit Client(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const int on = 1;  // small packets go out at once, as gdb sends them
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    // Hanging up is also how a test ends a session: the stub sees the connection close and serve()
    // returns.
    ~Client() { close(); }

    bool connected() const { return connected_; }
    // Setting fd_ to -1 makes a second call do nothing. Without it, the destructor after an
    // explicit close() could close a descriptor number that the process has since reused, for
    // example for another client.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // MSG_NOSIGNAL keeps a write to a connection the stub has already closed from raising SIGPIPE,
    // which would end the whole test program instead of failing one test.
    void sendRaw(std::string_view bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void send(std::string_view payload) { sendRaw(framed(payload)); }

    // Next byte from the stub, left to be read again.
    char peek() {
        // Takes the byte through byte() and puts it back at the front, so a following packet()
        // still finds its '$'. A '\0' from a timeout is put back too, and the next byte() returns
        // it without waiting again.
        const char c = byte();
        pending_.insert(0, 1, c);
        return c;
    }

    // Next byte from the stub; '\0' on timeout or a closed connection.
    char byte() {
        // Bytes put back by peek() came off the socket earlier, so they must be handed out before
        // anything new is received.
        if (!pending_.empty()) {
            const char c = pending_.front();
            pending_.erase(0, 1);
            return c;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, kHostTimeoutMs) <= 0) return '\0';
        char c = 0;
        return ::recv(fd_, &c, 1, 0) == 1 ? c : '\0';
    }

    // Next packet's payload, checksum verified (acknowledged while acks are on).
    std::string packet() {
        // Skips whatever stands before the packet, such as an acknowledgement nobody read. '\0'
        // ends the loop as well, so that a silent or closed connection cannot keep it spinning.
        char c;
        do c = byte();
        while (c != '$' && c != '\0');
        // The payload is returned as it travelled: escapes and run-length encoding are not undone
        // here.
        std::string payload;
        while ((c = byte()) != '#' && c != '\0') payload += c;
        // Braces make the two calls run from left to right. As ordinary function arguments they
        // could be evaluated in either order and swap the checksum digits.
        const std::string sum{byte(), byte()};
        // The frame is '$', the payload, '#' and two digits, so the digits start at payload size +
        // 2: for "$OK#9a" that is index 4. When no packet came, the two '\0' bytes fail this
        // comparison and the caller gets an empty payload.
        EXPECT_EQ(framed(payload).substr(payload.size() + 2), sum) << "checksum of " << payload;
        if (acks_) sendRaw("+");
        return payload;
    }

    // Sends a packet and returns the reply; expects the stub's ack first while acks are on.
    std::string ask(std::string_view payload) {
        // Returns the first packet only. Where the stub answers with several, as with console
        // output before a stop, the caller fetches the rest with packet(). A request that gets no
        // reply must go through send() instead, or this waits for the full timeout.
        send(payload);
        if (acks_) {
            EXPECT_EQ(byte(), '+') << "ack of " << payload;
        }
        return packet();
    }

    // The request and its "OK" are still acknowledged in both directions, so acks_ may change only
    // once ask() has returned.
    void stopAcks() {
        EXPECT_EQ(ask("QStartNoAckMode"), "OK");
        acks_ = false;
    }

    // True when the stub closed the connection.
    bool closedByPeer() {
        // A byte still unread in the socket counts as "not closed", so a test must take the stub's
        // last reply before it calls this.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, kHostTimeoutMs) <= 0) return false;
        // A stub that closes with our last acknowledgement unread hangs up with a reset.
        char c;
        const ssize_t n = ::recv(fd_, &c, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    // Must match the mode the stub is in: if it stays true after acknowledgements were switched
    // off, ask() takes the '$' of the reply for the missing '+'.
    bool acks_ = true;
    std::string pending_;
};

// Each test runs the stub on a second thread against the fixture's board. connect() starts serve()
// and attaches a client, the test talks through that client, and end() hangs up and waits for the
// thread. Nothing locks the board or notes_, so what a test needs from them is read before
// connect() or after end(). One server object can serve several sessions in a row this way.
class GdbServerTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        load("tavrel-image.elf");
        // The note callback runs on the serving thread and appends without a lock. Waiting for the
        // future in end() or TearDown() is what makes notes_ readable from the test afterwards.
        server_ = std::make_unique<GdbServer>(
            board(), GdbServer::Options{.slice = millis(1),
                                        .poll = {},
                                        .quitRequested = {},
                                        .note = [this](const std::string& text) { notes_.push_back(text); },
                                        .monitor = {},
                                        .wrote = {}});
        // Port 0 lets the system pick a free port, so tests running side by side do not collide.
        // The number chosen is what the clients connect to.
        port_ = server_->listen(0);
    }

    void TearDown() override {
        // Still valid when a failed ASSERT left the test before end(). The client has to go first,
        // because serve() returns only once the connection closes, and the thread must be finished
        // before the base class takes the board down.
        if (session_.valid()) {
            client_.reset();
            session_.get();
        }
        BoardTest::TearDown();
    }

    // The stub waits for a client and serves it. The test leaves the board
    // to the stub until the session has ended (end()).
    void serveInBackground() {
        // The async policy is needed: a deferred task would run serve() only inside get(), and the
        // client would wait for replies from a stub that had not started.
        session_ = std::async(std::launch::async, [this] { return server_->serve(); });
    }

    // The reference is good until end() or the next connect(), since client_ owns the object. End
    // one session before starting another.
    Client& connect() {
        serveInBackground();
        client_ = std::make_unique<Client>(port_);
        EXPECT_TRUE(client_->connected());
        return *client_;
    }

    // Closing comes before get(), otherwise both sides would wait for each other. After a kill or
    // detach the session is over already and closing changes nothing. get() also leaves session_
    // invalid, so TearDown() does not wait a second time.
    GdbServer::SessionEnd end() {
        client_.reset();
        return session_.get();
    }

    // Symbols of Thumb functions have bit 0 set, while the pc and breakpoint addresses do not:
    // 0x10001001 becomes 0x10001000.
    std::uint32_t code(const std::string& name) const { return board_->symbol(name) & ~1u; }

    std::unique_ptr<GdbServer> server_;
    std::vector<std::string> notes_;  // the stub's notes; read once the session has ended
    std::uint16_t port_ = 0;
    std::unique_ptr<Client> client_;
    // Valid from serveInBackground() until get() is called on it, which is how TearDown() knows
    // whether a thread is still running.
    std::future<GdbServer::SessionEnd> session_;
};

TEST_F(GdbServerTest, AnnouncesItsFeaturesAndServesTheTargetDescriptionInParts) {
    Client& gdb = connect();
    const std::string features = gdb.ask("qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=arm");
    EXPECT_NE(features.find("PacketSize="), std::string::npos) << features;
    EXPECT_NE(features.find("qXfer:features:read+"), std::string::npos) << features;
    EXPECT_EQ(gdb.ask("qAttached"), "1");
    EXPECT_EQ(gdb.ask("vCont?"), "vCont;c;C;s;S");
    EXPECT_EQ(gdb.ask("qNoSuchQuery"), "") << "unknown packets get the empty reply";

    std::string xml;
    for (;;) {
        // The request carries offset and length in hex. The offset is what has been collected so
        // far, so the parts join without gaps or overlaps. In the reply 'm' means more follows and
        // 'l' marks the last part.
        const std::string part = gdb.ask("qXfer:features:read:target.xml:" + [&] {
            char range[32];
            std::snprintf(range, sizeof range, "%zx,40", xml.size());
            return std::string(range);
        }());
        ASSERT_FALSE(part.empty());
        ASSERT_TRUE(part[0] == 'm' || part[0] == 'l') << part;
        xml += part.substr(1);
        if (part[0] == 'l') break;
        // One letter and the 0x40 characters asked for.
        ASSERT_EQ(part.size(), 0x41u) << "a full part until the last";
    }
    EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.m-profile\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.m-system\">"), std::string::npos) << xml;
    std::vector<std::string> names;
    // The text searched for is 11 characters long, so at + 11 is the first character of the name,
    // which runs to the next quote.
    for (std::size_t at = 0; (at = xml.find("<reg name=\"", at)) != std::string::npos; at += 11)
        names.push_back(xml.substr(at + 11, xml.find('"', at + 11) - at - 11));
    // The order matters, not just the names: the position is the register number used by the g, G,
    // p and P packets, here 13 for sp, 15 for pc, 17 for msp and 20 for control.
    EXPECT_EQ(names, (std::vector<std::string>{"r0", "r1", "r2",   "r3",  "r4",  "r5",      "r6",
                                               "r7", "r8", "r9",   "r10", "r11", "r12",     "sp",
                                               "lr", "pc", "xpsr", "msp", "psp", "primask", "control"}));
    EXPECT_EQ(gdb.ask("qXfer:features:read:other.xml:0,40").substr(0, 1), "E");
}

TEST_F(GdbServerTest, RegistersAfterResetAreTheResetState) {
    // Looked up before connect(), since the board belongs to the serving thread from then on.
    const std::uint32_t resetHandler = code("Reset_Handler");
    Client& gdb = connect();
    const std::string all = gdb.ask("g");
    // 21 registers of eight digits each; register n starts at n * 8.
    ASSERT_EQ(all.size(), 21u * 8);
    EXPECT_EQ(word(all.substr(15 * 8, 8)), resetHandler);
    EXPECT_EQ(word(all.substr(13 * 8, 8)), 0x20000520u);
    // The mask leaves out the four condition flags in the top bits. What remains must be the Thumb
    // bit, 24, alone; an exception number of 0 in the low bits is thread mode.
    EXPECT_EQ(word(all.substr(16 * 8, 8)) & 0x0FFFFFFFu, 1u << 24) << "xPSR: Thumb, thread mode";
    // Register numbers in these packets are hex: pf is 15 (pc), pd is 13 (sp), p11 is 17 (msp) and
    // p13 is 19 (primask).
    EXPECT_EQ(gdb.ask("pf"), hex32(resetHandler));
    EXPECT_EQ(gdb.ask("pd"), hex32(0x20000520u));
    EXPECT_EQ(gdb.ask("p11"), hex32(0x20000520u)) << "msp: the stack in use after reset";
    EXPECT_EQ(word(all.substr(20 * 8, 8)), 0u) << "control: privileged, main stack";
    EXPECT_EQ(gdb.ask("p15").substr(0, 1), "E") << "no register 21";
    EXPECT_EQ(gdb.ask("P13=01000000"), "OK");
    EXPECT_EQ(gdb.ask("p13"), "01000000") << "primask set from gdb";

    const std::string stop = gdb.ask("?");
    // A stop reply gives the signal, 05 for SIGTRAP, and then registers as number:value; pairs, so
    // "0f:" introduces the pc.
    EXPECT_EQ(stop.substr(0, 3), "T05") << stop;
    EXPECT_NE(stop.find("0f:" + hex32(resetHandler) + ";"), std::string::npos) << stop;

    EXPECT_EQ(gdb.ask("P0=78563412"), "OK");
    EXPECT_EQ(gdb.ask("p0"), "78563412");
    // This copy was taken before r0 was written above. Sending it back with G must therefore
    // restore the old r0 as well as set r1, which shows that the whole block is applied.
    std::string changed = all;
    changed.replace(8, 8, "efbeadde");  // r1
    EXPECT_EQ(gdb.ask("G" + changed), "OK");
    EXPECT_EQ(gdb.ask("p1"), "efbeadde");
    EXPECT_EQ(gdb.ask("p0"), all.substr(0, 8));
    changed.replace(8, 8, "0df0ad0b");
    // The first 17 registers, r0 to xpsr, make up the shorter block.
    EXPECT_EQ(gdb.ask("G" + changed.substr(0, 17 * 8)), "OK") << "the core registers alone";
    EXPECT_EQ(gdb.ask("p1"), "0df0ad0b");
    EXPECT_EQ(gdb.ask("G1234").substr(0, 1), "E") << "short register block";
}

TEST_F(GdbServerTest, BreakpointAtMainThenStepThenInterruptThenDetach) {
    const std::uint32_t main = code("main");
    const std::uint32_t sysTick = code("SysTick_Handler");
    Client& gdb = connect();
    char packet[64];
    // Z sets and z clears. Type 0 is a software breakpoint and type 1 a hardware one, followed by
    // the address in hex and the length of the Thumb instruction, 2.
    std::snprintf(packet, sizeof packet, "Z0,%x,2", main);
    EXPECT_EQ(gdb.ask(packet), "OK");

    const std::string hit = gdb.ask("c");
    EXPECT_EQ(hit.substr(0, 3), "T05") << hit;
    EXPECT_NE(hit.find("swbreak:;"), std::string::npos) << hit;
    EXPECT_NE(hit.find("0f:" + hex32(main) + ";"), std::string::npos) << hit;
    // Kept to show below that the push moves the stack down by two words, 8 bytes.
    const std::uint32_t sp = word(gdb.ask("pd"));

    // The breakpoint at main is still set, so the step must execute the instruction there instead
    // of reporting the same hit again. The push is a 16-bit instruction, hence main + 2 for the
    // pc.
    const std::string stepped = gdb.ask("s");  // push {r4, lr}
    EXPECT_EQ(stepped.substr(0, 3), "T05") << stepped;
    EXPECT_EQ(stepped.find("swbreak"), std::string::npos) << "a step is no breakpoint hit: " << stepped;
    EXPECT_EQ(word(gdb.ask("pf")), main + 2);
    EXPECT_EQ(word(gdb.ask("pd")), sp - 8);
    std::snprintf(packet, sizeof packet, "z0,%x,2", main);
    EXPECT_EQ(gdb.ask(packet), "OK");

    // A hardware breakpoint in the tick handler; a software one there too
    // is removed without taking the hardware one with it.
    std::snprintf(packet, sizeof packet, "Z1,%x,2", sysTick);
    EXPECT_EQ(gdb.ask(packet), "OK");
    std::snprintf(packet, sizeof packet, "Z0,%x,2", sysTick);
    EXPECT_EQ(gdb.ask(packet), "OK");
    std::snprintf(packet, sizeof packet, "z0,%x,2", sysTick);
    EXPECT_EQ(gdb.ask(packet), "OK");
    const std::string tick = gdb.ask("c");
    // The reason must be the hardware kind: the software breakpoint at the same address is gone,
    // so only the other one can have stopped the run.
    EXPECT_NE(tick.find("hwbreak:;"), std::string::npos) << tick;
    EXPECT_NE(tick.find("0f:" + hex32(sysTick) + ";"), std::string::npos) << tick;
    std::snprintf(packet, sizeof packet, "z1,%x,2", sysTick);
    EXPECT_EQ(gdb.ask(packet), "OK");

    // Running free until gdb interrupts.
    gdb.send("vCont;c");
    // The reply to a continue comes only at the stop, so just the acknowledgement is read here.
    EXPECT_EQ(gdb.byte(), '+');
    // The interrupt is a bare byte without frame or checksum, and no acknowledgement follows it.
    // The next packet is the stop reply, with signal 02, SIGINT.
    gdb.sendRaw("\x03");
    const std::string interrupted = gdb.packet();
    EXPECT_EQ(interrupted.substr(0, 3), "T02") << interrupted;

    // Left set on purpose, so that the empty list after the detach shows the session cleaning up.
    std::snprintf(packet, sizeof packet, "Z0,%x,2", main);
    EXPECT_EQ(gdb.ask(packet), "OK");
    EXPECT_EQ(gdb.ask("D"), "OK");
    EXPECT_EQ(end(), GdbServer::SessionEnd::Detached);
    EXPECT_TRUE(board().breakpoints().empty()) << "the session's breakpoints go with it";
}

TEST_F(GdbServerTest, BoardTimeStandsStillWhileStopped) {
    Client& gdb = connect();
    EXPECT_EQ(gdb.ask("s").substr(0, 3), "T05");
    // With a single step taken, none of these reads may add an instruction or a cycle; the counts
    // are checked once the session has ended.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(gdb.ask("g").size(), 21u * 8);
    EXPECT_EQ(end(), GdbServer::SessionEnd::Disconnected);
    EXPECT_EQ(board().instructions(), 1u);
    EXPECT_EQ(board().cycles(), 3u) << "Reset_Handler's first instruction";
    EXPECT_EQ(board().now(), board().cycles() * board().clocks().mclkPeriod());
}

TEST_F(GdbServerTest, MemoryAndRegistersReadWithoutSideEffectsAndWrittenUnderTheModelsRules) {
    // Past the banner: the console channel is up and its clock runs.
    ASSERT_EQ(board().runFor(millis(50)).reason, StopReason::Deadline);
    const std::uint32_t main = code("main");
    const std::vector<std::uint8_t> flash = board().readBytes(main, 8);
    constexpr std::uint32_t kPort2Out = 0x40040200u;
    constexpr std::uint32_t kPort2In = 0x40040224u;
    constexpr std::uint32_t kConsole = kUsic0Ch0;
    // Started before the client attaches, so that an access by the debugger would show up in the
    // trace checked at the end.
    board().bus().startTrace();
    Client& gdb = connect();
    auto at = [](const char* format, std::uint32_t address) {
        char text[64];
        std::snprintf(text, sizeof text, format, address);
        return std::string(text);
    };

    std::string expected;
    // hex32() puts the low byte first, so its first two digits are the byte itself.
    for (std::uint8_t b : flash) expected += hex32(b).substr(0, 2);
    EXPECT_EQ(gdb.ask(at("m%x,8", main)), expected);
    EXPECT_EQ(gdb.ask("M20003f00,4:efbeadde"), "OK");
    EXPECT_EQ(gdb.ask("m20003f00,4"), "efbeadde");
    // Memory holds ef be ad de from 0x20003f00, so two bytes from offset 2 read "adde".
    EXPECT_EQ(gdb.ask("m20003f02,2"), "adde");

    // Registers whose read changes nothing, also those the model computes
    // on a read; a part of one; the console channel's block up to RBUF.
    struct Answered {
        std::uint32_t address;
        const char* name;
    };
    const Answered answered[] = {
        {kPort2Out, "P2 OUT, a stored word"}, {kClkcr, "SCU CLKCR"},           {kSysTickVal, "SYST_CVR"},
        {kConsole + usic::TRBSR, "TRBSR"},    {kConsole + usic::TCSR, "TCSR"}, {kConsole + usic::PSR, "PSR"},
    };
    // Only collected here and compared after end(), because the comparison reads the board's bus.
    // The board does not run in between, so both see the same state.
    std::vector<std::string> values;
    for (const Answered& row : answered) values.push_back(gdb.ask(at("m%x,4", row.address)));
    // Asks for 0x58 bytes, four more than lie before RBUF. The reply stops short of that register
    // instead of failing as a whole, which gives 0x54 bytes or 168 digits.
    const std::string consoleBlock = gdb.ask(at("m%x,58", kConsole));
    const std::string outByte = gdb.ask(at("m%x,1", kPort2Out + 1));

    // Data is in target byte order: "00000080" is the value 0x80000000 and "01000000" is
    // 0x00000001, as the notes checked below spell them. The answer expected to each is the same,
    // E0e.
    const std::string refused[] = {
        at("m%x,4", kConsole + usic::RBUF),  // takes a received word out
        at("m%x,4", kConsole + usic::OUTR),  // takes a word out of the receive FIFO
        at("m%x,4", kSysTickCtrl),           // clears COUNTFLAG
        "m50000000,4",                       // no model there
        "m0,4",                              // nothing at address 0
        at("M%x,4:01000000", kPort2In),      // read-only
        at("M%x,4:00000080", kPort2Out),     // a bit the model does not cover
        at("M%x,2:0000", kPort2Out),         // part of a register
        at("M%x,4:ffffffff", kClkcr),        // refused by its behaviour: the protection is closed
    };
    std::vector<std::string> refusals;
    for (const std::string& packet : refused) refusals.push_back(gdb.ask(packet));
    // word() needs all eight digits, so an error reply must stop the test here.
    ASSERT_EQ(values[0].size(), 8u);
    const std::uint32_t out = word(values[0]);
    // Sets bit 11 and keeps the other bits as they were read.
    const std::string written = gdb.ask(at("M%x,4:", kPort2Out) + hex32(out | 0x800u));  // P2.11 (DIS) high
    // One data byte where four are announced, a missing length, and an address that is not hex.
    for (const char* malformed : {"M10001000,4:00", "m10001000", "mzz,4"})
        EXPECT_EQ(gdb.ask(malformed).substr(0, 1), "E") << malformed;

    EXPECT_EQ(end(), GdbServer::SessionEnd::Disconnected);
    EXPECT_EQ(board().bus().peek(kPort2Out), out | 0x800u);
    EXPECT_TRUE(board().pads().level(PinName{2, 11}, board().now())) << "the write acted as the CPU's would";
    // values[0] was read before the debugger's write, so the old word has to be back before the
    // loop compares it with the register.
    board().bus().preset(kPort2Out, out);
    for (std::size_t i = 0; i < std::size(answered); ++i) {
        ASSERT_EQ(values[i].size(), 8u) << answered[i].name << ": " << values[i];
        EXPECT_EQ(word(values[i]), board().bus().read(answered[i].address, 4)) << answered[i].name;
    }
    EXPECT_EQ(consoleBlock.size(), 0x54u * 2) << "the words before RBUF: " << consoleBlock;
    // Byte 1 of the register is the second digit pair of the little-endian word.
    EXPECT_EQ(outByte, values[0].substr(2, 2));
    for (std::size_t i = 0; i < std::size(refused); ++i) EXPECT_EQ(refusals[i], "E0e") << refused[i];
    EXPECT_EQ(written, "OK");
    for (const char* why :
         {"CH0_RBUF: reading it takes the oldest received word out of the receive buffer",
          "SYST_CSR: reading it clears COUNTFLAG", "write of 0x00000001 to read-only register P2_IN",
          "sets bits 0x80000000 that the model does not cover", "registers take aligned 32-bit writes only",
          // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one message, on two lines
          "write of 0xffffffff to 0x40010300 refused: SCU: write to CLKCR while the protected bits "
          "are closed (PASSWD): ignored"}) {
        // Each text needs to be part of some note, whatever the order and whatever else the note
        // says.
        const bool said = std::any_of(notes_.begin(), notes_.end(),
                                      [&](const std::string& note) { return note.find(why) != std::string::npos; });
        EXPECT_TRUE(said) << why;
    }
    EXPECT_TRUE(board().loudReports().empty()) << "the debugger's refused writes are not the firmware's reports";
    // The check reads above went through the bus; the debugger's did not.
    const std::vector<BusAccess>& trace = board().bus().trace();
    // The loop above made one bus read for each row of answered; a larger count would mean the
    // debugger's accesses were traced too.
    EXPECT_EQ(trace.size(), std::size(answered)) << "the debugger's accesses never reach the bus:\n" << describe(trace);
}

TEST_F(GdbServerTest, ChecksumsAcksAndNoAckMode) {
    Client& gdb = connect();
    // Goes out raw because send() would compute the right sum, which is 0x8f for this payload.
    gdb.sendRaw("$qAttached#00");
    EXPECT_EQ(gdb.byte(), '-') << "a bad checksum is refused";
    EXPECT_EQ(gdb.ask("qAttached"), "1");
    // A '-' from the client asks for the last packet again, so the reply arrives without a new
    // request.
    gdb.sendRaw("-");
    EXPECT_EQ(gdb.packet(), "1") << "the last reply again on request";

    gdb.stopAcks();
    gdb.send("qAttached");
    EXPECT_EQ(gdb.peek(), '$') << "no ack before the reply any more";
    EXPECT_EQ(gdb.packet(), "1");
    // The length tells which packet was answered: 168 digits belong to g, while qAttached would
    // have given "1".
    gdb.sendRaw("$qAttached#00");
    EXPECT_EQ(gdb.ask("g").size(), 21u * 8) << "a bad packet is dropped silently, the next one answered";
}

TEST_F(GdbServerTest, FaultStopsWithSegvAndTheBoardsReport) {
    expectFault();
    ASSERT_EQ(board().runToSymbol("main").reason, StopReason::Address) << "the exception veneers are in place";
    Client& gdb = connect();
    gdb.stopAcks();
    // Register f is the pc.
    EXPECT_EQ(gdb.ask("Pf=00000000"), "OK");  // fetch from address 0: a hard fault
    // The first packet after the continue is console output, 'O' and the text in hex. The stop
    // reply follows it and is read separately below.
    const std::string console = gdb.ask("c");
    ASSERT_EQ(console.substr(0, 1), "O") << console;
    EXPECT_NE(unhex(console.substr(1)).find("Default_handler"), std::string::npos) << unhex(console.substr(1));
    const std::string stop = gdb.packet();
    // 0b is signal 11, SIGSEGV.
    EXPECT_EQ(stop.substr(0, 3), "T0b") << stop;
    EXPECT_NE(stop.find("0f:" + hex32(code("Default_handler")) + ";"), std::string::npos) << stop;
    EXPECT_EQ(gdb.ask("?").substr(0, 3), "T0b") << "the last stop, asked again";
}

TEST_F(GdbServerTest, SessionsEndByKillDetachOrDisconnectAndTheServerTakesTheNext) {
    struct Row {
        const char* last;   // the client's last packet, or nothing: it just goes away
        const char* reply;  // the stub's reply to it, if any
        GdbServer::SessionEnd end;
    };
    const Row rows[] = {
        {"k", nullptr, GdbServer::SessionEnd::Killed},
        {"vKill;1", "OK", GdbServer::SessionEnd::Killed},
        {"D", "OK", GdbServer::SessionEnd::Detached},
        {nullptr, nullptr, GdbServer::SessionEnd::Disconnected},
    };
    for (const Row& row : rows) {
        // The same server object is used for each row, so each pass also checks that it accepts a
        // client after the previous kind of ending.
        Client& gdb = connect();
        EXPECT_EQ(gdb.ask("qAttached"), "1");
        if (row.last) {
            // Not ask(), because k gets an acknowledgement but no reply.
            gdb.send(row.last);
            EXPECT_EQ(gdb.byte(), '+');
            if (row.reply) {
                EXPECT_EQ(gdb.packet(), row.reply);
            }
            // Comes after the reply has been read, since an unread byte would look like an open
            // connection.
            EXPECT_TRUE(gdb.closedByPeer()) << "the stub hangs up after " << row.last;
        }
        EXPECT_EQ(end(), row.end) << (row.last ? row.last : "(disconnect)");
    }
}

TEST_F(GdbServerTest, WatchpointsOnSramAndRegistersStopWithTheirKindAndDataAddress) {
    const std::uint32_t coreClock = board().symbol("SystemCoreClock");
    const std::uint32_t lineLength = board().symbol("_ZZ15SysTick_HandlerE5nchar");  // a word every tick reads
    constexpr std::uint32_t kConsoleTrbsr = 0x48000114u;
    Client& gdb = connect();
    gdb.stopAcks();
    struct Row {
        char type;
        std::uint32_t address;
        unsigned length;
        const char* reason;
    };
    // Types 2, 3 and 4 watch writes, reads and both. The last row watches a single byte inside the
    // word, and the address expected back is the watched one, not the start of the word.
    const Row rows[] = {
        {'2', coreClock, 4, "watch"},
        {'3', kConsoleTrbsr, 4, "rwatch"},
        {'4', lineLength + 1, 1, "awatch"},
    };
    for (const Row& row : rows) {
        char packet[64], reason[64];
        std::snprintf(packet, sizeof packet, "Z%c,%x,%x", row.type, row.address, row.length);
        EXPECT_EQ(gdb.ask(packet), "OK") << packet;
        const std::string stop = gdb.ask("c");
        std::snprintf(reason, sizeof reason, "T05%s:%x;", row.reason, row.address);
        // Only the beginning is compared; the rest of the stop reply is left open.
        EXPECT_EQ(stop.substr(0, std::strlen(reason)), reason) << stop;
        // Turns the same packet into the one that clears the watchpoint, so it cannot stop the run
        // of the next row.
        packet[0] = 'z';
        EXPECT_EQ(gdb.ask(packet), "OK") << packet;
    }
    EXPECT_EQ(gdb.ask("Z5,20000000,4"), "") << "no such kind";
    char packet[64];
    // Left set so that the end of the session has something to clear.
    std::snprintf(packet, sizeof packet, "Z2,%x,4", coreClock);
    EXPECT_EQ(gdb.ask(packet), "OK");
    EXPECT_EQ(end(), GdbServer::SessionEnd::Disconnected);
    EXPECT_TRUE(board().watchpoints().empty()) << "the session's watchpoints go with it";
}

// 64 watchpoints at once: the one that is hit among them stops the run;
// a 65th is refused with ENOSPC (gdb: "Could not insert hardware
// watchpoint") and a note, until one is cleared.
TEST_F(GdbServerTest, SixtyFourWatchpointsAtOnceAndTheNextRefused) {
    const std::uint32_t coreClock = board().symbol("SystemCoreClock");
    Client& gdb = connect();
    gdb.stopAcks();
    auto watch = [](char type, std::uint32_t address) {
        char packet[64];
        std::snprintf(packet, sizeof packet, "%c2,%x,4", type, address);
        return std::string(packet);
    };
    constexpr std::uint32_t kFlashWords = 0x10001000u;  // never written: never hit
    // 63 watchpoints from 0x10001000 to 0x100010f8; the one on SystemCoreClock makes 64.
    for (std::uint32_t i = 0; i < 63; ++i) ASSERT_EQ(gdb.ask(watch('Z', kFlashWords + 4 * i)), "OK") << i;
    EXPECT_EQ(gdb.ask(watch('Z', coreClock)), "OK");
    EXPECT_EQ(gdb.ask(watch('Z', coreClock)), "OK") << "the same one again takes no more room";
    EXPECT_EQ(gdb.ask(watch('Z', kFlashWords + 4 * 63)), "E1c");
    const std::string stop = gdb.ask("c");
    // "T05" is 3 characters, "watch:" 6 and the address 8, which counts on an address with eight
    // hex digits.
    EXPECT_EQ(
        stop.substr(0, 3 + 6 + 8), "T05watch:" +
                                       [&] {
                                           char text[16];
                                           std::snprintf(text, sizeof text, "%x", coreClock);
                                           return std::string(text);
                                       }())
        << stop;
    EXPECT_EQ(gdb.ask(watch('z', kFlashWords)), "OK");
    EXPECT_EQ(gdb.ask(watch('Z', kFlashWords + 4 * 63)), "OK") << "room again";
    EXPECT_EQ(end(), GdbServer::SessionEnd::Disconnected);
    EXPECT_TRUE(board().watchpoints().empty());
    char note[96];
    // The address is 0x100010fc, the one refused above. The comparison with the whole list also
    // shows that neither the repeated watchpoint nor the later one caused a note.
    std::snprintf(note, sizeof note, "gdb: watchpoint at 0x%08x refused: 64 are set, the most there may be",
                  kFlashWords + 4 * 63);
    EXPECT_EQ(notes_, std::vector<std::string>{note});
}

TEST_F(GdbServerTest, PacketsLongerThanPacketSizeAreRefusedAndTheNextIsAnswered) {
    Client& gdb = connect();
    gdb.stopAcks();
    // The longest payload there may be: 14 bytes of header and 2041 bytes in hex.
    const std::string longest = "M20000000,7f9:" + std::string(2 * 0x7f9, '5');
    // 14 + 2 * 2041 = 4096.
    ASSERT_EQ(longest.size(), 0x1000u);
    EXPECT_EQ(gdb.ask(longest), "OK");
    EXPECT_EQ(gdb.ask(longest + "55").substr(0, 2), "E.") << "one byte more";

    // 64 MiB that never end, then the end: refused without keeping the
    // bytes (and fast enough for the host timeout, however they arrive).
    gdb.sendRaw("$");
    const std::string chunk(1 << 20, 'a');
    for (int i = 0; i < 64; ++i) gdb.sendRaw(chunk);
    gdb.sendRaw("#00");  // 64 Mi times 0x61 is 0 modulo 256
    // The refusal comes after the closing '#', and only once: the next request gets its own
    // answer.
    EXPECT_EQ(gdb.packet().substr(0, 2), "E.");
    EXPECT_EQ(gdb.ask("qAttached"), "1");
}

TEST_F(GdbServerTest, InterruptSentWhileSteppingStopsAtTheNextInstruction) {
    Client& gdb = connect();
    gdb.stopAcks();
    EXPECT_EQ(gdb.ask("s").substr(0, 3), "T05");
    // Arrives while the board is stopped, so the stub has to keep it for the next resume.
    gdb.sendRaw("\x03");  // Ctrl-C between two steps of `stepi N`
    const std::string stepped = gdb.ask("vCont;s:1");
    EXPECT_EQ(stepped.substr(0, 3), "T02") << stepped;
    EXPECT_EQ(gdb.ask("s").substr(0, 3), "T05") << "the interrupt was answered once";

    gdb.sendRaw("\x03");
    EXPECT_EQ(gdb.ask("c").substr(0, 3), "T02") << "a continue after it does not start";

    EXPECT_EQ(end(), GdbServer::SessionEnd::Disconnected);
    // The three step requests ran one instruction each, the interrupted one included; the
    // interrupted continue ran none.
    EXPECT_EQ(board().instructions(), 3u);
}

TEST_F(GdbServerTest, BinaryWritesZeroLengthAccessesAndMonitorCommands) {
    Client& gdb = connect();
    gdb.stopAcks();
    // '#', '}', '$' and '*' travel escaped: '}' and the byte XOR 0x20.
    EXPECT_EQ(gdb.ask("X20003f00,5:}\x03}\x5d}\x04}\x0a\x03"), "OK");
    // The pairs decode to 23, 7d, 24 and 2a, and the last byte, 03, travels plain. The length of 5
    // in the request counts decoded bytes.
    EXPECT_EQ(gdb.ask("m20003f00,5"), "237d242a03");
    EXPECT_EQ(gdb.ask("X20003f00,0:"), "OK") << "gdb's probe for binary writes";
    EXPECT_EQ(gdb.ask("X20003f00,2:}"), "E01") << "an escape without its byte";
    EXPECT_EQ(gdb.ask("X0,1:a").substr(0, 1), "E") << "nothing at address 0";

    EXPECT_EQ(gdb.ask("m20003f00,0"), "") << "zero bytes from SRAM";
    EXPECT_EQ(gdb.ask("m0,0").substr(0, 1), "E") << "nothing to read at address 0, however little";

    // Not ask() with a single reply in mind: the text comes first in an O packet, then "OK" closes
    // the command. The command itself travels in hex, so 'r' is sent as "72".
    gdb.send("qRcmd," + [] {
        std::string hex;
        for (char c : std::string("reset halt")) hex += hex32(static_cast<std::uint8_t>(c)).substr(0, 2);
        return hex;
    }());
    const std::string said = gdb.packet();
    ASSERT_EQ(said.substr(0, 1), "O") << said;
    EXPECT_NE(unhex(said.substr(1)).find("\"reset halt\" not run"), std::string::npos) << unhex(said.substr(1));
    EXPECT_EQ(gdb.packet(), "OK");
    EXPECT_EQ(gdb.ask("qRcmd,zz"), "E01");
}

TEST_F(GdbServerTest, ASecondClientIsRefusedWhileOneIsAttachedAndALaterOneServed) {
    Client& first = connect();
    EXPECT_EQ(first.ask("qAttached"), "1");
    // A client of its own, outside client_ and session_, so that the first session goes on
    // undisturbed.
    Client second(port_);
    ASSERT_TRUE(second.connected());
    EXPECT_TRUE(second.closedByPeer()) << "refused at once";
    EXPECT_EQ(first.ask("qAttached"), "1") << "the first client is still served";
    EXPECT_EQ(first.ask("D"), "OK");
    EXPECT_EQ(end(), GdbServer::SessionEnd::Detached);
    // The list is compared as a whole, so the refusal must have been noted exactly once.
    EXPECT_EQ(notes_, std::vector<std::string>{"gdb: refused a second client; one is attached already"});

    Client& later = connect();
    EXPECT_EQ(later.ask("qAttached"), "1");
    EXPECT_EQ(end(), GdbServer::SessionEnd::Disconnected);
}

// gdb itself, in batch mode, against the stub.
TEST_F(GdbServerTest, GdbMultiarchStopsAtMain) {
    // Checked before the stub starts, because a session that no client ever joins would not end
    // and TearDown() would wait for it.
    if (std::system("gdb-multiarch --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "gdb-multiarch is not installed";
    serveInBackground();

    // The timeout ends a stuck gdb, which closes the pipe and lets the reading loop finish.
    // Standard error is joined in so that gdb's complaints appear in the failure text.
    const std::string command =
        "timeout 60 gdb-multiarch -nx -batch -ex 'set architecture armv6-m' -ex 'target remote :" +
        std::to_string(port_) +
        "' -ex 'break main' -ex 'continue' -ex 'info registers pc' -ex 'stepi' "
        "-ex 'info registers pc' -ex 'x/2xh main' " +
        firmwarePath("tavrel-image.elf") + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe)) output += chunk;
    ::pclose(pipe);
    // There is no client_ here: gdb was the client, and its detach ends the session.
    const GdbServer::SessionEnd ended = session_.get();

    // gdb names main "main()": the unit is C++.
    char pc[64];
    // The spacing copies the columns of gdb's "info registers", so it must match to the character.
    std::snprintf(pc, sizeof pc, "pc             0x%x          0x%x <main()>", code("main"), code("main"));
    EXPECT_NE(output.find("Breakpoint 1, main ()"), std::string::npos) << output;
    EXPECT_NE(output.find(pc), std::string::npos) << output;
    std::snprintf(pc, sizeof pc, "pc             0x%x          0x%x <main()+2>", code("main") + 2, code("main") + 2);
    EXPECT_NE(output.find(pc), std::string::npos) << "stepi: " << output;
    EXPECT_NE(output.find(":\t0xb510"), std::string::npos) << "push {r4, lr} read from flash: " << output;
    EXPECT_EQ(ended, GdbServer::SessionEnd::Detached) << "gdb detaches from an attached target at its end\n" << output;
}

}  // namespace
}  // namespace tavrel
