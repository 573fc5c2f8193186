#include "support/captured_output.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <stdexcept>

CapturedOutput::CapturedOutput(int stream_fd) : stream_fd_(stream_fd), saved_fd_(dup(stream_fd)) {
    std::fflush(nullptr);
    const int file = open((folder_ / "captured").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved_fd_ < 0 || file < 0 || dup2(file, stream_fd_) < 0) throw std::runtime_error("could not capture output");
    close(file);
}

CapturedOutput::~CapturedOutput() {
    std::fflush(nullptr);
    dup2(saved_fd_, stream_fd_);
    close(saved_fd_);
}

std::string CapturedOutput::text() const {
    std::fflush(nullptr);
    return read_file(folder_ / "captured");
}
