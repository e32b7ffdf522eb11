/*
 * Writes what a console session leaves behind: the state document, the console log, the board's
 * snapshot and the port file. The constructor opens the first three where the options give a path;
 * the hook from withConsoleLog() then appends new console bytes after each run, and finish()
 * writes the rest and closes the files. logged_ counts the bytes already taken into the log and
 * ties the two together.
 */
#include "cli/run_files.h"

#include <cstdio>
#include <sstream>

#include "board/board.h"
#include "board/snapshot.h"
#include "board/terminal.h"
#include "cli/board_state.h"
#include "cli/console_port.h"
#include "core/message_text.h"

namespace tavrel::cli {

RunFiles::RunFiles(const Board& board, const Options& options) : terminal_(board.get<Terminal>()) {
    if (!options.stateJsonPath.empty()) state_.emplace(options.stateJsonPath, "the state");
    if (!options.consoleLogPath.empty()) consoleLog_.emplace(options.consoleLogPath, "the console log");
    if (!options.timeTravel.saveState.empty()) snapshot_.emplace(options.timeTravel.saveState, "the board's snapshot");
    portFile_ = options.portFile;
    logged_ = terminal_.receivedCount();  // a run from a snapshot logs what comes after it
}

RunFiles::~RunFiles() {
    if (portsWritten_) std::remove(portFile_.c_str());
}

void RunFiles::writePorts(std::optional<std::uint16_t> gdb, std::optional<std::uint16_t> console,
                          std::optional<std::uint16_t> web, std::optional<std::uint16_t> control) {
    if (portFile_.empty()) return;
    // In the same directory as the final file, since rename() replaces a file in one step only
    // within a file system.
    const std::string partial = portFile_ + ".partial";
    OutputFile file(partial, "the port file");
    if (gdb) file.write("gdb " + std::to_string(*gdb) + "\n");
    if (console) file.write("console " + std::to_string(*console) + "\n");
    if (web) file.write("web " + std::to_string(*web) + "\n");
    if (control) file.write("control " + std::to_string(*control) + "\n");
    if (!file.close() || std::rename(partial.c_str(), portFile_.c_str()) != 0)
        throw SetupError("cannot write the port file " + quotedPath(portFile_));
    // Set only after the rename, so that the destructor leaves alone a port file this object did
    // not write.
    portsWritten_ = true;
}

SessionHooks RunFiles::withConsoleLog(SessionHooks hooks) {
    // The inner hook is copied before afterRun is replaced. The lambda keeps `this`, so the
    // RunFiles must outlive the hooks.
    if (consoleLog_)
        hooks.afterRun = [this, inner = hooks.afterRun] {
            if (inner) inner();
            logConsole();
        };
    return hooks;
}

void RunFiles::logConsole() {
    if (terminal_.receivedCount() < logged_) logged_ = 0;  // the board was reset: its console starts again
    consoleLog_->write(terminal_.receivedSince(logged_));
    logged_ = terminal_.receivedCount();
}

bool RunFiles::finish(Board& board, const ConsolePort* port) {
    BoardState state = captureState(board);
    if (port && port->dropped() > 0) {
        state.consoleDropped = port->dropped();
        std::fprintf(stderr, "tavrel-sim: %zu console bytes were dropped: no client read them\n", port->dropped());
    }
    bool written = true;
    if (state_) {
        std::ostringstream json;
        writeStateJson(json, state);
        state_->write(json.str());
        written = state_->close();
    }
    if (snapshot_) {
        const std::vector<std::uint8_t> bytes = saveSnapshot(board);
        snapshot_->write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        // close() stands to the left of && so that this file is closed, and its failure reported,
        // even when an earlier one failed.
        written = snapshot_->close() && written;
    }
    if (consoleLog_) {
        logConsole();
        written = consoleLog_->close() && written;
    }
    return written;
}

}  // namespace tavrel::cli
