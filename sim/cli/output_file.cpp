/*
 * Wraps a file descriptor opened for writing: write() keeps the first failure in error_ and does
 * nothing from then on, and close() reports it with the path, a failure of the closing itself
 * included.
 */
#include "cli/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/message_text.h"
namespace tavrel::cli {

OutputFile::OutputFile(std::string path, std::string what) : path_(std::move(path)), what_(std::move(what)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw SetupError("cannot write " + what_ + " to " + quotedPath(path_) + ": " + std::strerror(errno));
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

void OutputFile::write(std::string_view bytes) {
    while (!bytes.empty() && error_ == 0) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 sets no errno, so EIO stands for it.
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool OutputFile::close() {
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    // Keeps the destructor from closing the descriptor a second time.
    fd_ = -1;
    if (error_ == 0) return true;
    std::fprintf(stderr, "tavrel-sim: cannot write %s to %s: %s\n", what_.c_str(), quotedPath(path_).c_str(),
                 std::strerror(error_));
    return false;
}

}  // namespace tavrel::cli
