#include "cli/raw_console.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tavrel::cli {

namespace {

volatile std::sig_atomic_t stopSignal = 0;
bool rawMode = false;     // a RawConsole lives
bool atLineStart = true;  // the cursor, after what was written to the terminal
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void onStopSignal(int signal) { stopSignal = signal; }

void handleStopSignals(void (*handler)(int)) {
    // No SA_RESTART is set, so a blocking call that is interrupted can return EINTR.
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int s : kStopSignals) sigaction(s, &action, nullptr);
}

int stopSignalsHolders = 0;  // StopSignals alive: the outermost installs and restores

}  // namespace

StopSignals::StopSignals() {
    if (stopSignalsHolders++ > 0) return;
    handleStopSignals(onStopSignal);
    // Blocked by whoever started this process, they would never arrive:
    // taken from now on, also one sent before.
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : kStopSignals) sigaddset(&stops, s);
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

StopSignals::~StopSignals() {
    if (--stopSignalsHolders == 0) handleStopSignals(SIG_DFL);
}
bool StopSignals::requested() { return stopSignal != 0; }
int StopSignals::received() { return stopSignal; }

void makeRaw(termios& settings) {
    cfmakeraw(&settings);
    // With both at 0, read() returns at once with whatever has arrived, possibly nothing.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
}

RawConsole::RawConsole(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0)
        throw std::runtime_error(std::string("the console is not a terminal: ") + std::strerror(errno));
    termios raw = saved_;
    makeRaw(raw);
    if (tcsetattr(fd_, TCSAFLUSH, &raw) != 0)
        throw std::runtime_error(std::string("cannot put the terminal into raw mode: ") + std::strerror(errno));
    rawMode = true;
}

RawConsole::~RawConsole() {
    tcsetattr(fd_, TCSAFLUSH, &saved_);
    rawMode = false;
}

void noteTerminalOutput(std::string_view bytes) {
    // In raw mode only CR returns the cursor; LF alone keeps its column.
    for (const char c : bytes)
        if (c != '\n') atLineStart = c == '\r';
}

void printStatusLine(const std::string& text) {
    std::string line = "tavrel-sim: " + text;
    if (rawMode && ::isatty(STDERR_FILENO) == 1) {
        if (!atLineStart) line.insert(0, "\r\n");
        line += "\r\n";
        atLineStart = true;
    } else {
        line += '\n';
    }
    std::fputs(line.c_str(), stderr);
}

}  // namespace tavrel::cli
