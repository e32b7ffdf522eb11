// A file the command line asks the run to write.
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavrel::cli {

// A command-line setting that cannot be put into effect: a usage error,
// reported as one line.
struct SetupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Opened before the run, so that a path that cannot be written is known
// before the run rather than after it; every write is checked, so that a
// full disk is reported with the path instead of passing for success.
class OutputFile {
public:
    // `what` names the contents in messages ("the state"). Throws SetupError.
    OutputFile(std::string path, std::string what);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::string_view bytes);
    // Closes the file; reports the first failure on stderr and returns false.
    bool close();

private:
    std::string path_;
    std::string what_;
    int fd_ = -1;
    int error_ = 0;  // errno of the first failed write
};

}  // namespace tavrel::cli
