/*
 * Calls the front end as a function while descriptors 0, 1 and 2 of the test process are switched
 * to files in the scratch directory. The input is written first, then the descriptors and the
 * working directory change, the front end runs, and everything is put back before the captured
 * files are read. Descriptors, stream buffers and working directory belong to the whole process,
 * so two such runs must not overlap.
 */
#include "front_end_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cli/tavrel_sim.h"

namespace tavrel::test {

namespace {

// While it lives, descriptor `fd` is the file `path` (opened with `flags`);
// the descriptor it was before comes back when it goes.
class Redirected {
public:
    Redirected(int fd, const std::string& path, int flags) : fd_(fd), saved_(::dup(fd)) {
        // The close-on-exec flag stays with this short-lived descriptor: the copy dup2 makes does
        // not inherit it, so child processes still get the redirected stream.
        const int file = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
        if (file < 0 || saved_ < 0) throw std::runtime_error("cannot redirect to " + path);
        ::dup2(file, fd_);
        ::close(file);
    }
    ~Redirected() {
        ::dup2(saved_, fd_);
        ::close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    Redirected(const Redirected&) = delete;
    Redirected& operator=(const Redirected&) = delete;

private:
    int fd_;
    int saved_;
};

void flushStandardStreams() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace

std::vector<char*> argvOf(std::vector<std::string>& words) {
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

std::string ScratchTest::slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

SimRun FrontEndTest::run(const std::vector<std::string>& args, const std::string& input) {
    std::ofstream(path("stdin"), std::ios::binary) << input;
    std::vector<std::string> words{"tavrel-sim"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = argvOf(words);

    SimRun result;
    const std::filesystem::path before = std::filesystem::current_path();
    // Text the test itself has buffered must go out now, or it would land in the captured file.
    flushStandardStreams();
    {
        const Redirected in(STDIN_FILENO, path("stdin"), O_RDONLY);
        const Redirected out(STDOUT_FILENO, path("stdout"), O_WRONLY | O_CREAT | O_TRUNC);
        const Redirected err(STDERR_FILENO, path("stderr"), O_WRONLY | O_CREAT | O_TRUNC);
        std::filesystem::current_path(path("."));
        result.status = cli::tavrelSim(int(words.size()), argv.data());
        // Flushed while the redirections still stand. Later, the front end's buffered output would
        // go to the test's own streams.
        flushStandardStreams();
        std::filesystem::current_path(before);
    }
    result.out = slurp(path("stdout"));
    result.err = slurp(path("stderr"));
    return result;
}

}  // namespace tavrel::test
