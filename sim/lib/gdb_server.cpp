// The GDB stub: the TCP connection with the protocol's framing (checksums,
// acknowledgements, interrupts) and a session that answers gdb's packets
// from the board.
#include "gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "board.h"
#include "bus.h"
#include "peripheral.h"

namespace tavrel {

namespace {

// This count bounds the single-register packets p and P and fixes the length of g and G packets,
// 17 * 8 = 136 hex digits. A register number from gdb goes to the board's reg and setReg
// unchanged, so the count, the target description and the board's numbering have to agree.
constexpr unsigned kRegisterCount = 17;  // r0-r12, sp, lr, pc, xpsr
constexpr unsigned kSp = 13, kLr = 14, kPc = 15;
constexpr std::size_t kPacketSize = 0x1000;
// With a packet size of 4096 this gives 2044 bytes, which become 4088 hex digits. The 8 bytes held
// back leave room for the "$", "#" and two checksum digits around the payload.
constexpr std::size_t kMaxMemoryRead = (kPacketSize - 8) / 2;  // hex doubles the bytes
constexpr char kInterrupt = 0x03;

// Signals of stop replies.
constexpr int kSigInt = 2;
// Also the signal of a default Stop, so it answers a "?" that arrives before the target has run,
// and any stop that resume does not single out.
constexpr int kSigTrap = 5;
constexpr int kSigSegv = 11;

// Error replies.
constexpr const char* kErrorMalformed = "E01";
// Used when a request parses but names something that cannot be served, while kErrorMalformed
// mostly means that the request itself could not be parsed.
constexpr const char* kErrorAccess = "E0e";  // memory or register out of reach (EFAULT)

// Register numbers follow the order of the registers here (r0 = 0 ... xpsr = 16).
constexpr std::string_view kTargetXml = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>armv6-m</architecture>
  <feature name="org.gnu.gdb.arm.m-profile">
    <reg name="r0" bitsize="32" regnum="0"/>
    <reg name="r1" bitsize="32"/>
    <reg name="r2" bitsize="32"/>
    <reg name="r3" bitsize="32"/>
    <reg name="r4" bitsize="32"/>
    <reg name="r5" bitsize="32"/>
    <reg name="r6" bitsize="32"/>
    <reg name="r7" bitsize="32"/>
    <reg name="r8" bitsize="32"/>
    <reg name="r9" bitsize="32"/>
    <reg name="r10" bitsize="32"/>
    <reg name="r11" bitsize="32"/>
    <reg name="r12" bitsize="32"/>
    <reg name="sp" bitsize="32" type="data_ptr"/>
    <reg name="lr" bitsize="32"/>
    <reg name="pc" bitsize="32" type="code_ptr"/>
    <reg name="xpsr" bitsize="32"/>
  </feature>
</target>
)";

// High digit first, so 0xa5 gives "a5". The digits are lower case, for payloads and checksums
// alike.
std::string hexByte(std::uint8_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    return {kDigits[value >> 4], kDigits[value & 15]};
}

std::string toHex(std::string_view bytes) {
    std::string text;
    // The cast to an unsigned byte matters where char is signed: without it a byte of 0x80 or more
    // would convert from a negative number.
    for (char c : bytes) text += hexByte(static_cast<std::uint8_t>(c));
    return text;
}

std::string toHex(const std::vector<std::uint8_t>& bytes) {
    return toHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A register value as the target holds it in memory: little-endian bytes.
std::string wordToHex(std::uint32_t value) {
    std::string text;
    for (int i = 0; i < 4; ++i) text += hexByte(static_cast<std::uint8_t>(value >> (8 * i)));
    return text;
}

// Strict by design of its checks: the whole text must be hex digits. Empty text, a "0x" prefix,
// trailing characters and values beyond 32 bits (such as "100000000") all give nothing, so callers
// need no range check of their own.
std::optional<std::uint32_t> parseHex(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::vector<std::uint8_t>> fromHex(std::string_view text) {
    // Each byte needs two digits, so an odd length is refused before the loop. Empty text is valid
    // and gives an empty vector.
    if (text.size() % 2) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto byte = parseHex(text.substr(i, 2));
        if (!byte) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(*byte));
    }
    return bytes;
}

// The inverse of wordToHex: exactly eight digits, lowest byte first, so "78563412" gives
// 0x12345678. Plain numbers such as addresses and register indices come most significant digit
// first and go through parseHex instead.
std::optional<std::uint32_t> wordFromHex(std::string_view text) {
    const auto bytes = fromHex(text);
    if (!bytes || bytes->size() != 4) return std::nullopt;
    // Each byte is widened to 32 unsigned bits before the shift; left as a byte it would be
    // promoted to int, and a top byte of 0x80 or more would be shifted into the sign bit.
    return std::uint32_t{(*bytes)[0]} | std::uint32_t{(*bytes)[1]} << 8 | std::uint32_t{(*bytes)[2]} << 16 |
           std::uint32_t{(*bytes)[3]} << 24;
}

// "a,b" as two hex numbers.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parsePair(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    // The split is at the first comma, so a second comma ends up in the second number and makes
    // parseHex refuse it.
    const auto first = parseHex(text.substr(0, comma));
    const auto second = parseHex(text.substr(comma + 1));
    if (!first || !second) return std::nullopt;
    return std::pair{*first, *second};
}

// The sum of the payload bytes modulo 256, without the framing characters. For "OK" it is 0x4f +
// 0x4b = 0x9a, so the frame reads "$OK#9a".
std::uint8_t checksum(std::string_view payload) {
    unsigned sum = 0;
    for (char c : payload) sum += static_cast<std::uint8_t>(c);
    return static_cast<std::uint8_t>(sum);
}

// Escapes the characters that frame packets, for binary replies.
std::string escapeBinary(std::string_view data) {
    std::string text;
    for (char c : data) {
        // "$" and "#" would be taken for framing, "}" starts an escape and "*" marks run-length
        // encoding in replies. Each is sent as "}" and the character XOR 0x20, so "}" (0x7d)
        // becomes "}]" (0x5d).
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            text += '}';
            text += static_cast<char>(c ^ 0x20);
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// The connection: framing, checksums, acknowledgements, interrupts

namespace {

// Owns the socket and closes it when destroyed, which is why it cannot be copied. Received bytes
// collect in buffer_ until takePacket can cut a whole packet from them. Once closed_ is set it
// stays set: reads report the end and writes do nothing, so callers need not check every send.
class Connection {
public:
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The next packet's payload, acknowledged; nothing once the client has
    // gone. An interrupt that arrives while the target is stopped is dropped.
    std::optional<std::string> receive() {
        for (;;) {
            // The buffer is tried before the socket because one read may have brought several
            // packets. Blocking first could wait for bytes that the client will not send until it
            // has its answer.
            if (auto payload = takePacket()) return payload;
            if (!fill(true)) return std::nullopt;
        }
    }

    void send(std::string_view payload) {
        // The finished frame is kept so that takePacket can repeat it byte for byte when the
        // client answers "-".
        lastFrame_ = "$" + std::string(payload) + "#" + hexByte(checksum(payload));
        write(lastFrame_);
    }

    // While the target runs: true once the client has sent an interrupt or gone.
    bool interruptPending() {
        // Does not block, so the simulation continues when nothing has arrived. Other bytes stay
        // in buffer_ for the next receive.
        fill(false);
        const auto at = buffer_.find(kInterrupt);
        if (at != std::string::npos) {
            buffer_.erase(at, 1);
            return true;
        }
        // A closed connection also counts as an interrupt; otherwise a target with no breakpoint
        // to hit would run on with nobody left to stop it.
        return closed_;
    }

    bool closed() const { return closed_; }
    void stopAcknowledging() { acknowledging_ = false; }

private:
    std::optional<std::string> takePacket() {
        while (!buffer_.empty()) {
            const char first = buffer_.front();
            if (first != '$') {
                buffer_.erase(0, 1);
                // '-': the client wants the last reply again. Acks, stray
                // interrupts and noise between packets are dropped.
                if (first == '-' && acknowledging_) write(lastFrame_);
                continue;
            }
            const auto hash = buffer_.find('#');
            // A packet is complete only with both checksum digits after the "#". "$g#67" has its
            // "#" at index 2 and needs 2 + 3 = 5 bytes. Until then the buffer is left untouched,
            // so that fill can append the rest.
            if (hash == std::string::npos || buffer_.size() < hash + 3) return std::nullopt;
            std::string payload = buffer_.substr(1, hash - 1);
            const auto sum = parseHex(std::string_view(buffer_).substr(hash + 1, 2));
            // The frame is removed before its checksum is judged, so a damaged packet cannot be
            // parsed a second time. The loop then goes on to whatever follows it.
            buffer_.erase(0, hash + 3);
            if (!sum || *sum != checksum(payload)) {
                if (acknowledging_) write("-");
                continue;
            }
            // The acknowledgement leaves before the packet is handled, so a continue command is
            // acknowledged at once although its stop reply may come much later.
            if (acknowledging_) write("+");
            return payload;
        }
        return std::nullopt;
    }

    // Reads what has arrived; waits for something when `wait`. False once
    // the connection is closed.
    bool fill(bool wait) {
        while (!closed_) {
            pollfd p{fd_, POLLIN, 0};
            // A timeout of -1 blocks until there is something to read, and 0 returns immediately.
            // A result of 0 therefore occurs only without `wait`, and leaves the connection
            // counted as open.
            const int ready = ::poll(&p, 1, wait ? -1 : 0);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) closed_ = true;
            if (ready <= 0) break;
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            // Zero means that the client closed its end in an orderly way, a negative value that
            // the connection failed. Both end the session in the same manner.
            if (n <= 0) {
                closed_ = true;
                break;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
            // One successful read is enough: the caller looks for a packet first and comes back if
            // it needs more bytes.
            break;
        }
        return !closed_;
    }

    void write(std::string_view data) {
        while (!data.empty() && !closed_) {
            // MSG_NOSIGNAL turns a write to a vanished client into an error return; the default
            // SIGPIPE would end the whole simulator process. A send may also accept only part of
            // the data, so the loop drops what was sent and continues with the rest.
            const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                closed_ = true;
                break;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    int fd_;
    std::string buffer_;
    std::string lastFrame_;
    bool acknowledging_ = true;
    bool closed_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// The session: gdb's packets answered from the board

class GdbServer::Session {
public:
    // Takes over `fd` through link_, and keeps references to the board and the options, which must
    // outlive the session.
    Session(Board& board, const Options& options, int fd) : board_(board), options_(options), link_(fd) {}

    SessionEnd run() {
        std::optional<SessionEnd> end;
        while (!end) {
            const auto packet = link_.receive();
            if (!packet) break;
            end = handle(*packet);
            // A send inside handle can discover that the client is gone. An end already returned
            // by handle is still reported, while leaving the loop without one means Disconnected.
            if (link_.closed()) break;
        }
        // The breakpoints live in the board, not in the session, so any left here would stop later
        // runs that have nothing to do with this client.
        for (const Inserted& b : breakpoints_) board_.clearBreakpoint(b.address);
        return end.value_or(SessionEnd::Disconnected);
    }

private:
    struct Stop {
        int signal = kSigTrap;
        const char* reason = nullptr;  // "swbreak" or "hwbreak" for a breakpoint hit
    };

    // A breakpoint as gdb inserted it: Z0 (software) or Z1 (hardware). The
    // board keeps one breakpoint per address for both kinds.
    struct Inserted {
        std::uint32_t address;
        bool hardware;
        // Equality covers the kind as well as the address, so erasing a software breakpoint leaves
        // a hardware one at the same address in the list.
        bool operator==(const Inserted&) const = default;
    };

    // Answers one packet; the session's end once it ends.
    std::optional<SessionEnd> handle(std::string_view packet) {
        const char command = packet.empty() ? '\0' : packet.front();
        // The start is clamped to the size because substr throws when it begins beyond the end, as
        // it would for an empty packet.
        const std::string_view args = packet.substr(std::min<std::size_t>(1, packet.size()));
        switch (command) {
        case '?': return reply(stopReply(lastStop_));
        case 'g': return reply(readRegisters());
        case 'G': return reply(writeRegisters(args));
        case 'p': return reply(readRegister(args));
        case 'P': return reply(writeRegister(args));
        case 'm': return reply(readMemory(args));
        case 'M': return reply(writeMemory(args));
        case 'c': return reply(resume(args, false));
        case 's': return reply(resume(args, true));
        case 'Z': return reply(breakpoint(args, true));
        case 'z': return reply(breakpoint(args, false));
        case 'H':  // one thread: any thread selection is fine
        case 'T': return reply("OK");
        // The reply has to be sent here, before the end is returned, because run() handles no
        // further packets after that.
        case 'D': reply("OK"); return SessionEnd::Detached;
        case 'k': return SessionEnd::Killed;  // gdb expects no reply
        case 'q': return reply(query(packet));
        case 'Q': return setting(packet);
        case 'v':
            if (packet.starts_with("vKill")) {
                reply("OK");
                return SessionEnd::Killed;
            }
            return reply("");  // vCont? and the rest: not supported, gdb falls back to c and s
        default: return reply("");
        }
    }

    // Returns nothing on purpose: handle can pass the result straight on, and run() reads it as
    // "the session continues". An empty payload is the protocol's answer for an unsupported
    // packet.
    std::optional<SessionEnd> reply(std::string_view payload) {
        link_.send(payload);
        return std::nullopt;
    }

    std::string query(std::string_view packet) {
        if (packet.starts_with("qSupported"))
            return "PacketSize=" + hex(kPacketSize) + ";qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+";
        // 20 is the length of "qXfer:features:read:", so what remains is the annex with its range.
        if (packet.starts_with("qXfer:features:read:")) return targetDescription(packet.substr(20));
        if (packet == "qAttached") return "1";  // the target existed before gdb came
        if (packet.starts_with("qSymbol")) return "OK";
        return "";
    }

    std::optional<SessionEnd> setting(std::string_view packet) {
        if (packet != "QStartNoAckMode") return reply("");
        reply("OK");
        // takePacket has already acknowledged this request, so the new mode applies from the next
        // packet on. The client's own "+" for the OK is still dropped there as a byte between
        // packets.
        link_.stopAcknowledging();
        return std::nullopt;
    }

    // "target.xml:offset,length" -> 'm' and a part, or 'l' and the last part.
    std::string targetDescription(std::string_view annex) {
        constexpr std::string_view kName = "target.xml:";
        if (!annex.starts_with(kName)) return kErrorAccess;
        const auto range = parsePair(annex.substr(kName.size()));
        if (!range) return kErrorMalformed;
        const auto [offset, length] = *range;
        // substr throws when the offset lies beyond the end. An offset equal to the size is
        // allowed and gives "l" with no data, which tells gdb that it has everything.
        if (offset > kTargetXml.size()) return kErrorMalformed;
        const std::string_view part = kTargetXml.substr(offset, length);
        // Decided on the unescaped part, since gdb's offsets count characters of the document, not
        // of the escaped reply.
        const bool last = offset + part.size() >= kTargetXml.size();
        return (last ? "l" : "m") + escapeBinary(part);
    }

    // --- registers --------------------------------------------------------

    std::string readRegisters() {
        std::string text;
        for (unsigned i = 0; i < kRegisterCount; ++i) text += wordToHex(board_.reg(i));
        return text;
    }

    std::string writeRegisters(std::string_view args) {
        if (args.size() != kRegisterCount * 8) return kErrorMalformed;
        // All values are decoded before the first one is set, so a malformed digit anywhere leaves
        // every register as it was.
        std::vector<std::uint32_t> values;
        for (unsigned i = 0; i < kRegisterCount; ++i) {
            const auto value = wordFromHex(args.substr(8 * i, 8));
            if (!value) return kErrorMalformed;
            values.push_back(*value);
        }
        for (unsigned i = 0; i < kRegisterCount; ++i) board_.setReg(i, values[i]);
        return "OK";
    }

    std::string readRegister(std::string_view args) {
        const auto index = parseHex(args);
        if (!index) return kErrorMalformed;
        if (*index >= kRegisterCount) return kErrorAccess;
        return wordToHex(board_.reg(*index));
    }

    std::string writeRegister(std::string_view args) {
        const auto equals = args.find('=');
        if (equals == std::string_view::npos) return kErrorMalformed;
        const auto index = parseHex(args.substr(0, equals));
        // The index is a plain hex number but the value is in target byte order: "d=00100020" sets
        // register 13 (sp) to 0x20001000.
        const auto value = wordFromHex(args.substr(equals + 1));
        if (!index || !value) return kErrorMalformed;
        if (*index >= kRegisterCount) return kErrorAccess;
        board_.setReg(*index, *value);
        return "OK";
    }

    // --- memory -----------------------------------------------------------

    std::string readMemory(std::string_view args) {
        const auto range = parsePair(args);
        if (!range) return kErrorMalformed;
        const auto [address, length] = *range;
        // Larger requests are refused before any memory is read, because their hex form would not
        // fit the announced packet size.
        if (length > kMaxMemoryRead) return kErrorMalformed;
        try {
            return toHex(board_.readBytes(address, length));
        } catch (const std::out_of_range&) {
            // Not flash or SRAM: maybe registers.
        }
        const auto words = readRegisterWords(address, length);
        return words ? toHex(*words) : kErrorAccess;
    }

    // Peripheral registers whose read has no side effect: the model keeps
    // the word and computes nothing on a read (no onRead behaviour), and its
    // clock runs. Whole aligned words only.
    std::optional<std::vector<std::uint8_t>> readRegisterWords(std::uint32_t address, std::uint32_t length) {
        // The sum is made in 64 bits so that a range may end exactly at the top of the address
        // space but not wrap past it.
        if (address % 4 != 0 || length % 4 != 0 || std::uint64_t{address} + length > 0x100000000ull)
            return std::nullopt;
        std::vector<std::uint8_t> bytes;
        // Comparing the distance from the start keeps the loop right when `a` wraps. For address
        // 0xfffffffc and length 4, `a` becomes 0 after one word, the distance is 4 and the loop
        // ends; an end address computed in 32 bits would be 0 and the loop would never run.
        for (std::uint32_t a = address; a - address < length; a += 4) {
            // The model is looked up anew for each word, as a range may run from one peripheral
            // into another. A single word that cannot be read refuses the whole range; no partial
            // data is returned.
            const Peripheral* model = board_.bus().find(a);
            if (!model || !model->clockRunning()) return std::nullopt;
            const RegisterSpec* entry = model->registerAt(a - model->base());
            if (!entry || entry->onRead) return std::nullopt;
            // A write-only register shows as 0 instead of the word that the model has stored.
            const std::uint32_t value = entry->access == Access::WriteOnly ? 0 : model->stored(a - model->base());
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
        return bytes;
    }

    std::string writeMemory(std::string_view args) {
        const auto colon = args.find(':');
        if (colon == std::string_view::npos) return kErrorMalformed;
        const auto range = parsePair(args.substr(0, colon));
        const auto bytes = fromHex(args.substr(colon + 1));
        // The stated length must match the data: "20000000,2:beef" writes the bytes 0xbe and 0xef,
        // while a count of 3 with the same data is refused before anything is written.
        if (!range || !bytes || bytes->size() != range->second) return kErrorMalformed;
        try {
            board_.writeBytes(range->first, *bytes);
        } catch (const std::out_of_range&) {
            return kErrorAccess;  // registers are not written: every write acts
        }
        return "OK";
    }

    // --- run control ------------------------------------------------------

    // "type,address,kind": software (0) and hardware (1) breakpoints.
    std::string breakpoint(std::string_view args, bool insert) {
        // Other types, such as watchpoints, get the empty reply, which tells gdb that they are
        // unsupported rather than that they failed.
        if (args.size() < 2 || (args[0] != '0' && args[0] != '1') || args[1] != ',') return "";
        const std::string_view rest = args.substr(2);
        const auto address = parseHex(rest.substr(0, rest.find(',')));
        if (!address) return kErrorMalformed;
        // Bit 0 is the Thumb marker of a code address, not part of the instruction's location.
        // Clearing it turns 0x101 into 0x100, the form that hitReason compares with the pc.
        const Inserted inserted{*address & ~1u, args[0] == '1'};
        // Done for insertion too, so a repeated insert leaves one entry and one removal is enough
        // to undo it.
        std::erase(breakpoints_, inserted);
        if (insert) {
            breakpoints_.push_back(inserted);
            board_.setBreakpoint(inserted.address);
        } else if (!hitReason(inserted.address)) {
            // Reached only when no entry of either kind remains at the address. After Z0 and Z1 at
            // 0x100, z1 leaves the software entry, so the board keeps its breakpoint until z0
            // arrives.
            board_.clearBreakpoint(inserted.address);
        }
        return "OK";
    }

    // The stop reason of a breakpoint at `pc` that gdb inserted, if any.
    const char* hitReason(std::uint32_t pc) const {
        // A software entry wins over a hardware one at the same address, whatever their order in
        // the list. The result points to a string literal, so lastStop_ can keep it after the
        // entry is gone.
        const char* reason = nullptr;
        for (const Inserted& b : breakpoints_)
            if (b.address == pc && (!reason || !b.hardware)) reason = b.hardware ? "hwbreak" : "swbreak";
        return reason;
    }

    // c / s with an optional resume address.
    std::string resume(std::string_view args, bool step) {
        if (!args.empty()) {
            const auto address = parseHex(args);
            // Leaves before anything runs, so lastStop_ still describes the previous stop.
            if (!address) return kErrorMalformed;
            board_.setReg(kPc, *address);
        }
        const RunResult result = step ? board_.step() : runUntilInterrupted();
        // Starts again from SIGTRAP without a reason, so that a signal or breakpoint reason from
        // the stop before cannot leak into this one.
        lastStop_ = Stop{};
        switch (result.reason) {
        case StopReason::Fault:
            // The text must precede the stop reply, because gdb accepts console output only while
            // it still regards the target as running.
            console(describe(*board_.fault()));
            lastStop_.signal = kSigSegv;
            break;
        case StopReason::Loud:
            console(describe(board_.loudReports().back()));
            break;
        // The condition passed by runUntilInterrupted came true: the client interrupted or left.
        // In the latter case the reply is simply not sent.
        case StopReason::Condition: lastStop_.signal = kSigInt; break;
        case StopReason::Address:
            // A step that ends on a breakpoint's address is reported as a plain SIGTRAP, since the
            // step itself is what stopped the target.
            if (!step) lastStop_.reason = hitReason(board_.reg(kPc));
            break;
        default: break;
        }
        return stopReply(lastStop_);
    }

    RunResult runUntilInterrupted() {
        return board_.runUntil(
            kNever,
            [this] {
                // An empty std::function throws when called, hence the test. The interrupt is
                // looked for afterwards, so its delay grows with both the slice length and the
                // time this callback takes.
                if (options_.betweenSlices) options_.betweenSlices();
                return link_.interruptPending();
            },
            options_.slice);
    }

    // "Tss" with the stop's reason and the registers gdb needs first.
    std::string stopReply(const Stop& stop) {
        std::string text = "T" + hexByte(static_cast<std::uint8_t>(stop.signal));
        if (stop.reason) text += std::string(stop.reason) + ":;";
        // Register numbers are two hex digits and values are in target byte order. A software
        // breakpoint with sp at 0x20001000 gives "T05swbreak:;0d:00100020;" followed by lr (0e)
        // and pc (0f).
        for (unsigned i : {kSp, kLr, kPc}) text += hexByte(static_cast<std::uint8_t>(i)) + ":" + wordToHex(board_.reg(i)) + ";";
        return text;
    }

    // Text on gdb's console ('O' packet), sent before a stop reply.
    void console(const std::string& text) { link_.send("O" + toHex(text + "\n")); }

    // Digits without prefix or leading zeros, as the protocol writes numbers: the packet size 4096
    // is announced as "1000".
    static std::string hex(std::size_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "%zx", value);
        return text;
    }

    Board& board_;
    const Options& options_;
    Connection link_;
    // Kept between packets so that "?" can repeat the signal and reason of the last stop; the
    // registers in that reply are read afresh.
    Stop lastStop_;
    std::vector<Inserted> breakpoints_;
};

// ---------------------------------------------------------------------------
// The server

GdbServer::GdbServer(Board& board) : GdbServer(board, Options{}) {}

GdbServer::GdbServer(Board& board, Options options) : board_(board), options_(std::move(options)) {}

GdbServer::~GdbServer() {
    if (listener_ >= 0) ::close(listener_);
}

std::uint16_t GdbServer::listen(std::uint16_t port) {
    // Builds the exception from errno, so it has to be called directly after the failing call,
    // before another one can overwrite the value.
    auto fail = [](const std::string& what) {
        return std::runtime_error("gdb server: " + what + ": " + std::strerror(errno));
    };
    // A repeated listen() replaces the earlier socket instead of leaking it.
    if (listener_ >= 0) ::close(listener_);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw fail("socket");
    // SO_REUSEADDR lets a restarted simulator bind the same port while connections of the previous
    // run are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Binding to the loopback address keeps the port unreachable from other machines.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
        throw fail("bind to port " + std::to_string(port));
    if (::listen(listener_, 1) < 0) throw fail("listen");
    // The port is read back from the socket because a request for port 0 leaves the choice to the
    // system; bind does not write the chosen port into `address`.
    socklen_t length = sizeof address;
    if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) < 0) throw fail("getsockname");
    return ntohs(address.sin_port);
}

GdbServer::SessionEnd GdbServer::serve() {
    if (listener_ < 0) throw std::logic_error("gdb server: serve() before listen()");
    int client = -1;
    // A signal can interrupt the wait without any client having come, so EINTR only starts it
    // again.
    do client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    while (client < 0 && errno == EINTR);
    if (client < 0) throw std::runtime_error(std::string("gdb server: accept: ") + std::strerror(errno));
    // TCP_NODELAY sends small packets at once. The protocol is a chain of short requests and
    // replies, which would suffer from waiting to fill larger segments.
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // From here the session owns the client socket and closes it on every way out, exceptions
    // included. The listener stays open for the next serve().
    Session session(board_, options_, client);
    return session.run();
}

}  // namespace tavrel
