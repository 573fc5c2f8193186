#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// A fresh folder under the system's temp directory, removed with everything in it at the end
// of the test. Every file-system test works inside one, never in the current directory.
class TempFolder {
  public:
    TempFolder();
    // In `parent` rather than in the system's temp directory (another_disk(), say).
    explicit TempFolder(const std::filesystem::path& parent);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

  private:
    std::filesystem::path path_;
};

// Writes `content` to `file`, creating its parent folders.
void write_file(const std::filesystem::path& file, std::string_view content);

// The whole content of `file`; throws when it cannot be read.
std::string read_file(const std::filesystem::path& file);

// Makes `folder` a launcher folder with empty "versions" and "saves".
void make_launcher_folder(const std::filesystem::path& folder);

// Whether symbolic links can be made in `folder`. They need a privilege on Windows, and
// mingw-w64's runtime cannot make them at all: the tests of link handling skip where the system
// refuses to make one, saying `no_links`.
bool makes_links(const std::filesystem::path& folder);
inline constexpr const char* no_links = "this system makes no symbolic links";

// A folder on another file system than the system's temp directory, for moves across disks: the
// shared-memory file system where there is one (/dev/shm), else an empty path.
std::filesystem::path another_disk();
inline constexpr const char* no_other_disk = "no file system beside the temp folder's to move across";
