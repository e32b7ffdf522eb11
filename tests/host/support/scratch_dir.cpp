#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tavrel::test {
namespace {

// "Suite.Name" of the running test, in characters safe in a file name.
std::string testName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "no-test";
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    return name.substr(0, 120);  // well within a file name's limit with the rest
}

}  // namespace

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / ("tavrel-" + testName() + "-XXXXXX")).string();
    std::vector<char> writable(pattern.begin(), pattern.end());
    writable.push_back('\0');
    if (!mkdtemp(writable.data()))
        throw std::runtime_error("cannot create a directory like " + pattern + ": " + std::strerror(errno));
    dir_ = writable.data();
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;  // a file still open elsewhere must not end the test run
    std::filesystem::remove_all(dir_, ignored);
}

}  // namespace tavrel::test
