// A GDB remote serial protocol stub for the board: gdb (gdb-multiarch,
// `set architecture armv6-m`) connects over TCP and debugs the firmware as
// it runs on the simulated board.
//
// One client at a time, all-stop. The target is stopped while the stub
// waits for a command, and board time only advances while the target runs
// (continue, step). What the stub offers:
//   - registers r0-r12, sp, lr, pc, xpsr (numbers 0 to 16, described by
//     the target.xml it serves with the org.gnu.gdb.arm.m-profile feature);
//   - memory: flash and SRAM read and written directly; a peripheral
//     register is read only when that has no side effect (its model keeps
//     the word and computes nothing on a read), anything else answers with
//     an error; no writes to registers;
//   - software and hardware breakpoints (Z0/Z1), both kept by the board;
//   - continue, single step, interrupt (Ctrl-C), detach and kill.
// A firmware fault (the board's fault report) stops with SIGSEGV, a loud
// report of the models with SIGTRAP; both also print the report on gdb's
// console.
#pragma once
#include <cstdint>
#include <functional>

#include "sim_time.h"

namespace tavrel {

class Board;

class GdbServer {
public:
    struct Options {
        // Board time of one run slice while the target runs: the stub looks
        // for an interrupt from gdb between slices.
        Ticks slice = millis(1);
        // Called between slices while the target runs (e.g. to serve the
        // console); may be empty.
        std::function<void()> betweenSlices;
    };

    enum class SessionEnd {
        Detached,      // gdb detached (D): the target may run on
        Killed,        // gdb killed the target (k, vKill)
        Disconnected,  // the connection closed without either
    };

    explicit GdbServer(Board& board);
    GdbServer(Board& board, Options options);
    ~GdbServer();
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    // Listens on 127.0.0.1 at `port` (0: a free port the system picks) and
    // returns the port. Throws std::runtime_error with the reason.
    std::uint16_t listen(std::uint16_t port);
    // Waits for a client and serves it until the session ends. Breakpoints
    // the client set are cleared at the end. May be called again for the
    // next client.
    SessionEnd serve();

private:
    class Session;

    Board& board_;
    Options options_;
    int listener_ = -1;
};

}  // namespace tavrel
