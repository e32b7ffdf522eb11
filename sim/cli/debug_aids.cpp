/*
 * Sets up the trace, waveform and gdb aids that the options ask for, links them to the session and
 * closes their files after the run. The constructor opens everything, so a bad path or port fails
 * before the board runs. hooks() hands the session callbacks that point back into this object,
 * which must therefore outlive them and stay in place. finish() comes last, once the board has
 * stopped.
 */
#include "cli/debug_aids.h"

#include <cstdio>
#include <fstream>

#include "board/board.h"
#include "cli/monitor.h"
#include "cli/raw_console.h"
#include "core/message_text.h"
#include "debugging/gdb_server.h"
#include "debugging/vcd.h"

namespace tavrel::cli {

DebugAids::DebugAids(Board& board, const Options& options, Monitor& monitor) : board_(board), options_(options) {
    if (!options.tracePath.empty())
        trace_ = std::make_unique<TraceFile>(board.bus(), board.image(), options.tracePath, options.trace);
    // A file that cannot be written is better known before the run than after it.
    if (!options.vcdPath.empty() && !std::ofstream(options.vcdPath))
        throw SetupError("cannot write the waveforms to " + quotedPath(options.vcdPath));
    if (!options.vcdPath.empty())
        vcd_ = std::make_unique<VcdFile>(board.pads(), options.vcdPath, board.now(), options.vcdPins);
    // Tests whether the option was given, not its value: port 0 is valid and asks for a free one.
    if (options.gdbPort) {
        // The callbacks look up console_ and writeListener_ when they are called. Both are still
        // empty here, so a listener set later is found, and a poll without a console answers true.
        gdb_ = std::make_unique<GdbServer>(
            board,
            GdbServer::Options{.slice = millis(1),
                               .poll = [this](GdbServer::Activity activity) { return !console_ || console_(activity); },
                               .quitRequested = [] { return StopSignals::requested(); },
                               .note = [](const std::string& text) { printStatusLine(text); },
                               .monitor =
                                   [&monitor](const std::string& command, std::string& text) {
                                       Monitor::Reply reply = monitor.execute(command);
                                       text = std::move(reply.text);
                                       return reply.ok;
                                   },
                               .wrote =
                                   [this](const DebuggerWrite& write) {
                                       if (writeListener_) writeListener_(write);
                                   }});
        try {
            gdbPort_ = gdb_->listen(*options.gdbPort);
        } catch (const std::runtime_error& e) {
            throw SetupError(std::string("--gdb: ") + e.what());
        }
    }
}

// Defined here because the header only declares VcdFile, and destroying its unique_ptr needs the
// whole type.
DebugAids::~DebugAids() = default;

SessionHooks DebugAids::hooks() {
    SessionHooks hooks;
    if (trace_) {
        hooks.afterRun = [this] { trace_->flush(); };
        hooks.waiting = [this] { return trace_->waiting(); };
    }
    if (gdb_) {
        // At the start, without gdbNoHalt, this serves at once and so waits for a client. In other
        // cases it returns true straight away unless a client is already waiting.
        hooks.debugger = [this](bool atStart, const ConsolePoll& console) {
            const bool waitForClient = atStart && !options_.gdbNoHalt;
            // Said once the session can take Ctrl-C and stop signals: a user
            // (or script) acting on it must not hit a run that cannot end cleanly.
            const std::string where = "127.0.0.1:" + std::to_string(*gdbPort_);
            if (atStart && options_.gdbNoHalt)
                printStatusLine("serving gdb on " + where + "; the firmware runs until a client attaches");
            if (!waitForClient && !gdb_->clientWaiting()) return true;
            if (waitForClient) printStatusLine("waiting for gdb on " + where);
            // Lent to the poll callback for the time of serve() only.
            console_ = console;
            const GdbServer::SessionEnd end = gdb_->serve();
            console_ = nullptr;
            // Detached, or the connection simply went away: the run goes on.
            return end == GdbServer::SessionEnd::Detached || end == GdbServer::SessionEnd::Disconnected;
        };
    }
    return hooks;
}

bool DebugAids::finish() {
    bool ok = true;
    // A trace that fails does not keep the waveforms from being finished: both are tried, and
    // either failure makes the result false.
    if (trace_ && !trace_->finish()) ok = false;
    if (vcd_) {
        try {
            vcd_->finish(board_.now());
        } catch (const std::runtime_error& e) {
            std::fprintf(stderr, "tavrel-sim: %s\n", e.what());
            ok = false;
        }
    }
    return ok;
}

}  // namespace tavrel::cli
