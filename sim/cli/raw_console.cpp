#include "raw_console.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tavrel::cli {

namespace {

volatile std::sig_atomic_t stopSignal = 0;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void onStopSignal(int signal) { stopSignal = signal; }

}  // namespace

RawConsole::RawConsole() {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0)
        throw std::runtime_error(std::string("standard input is not a terminal: ") + std::strerror(errno));
    termios raw = saved_;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0)
        throw std::runtime_error(std::string("cannot put the terminal into raw mode: ") + std::strerror(errno));
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int s : kStopSignals) sigaction(s, &action, nullptr);
}

RawConsole::~RawConsole() {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s : kStopSignals) sigaction(s, &action, nullptr);
}

bool RawConsole::stopRequested() { return stopSignal != 0; }

}  // namespace tavrel::cli
