#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_stamp.h"

// The copies Run, Save and the safety copy are made of. Each one either does its whole job or
// throws LauncherError; none undoes what it did before it failed. They tell the time and wait
// through copy_clock() (store/copy_clock.h); a merging copy counts the files it deals with for
// the progress of the thread that started it (store/copy_progress.h).

// Copies every file and sub-folder of `source` into `destination` (created with its parents),
// with contents and modification times. A file the destination holds already with the source's
// size and modification time is taken as the same and left alone (copy_leaves_alone); every
// other file of the same name is replaced; entries only the destination holds stay. Each file is
// replaced through a partial file of this process beside it (partial_copy_path) and a rename, so
// a crash or a full disk mid-copy leaves every file either its old or its new whole self.
//
// A source file is copied only once it has been left alone for 100 ms (the quiet time; a game may
// be in the middle of writing it), and it is taken as copied whole only when its size and
// modification time are the same after the copy as before (a writer changes one or the other).
// Five tries in all, each waiting until the file has been left alone for the quiet time (the
// last for 200 ms): a try in whose wait the file was written again, or whose copy it changed, is
// thrown away. If the file keeps changing it fails and its old copy stays.
//
// Links in the source are followed, but each real folder is copied once: a link back to a folder
// that holds it, to a folder copied already or into the destination fails as an entry. The copy
// never writes through a link in the destination: an entry whose place there is a link fails.
//
// A file or folder that fails does not stop the others; the copy then fails naming each one.
// Partial files that a copy of a process no longer running left in the destination are removed.
// A missing source fails before anything is written, and so does a source or destination that is a
// link leading where the copy would run into itself (require_unlooped_roots). The walk holds one
// entry per folder and a batch of at most 4,096 files at a time, not a list of the whole tree.
//
// `names` picks out entries straight in the source (not below it) that the size-and-time check
// does not decide: the game's own save files are small and may be rewritten within one tick of a
// coarse clock, so Save and Run copy them every time their bytes differ, whatever their stamps
// say, and Run puts the marker in place only once every other file is.
struct TopLevelNames {
    std::vector<std::filesystem::path> always_copied;  // replaced even when their stamps match, unless the bytes do
    std::vector<std::filesystem::path> left_out;       // not copied at all

    // Whether `relative` (a path from the source) is one of always_copied.
    bool always_copies(const std::filesystem::path& relative) const;
};

// Called by a merging copy on its threads (several at once) just before it writes `target` from
// `source`: a file the destination holds and the copy replaces (not one it leaves alone), or one
// it creates (`target` does not exist yet; a folder too, before it is made), so that what is replaced can be kept first
// and what is created known. An empty text lets the copy go on, any other is the reason that file fails and stays as it
// was.
using BeforeReplacing =
    std::function<std::string(const std::filesystem::path& source, const std::filesystem::path& target)>;

// Called by a merging copy once a batch of new files is written and flushed, just before any of
// them replaces a file: what BeforeReplacing kept must be on the disk by then. A LauncherError it
// throws fails the batch's files, and none replaces anything.
using BeforePublishing = std::function<void()>;

void merging_copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                  const TopLevelNames& names = {}, const BeforeReplacing& before_replacing = {},
                  const BeforePublishing& before_publishing = {});

// As merging_copy, but fails before writing anything when `destination` already exists.
void fresh_copy(const std::filesystem::path& source, const std::filesystem::path& destination);

// Whether merging_copy would leave `target` as it is rather than replace it with a source file
// whose stamp is `source`: never a file it always copies (TopLevelNames::always_copies), else when
// `target` is a file (not a link) with the same size and modification time, and that time is more
// than 100 ms old (two files written within one tick of a coarse clock share a time). Nothing else
// is compared: a file changed without its size or time changing is taken as unchanged.
bool copy_leaves_alone(const FileStamp& source, const std::filesystem::path& target, bool always_copied = false);

// Throws LauncherError naming the root, before anything is read or written, when `source` or
// `destination` is itself a link (a slot or a game data folder linked elsewhere) whose folder holds
// the link's own place, or holds or lies inside the other side of the copy: a slot linked to "/"
// would have the copy walk the whole disk, a game data folder linked there have Save copy it.
void require_unlooped_roots(const std::filesystem::path& source, const std::filesystem::path& destination);

// Copies each of `files` (paths relative to both folders) from `source` into `destination` as
// merging_copy copies a file: through a temporary file and a rename, with its modification time,
// creating the folders it lies in, and only once it has kept still. Every file is replaced, one
// with the source's size and time too. A file that fails does not stop the others; the copy then
// fails naming each file that failed.
void copy_listed_files(const std::filesystem::path& source, const std::filesystem::path& destination,
                       const std::vector<std::filesystem::path>& files);
