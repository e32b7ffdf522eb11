// Running the real tavrel-sim binary from a test, for what only a process
// shows (its start, exit statuses, signals, terminals, sockets): standard
// input from a file, standard output and errors into files, its working
// directory the test's scratch directory.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "front_end_run.h"

namespace tavrel::test {

// Reads from `fd` into `text` while `more()` holds, for up to `seconds` of
// real time; false if the time ran out or the stream ended first.
bool readWhile(int fd, std::string& text, const std::function<bool()>& more, double seconds);

class SimProcessTest : public ScratchTest {
protected:
    // A run still going at the end of the test is killed, so that a hung
    // run outlives neither the test nor the next one.
    void TearDown() override;

    // Ends the run in pid_ as Ctrl-C does; its exit status, -1 if it did not
    // exit normally or not within `patience` (TearDown then kills it).
    int interrupt(std::chrono::steady_clock::duration patience);
    // Starts tavrel-sim with `args`; standard input from `input`, output and
    // errors into path("stdout") and path("stderr"). Returns the process id,
    // or -1 (with a test failure) if it cannot be started.
    pid_t startSim(const std::vector<std::string>& args, const std::string& input = "");
    // Runs tavrel-sim with `args`, standard input from `input`, to its end.
    SimRun run(const std::vector<std::string>& args, const std::string& input = "");

    // tavrel-sim with a new pseudo-terminal as its standard input, output
    // and errors, as when a user starts it in a terminal window. The test
    // types on `master`; `slave` stays open so its settings can be checked
    // against `settingsBefore`, taken before tavrel-sim started.
    struct OnTerminal {
        pid_t pid = -1;
        int master = -1;
        int slave = -1;
        termios settingsBefore{};
    };
    OnTerminal startSimOnTerminal(const std::vector<std::string>& args);
    // The same for another program (found on PATH), e.g. a telnet client.
    OnTerminal startOnTerminal(const std::string& program, const std::vector<std::string>& args);

    // Reads from `fd` into `text` until it holds `wanted` after `from`, or
    // `seconds` of real time have passed.
    static bool readUntil(int fd, std::string& text, std::size_t from, const std::string& wanted, double seconds = 10);

    // The run a test started and has not waited for yet (-1: none).
    pid_t pid_ = -1;
};

}  // namespace tavrel::test
