#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/text_blocks.h"
#include "archive/zip_records.h"

// How many unpacked bytes each unpacking thread writes at a time.
inline constexpr std::size_t unpack_buffer_size = 256 * 1024;

// The members a StreamedUnpack unpacked while the archive arrived, as their local headers said (or,
// for a member with a data descriptor, the descriptor): every member whose local header lies
// before `end`, in the order they lie. Their names and paths are text of `names` and `paths`.
struct StreamedMembers {
    struct Member {
        std::uint64_t offset = 0;  // of its local header
        std::string_view name;     // as decode_member_name reads it from its local header
        MemberFields fields;
        // Where the stream unpacked it, relative to the folder (empty: nowhere), and as what.
        std::basic_string_view<std::filesystem::path::value_type> relative;
        bool is_folder = false;
        // An empty member whose name does not end in a slash is written by the final unpacking:
        // only the central directory's mode tells whether it is a folder.
        bool left_to_finish = false;
    };
    std::vector<Member> members;
    std::uint64_t end = 0;
    TextBlocks<char> names{};
    TextBlocks<std::filesystem::path::value_type> paths{};  // those that are not their names as they are
};

struct UnpackOptions {
    // Threads that write members, the caller's among them; 0: one per core, at most eight.
    std::size_t threads = 0;
    // Members already unpacked into the folder: each must agree with the central directory
    // (name, method, sizes, checksum, offset), and only the others are unpacked.
    const StreamedMembers* streamed = nullptr;
    // By index in the central directory: the members whose files the caller already put into the
    // folder, which are neither read from the archive (it may lack their bytes) nor written.
    const std::vector<bool>* in_place = nullptr;
};

// Unpacks every member of the ZIP archive `archive` into `folder`, creating folders as needed and
// replacing files of the same name (of members landing on the same path, the archive's last one).
// Member paths go through map_member_path, so nothing lands outside `folder`. Before writing
// anything it refuses an archive whose members' data overlap and one whose members take more of
// the disk of `folder` than it has free less 64 MiB (each member its size rounded up to the disk's
// allocation unit, plus its entry in its folder); it then makes or checks every folder the members need,
// once each, and writes the files on up to eight threads (one per core), the largest members
// first, each thread reading the archive at its own offsets. While unpacking, a member whose local
// header disagrees with the central directory fails, and so does one that yields more or fewer
// bytes than it declares. Each member is streamed through a bounded buffer (members may be GiBs;
// zip64 archives work). A link member is written as a plain file holding its target's text: the
// archive never creates a link, and a link already on disk that leads outside `folder` is never
// written through. On POSIX systems a member's read/write/execute bits are kept less the process's
// umask for the group and the others (never setuid, setgid or an owner; the owner may always read
// and write). Throws LauncherError for the first member that fails, once the other threads
// stopped; what was unpacked stays, a member cut short among it. Returns false when `cancel` was
// set: once it is, each thread writes at most one more buffer (unpack_buffer_size bytes) into the
// member it is writing, then stops.
bool unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                    const std::atomic<bool>& cancel, UnpackOptions options = {});

// Called with each member's file once it is written whole, from the thread that wrote it, by the
// unpacking of the whole archive and by the stream alike: the seam through which a test stops an
// installation at a named point of its unpacking (after its first file, say). Nothing by default.
// Returns the hook it replaced, to be put back; never replaced while an unpacking runs.
using MemberWrittenHook = std::function<void(const std::filesystem::path& file)>;
MemberWrittenHook replace_member_written_hook(MemberWrittenHook hook);
