// The files a console session writes besides the console: the state file,
// the console log and the port file.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "cli/options.h"
#include "cli/output_file.h"
#include "cli/session.h"

namespace tavrel {
class Board;
class Terminal;
}  // namespace tavrel

namespace tavrel::cli {

class ConsolePort;

class RunFiles {
public:
    // Opens the state file, the console log and the snapshot file; throws SetupError.
    RunFiles(const Board& board, const Options& options);
    ~RunFiles();
    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;

    // --port-file, once every listener is up: the ports bound, written under
    // a temporary name and renamed, so that a script waiting for the file
    // never reads half of it. Removed again at the end, so that the next
    // run's script does not read this one's ports. Throws SetupError.
    void writePorts(std::optional<std::uint16_t> gdb, std::optional<std::uint16_t> console,
                    std::optional<std::uint16_t> web = std::nullopt,
                    std::optional<std::uint16_t> control = std::nullopt);

    // `hooks` that also log the console after every stretch of board time.
    SessionHooks withConsoleLog(SessionHooks hooks);

    // After the run: the state (with what `port` dropped), the rest of the
    // log and the board's snapshot; reports failures on stderr and returns false.
    bool finish(Board& board, const ConsolePort* port);

private:
    void logConsole();

    const Terminal& terminal_;
    std::optional<OutputFile> state_;
    std::optional<OutputFile> consoleLog_;
    std::optional<OutputFile> snapshot_;  // --save-state
    std::size_t logged_ = 0;              // console bytes in the log
    std::string portFile_;
    bool portsWritten_ = false;  // then removed at the end
};

}  // namespace tavrel::cli
