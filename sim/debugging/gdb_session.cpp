// The GDB stub's session: gdb's packets answered from the board, one client
// from its first packet to its detach, kill or disconnection.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "core/bus.h"
#include "core/hex_text.h"
#include "core/peripheral.h"
#include "debugging/execution_history.h"
#include "debugging/gdb_codec.h"
#include "debugging/gdb_framing.h"
#include "debugging/gdb_server.h"

namespace tavrel {

using namespace gdb;

namespace {

constexpr unsigned kCoreRegisters = 17;                  // r0-r12, sp, lr, pc, xpsr: what a G packet may stop at
constexpr unsigned kRegisterCount = kCoreRegisterCount;  // and msp, psp, primask, control
constexpr unsigned kSp = 13, kLr = 14, kPc = 15;
constexpr std::size_t kMaxMemoryRead = (kPacketSize - 8) / 2;  // hex doubles the bytes

// Signals of stop replies.
constexpr int kSigInt = 2;
constexpr int kSigTrap = 5;
constexpr int kSigSegv = 11;

// Watchpoints set at once. Every one is looked at on every memory access
// while any is set; the core itself has two comparators, a simulator is
// expected to offer more.
constexpr std::size_t kMaxWatchpoints = 64;

// Error replies.
constexpr const char* kErrorMalformed = "E01";
constexpr const char* kErrorAccess = "E0e";  // memory or register out of reach (EFAULT)
constexpr const char* kErrorNoRoom = "E1c";  // no watchpoint left (ENOSPC)

// Register numbers follow the order of the registers here (r0 = 0 ... xpsr
// = 16, msp = 17 ... control = 20), as Board::reg() numbers them.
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
  <feature name="org.gnu.gdb.arm.m-system">
    <reg name="msp" bitsize="32" type="data_ptr" group="system"/>
    <reg name="psp" bitsize="32" type="data_ptr" group="system"/>
    <reg name="primask" bitsize="32" group="system"/>
    <reg name="control" bitsize="32" group="system"/>
  </feature>
</target>
)";

// Paces calls to the front end while the stub is busy with packets: at most
// one every kWaitMs.
class Every {
public:
    bool due() {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(kWaitMs)) return false;
        last_ = now;
        return true;
    }

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace

std::string applyDebuggerWrite(Board& board, const DebuggerWrite& write) {
    if (write.kind == DebuggerWrite::Kind::Register) {
        board.setReg(write.target, write.value);
        return {};
    }
    try {
        board.writeBytes(write.target, write.bytes);
        return {};
    } catch (const std::out_of_range&) {}
    // Not flash or SRAM: maybe registers.
    if (write.target % 4 != 0 || write.bytes.size() % 4 != 0)
        return hex(write.target) + ": registers take aligned 32-bit writes only";
    for (std::size_t i = 0; i < write.bytes.size(); i += 4) {
        const std::uint32_t value = std::uint32_t{write.bytes[i]} | std::uint32_t{write.bytes[i + 1]} << 8 |
                                    std::uint32_t{write.bytes[i + 2]} << 16 | std::uint32_t{write.bytes[i + 3]} << 24;
        std::string refusal = board.bus().debugWrite(write.target + static_cast<std::uint32_t>(i), value);
        if (!refusal.empty()) return refusal;
    }
    return {};
}

class GdbServer::Session {
public:
    Session(const GdbServer& server, int fd)
        : server_(server),
          board_(server.board_),
          options_(server.options_),
          link_(fd, [this] { return frontEndLetsRunGoOn(Activity::TargetStopped); }),
          history_(board_) {}

    SessionEnd run() {
        std::optional<SessionEnd> end;
        Every frontEnd;
        while (!end && !link_.closed()) {
            if (auto packet = link_.takePacket()) {
                end = packet->overlong ? reply("E.packet longer than " + std::to_string(kPacketSize) + " bytes refused")
                                       : handle(packet->payload);
            } else if (!awaitInput()) {
                end = SessionEnd::Quit;
            }
            // Also while packets keep coming (a flood): a stop signal is answered.
            if (!end && frontEnd.due() && !frontEndLetsRunGoOn(Activity::TargetStopped)) end = SessionEnd::Quit;
        }
        history_.returnToPresent();
        for (const Inserted& b : breakpoints_) board_.clearBreakpoint(b.address);
        for (const Watchpoint& w : watchpoints_) board_.clearWatchpoint(w);
        return end.value_or(SessionEnd::Disconnected);
    }

private:
    struct Stop {
        int signal = kSigTrap;
        std::string reason;  // "swbreak:", "hwbreak:" or "watch:address" (rwatch, awatch) for a hit; "replaylog:begin"
    };

    // A breakpoint as gdb inserted it: Z0 (software) or Z1 (hardware). The
    // board keeps one breakpoint per address for both kinds.
    struct Inserted {
        std::uint32_t address;
        bool hardware;
        bool operator==(const Inserted&) const = default;
    };

    // The front end sees only the present: while gdb is in the past it is
    // not asked (keys typed meanwhile wait for the present).
    bool frontEndLetsRunGoOn(Activity activity) {
        if (history_.inPast()) return !options_.quitRequested || !options_.quitRequested();
        if (!options_.poll) return true;
        const bool goOn = options_.poll(activity);
        history_.frontEndRan();
        return goOn;
    }

    // A write changes the present only: in the past it would make a history
    // that did not happen.
    bool refusedInPast(std::string& error) {
        if (!history_.inPast()) return false;
        error = refused(
            "the target is in the past (reverse execution): writes are refused until it runs forward "
            "to the present");
        return true;
    }

    // Clients that came while this one is attached; one that comes right
    // after this client closed (without detaching) waits for the next
    // session instead.
    void refuseSecondClients() {
        if (!link_.peerGone()) server_.refuseWaitingClients();
    }

    // Waits for bytes from the client, refusing any second client meanwhile.
    // False when the front end asks to end the run.
    bool awaitInput() {
        for (;;) {
            pollfd fds[2] = {{link_.fd(), POLLIN, 0}, {server_.listener_, POLLIN, 0}};
            const int ready = ::poll(fds, 2, options_.poll ? kWaitMs : -1);
            if (ready < 0 && errno != EINTR) {
                link_.fill();
                return true;
            }
            if (fds[1].revents & POLLIN) refuseSecondClients();
            if (fds[0].revents) {
                link_.fill();
                return true;
            }
            if (!frontEndLetsRunGoOn(Activity::TargetStopped)) return false;
        }
    }

    // Answers one packet; the session's end once it ends.
    std::optional<SessionEnd> handle(std::string_view packet) {
        const char command = packet.empty() ? '\0' : packet.front();
        const std::string_view args = packet.substr(std::min<std::size_t>(1, packet.size()));
        switch (command) {
        case '?': return reply(stopReply(lastStop_));
        case 'g': return reply(readRegisters());
        case 'G': return reply(writeRegisters(args));
        case 'p': return reply(readRegister(args));
        case 'P': return reply(writeRegister(args));
        case 'm': return reply(readMemory(args));
        case 'M': return writeMemory(args, false);
        case 'X': return writeMemory(args, true);
        case 'c': return resume(args, false);
        case 's': return resume(args, true);
        case 'b': return reverse(args);
        case 'Z': return reply(breakpoint(args, true));
        case 'z': return reply(breakpoint(args, false));
        case 'H':  // one thread: any thread selection is fine
        case 'T': return reply("OK");
        case 'D': reply("OK"); return SessionEnd::Detached;
        case 'k': return SessionEnd::Killed;  // gdb expects no reply
        case 'q': return query(packet);
        case 'Q': return setting(packet);
        case 'v': return verbose(packet);
        default: return reply("");
        }
    }

    std::optional<SessionEnd> reply(std::string_view payload) {
        link_.send(payload);
        return std::nullopt;
    }

    std::optional<SessionEnd> query(std::string_view packet) {
        if (packet.starts_with("qSupported"))
            return reply("PacketSize=" + hex(kPacketSize) +
                         ";qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+"
                         ";ReverseStep+;ReverseContinue+");
        if (packet.starts_with("qXfer:features:read:")) return reply(targetDescription(packet.substr(20)));
        if (packet == "qAttached") return reply("1");  // the target existed before gdb came
        if (packet.starts_with("qSymbol")) return reply("OK");
        if (packet.starts_with("qRcmd,")) return monitor(packet.substr(6));
        return reply("");
    }

    // "monitor ...": what the command says goes to gdb's console; a command
    // that was refused or failed ends in an error, so that a script notices.
    std::optional<SessionEnd> monitor(std::string_view hexCommand) {
        const auto bytes = fromHex(hexCommand);
        if (!bytes) return reply(kErrorMalformed);
        const std::string command(bytes->begin(), bytes->end());
        if (history_.inPast()) {
            console(
                "tavrel-sim: monitor commands act on the present; the target is in the past (reverse "
                "execution): run forward to the present first (\"" +
                command + "\" not run)\n");
            return reply(kErrorMalformed);
        }
        if (!options_.monitor) {
            console("tavrel-sim: no monitor commands here (\"" + command + "\" not run)\n");
            return reply("OK");
        }
        std::string text;
        const bool ok = options_.monitor(command, text);
        history_.inputApplied();
        console(text);
        return reply(ok ? "OK" : kErrorMalformed);
    }

    std::optional<SessionEnd> setting(std::string_view packet) {
        if (packet != "QStartNoAckMode") return reply("");
        reply("OK");
        link_.stopAcknowledging();
        return std::nullopt;
    }

    std::optional<SessionEnd> verbose(std::string_view packet) {
        if (packet == "vCont?") return reply("vCont;c;C;s;S");
        if (packet.starts_with("vCont;")) return resumeFirstAction(packet.substr(6));
        if (packet.starts_with("vKill")) {
            reply("OK");
            return SessionEnd::Killed;
        }
        return reply("");  // vMustReplyEmpty and the rest: not supported
    }

    // "action[:thread];action...": one thread, so the first action applies.
    // A signal to deliver (C, S) is dropped: the core has no such thing.
    std::optional<SessionEnd> resumeFirstAction(std::string_view actions) {
        const std::string_view first = actions.substr(0, actions.find_first_of(":;"));
        if (first.empty()) return reply(kErrorMalformed);
        switch (first.front()) {
        case 'c':
        case 'C': return resume({}, false);
        case 's':
        case 'S': return resume({}, true);
        default: return reply(kErrorMalformed);
        }
    }

    // "target.xml:offset,length" -> 'm' and a part, or 'l' and the last part.
    std::string targetDescription(std::string_view annex) {
        constexpr std::string_view kName = "target.xml:";
        if (!annex.starts_with(kName)) return kErrorAccess;
        const auto range = parsePair(annex.substr(kName.size()));
        if (!range) return kErrorMalformed;
        const auto [offset, length] = *range;
        if (offset > kTargetXml.size()) return kErrorMalformed;
        const std::string_view part = kTargetXml.substr(offset, length);
        const bool last = offset + part.size() >= kTargetXml.size();
        return (last ? "l" : "m") + escapeBinary(part);
    }

    // --- registers --------------------------------------------------------

    std::string readRegisters() {
        std::string text;
        for (unsigned i = 0; i < kRegisterCount; ++i) text += wordToHex(board_.reg(i));
        return text;
    }

    // The core registers, and the system registers when gdb sends them too.
    std::string writeRegisters(std::string_view args) {
        if (args.size() != kCoreRegisters * 8 && args.size() != kRegisterCount * 8) return kErrorMalformed;
        std::vector<std::uint32_t> values;
        for (std::size_t at = 0; at < args.size(); at += 8) {
            const auto value = wordFromHex(args.substr(at, 8));
            if (!value) return kErrorMalformed;
            values.push_back(*value);
        }
        if (std::string error; refusedInPast(error)) return error;
        for (unsigned i = 0; i < values.size(); ++i) apply({DebuggerWrite::Kind::Register, i, values[i], {}});
        history_.inputApplied();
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
        const auto value = wordFromHex(args.substr(equals + 1));
        if (!index || !value) return kErrorMalformed;
        if (*index >= kRegisterCount) return kErrorAccess;
        if (std::string error; refusedInPast(error)) return error;
        apply({DebuggerWrite::Kind::Register, *index, *value, {}});
        history_.inputApplied();
        return "OK";
    }

    // --- memory -----------------------------------------------------------

    // "addr,length". A zero length reads nothing, from an address that can be read.
    std::string readMemory(std::string_view args) {
        const auto range = parsePair(args);
        if (!range) return kErrorMalformed;
        const auto [address, length] = *range;
        if (length > kMaxMemoryRead) return kErrorMalformed;
        try {
            return toHex(board_.readBytes(address, length));
        } catch (const std::out_of_range&) {
            return readRegisters(address, length);  // not flash or SRAM: maybe registers
        }
    }

    // Peripheral registers, through the words that hold the bytes asked
    // for, as long as reading them has no side effect. A register that
    // refuses ends the read there: what came before it is the (shorter)
    // answer, so gdb names the refused address; the first one refusing
    // answers with why.
    std::string readRegisters(std::uint32_t address, std::uint32_t length) {
        const std::uint64_t end = std::uint64_t{address} + std::max<std::uint32_t>(length, 1);
        std::vector<std::uint8_t> bytes;
        for (std::uint64_t word = address & ~3u; word < end; word += 4) {
            std::string refusal;
            const auto at = static_cast<std::uint32_t>(word);
            const auto value = board_.bus().inspect(at, refusal);
            if (!value && !bytes.empty()) return toHex(bytes);
            // Outside every model there is no register, just nothing (gdb's
            // unwinder probes such addresses): refused without a note.
            if (!value) return board_.bus().find(at) ? refused(refusal) : kErrorAccess;
            for (std::uint64_t at = std::max<std::uint64_t>(word, address); at < std::min(word + 4, end); ++at)
                bytes.push_back(static_cast<std::uint8_t>(*value >> (8 * (at - word))));
        }
        bytes.resize(length);
        return toHex(bytes);
    }

    // "addr,length:data", the data in hex (M) or binary (X). "X addr,0:" is
    // gdb's probe for binary writes.
    std::optional<SessionEnd> writeMemory(std::string_view args, bool binary) {
        const auto colon = args.find(':');
        if (colon == std::string_view::npos) return reply(kErrorMalformed);
        const auto range = parsePair(args.substr(0, colon));
        const std::string_view data = args.substr(colon + 1);
        const auto bytes = binary ? unescapeBinary(data) : fromHex(data);
        if (!range || !bytes || bytes->size() != range->second) return reply(kErrorMalformed);
        if (bytes->empty()) return reply("OK");
        if (std::string error; refusedInPast(error)) return reply(error);
        const std::string refusal = apply({DebuggerWrite::Kind::Memory, range->first, 0, *bytes});
        history_.inputApplied();
        return reply(refusal.empty() ? "OK" : refused(refusal));
    }

    // Peripheral registers, whole aligned words, each as the CPU writes it:
    // the model's write rules and behaviour apply. The first word refused
    // or reported by its model ends the write with why (the debugger's
    // error: the firmware's reports get nothing).
    // Applies a write and tells Options::wrote; returns why it was refused, if it was.
    std::string apply(const DebuggerWrite& write) {
        std::string refusal = applyDebuggerWrite(board_, write);
        if (options_.wrote) options_.wrote(write);
        return refusal;
    }

    // An error reply; why goes to the user as a note, since gdb takes no
    // text with a memory error (it says only that it cannot access it).
    // Each reason is said once a session: gdb reads the same registers over
    // and over (watch expressions, displays).
    std::string refused(const std::string& why) {
        if (options_.note && noted_.insert(why).second) options_.note("gdb: " + why);
        return kErrorAccess;
    }

    // --- run control ------------------------------------------------------

    // "type,address,kind": software (0) and hardware (1) breakpoints; write
    // (2), read (3) and access (4) watchpoints, `kind` bytes long.
    std::string breakpoint(std::string_view args, bool insert) {
        if (args.size() < 2 || args[0] < '0' || args[0] > '4' || args[1] != ',') return "";
        std::string_view rest = args.substr(2);
        rest = rest.substr(0, rest.find(';'));  // conditions and commands: not supported, ignored
        const auto range = parsePair(rest);
        if (!range) return kErrorMalformed;
        const auto [address, kind] = *range;
        if (args[0] >= '2') {
            static constexpr WatchKind kKinds[] = {WatchKind::Write, WatchKind::Read, WatchKind::Access};
            return watchpoint(Watchpoint{address, std::max<std::uint32_t>(kind, 1), kKinds[args[0] - '2']}, insert);
        }
        const Inserted inserted{address & ~1u, args[0] == '1'};
        std::erase(breakpoints_, inserted);
        if (insert) {
            breakpoints_.push_back(inserted);
            board_.setBreakpoint(inserted.address);
        } else if (hitReason(inserted.address).empty()) {
            board_.clearBreakpoint(inserted.address);
        }
        return "OK";
    }

    std::string watchpoint(const Watchpoint& watched, bool insert) {
        std::erase(watchpoints_, watched);
        if (insert) {
            if (watchpoints_.size() >= kMaxWatchpoints) {
                if (options_.note)
                    options_.note("gdb: watchpoint at " + tavrel::hex(watched.address) +
                                  " refused: " + std::to_string(kMaxWatchpoints) + " are set, the most there may be");
                return kErrorNoRoom;
            }
            watchpoints_.push_back(watched);
            board_.setWatchpoint(watched);
        } else {
            board_.clearWatchpoint(watched);
        }
        return "OK";
    }

    // The stop reason of a breakpoint at `pc` that gdb inserted, if any.
    std::string hitReason(std::uint32_t pc) const {
        std::string reason;
        for (const Inserted& b : breakpoints_)
            if (b.address == pc && (reason.empty() || !b.hardware)) reason = b.hardware ? "hwbreak:" : "swbreak:";
        return reason;
    }

    // The stop reason of a watchpoint hit: its kind and the data address.
    static std::string watchReason(const WatchHit& hit) {
        static constexpr const char* kNames[] = {"watch", "rwatch", "awatch"};
        char text[32];
        std::snprintf(text, sizeof text, "%s:%x", kNames[static_cast<int>(hit.watchpoint.kind)], hit.address);
        return text;
    }

    // c / s with an optional resume address. An interrupt gdb sent while the
    // target stood (between the steps of `stepi N`, of a software
    // watchpoint) stops it at the next instruction: a step still steps, a
    // continue does not start.
    std::optional<SessionEnd> resume(std::string_view args, bool step) {
        if (!args.empty()) {
            const auto address = parseHex(args);
            if (!address) return reply(kErrorMalformed);
            if (std::string error; refusedInPast(error)) return reply(error);
            apply({DebuggerWrite::Kind::Register, kPc, *address, {}});
            history_.inputApplied();
        }
        link_.fill();
        const bool interrupted = link_.takeInterrupt();
        bool quit = false;
        RunResult result;
        std::optional<WatchHit> watch;
        if (history_.inPast() && (step || !interrupted)) {
            // Replayed from history up to the present, then live.
            bool reachedPresent = false;
            const ExecutionHistory::Move move =
                step ? history_.stepForward() : history_.continueForward(reachedPresent);
            result = move.result;
            watch = move.watch;
            if (reachedPresent) result = runUntilInterrupted(quit);
        } else {
            result = step          ? board_.step()
                     : interrupted ? RunResult{StopReason::Condition, board_.now()}
                                   : runUntilInterrupted(quit);
        }
        if (!watch) watch = board_.watchpointHit();
        if (quit) {
            reply("W00");  // the run ends: gdb sees the target exit
            return SessionEnd::Quit;
        }
        history_.recorded();
        lastStop_ = stopFor(result, watch, step);
        if (interrupted) lastStop_ = Stop{kSigInt, {}};
        return reply(stopReply(lastStop_));
    }

    // "bs" (one instruction back) and "bc" (back to the latest hit).
    std::optional<SessionEnd> reverse(std::string_view args) {
        if (args != "s" && args != "c") return reply("");
        link_.fill();
        link_.takeInterrupt();  // a reverse move ends by itself: history is finite
        const ExecutionHistory::Move move = args == "s" ? history_.stepBack() : history_.continueBack();
        if (move.outcome == ExecutionHistory::Outcome::HistoryStart) {
            lastStop_ = Stop{kSigTrap, "replaylog:begin"};
        } else {
            lastStop_ = stopFor(move.result, move.watch, args == "s");
        }
        return reply(stopReply(lastStop_));
    }

    // The stop reply's signal and reason for how a run ended.
    Stop stopFor(const RunResult& result, const std::optional<WatchHit>& watch, bool step) {
        Stop stop;
        switch (result.reason) {
        case StopReason::Fault:
            console(describe(*board_.fault()) + "\n");
            stop.signal = kSigSegv;
            break;
        case StopReason::Loud: console(describe(board_.loudReports().back()) + "\n"); break;
        case StopReason::Condition: stop.signal = kSigInt; break;
        case StopReason::Address:
            if (!step) stop.reason = hitReason(board_.reg(kPc));
            break;
        case StopReason::Watchpoint:
            if (watch) stop.reason = watchReason(*watch);
            break;
        default: break;
        }
        return stop;
    }

    // Runs until gdb interrupts, the client goes or the front end asks to
    // end the run (`quit`).
    RunResult runUntilInterrupted(bool& quit) {
        return board_.runUntil(
            kNever,
            [&] {
                history_.recorded();
                if (!frontEndLetsRunGoOn(Activity::TargetRunning)) quit = true;
                refuseSecondClients();
                return quit || !link_.fill() || link_.takeInterrupt();
            },
            options_.slice);
    }

    // "Tss" with the stop's reason and the registers gdb needs first.
    std::string stopReply(const Stop& stop) {
        std::string text = "T" + hexByte(static_cast<std::uint8_t>(stop.signal));
        if (!stop.reason.empty()) text += stop.reason + ";";
        for (unsigned i : {kSp, kLr, kPc})
            text += hexByte(static_cast<std::uint8_t>(i)) + ":" + wordToHex(board_.reg(i)) + ";";
        return text;
    }

    // Text on gdb's console ('O' packets, each within the packet size), sent
    // before a stop reply or a monitor command's end.
    void console(std::string_view text) {
        for (std::size_t at = 0; at < text.size(); at += kMaxMemoryRead)
            link_.send("O" + toHex(text.substr(at, kMaxMemoryRead)));
    }

    static std::string hex(std::size_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "%zx", value);
        return text;
    }

    const GdbServer& server_;
    Board& board_;
    const Options& options_;
    Connection link_;
    Stop lastStop_;
    ExecutionHistory history_;  // from the session's start
    std::vector<Inserted> breakpoints_;
    std::vector<Watchpoint> watchpoints_;
    std::set<std::string> noted_;  // the refusals said so far
};

GdbServer::SessionEnd GdbServer::runSession(int client) const {
    Session session(*this, client);
    return session.run();
}

}  // namespace tavrel
