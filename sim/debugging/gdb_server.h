// A GDB remote serial protocol stub for the board: gdb (gdb-multiarch,
// `set architecture armv6-m`) connects over TCP and debugs the firmware as
// it runs on the simulated board.
//
// One client at a time, all-stop. The target is stopped while the stub
// waits for a command, and board time only advances while the target runs
// (continue, step). What the stub offers:
//   - registers r0-r12, sp, lr, pc, xpsr (numbers 0 to 16, feature
//     org.gnu.gdb.arm.m-profile) and msp, psp, primask, control (17 to 20,
//     feature org.gnu.gdb.arm.m-system) in the target.xml it serves;
//   - memory: flash and SRAM read and written directly (m, M, X); a
//     peripheral register is read when reading it has no side effect and
//     written under its model's write rules; anything else is refused with
//     an error that says why ("E." and the reason);
//   - software and hardware breakpoints (Z0/Z1), both kept by the board;
//   - continue, single step (c, s, vCont), interrupt (Ctrl-C, also while
//     gdb single-steps: the next resume answers it), detach and kill;
//   - `monitor` commands (qRcmd), run by Options::monitor.
//   - reverse execution (bs, bc; ReverseStep+, ReverseContinue+) from the
//     history kept since the client attached (execution_history.h); the
//     start of history stops with "replaylog:begin". In the past, writes
//     and monitor commands are refused and Options::poll is not called.
// A firmware fault (the board's fault report) stops with SIGSEGV, a loud
// report of the models with SIGTRAP; both also print the report on gdb's
// console.
//
// Packets longer than the PacketSize the stub announces are refused (the
// bytes are read and dropped as they come). While a client is attached a
// second one is refused at once: its connection is closed and a note says so.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/sim_time.h"

namespace tavrel {

class Board;

// A change the debugger makes to the board: a register (`target` its gdb
// number) set to `value`, or `bytes` written from address `target`
// (SRAM or flash directly, anything else as aligned register words).
struct DebuggerWrite {
    enum class Kind : std::uint8_t { Register, Memory };
    Kind kind = Kind::Register;
    std::uint32_t target = 0;
    std::uint32_t value = 0;
    std::vector<std::uint8_t> bytes;
};

// Applies `write` to the board; empty, or why (part of) it was refused.
std::string applyDebuggerWrite(Board& board, const DebuggerWrite& write);

class GdbServer {
public:
    // What the stub is doing when it calls Options::poll.
    enum class Activity {
        WaitingForClient,  // nobody attached yet
        TargetStopped,     // waiting for gdb's next command
        TargetRunning,     // between slices of a continue
    };

    struct Options {
        // Board time of one run slice while the target runs: the stub looks
        // for an interrupt from gdb between slices.
        Ticks slice = millis(1);
        // Called between slices while the target runs and every few
        // milliseconds while the stub waits for a client or a command:
        // serves the console, paces board time. Returns false when the run
        // must end now (the user quit). Empty: the stub waits without a
        // time limit.
        std::function<bool(Activity)> poll;
        // True once the run must end (a stop signal): asked instead of `poll`
        // while gdb is in the past, where the front end is not called.
        std::function<bool()> quitRequested;
        // A line for the user (a refused second client).
        std::function<void(const std::string&)> note;
        // Runs a command gdb sends with `monitor` (qRcmd) and puts what it
        // says into `text`, shown on gdb's console; false when it was
        // refused or failed. Empty: there are no monitor commands.
        std::function<bool(const std::string& command, std::string& text)> monitor;
        // Told of every write the debugger made, after it was applied.
        std::function<void(const DebuggerWrite& write)> wrote;
    };

    enum class SessionEnd {
        Detached,      // gdb detached (D): the target may run on
        Killed,        // gdb killed the target (k, vKill)
        Disconnected,  // the connection closed without either
        Quit,          // Options::poll asked to end the run
    };

    explicit GdbServer(Board& board);
    GdbServer(Board& board, Options options);
    ~GdbServer();
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    // Listens on 127.0.0.1 at `port` (0: a free port the system picks) and
    // returns the port. Throws std::runtime_error with the reason.
    std::uint16_t listen(std::uint16_t port);
    // True when a client is waiting to be served (does not wait).
    bool clientWaiting() const;
    // Waits for a client and serves it until the session ends. Breakpoints
    // the client set are cleared at the end. May be called again for the
    // next client.
    SessionEnd serve();

private:
    class Session;
    // Serves the client on `client` (a connected socket) until its session ends.
    SessionEnd runSession(int client) const;
    // Accepts a connection waiting on the port; -1 if there is none.
    int acceptClient() const;
    // Closes the connections of clients that came while one is attached.
    void refuseWaitingClients() const;

    Board& board_;
    Options options_;
    int listener_ = -1;
};

}  // namespace tavrel
