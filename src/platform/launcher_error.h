#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "platform/path_text.h"

// What a failure was, in terms the player can act on; the line the player reads is made from it
// (player_line.h), while the report text stays the developer's. `other` is any failure the player
// can do nothing particular about.
enum class FailureKind {
    other,
    no_such_entry,         // the file or folder is not there
    already_exists,        // the name is taken
    disk_full,             // `bytes_needed` says how much room it wanted, when known
    read_only,             // the folder or its disk may not be written
    access_denied,         // the user may not touch it
    name_refused,          // a typed name is not one the launcher accepts
    game_running,          // the game still runs and holds the files
    wine_missing,          // a Windows game and no wine to run it
    cannot_run,            // the game's file is no program this system can run
    release_missing,       // the server has no release of that tag (`detail`: the tag)
    server_refused,        // the server answered with another status (`detail`: the status)
    connection,            // no connection to the server, or it broke off
    not_an_archive,        // the download is no valid ZIP archive
    no_drive_e,            // Windows without drive E:, where the game keeps its save (`detail`: "E:")
    launcher_folder_busy,  // another launcher works in this folder
    files_not_copied,      // a copy left files out (`detail`: how many; `note`: the first and why)
    unreadable_marker,     // a save marker that does not read as one
    other_launcher_play,   // the play is another launcher folder's (`detail`: it; `note`: its slot)
    version_unrepaired,    // files of a version changed and could not be mended (`detail`: the version;
                           // `note`: why, in the player's words)
};

// The kind of a failed system call's error code: a full disk, a read-only disk, a refusal...
FailureKind failure_kind_of(const std::error_code& error);

// The one error type of the program's actions. Its text names the operation, the path it
// worked on and the system's reason, so the single report line at a callback's edge says
// everything a user needs: `remove folder "/x/saves/a": No such file or directory`. Its kind,
// subject and detail carry the same for the player's line.
class LauncherError : public std::runtime_error {
  public:
    LauncherError(std::string_view operation, std::string_view subject, std::string_view reason);
    LauncherError(FailureKind kind, std::string_view operation, std::string_view subject, std::string_view reason);
    // The reason is the code's text, and the kind the code's.
    LauncherError(std::string_view operation, std::string_view subject, const std::error_code& error);

    // Only a real path takes these overloads; a string literal names its subject as it is.
    template <class Path>
    requires std::same_as<std::remove_cvref_t<Path>, std::filesystem::path> LauncherError(std::string_view operation,
                                                                                          const Path& path,
                                                                                          std::string_view reason)
        : LauncherError(operation, std::string_view(path_text(path)), reason) {}
    template <class Path>
    requires std::same_as<std::remove_cvref_t<Path>, std::filesystem::path> LauncherError(FailureKind kind,
                                                                                          std::string_view operation,
                                                                                          const Path& path,
                                                                                          std::string_view reason)
        : LauncherError(kind, operation, std::string_view(path_text(path)), reason) {}
    template <class Path>
    requires std::same_as<std::remove_cvref_t<Path>, std::filesystem::path> LauncherError(std::string_view operation,
                                                                                          const Path& path,
                                                                                          const std::error_code& error)
        : LauncherError(operation, std::string_view(path_text(path)), error) {}

    FailureKind kind() const { return kind_; }
    // The path or name the operation worked on, as given (not made printable).
    const std::string& subject() const { return subject_; }
    // What the kind needs besides: a tag, a status.
    const std::string& detail() const { return detail_; }
    std::uint64_t bytes_needed() const { return bytes_needed_; }
    const std::string& note() const { return note_; }
    // The system's or the check's reason alone, as the report says it.
    const std::string& reason() const { return reason_; }

    LauncherError& with_detail(std::string detail) {
        detail_ = std::move(detail);
        return *this;
    }
    LauncherError& with_note(std::string note) {
        note_ = std::move(note);
        return *this;
    }
    LauncherError& with_bytes_needed(std::uint64_t bytes) {
        bytes_needed_ = bytes;
        return *this;
    }

  private:
    FailureKind kind_ = FailureKind::other;
    std::string subject_;
    std::string reason_;
    std::string detail_;
    std::string note_;
    std::uint64_t bytes_needed_ = 0;
};

// The system's reason for the last failed C library call (errno), as text.
std::string system_reason(int error_number);

// The error code of a failed C library call's errno, whose text is system_reason's.
std::error_code system_error_code(int error_number);

#ifdef _WIN32
// The system's text for a Windows error code (GetLastError()), with the code itself.
std::string windows_reason(unsigned long code);
// The kind of a Windows error code.
FailureKind windows_failure_kind(unsigned long code);
#endif
