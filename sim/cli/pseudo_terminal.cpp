/*
 * Creates a pseudo-terminal pair: grants and unlocks the master, asks for the other side's name,
 * then opens that side and makes it raw. Each step needs the ones before it, and a failure becomes
 * an exception with errno's text.
 */
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "raw_console.h"

namespace tavrel::cli {

namespace {

std::runtime_error failure(const char* what) {
    return std::runtime_error(std::string("pseudo-terminal: ") + what + ": " + std::strerror(errno));
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0) throw failure("posix_openpt");
    try {
        if (grantpt(master_) != 0) throw failure("grantpt");
        if (unlockpt(master_) != 0) throw failure("unlockpt");
        const char* name = ptsname(master_);
        if (!name) throw failure("ptsname");
        path_ = name;
        // O_NOCTTY keeps this terminal from becoming the process's controlling terminal.
        held_ = ::open(name, O_RDWR | O_NOCTTY);
        if (held_ < 0) throw failure("open");
        termios settings{};
        if (tcgetattr(held_, &settings) != 0) throw failure("tcgetattr");
        makeRaw(settings);
        if (tcsetattr(held_, TCSANOW, &settings) != 0) throw failure("tcsetattr");
    } catch (...) {
        // The destructor does not run when the constructor throws, so the descriptors are closed
        // here. The message already holds errno's text by then.
        if (held_ >= 0) ::close(held_);
        ::close(master_);
        throw;
    }
}

PseudoTerminal::~PseudoTerminal() {
    ::close(held_);
    ::close(master_);
}

}  // namespace tavrel::cli
