// Running the real tavrel-sim binary from a test: a scratch directory per
// test, standard input from a file, standard output and errors into files.
#pragma once
#include <sys/types.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tavrel::test {

class SimProcessTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A file in this test's scratch directory.
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    static std::string slurp(const std::string& file);

    // Starts tavrel-sim with `args`; standard input from `input`, output and
    // errors into path("stdout") and path("stderr"). Returns the process id,
    // or -1 (with a test failure) if it cannot be started.
    pid_t startSim(const std::vector<std::string>& args, const std::string& input = "");

private:
    std::filesystem::path dir_;
};

}  // namespace tavrel::test
