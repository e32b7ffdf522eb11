// Running tavrel-sim's front end from a test: a scratch directory per test,
// which is also the front end's working directory, standard input from a
// file, standard output and errors into files. FrontEndTest runs the
// front end's library in this process; SimProcessTest (sim_process.h)
// starts the real binary, for what only a process shows.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace tavrel::test {

// `words` as a program's argument vector (for main, or a new process):
// pointers into them, then a null pointer. `words` must outlive it.
std::vector<char*> argvOf(std::vector<std::string>& words);

struct SimRun {
    int status = -1;  // exit status, -1 if it did not exit normally
    std::string out;
    std::string err;
};

class ScratchTest : public ::testing::Test {
protected:
    // A file in this test's scratch directory.
    std::string path(const std::string& name) const { return scratch_.path(name); }
    static std::string slurp(const std::string& file);

private:
    ScratchDir scratch_;
};

class FrontEndTest : public ScratchTest {
protected:
    // Runs the front end with `args` (as tavrel-sim's main gets them after
    // its own name) to its end in this process: standard input from
    // `input`, standard output and errors caught, the working directory
    // the scratch directory meanwhile.
    SimRun run(const std::vector<std::string>& args, const std::string& input = "");
};

}  // namespace tavrel::test
