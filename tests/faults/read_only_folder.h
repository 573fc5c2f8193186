#pragma once

#include <filesystem>
#include <string>

// Makes a folder read-only for this process although it runs as root (root ignores permission
// bits): a read-only bind mount of the folder onto itself where this process may mount, else
// the immutable attribute (chattr +i: nothing can be created, removed or renamed in the folder
// itself), else nothing at all, and method() says why. Undone when it ends.
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(const std::filesystem::path& folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool active() const { return kind_ != Kind::none; }
    // "read-only bind mount", "chattr +i", or why neither could be had.
    std::string method() const { return method_; }

  private:
    enum class Kind { none, bind_mount, immutable };
    std::filesystem::path folder_;
    Kind kind_ = Kind::none;
    std::string method_;
};
