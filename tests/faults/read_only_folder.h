#pragma once

#include <filesystem>
#include <string>

// Makes a folder read-only for this process, also when it runs as root (root ignores permission
// bits): a read-only bind mount of the folder onto itself where this process may mount; else,
// for a user other than root, the folder's write bits taken away; else the immutable attribute
// (chattr +i: nothing can be created, removed or renamed in the folder itself); else nothing at
// all, and method() says why. Undone when it ends.
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(const std::filesystem::path& folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool active() const { return kind_ != Kind::none; }
    // "read-only bind mount", "no write permission", "chattr +i", or why none could be had.
    std::string method() const { return method_; }

  private:
    enum class Kind { none, bind_mount, no_write_bits, immutable };
    std::filesystem::path folder_;
    Kind kind_ = Kind::none;
    std::string method_;
    std::filesystem::perms saved_permissions_{};
};
