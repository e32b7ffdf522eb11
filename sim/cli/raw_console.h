// The controlling terminal in raw mode for the interactive console, and the
// stop signals that end a console session cleanly.
#pragma once
#include <termios.h>

#include <string>
#include <string_view>

namespace tavrel::cli {

// While it lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT sent from outside only
// set requested(), so the session ends through the same path as Ctrl-A x:
// terminal settings restored, exit files written. They are unblocked too.
// Nested ones share the outermost's handling.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    static bool requested();
    static int received();  // the signal that asked, 0 while none did
};

// Puts the terminal `fd` into raw mode (no echo, no line editing, no signals
// from keys, 8-bit clean, no output translation) and restores the saved
// settings when destroyed.
class RawConsole {
public:
    explicit RawConsole(int fd);  // throws std::runtime_error if `fd` is no terminal
    ~RawConsole();
    RawConsole(const RawConsole&) = delete;
    RawConsole& operator=(const RawConsole&) = delete;

private:
    int fd_;
    termios saved_{};
};

// Raw mode for a terminal whose settings need not be restored.
void makeRaw(termios& settings);

// The simulator's own line on standard error: "tavrel-sim: " and `text`.
// While this terminal is in raw mode (a RawConsole lives) and standard
// error is a terminal, the line starts on a fresh line and ends in CR LF,
// so that it neither starts after the console's prompt nor staircases.
void printStatusLine(const std::string& text);
// What the session wrote to standard output, so that a status line knows
// whether the cursor stands at a line's start.
void noteTerminalOutput(std::string_view bytes);

}  // namespace tavrel::cli
