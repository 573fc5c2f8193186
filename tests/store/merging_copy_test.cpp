#include "store/merging_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/file_identity.h"
#include "platform/file_stamp.h"
#include "platform/launcher_error.h"
#include "platform/link_count.h"
#include "platform/process_id.h"
#include "store/copy_progress.h"
#include "store/layout.h"
#include "store/partial_copy.h"
#include "support/copy_clocks.h"
#include "support/file_rewriter.h"
#include "support/launcher_error_text.h"
#include "support/temp_folder.h"
#include "support/tree_snapshot.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The files under `folder`, links followed, as relative paths.
std::vector<std::string> files_under(const fs::path& folder) {
    std::vector<std::string> files;
    for (auto entry = fs::recursive_directory_iterator(folder); entry != fs::recursive_directory_iterator(); ++entry) {
        if (entry->is_regular_file()) files.push_back(fs::relative(entry->path(), folder).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// merging_copy's failure, or "" when it succeeded. Elsewhere than on Windows the copy runs in a
// child process that is killed after `limit`, so a copy that runs away fails the test instead of
// filling the disk: the text then says so.
std::string bounded_copy_failure(const fs::path& source, const fs::path& destination,
                                 std::chrono::seconds limit = std::chrono::seconds(120)) {
#ifdef _WIN32
    (void)limit;
    return launcher_error_of([&] { merging_copy(source, destination); });
#else
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        alarm(static_cast<unsigned>(limit.count()));
        const std::string failure = launcher_error_of([&] { merging_copy(source, destination); });
        for (std::size_t written = 0; written < failure.size();) {
            const ssize_t count = write(pipe_ends[1], failure.data() + written, failure.size() - written);
            if (count <= 0) _exit(1);
            written += static_cast<std::size_t>(count);
        }
        _exit(0);
    }
    close(pipe_ends[1]);
    std::string failure;
    char buffer[4096];
    for (ssize_t count; (count = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) failure.append(buffer, count);
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return "the copy ran away: killed after " + std::to_string(limit.count()) + " s";
    return failure;
#endif
}

std::optional<FileIdentity> identity_of(const fs::path& path) {
    std::error_code error;
    return file_identity(path, error);
}

std::optional<FileStamp> stamp_of(const fs::path& path) {
    std::error_code error;
    return file_stamp(path, error);
}

bool leaves_alone(const fs::path& source, const fs::path& target) {
    const std::optional<FileStamp> stamp = stamp_of(source);
    return stamp && copy_leaves_alone(*stamp, target);
}

// Gives `file` the time `modified`, to the file system's last digit.
void set_time(const fs::path& file, std::chrono::nanoseconds modified) {
    std::error_code error;
    ASSERT_TRUE(set_modified_time(file, modified, error)) << file << ": " << error.message();
}

TEST(MergingCopy, ReplacesNamesakesKeepsOthersAndCopiesTimes) {
    TempFolder temp;
    write_file(temp / "from/file0", "new save");
    write_file(temp / "from/deep/nested.bin", "nested");
    write_file(temp / "to/file0", "old save, longer than the new one");
    write_file(temp / "to/only-here", "stays");
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(temp / "from/file0", old_time);

    merging_copy(temp / "from", temp / "to");

    EXPECT_EQ(read_file(temp / "to/file0"), "new save");
    EXPECT_EQ(read_file(temp / "to/deep/nested.bin"), "nested");
    EXPECT_EQ(read_file(temp / "to/only-here"), "stays");
    // Against the time the source really holds: Windows keeps file times in 100 ns steps.
    EXPECT_EQ(fs::last_write_time(temp / "to/file0"), fs::last_write_time(temp / "from/file0"));
    EXPECT_LT(fs::last_write_time(temp / "to/file0"), old_time + std::chrono::seconds(1));
    EXPECT_FALSE(fs::exists(partial_copy_path(temp / "to/file0")));
}

TEST(MergingCopy, CreatesMissingDestinationWithParentsAndFollowsLinks) {
    TempFolder temp;
    if (!makes_links(temp.path())) GTEST_SKIP() << no_links;
    write_file(temp / "target/real.txt", "through a link");
    write_file(temp / "from/plain", "p");
    fs::create_symlink(temp / "target/real.txt", temp / "from/linked.txt");
    fs::create_directory_symlink(temp / "target", temp / "from/linked-folder");

    merging_copy(temp / "from", temp / "a/b/to");

    EXPECT_EQ(read_file(temp / "a/b/to/plain"), "p");
    EXPECT_FALSE(fs::is_symlink(temp / "a/b/to/linked.txt"));
    EXPECT_EQ(read_file(temp / "a/b/to/linked.txt"), "through a link");
    EXPECT_FALSE(fs::is_symlink(temp / "a/b/to/linked-folder"));
    EXPECT_EQ(read_file(temp / "a/b/to/linked-folder/real.txt"), "through a link");
}

TEST(MergingCopy, MissingSourceFailsBeforeWriting) {
    TempFolder temp;
    EXPECT_THROW(merging_copy(temp / "missing", temp / "to"), LauncherError);
    EXPECT_FALSE(fs::exists(temp / "to"));
}

// Root reads every file, so unreadable entries are made of what no user can copy: a link to
// nothing, and a folder standing where a file should land.
TEST(MergingCopy, FailingFilesDoNotStopTheOthersAndAreEachNamed) {
    TempFolder temp;
    if (!makes_links(temp.path())) GTEST_SKIP() << no_links;
    write_file(temp / "from/a-good", "a");
    fs::create_symlink(temp / "nowhere", temp / "from/dangling");
    write_file(temp / "from/blocked", "b");
    write_file(temp / "from/z-good", "z");
    fs::create_directories(temp / "to/blocked/inside");

    const std::string text = launcher_error_of([&] { merging_copy(temp / "from", temp / "to"); });

    EXPECT_NE(text.find("2 entries could not be copied"), std::string::npos) << text;
    EXPECT_NE(text.find("dangling"), std::string::npos) << text;
    EXPECT_NE(text.find("blocked"), std::string::npos) << text;
    EXPECT_EQ(read_file(temp / "to/a-good"), "a");
    EXPECT_EQ(read_file(temp / "to/z-good"), "z");
    EXPECT_TRUE(fs::is_directory(temp / "to/blocked/inside"));
}

// Partial files of this launcher and of earlier ones, as a killed copy leaves them: never copied
// on from the source as if they were files of the save, and removed from the destination unless a
// copy that still runs may yet finish them.
TEST(MergingCopy, PartialFilesAreNeverCopiedOnAndThoseNoCopyCanFinishAreRemoved) {
    TempFolder temp;
    const std::string own_id = std::to_string(current_process_id());
    EXPECT_EQ(partial_copy_path(temp / "to/file0"), temp / ("to/file0." + own_id + ".quillmere-partial"));
    // No process has an id this large.
    const std::string ended = "2147483646";
    const std::string marker = marker_file_name;
    struct Case {
        const char* what;
        std::string name;
        bool is_partial;
        bool stays_in_destination;
    };
    const Case cases[] = {
        {"of a process that ended", "file0." + ended + ".quillmere-partial", true, false},
        {"of the marker, of a process that ended", marker + "." + ended + ".quillmere-partial", true, false},
        {"of this process, still copying", "other." + own_id + ".quillmere-partial", true, true},
        {"of an earlier launcher, without a process id", "file2.quillmere-partial", true, false},
        {"of an earlier launcher's marker", marker + ".partial", true, false},
        {"with a process id that is no number", "file3.x17.quillmere-partial", true, false},
        {"with a signed process id", "file4.+17.quillmere-partial", true, false},
        {"the ending alone: a file of the save", ".quillmere-partial", false, true},
        {"another file's \".partial\": a file of the save", "file0.partial", false, true},
    };
    write_file(temp / "from/file0", "whole");
    write_file(temp / "from/deep/file1", "whole");
    for (const Case& c : cases) {
        write_file(temp / "from" / c.name, "in the source");
        write_file(temp / "to/deep" / c.name, "in the destination");
    }

    merging_copy(temp / "from", temp / "to");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fs::exists(temp / "to" / c.name), !c.is_partial);
        EXPECT_EQ(fs::exists(temp / "to/deep" / c.name), c.stays_in_destination);
    }
    EXPECT_EQ(read_file(temp / "to/file0"), "whole");
    EXPECT_EQ(read_file(temp / "to/deep/file1"), "whole");
}

// A partial file of this process's id left where the copy writes (a killed launcher whose id came
// round again) is in the way of that file alone: it goes, and the copy is made.
TEST(MergingCopy, ALeftoverPartialFileOfThisProcessIdIsReplaced) {
    TempFolder temp;
    write_file(temp / "from/file0", "whole");
    const fs::path leftover = partial_copy_path(temp / "to/file0");
    write_file(leftover, "half of an earlier copy");
#ifndef _WIN32
    // Where a read-only file can still be removed, as a copy of a read-only save file is.
    fs::permissions(leftover, fs::perms::owner_read, fs::perm_options::replace);
#endif
    merging_copy(temp / "from", temp / "to");
    EXPECT_EQ(read_file(temp / "to/file0"), "whole");
    EXPECT_FALSE(fs::exists(leftover));
}

// A re-Save copies only what the game changed since: a file that already has the source's size
// and time is not touched at all, not even when its bytes differ (what the rule cannot see).
TEST(MergingCopy, AFileWithTheSourcesSizeAndTimeIsLeftAloneAndAnyOtherReplaced) {
    const std::chrono::nanoseconds old_time = stamp_clock_now() - std::chrono::hours(30);
    struct Case {
        const char* what;
        std::string destination;                    // what the destination holds before
        std::chrono::nanoseconds destination_time;  // its time; the source's is old_time
        bool left_alone;
    };
    const Case cases[] = {
        {"same size and time, same bytes", "slot play", old_time, true},
        {"same size and time, other bytes", "game play", old_time, true},
        {"another size", "slot play, longer", old_time, false},
        {"another time", "slot play", old_time + std::chrono::microseconds(1), false},
        {"another time, older", "game play", old_time - std::chrono::seconds(2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        write_file(temp / "from/file0", "slot play");
        set_time(temp / "from/file0", old_time);
        write_file(temp / "to/file0", c.destination);
        set_time(temp / "to/file0", c.destination_time);
        const std::optional<FileIdentity> before = identity_of(temp / "to/file0");

        EXPECT_EQ(leaves_alone(temp / "from/file0", temp / "to/file0"), c.left_alone);
        merging_copy(temp / "from", temp / "to");

        EXPECT_EQ(identity_of(temp / "to/file0") == before, c.left_alone);
        EXPECT_EQ(read_file(temp / "to/file0"), c.left_alone ? c.destination : "slot play");
        EXPECT_EQ(stamp_of(temp / "to/file0"), stamp_of(temp / "from/file0"));
        // Copied once, a file is left alone by the next copy.
        EXPECT_TRUE(leaves_alone(temp / "from/file0", temp / "to/file0"));
    }
}

// Save and Run copy the game's save files whatever their stamps say (a rewrite within one tick of
// a FAT clock keeps size and time), and Run puts the marker in itself; only names at the top of the
// source are picked out.
TEST(MergingCopy, NamesAtTheTopAreAlwaysCopiedOrLeftOutAsAsked) {
    const std::chrono::nanoseconds old_time = stamp_clock_now() - std::chrono::hours(30);
    const TopLevelNames names{.always_copied = {"file0"}, .left_out = {"marker.ini"}};
    struct Case {
        const char* file;
        bool copied;
    };
    const Case cases[] = {
        {"file0", true},          // always copied
        {"other", false},         // the same size and time: left alone
        {"d/file0", false},       // not at the top
        {"marker.ini", false},    // left out
        {"d/marker.ini", false},  // not at the top, and left alone
    };
    TempFolder temp;
    for (const Case& c : cases) {
        write_file(temp / "from" / c.file, "new bytes");
        write_file(temp / "to" / c.file, "old bytes");
        set_time(temp / "from" / c.file, old_time);
        set_time(temp / "to" / c.file, old_time);
        EXPECT_EQ(leaves_alone(temp / "from" / c.file, temp / "to" / c.file), true) << c.file;
    }
    write_file(temp / "from/new marker/marker.ini", "copied");

    merging_copy(temp / "from", temp / "to", names);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(read_file(temp / "to" / c.file), c.copied ? "new bytes" : "old bytes");
        const std::optional<FileStamp> stamp = stamp_of(temp / "from" / c.file);
        EXPECT_EQ(copy_leaves_alone(*stamp, temp / "to" / c.file, names.always_copies(c.file)), !c.copied);
    }
    EXPECT_EQ(read_file(temp / "to/new marker/marker.ini"), "copied");
    fs::remove(temp / "to/marker.ini");
    merging_copy(temp / "from", temp / "to", names);
    EXPECT_FALSE(fs::exists(temp / "to/marker.ini"));
}

// A save file Save always copies is left unwritten when its bytes are already there, and still
// takes the source's time, as a copied file would.
TEST(MergingCopy, AnAlwaysCopiedFileWithTheSameBytesIsNotWrittenButTakesTheSourcesTime) {
    const std::chrono::nanoseconds old_time = stamp_clock_now() - std::chrono::hours(30);
    const TopLevelNames names{.always_copied = {"file0"}, .left_out = {}};
    TempFolder temp;
    write_file(temp / "from/file0", "same bytes");
    write_file(temp / "to/file0", "same bytes");
    set_time(temp / "from/file0", old_time);
    set_time(temp / "to/file0", old_time - std::chrono::hours(1));
    // A second name of the file shows whether it was replaced by a new one.
    fs::create_hard_link(temp / "to/file0", temp / "second name");

    merging_copy(temp / "from", temp / "to", names);

    std::error_code error;
    EXPECT_EQ(link_count(temp / "to/file0", error), 2u) << "the file was written anew";
    EXPECT_EQ(stamp_of(temp / "to/file0")->modified, old_time);
    EXPECT_EQ(read_file(temp / "to/file0"), "same bytes");
}

// A file written a moment ago may be in the middle of being written, and two files written within
// one tick of a coarse clock can share a time: a file is copied only once it has been left alone
// for the quiet time, 100 ms, and within it the same size and time prove nothing.
TEST(MergingCopy, AFileIsCopiedOnlyOnceItHasBeenLeftAloneForTheQuietTime) {
    struct Case {
        const char* what;
        std::chrono::nanoseconds age;   // of the source's time when the copy starts
        bool same_stamp_there;          // the destination's file has the source's size and time
        std::chrono::nanoseconds wait;  // how long the copy waits before it copies
        bool left_alone;
    };
    const Case cases[] = {
        {"written 10 ms ago", 10ms, false, 90ms, false},
        {"written 99.9 ms ago", 99'900us, false, 100us, false},
        {"written 100 ms ago", 100ms, false, 0ms, false},
        {"written an hour ago", 1h, false, 0ms, false},
        {"written 10 ms ago, its size and time there", 10ms, true, 90ms, false},
        {"written 99.9 ms ago, its size and time there", 99'900us, true, 100us, false},
        {"written 100 ms ago, its size and time there", 100ms, true, 0ms, true},
        // A clock set back, or a file from another machine: such a time says nothing.
        {"a time to come", -1h, false, 0ms, false},
        {"a time to come, its size and time there", -1h, true, 0ms, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        VirtualCopyClock clock;
        clock.write(temp / "from/file0", "slot play", c.age);
        if (c.same_stamp_there) clock.write(temp / "to/file0", "game play", c.age);

        EXPECT_EQ(leaves_alone(temp / "from/file0", temp / "to/file0"), c.left_alone);
        merging_copy(temp / "from", temp / "to");

        EXPECT_EQ(clock.slept(), c.wait);
        EXPECT_EQ(clock.copies(), c.left_alone ? 0 : 1);
        EXPECT_EQ(read_file(temp / "to/file0"), c.left_alone ? "game play" : "slot play");
        EXPECT_EQ(stamp_of(temp / "to/file0"), stamp_of(temp / "from/file0"));
    }
}

// A game saving while Save copies its files: a copy of a file that changed under it would mix two
// saves. A try counts only when the file was left alone for the quiet time before it and had the
// same size and time after its copy as before; until one does, the old copy stays whole, and a
// file that keeps changing fails on its own.
TEST(MergingCopy, AFileThatChangesIsCopiedOnceItKeepsStillOrFailsAndItsOldCopyStays) {
    enum class Change { bytes_and_time, time_alone, size_alone };
    struct Case {
        const char* what;
        int written_while_waited;  // the first so many waits end with the file written again
        int changed_while_copied;  // the first so many copies of its bytes end with the file changed
        Change change;             // how the file changes while it is copied
        int copies;                // of its bytes, in all
        bool copied;               // whole in the end; else the copy fails and the old copy stays
    };
    const Case cases[] = {
        {"written while waited for, once", 1, 0, Change::bytes_and_time, 1, true},
        {"written while waited for, four times", 4, 0, Change::bytes_and_time, 1, true},
        {"written while waited for, every time", 5, 0, Change::bytes_and_time, 0, false},
        {"changed while copied, once", 0, 1, Change::bytes_and_time, 2, true},
        {"changed while copied, four times", 0, 4, Change::bytes_and_time, 5, true},
        {"changed while copied, every time", 0, 5, Change::bytes_and_time, 5, false},
        {"its time alone changed while copied", 0, 1, Change::time_alone, 2, true},
        {"its size alone changed while copied, its time put back", 0, 1, Change::size_alone, 2, true},
        {"written while waited for twice, then changed while copied", 2, 3, Change::bytes_and_time, 3, false},
    };
    constexpr std::size_t size = 64u << 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        VirtualCopyClock clock;
        const fs::path file0 = temp / "from" / "file0";
        clock.write(file0, generation_bytes(1, size), 10ms);
        write_file(temp / "from/quillmere.ini", "settled");
        write_file(temp / "to/file0", generation_bytes(0, size));
        int generation = 1, waits = 0;
        std::atomic<int> copies{0};
        clock.after_sleep = [&] {
            if (++waits <= c.written_while_waited) clock.write(file0, generation_bytes(++generation, size));
        };
        clock.after_copy = [&](const fs::path& source) {
            if (source != file0) return;
            const std::optional<FileStamp> before = stamp_of(file0);
            ASSERT_TRUE(before.has_value());
            EXPECT_GE(clock.now() - before->modified, 100ms) << "a copy began within the quiet time";
            if (++copies > c.changed_while_copied) return;
            if (c.change == Change::bytes_and_time) {
                clock.write(file0, generation_bytes(++generation, size));
            } else if (c.change == Change::time_alone) {
                clock.write(file0, read_file(file0));
            } else {
                write_file(file0, read_file(file0) + "!");
                set_time(file0, before->modified);
            }
        };

        const std::string failure = launcher_error_of([&] { merging_copy(temp / "from", temp / "to"); });

        EXPECT_EQ(copies, c.copies);
        EXPECT_EQ(read_file(temp / "to/quillmere.ini"), "settled");
        EXPECT_EQ(files_under(temp / "to"), (std::vector<std::string>{"file0", "quillmere.ini"}));
        if (c.copied) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(read_file(temp / "to/file0"), read_file(file0));
            EXPECT_EQ(stamp_of(temp / "to/file0"), stamp_of(file0));
        } else {
            EXPECT_NE(failure.find("1 entry could not be copied: \"" + file0.string() +
                                   "\" (kept changing: it was written again during each of 5 tries; left as it was)"),
                      std::string::npos)
                << failure;
            EXPECT_EQ(whole_generation(temp / "to/file0"), 0);
        }
    }
}

// The same against a real game that writes all along, whatever the machine's speed: a try either
// finds the file written while it waited or, once its copy is made, has the game write again
// before it looks at the file a second time (the hook), so no torn copy ever passes for whole.
TEST(MergingCopy, AFileAGameWritesAllAlongFailsAndItsOldCopyStays) {
    constexpr std::size_t size = 4u << 20;
    TempFolder temp;
    write_file(temp / "from/file0", generation_bytes(1, size));
    write_file(temp / "from/quillmere.ini", "settled");
    write_file(temp / "to/file0", generation_bytes(0, size));
    FileRewriter game(temp / "from/file0", size);
    std::string failure;
    {
        const ScopedCopyClock clock(real_clock_with([&](const fs::path& source) {
            if (source.filename() == "file0") game.wait_for_write();
        }));
        failure = launcher_error_of([&] { merging_copy(temp / "from", temp / "to"); });
    }
    game.stop();

    EXPECT_NE(failure.find("1 entry could not be copied"), std::string::npos) << failure;
    EXPECT_NE(failure.find("file0\" (kept changing: it was written again during each of 5 tries; left as it was)"),
              std::string::npos)
        << failure;
    EXPECT_EQ(whole_generation(temp / "to/file0"), 0);
    EXPECT_EQ(read_file(temp / "to/quillmere.ini"), "settled");
    EXPECT_EQ(files_under(temp / "to"), (std::vector<std::string>{"file0", "quillmere.ini"}));
}

// The walk copies a batch of files at a time: every batch is copied, its failures are named with
// the others', and a file left alone counts as neither copied nor failed.
TEST(MergingCopy, ATreeOfManyBatchesIsCopiedWholeAndEachFailureNamed) {
    TempFolder temp;
    const std::chrono::nanoseconds old_time = stamp_clock_now() - std::chrono::hours(30);
    constexpr int files = 2600;
    for (int i = 0; i < files; ++i) {
        const fs::path relative = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
        write_file(temp / "from" / relative, "new " + std::to_string(i));
        // Every other file the destination has already, with the source's time.
        if (i % 2 == 0) {
            set_time(temp / "from" / relative, old_time);
            write_file(temp / "to" / relative, "new " + std::to_string(i));
            set_time(temp / "to" / relative, old_time);
        }
    }
    // Folders in the way of every hundredth file, in batches early and late whatever the listing order.
    std::vector<fs::path> blocked;
    for (int i = 1; i < files; i += 100)
        blocked.push_back(fs::path("d" + std::to_string(i % 3)) / ("f" + std::to_string(i)));
    for (const fs::path& relative : blocked) fs::create_directories(temp / "to" / relative);

    const std::string failure = launcher_error_of([&] { merging_copy(temp / "from", temp / "to"); });

    EXPECT_NE(failure.find(std::to_string(blocked.size()) + " entries could not be copied"), std::string::npos)
        << failure.substr(0, 400);
    for (const fs::path& relative : blocked) {
        EXPECT_NE(failure.find((temp / "from" / relative).string() + "\" (a folder of that name is in the way)"),
                  std::string::npos)
            << relative;
    }
    int copied = 0;
    for (int i = 0; i < files; ++i) {
        const fs::path file = temp / "to" / ("d" + std::to_string(i % 3)) / ("f" + std::to_string(i));
        if (fs::is_regular_file(file) && read_file(file) == "new " + std::to_string(i)) ++copied;
    }
    EXPECT_EQ(copied, files - static_cast<int>(blocked.size()));

    for (const fs::path& relative : blocked) fs::remove(temp / "to" / relative);
    EXPECT_EQ(launcher_error_of([&] { merging_copy(temp / "from", temp / "to"); }), "");
}

TEST(MergingCopy, ReportsEachFileToTheProgressOfTheThreadThatStartedIt) {
    TempFolder temp;
    const std::chrono::nanoseconds old_time = stamp_clock_now() - std::chrono::hours(30);
    constexpr std::uint64_t files = 900;
    for (std::uint64_t i = 0; i < files; ++i) {
        const fs::path relative = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
        write_file(temp / "from" / relative, "new " + std::to_string(i));
        // Left alone, copied or failed: each is one file dealt with.
        if (i % 3 == 0) {
            set_time(temp / "from" / relative, old_time);
            write_file(temp / "to" / relative, "new " + std::to_string(i));
            set_time(temp / "to" / relative, old_time);
        } else if (i % 100 == 1) {
            fs::create_directories(temp / "to" / relative);
        }
    }
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    {
        const CopyProgressScope counting([&](std::uint64_t done, std::uint64_t expected) {
            const std::lock_guard lock(mutex);
            reports.emplace_back(done, expected);
        });
        // A copy another thread runs at the same time reports nothing here.
        std::thread other([&] { merging_copy(temp / "from", temp / "other"); });
        EXPECT_NE(launcher_error_of([&] { merging_copy(temp / "from", temp / "to"); }), "");
        other.join();
    }
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), std::make_pair(std::uint64_t{0}, files));
    std::set<std::uint64_t> done;
    for (const auto& [files_done, files_expected] : reports) {
        EXPECT_EQ(files_expected, files);
        if (files_done > 0) {
            EXPECT_TRUE(done.insert(files_done).second) << files_done << " reported twice";
        }
    }
    EXPECT_EQ(done.size(), files);
    EXPECT_EQ(*done.rbegin(), files);

    // Outside a scope nothing is counted.
    reports.clear();
    merging_copy(temp / "from", temp / "third");
    EXPECT_TRUE(reports.empty());
}

// A link in the game data folder to another folder would have the slot's files written there.
TEST(MergingCopy, NeverWritesThroughALinkInTheDestination) {
    TempFolder temp;
    if (!makes_links(temp.path())) GTEST_SKIP() << no_links;
    write_file(temp / "from/file0", "slot play");
    write_file(temp / "from/logs/today.log", "slot log");
    write_file(temp / "from/quillmere.ini", "slot ini");
    write_file(temp / "outside/keep.txt", "not the game's");
    write_file(temp / "outside/file0", "not the game's either");
    fs::create_directories(temp / "to");
    fs::create_directory_symlink(temp / "outside", temp / "to/logs");
    fs::create_symlink(temp / "outside/file0", temp / "to/file0");
    const TreeSnapshot outside = snapshot_tree(temp / "outside");

    const std::string failure = launcher_error_of([&] { merging_copy(temp / "from", temp / "to"); });

    EXPECT_NE(failure.find("2 entries could not be copied"), std::string::npos) << failure;
    for (const char* name : {"logs", "file0"}) {
        EXPECT_NE(failure.find("\"" + (temp / "to" / name).string() +
                               "\" is a link, and the copy never writes through a link in its destination"),
                  std::string::npos)
            << name << ": " << failure;
        EXPECT_TRUE(fs::is_symlink(temp / "to" / name)) << name;
    }
    EXPECT_EQ(snapshot_tree(temp / "outside"), outside);
    EXPECT_EQ(read_file(temp / "to/quillmere.ini"), "slot ini");
}

// A link put in a destination folder's place while the copy walks (after it looked there, before it
// made the folder) is refused as any link there is: nothing is written through it.
TEST(MergingCopy, ALinkThatTakesAFoldersPlaceDuringTheWalkIsNeverWrittenThrough) {
    TempFolder temp;
    if (!makes_links(temp.path())) GTEST_SKIP() << no_links;
    write_file(temp / "from/logs/today.log", "slot log");
    write_file(temp / "from/file0", "slot play");
    write_file(temp / "outside/keep.txt", "not the game's");
    fs::create_directories(temp / "to");
    const TreeSnapshot outside = snapshot_tree(temp / "outside");
    // Called for the folder on the walk's own thread, just before it makes it.
    const BeforeReplacing link_in_its_place = [&](const fs::path&, const fs::path& target) {
        if (target == temp / "to/logs") fs::create_directory_symlink(temp / "outside", target);
        return std::string();
    };

    const std::string failure =
        launcher_error_of([&] { merging_copy(temp / "from", temp / "to", {}, link_in_its_place); });

    EXPECT_NE(failure.find("1 entry could not be copied: \"" + (temp / "from/logs").string() + "\""), std::string::npos)
        << failure;
    EXPECT_EQ(snapshot_tree(temp / "outside"), outside);
    EXPECT_TRUE(fs::is_symlink(temp / "to/logs"));
    EXPECT_EQ(read_file(temp / "to/file0"), "slot play");
}

// Names the walk takes from the listing and looks up by themselves, carried over byte for byte,
// and a path close to the system's limit: each is copied, then left alone by the next copy.
TEST(MergingCopy, NamesOfEveryKindAndPathsNearTheLimitAreCopiedThenLeftAlone) {
    TempFolder temp;
    std::vector<fs::path> files = {fs::path(u8"accentué/sauvegarde é.sav"), fs::path(u8"日本語/セーブ"),
                                   "with space/and 'quotes'", "-leading-dash/.hidden"};
#ifndef _WIN32
    // Bytes that are no UTF-8, which Linux names may hold.
    files.push_back(
        "\xff\xfe-no-text/\x80"
        "file");
    // Folders of 200 bytes until the partial file beside the deepest file comes within 64 bytes
    // of PATH_MAX (4,096 with its end): a lookup from the root walks every part of it.
    const std::size_t room =
        4096 - 64 - (temp / "to").native().size() - std::string(".4194304.quillmere-partial").size();
    fs::path deep;
    while (deep.native().size() + 202 + 10 < room)
        deep /= std::string(200, static_cast<char>('a' + deep.native().size() % 26));
    files.push_back(deep / std::string(room - deep.native().size() - 1, 'z'));
#endif
    const std::chrono::nanoseconds old_time = stamp_clock_now() - std::chrono::hours(30);
    for (std::size_t i = 0; i < files.size(); ++i) {
        write_file(temp / "from" / files[i], "file " + std::to_string(i));
        set_time(temp / "from" / files[i], old_time);
    }

    ASSERT_EQ(launcher_error_of([&] { merging_copy(temp / "from", temp / "to"); }), "");
    std::vector<std::optional<FileIdentity>> copied;
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(read_file(temp / "to" / files[i]), "file " + std::to_string(i)) << i;
        copied.push_back(identity_of(temp / "to" / files[i]));
    }

    ASSERT_EQ(launcher_error_of([&] { merging_copy(temp / "from", temp / "to"); }), "");
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_TRUE(copied[i] && identity_of(temp / "to" / files[i]) == copied[i]) << i << " was copied again";
    }
}

// Eight links at each of three levels, each to the next level: followed every time, that copied
// 8 + 64 + 512 folders of one file each.
TEST(MergingCopy, EachRealFolderIsCopiedOnceHoweverManyLinksLeadToIt) {
    TempFolder temp;
    if (!makes_links(temp.path())) GTEST_SKIP() << no_links;
    constexpr int links = 8;
    const fs::path levels[] = {temp / "from", temp / "outside/level1", temp / "outside/level2",
                               temp / "outside/level3"};
    for (int level = 0; level < 4; ++level) {
        write_file(levels[level] / "file", "level " + std::to_string(level));
        for (int link = 0; level < 3 && link < links; ++link) {
            fs::create_directory_symlink(levels[level + 1], levels[level] / ("next" + std::to_string(link)));
        }
    }

    const std::string failure = bounded_copy_failure(temp / "from", temp / "to");

    EXPECT_EQ(files_under(temp / "to"),
              (std::vector<std::string>{"file", "next0/file", "next0/next0/file", "next0/next0/next0/file"}));
    EXPECT_NE(failure.find(std::to_string(3 * (links - 1)) + " entries could not be copied"), std::string::npos)
        << failure.substr(0, 400);
    EXPECT_NE(failure.find("\"" + (temp / "from/next1").string() + "\" (it leads to \"" +
                           (temp / "from/next0").string() + "\", which this copy copied already)"),
              std::string::npos)
        << failure.substr(0, 400);
}

// A link to a folder that holds the link (its own folder, the source, a folder holding the source
// and the destination, the root of the file system), into the destination, or to a folder that
// holds the destination: followed, each copies the copy into itself.
TEST(MergingCopy, ALinkThatLeadsBackOrIntoTheDestinationIsRefusedAndNothingIsCopiedThroughIt) {
    TempFolder temp;
    if (!makes_links(temp.path())) GTEST_SKIP() << no_links;
    const fs::path root = fs::canonical(temp.path());
    const fs::path from = root / "from", to = root / "game/to";
    struct Case {
        fs::path target;
        std::string reason;
    };
    const Case cases[] = {
        {from / "sub", "link loop: it leads back to \"" + (from / "sub").string() + "\", which holds it"},
        {from, "link loop: it leads back to \"" + from.string() + "\", which holds it"},
        {root, "link loop: it leads back to \"" + root.string() + "\", which holds it"},
        {root.root_path(), "link loop: it leads back to \"" + root.root_path().string() + "\", which holds it"},
        {to, "it leads into this copy's own destination"},
        {to / "sub", "it leads into this copy's own destination"},
        {root / "game",
         "link loop: it leads to \"" + (root / "game").string() + "\", which holds this copy's destination"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.string());
        fs::remove_all(from);
        fs::remove_all(to);
        write_file(from / "file0", "play");
        write_file(from / "sub/file1", "more play");
        fs::create_directories(to);
        fs::create_directory_symlink(c.target, from / "sub/up");

        const std::string failure = bounded_copy_failure(from, to);

        EXPECT_EQ(failure, "copy \"" + from.string() + "\": to \"" + to.string() +
                               "\": 1 entry could not be copied: \"" + (from / "sub/up").string() + "\" (" + c.reason +
                               ")");
        EXPECT_EQ(files_under(to), (std::vector<std::string>{"file0", "sub/file1"}));
    }
}

// A slot or a game data folder that is itself a link to "/" (or to any folder above it) would have
// the copy walk the whole disk, retrying on files that never keep still, or write into it: it fails
// at once, before anything is read or written.
TEST(MergingCopy, ARootThatIsALinkLeadingAboveItsOwnPlaceFailsAtOnce) {
    TempFolder temp;
    if (!makes_links(temp.path())) GTEST_SKIP() << no_links;
    const fs::path root = fs::canonical(temp.path());
    const fs::path saves = root / "launcher/saves", game = root / "prefix/QUILLMERE";
    write_file(saves / "A/file0", "slot play");
    write_file(game / "file0", "the game's play");
    struct Case {
        const char* what;
        bool linked_slot_is_the_source;  // Run, else Save
        fs::path target;
        std::string reason;
    };
    const fs::path top = root.root_path();
    const Case cases[] = {
        {"Run of a slot linked to /", true, top, "link loop: it leads to \"" + top.string() + "\", which holds it"},
        {"Run of a slot linked to the launcher folder", true, root / "launcher",
         "link loop: it leads to \"" + (root / "launcher").string() + "\", which holds it"},
        {"Run of a slot linked to a folder holding the game data folder", true, root / "prefix",
         "it leads to \"" + (root / "prefix").string() + "\", which holds this copy's destination"},
        {"Run of a slot linked into the game data folder", true, game / "sub",
         "it leads into this copy's own destination"},
        {"Save into a slot linked to /", false, top, "link loop: it leads to \"" + top.string() + "\", which holds it"},
        {"Save into a slot linked to a folder holding the game data folder", false, root / "prefix",
         "it leads to \"" + (root / "prefix").string() + "\", which holds this copy's source"},
    };
    fs::create_directories(game / "sub");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path link = saves / "linked";
        fs::remove(link);
        fs::create_directory_symlink(c.target, link);
        const TreeSnapshot before = snapshot_tree(root);

        const std::string failure =
            c.linked_slot_is_the_source ? bounded_copy_failure(link, game) : bounded_copy_failure(game, link);

        EXPECT_EQ(failure, "copy \"" + link.string() + "\": " + c.reason);
        EXPECT_EQ(snapshot_tree(root), before);
    }
    // A slot linked anywhere else is copied through its link, both ways.
    fs::remove(saves / "linked");
    fs::create_directory_symlink(saves / "A", saves / "linked");
    EXPECT_EQ(bounded_copy_failure(saves / "linked", game / "sub"), "");
    EXPECT_EQ(read_file(game / "sub/file0"), "slot play");
    EXPECT_EQ(bounded_copy_failure(game, saves / "linked"), "");
    EXPECT_EQ(read_file(saves / "A/file0"), "the game's play");
}

TEST(MergingCopy, FolderLinkLoopIsReportedNotFollowedForEver) {
    TempFolder temp;
    if (!makes_links(temp.path())) GTEST_SKIP() << no_links;
    write_file(temp / "from/file", "f");
    fs::create_directory_symlink(temp / "from", temp / "from/again");
    EXPECT_THROW(merging_copy(temp / "from", temp / "to"), LauncherError);
    EXPECT_EQ(read_file(temp / "to/file"), "f");
}

TEST(FreshCopy, OntoAnExistingFolderWritesNothing) {
    TempFolder temp;
    write_file(temp / "from/file0", "new");
    fs::create_directory(temp / "to");
    EXPECT_THROW(fresh_copy(temp / "from", temp / "to"), LauncherError);
    EXPECT_TRUE(fs::is_empty(temp / "to"));

    fresh_copy(temp / "from", temp / "fresh");
    EXPECT_EQ(read_file(temp / "fresh/file0"), "new");
}

}  // namespace
