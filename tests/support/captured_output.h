#pragma once

#include <string>

#include "support/temp_folder.h"

// Sends everything written to one of the process's standard streams (1 or 2) into a temp file
// for as long as it lives, so a test can read the exact log lines an action wrote.
class CapturedOutput {
  public:
    explicit CapturedOutput(int stream_fd);
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // Everything written since the capture began.
    std::string text() const;
    // text() without the lines QtTest writes there for the toolkit's own messages ("QWARN" and
    // "QDEBUG" lines, such as a missing sound device's).
    std::string text_without_toolkit_lines() const;

  private:
    int stream_fd_;
    int saved_fd_;
    TempFolder folder_;
};
