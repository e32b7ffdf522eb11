// The controlling terminal in raw mode for the interactive console.
#pragma once
#include <termios.h>

namespace tavrel::cli {

// Puts standard input's terminal into raw mode (no echo, no line editing,
// no signals from keys, 8-bit clean, no output translation) and restores
// the saved settings when destroyed. SIGINT, SIGTERM, SIGHUP and SIGQUIT
// sent from outside only set stopRequested(), so the session ends through
// the same path as Ctrl-A x and the settings are restored.
class RawConsole {
public:
    RawConsole();  // throws std::runtime_error if standard input is no terminal
    ~RawConsole();
    RawConsole(const RawConsole&) = delete;
    RawConsole& operator=(const RawConsole&) = delete;

    static bool stopRequested();

private:
    termios saved_{};
};

}  // namespace tavrel::cli
