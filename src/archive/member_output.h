#pragma once

// What the unpacking of the whole archive and the stream share to write members: the target
// folder, its folders made or checked before anything is written through them, and each member's
// file written through bounded buffers.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "archive/member_reader.h"
#include "archive/unpack.h"
#include "archive/unpack_plan.h"
#include "platform/positional_file.h"
#include "platform/worker_pool.h"

// How many compressed bytes each unpacking thread reads at a time.
inline constexpr std::size_t unpack_input_size = 64 * 1024;

// Where the members of one unpacking land, and what shapes their modes.
struct UnpackTarget {
    std::filesystem::path folder;
    std::filesystem::path folder_canonical;
    unsigned creation_mask = 0;
};

// The permission bits of a member's file: the archive's, less the user's umask for the group and
// the others, so an archive cannot make files that other users may change. The owner's bits stay
// as the archive has them, plus read and write so the next installation can replace the file.
unsigned file_mode(unsigned archive_mode, unsigned creation_mask);

// The folder an unpacking writes into, with what its checks need to know of it. Throws
// LauncherError when it cannot be resolved.
UnpackTarget unpack_target(const std::filesystem::path& folder);

// Makes the folder `relative` under the target folder, whose parent was made or checked before. A
// folder it has just made needs no more checks; one that was there must be a folder, and not a
// link that leads outside the target, before anything is written through it.
void prepare_folder(const UnpackTarget& target, const std::filesystem::path& relative);

// Ends every thread's work soon: the caller's cancel, the first failure of any thread, or the
// stream told to stop following.
struct UnpackStop {
    const std::atomic<bool>& cancel;
    const WorkerPool* pool;                   // null for a thread of its own
    const std::atomic<bool>* told = nullptr;  // the stream's own stop

    bool requested() const {
        return (pool != nullptr && pool->stopping()) || cancel.load() || (told != nullptr && told->load());
    }
};

// Each worker's own: its descriptor of the archive, unpacked bytes on their way to a file, and
// compressed ones on their way in.
struct WorkerBuffers {
    std::optional<PositionalFile> archive;
    std::vector<char> output = std::vector<char>(unpack_buffer_size);
    std::vector<char> input = std::vector<char>(unpack_input_size);
};

// Writes one file member, whose folders exist. Touches only its own file, so that several
// threads can each unpack members at once, each with buffers of its own.
void write_member(MemberBytes& member, const PlannedMember& planned, const UnpackTarget& target, WorkerBuffers& buffers,
                  const UnpackStop& stop);

// Writes one file member whose size the archive tells only after its data (a data descriptor), as
// write_member does, and returns the bytes it wrote. Empty when told to stop, or once the member
// would take more than `most` bytes: the file then stays cut short, for the unpacking that weighs
// the whole archive to decide on.
std::optional<std::uint64_t> write_member_of_unknown_size(MemberBytes& member,
                                                          const std::filesystem::path::string_type& relative,
                                                          std::uint64_t most, const UnpackTarget& target,
                                                          WorkerBuffers& buffers, const UnpackStop& stop);
