/*
 * Runs programs as child processes for the tests, with the standard streams on scratch files or on
 * a pseudo-terminal. startSim only launches and hands back the pid; run also waits and collects
 * the exit status and both outputs. A fixture that keeps the pid in pid_ can end the child with
 * interrupt, and TearDown kills one that is left. pid_ returns to -1 once the child is reaped, so
 * no signal goes to a number the system may have reused.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>

#include "support/wait_until.h"

namespace tavrel::test {

void SimProcessTest::TearDown() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

int SimProcessTest::interrupt(std::chrono::steady_clock::duration patience) {
    kill(pid_, SIGINT);
    int status = 0;
    // waitpid with WNOHANG gives 0 while the child still runs. On a timeout pid_ is kept, so
    // TearDown can still kill it.
    if (!waitUntil([&] { return waitpid(pid_, &status, WNOHANG) != 0; }, patience)) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t SimProcessTest::startSim(const std::vector<std::string>& args, const std::string& input) {
    // The temporary stream closes at the end of this statement, so the input is on disk before the
    // child opens it.
    std::ofstream(path("stdin"), std::ios::binary) << input;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, path("stdin").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A relative name given to tavrel-sim lands in the scratch directory too.
    posix_spawn_file_actions_addchdir_np(&files, path(".").c_str());
    std::vector<std::string> words{TAVREL_SIM};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = argvOf(words);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, TAVREL_SIM, &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << TAVREL_SIM;
        return -1;
    }
    return pid;
}

SimRun SimProcessTest::run(const std::vector<std::string>& args, const std::string& input) {
    SimRun result;
    const pid_t pid = startSim(args, input);
    if (pid < 0) return result;
    int status = 0;
    // This wait has no limit. A child ended by a signal leaves result.status at its initial value.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.out = slurp(path("stdout"));
    result.err = slurp(path("stderr"));
    return result;
}

SimProcessTest::OnTerminal SimProcessTest::startSimOnTerminal(const std::vector<std::string>& args) {
    return startOnTerminal(TAVREL_SIM, args);
}

SimProcessTest::OnTerminal SimProcessTest::startOnTerminal(const std::string& program,
                                                           const std::vector<std::string>& args) {
    OnTerminal sim;
    if (openpty(&sim.master, &sim.slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "cannot open a pseudo-terminal";
        return sim;
    }
    // Taken before the child starts, so a test can compare them with what the child leaves behind.
    tcgetattr(sim.slave, &sim.settingsBefore);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&files, sim.slave, fd);
    // If the child kept the master open, closing it in the test would not hang up the terminal.
    posix_spawn_file_actions_addclose(&files, sim.master);
    posix_spawn_file_actions_addchdir_np(&files, path(".").c_str());
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = argvOf(words);
    // Unlike startSim, this searches PATH, so a bare program name works.
    if (posix_spawnp(&sim.pid, program.c_str(), &files, nullptr, argv.data(), environ) != 0) {
        ADD_FAILURE() << "cannot start " << program;
        sim.pid = -1;
    }
    posix_spawn_file_actions_destroy(&files);
    return sim;
}

bool readWhile(int fd, std::string& text, const std::function<bool()>& more, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (more()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd p{fd, POLLIN, 0};
        // Waiting in slices of 50 ms brings the loop back to the deadline even when nothing
        // arrives.
        if (poll(&p, 1, 50) <= 0) continue;
        char chunk[512];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        // End of file or an error, such as a terminal with no writer left, ends the reading early.
        if (n <= 0) return false;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

bool SimProcessTest::readUntil(int fd, std::string& text, std::size_t from, const std::string& wanted, double seconds) {
    // Searching begins at from, so a match in earlier output does not count.
    return readWhile(
        fd, text, [&] { return text.find(wanted, from) == std::string::npos; }, seconds);
}

}  // namespace tavrel::test
