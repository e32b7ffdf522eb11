// A directory of a test's own for the files it writes, so that tests
// running at once (in this process or in another checkout) never share a
// file name.
#pragma once
#include <filesystem>
#include <string>

namespace tavrel::test {

class ScratchDir {
public:
    // Creates a new directory under the test temporary directory
    // (::testing::TempDir(): $TEST_TMPDIR, $TMPDIR or /tmp), named after the
    // running test; throws if it cannot.
    ScratchDir();
    // Removes the directory with everything in it.
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    // A file in the directory.
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

}  // namespace tavrel::test
