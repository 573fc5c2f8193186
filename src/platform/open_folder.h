#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/entry_state.h"
#include "platform/file_identity.h"

// A folder held open, whose entries a walk lists and looks at by their plain names. On Linux it
// is a descriptor every lookup starts from, so that no lookup walks the folder's whole path again
// and no path is built for an entry that is only looked at; on Windows it keeps the folder's path
// and looks each entry up from it. Names are the platform's bytes on Linux and UTF-8 on Windows
// (as path_text gives them). Lookups may run on several threads at once; listing is for one.
class OpenFolder {
  public:
    enum class Links { followed, refused };

    // Opens the folder `path`. With Links::refused a link in its last part fails to open.
    static std::shared_ptr<OpenFolder> open(const std::filesystem::path& path, Links links, std::error_code& error);

    // Opens the sub-folder `name`, as open does.
    std::shared_ptr<OpenFolder> open_child(const std::string& name, Links links, std::error_code& error) const;

    ~OpenFolder();
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    // The path it was opened by, for messages and for what still works on paths.
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path child_path(const std::string& name) const;

    // As entry_state and file_state (entry_state.h) of the entry `name`.
    std::optional<EntryState> entry_state(const std::string& name, std::error_code& error) const;
    std::optional<EntryState> file_state(const std::string& name, std::error_code& error) const;

    // Which folder it is.
    std::optional<FileIdentity> identity(std::error_code& error) const;

    // Calls `each` with the name of every entry (not "." and ".."), and the kind the listing gave
    // when it gave one (EntryKind::missing when it did not: the entry must be looked at). Returns
    // false with `error` set when the folder could not be read to its end.
    using EachEntry = std::function<void(const std::string& name, EntryKind listed)>;
    bool list(const EachEntry& each, std::error_code& error) const;

    // Creates the sub-folder `name`; false with `error` set when it could not (one of that name
    // that is there already fails as EEXIST does).
    bool make_folder(const std::string& name, std::error_code& error) const;

    // Removes the file `name`.
    bool remove_file(const std::string& name, std::error_code& error) const;

  private:
    struct Handle;
    OpenFolder(std::filesystem::path path, std::unique_ptr<Handle> handle);

    std::filesystem::path path_;
    std::unique_ptr<Handle> handle_;
};
