// A new pseudo-terminal for the console, so that screen, picocom or minicom
// can attach to it like to a serial port.
#pragma once
#include <string>

namespace tavrel::cli {

// Opens the master side (non-blocking: output nobody reads is dropped once
// the terminal's buffer is full) and keeps the other side open in raw mode,
// so that the line stays up while no program is attached.
class PseudoTerminal {
public:
    PseudoTerminal();  // throws std::runtime_error
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int fd() const { return master_; }            // the simulator's side
    const std::string& path() const { return path_; }  // e.g. /dev/pts/3

private:
    int master_ = -1;
    int held_ = -1;
    std::string path_;
};

}  // namespace tavrel::cli
