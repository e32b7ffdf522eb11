#include "sim_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace tavrel::test {

void SimProcessTest::SetUp() {
    char pattern[] = "/tmp/tavrel-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
}

void SimProcessTest::TearDown() { std::filesystem::remove_all(dir_); }

std::string SimProcessTest::slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t SimProcessTest::startSim(const std::vector<std::string>& args, const std::string& input) {
    std::ofstream(path("stdin"), std::ios::binary) << input;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, path("stdin").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words{TAVREL_SIM};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, TAVREL_SIM, &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << TAVREL_SIM;
        return -1;
    }
    return pid;
}

}  // namespace tavrel::test
