#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/file_identity.h"
#include "platform/file_stamp.h"
#include "platform/launcher_error.h"
#include "platform/process_id.h"
#include "store/folder_ops.h"
#include "store/layout.h"
#include "support/file_rewriter.h"
#include "support/launcher_error_text.h"
#include "support/temp_folder.h"
#include "support/tree_snapshot.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The files under `folder`, links followed, as relative paths.
std::vector<std::string> files_under(const fs::path& folder) {
    std::vector<std::string> files;
    for (auto entry = fs::recursive_directory_iterator(folder); entry != fs::recursive_directory_iterator(); ++entry) {
        if (entry->is_regular_file()) files.push_back(fs::relative(entry->path(), folder).generic_string());
    }
    return sorted(files);
}

// merging_copy's failure, or "" when it succeeded. Elsewhere than on Windows the copy runs in a
// child process that is killed after `limit`, so a copy that runs away fails the test instead of
// filling the disk: the text then says so.
std::string bounded_copy_failure(const fs::path& source, const fs::path& destination,
                                 std::chrono::seconds limit = std::chrono::seconds(20)) {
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

TEST(ListFolders, ListsFoldersAndFolderLinksButNotFiles) {
    TempFolder temp;
    if (!makes_links(temp.path())) GTEST_SKIP() << no_links;
    fs::create_directories(temp / "versions/v1");
    fs::create_directories(temp / "elsewhere/v2");
    fs::create_directory_symlink(temp / "elsewhere/v2", temp / "versions/linked");
    write_file(temp / "versions/readme.txt", "x");
    fs::create_symlink(temp / "versions/readme.txt", temp / "versions/file-link");
    EXPECT_EQ(sorted(list_folders(temp / "versions")), (std::vector<std::string>{"linked", "v1"}));
}

TEST(ListFolders, EmptyFolderListsNothingAndMissingFolderFails) {
    TempFolder temp;
    fs::create_directory(temp / "saves");
    EXPECT_TRUE(list_folders(temp / "saves").empty());
    EXPECT_THROW(list_folders(temp / "missing"), LauncherError);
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
    EXPECT_FALSE(fs::exists(temp / "to/file0.quillmere-partial"));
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

TEST(MergingCopy, LeftoverOfAKilledCopyIsNotCopiedOn) {
    TempFolder temp;
    write_file(temp / "from/file0", "whole");
    write_file(temp / "from" / marker_file_name, "[Info]\nname = A\n\n");
    // The partial files of this launcher, and those earlier launchers wrote.
    const std::string leftovers[] = {"file0.quillmere-partial", "file0.4242.quillmere-partial",
                                     std::string(marker_file_name) + ".partial",
                                     std::string(marker_file_name) + ".17.quillmere-partial"};
    for (const std::string& leftover : leftovers) write_file(temp / "from" / leftover, "half");
    merging_copy(temp / "from", temp / "to");
    EXPECT_EQ(files_under(temp / "to"), (std::vector<std::string>{"Quillmere_Launcher.ini", "file0"}));
    EXPECT_EQ(read_file(temp / "to/file0"), "whole");
}

TEST(MergingCopy, PartialFilesCarryTheProcessIdAndThoseOfEndedProcessesAreRemoved) {
    TempFolder temp;
    const std::string own_id = std::to_string(current_process_id());
    EXPECT_EQ(partial_copy_path(temp / "to/file0"), temp / ("to/file0." + own_id + ".quillmere-partial"));
    EXPECT_TRUE(is_partial_copy_name(partial_copy_path("file0").filename()));

    write_file(temp / "from/file0", "new");
    write_file(temp / "from/deep/file1", "new");
    // No process has an id this large; this one still runs, and another launcher's copy with it.
    const std::string ended = "2147483646";
    const std::vector<std::string> removed = {
        "to/file0." + ended + ".quillmere-partial", "to/deep/file1." + ended + ".quillmere-partial",
        "to/file0.quillmere-partial", std::string("to/") + marker_file_name + ".partial"};
    const std::string kept = "to/other." + own_id + ".quillmere-partial";
    for (const std::string& leftover : removed) write_file(temp / leftover, "half");
    write_file(temp / kept, "being written");

    merging_copy(temp / "from", temp / "to");

    for (const std::string& leftover : removed) EXPECT_FALSE(fs::exists(temp / leftover)) << leftover;
    EXPECT_EQ(read_file(temp / kept), "being written");
    EXPECT_EQ(read_file(temp / "to/file0"), "new");
}

std::optional<FileIdentity> identity_of(const fs::path& path) {
    std::error_code error;
    return file_identity(path, error);
}

bool leaves_alone(const fs::path& source, const fs::path& target) {
    std::error_code error;
    const std::optional<FileStamp> stamp = file_stamp(source, error);
    return stamp && copy_leaves_alone(*stamp, target);
}

// Gives `file` the time `modified`, to the file system's last digit.
void set_time(const fs::path& file, std::chrono::nanoseconds modified) {
    std::error_code error;
    ASSERT_TRUE(set_modified_time(file, modified, error)) << file << ": " << error.message();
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
        std::error_code error;
        EXPECT_EQ(file_stamp(temp / "to/file0", error), file_stamp(temp / "from/file0", error));
        // Copied once, a file is left alone by the next copy.
        EXPECT_TRUE(leaves_alone(temp / "from/file0", temp / "to/file0"));
    }
}

// Two files written within one tick of a coarse clock can share a time: within the quiet time,
// the same size and time prove nothing and the file is copied.
TEST(MergingCopy, ATimeWithinTheQuietTimeIsNoProofAndTheFileIsCopied) {
    // The check and the copy must look at the file within 100 ms of its time (once the copy has
    // decided to copy, it waits for the rest of them). A machine too busy for that (wine under
    // load) gets a few tries: a check or copy that left the file alone but ended later than that
    // may have looked too late, which proves nothing. The test is skipped when no try was quick
    // enough.
    for (int tries = 0; tries < 5; ++tries) {
        TempFolder temp;
        write_file(temp / "from/file0", "slot play");
        write_file(temp / "to/file0", "game play");
        const std::chrono::nanoseconds now = stamp_clock_now();
        set_time(temp / "from/file0", now);
        set_time(temp / "to/file0", now);
        const bool left_alone = leaves_alone(temp / "from/file0", temp / "to/file0");
        if (stamp_clock_now() - now >= std::chrono::milliseconds(20)) continue;
        EXPECT_FALSE(left_alone);
        merging_copy(temp / "from", temp / "to");
        const std::string copied = read_file(temp / "to/file0");
        if (copied != "slot play" && stamp_clock_now() - now >= std::chrono::milliseconds(100)) continue;
        EXPECT_EQ(copied, "slot play");
        return;
    }
    GTEST_SKIP() << "no copy here could look at the file within 100 ms of its time";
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

// A game saving while Save copies its files: a copy of a file that changed under it would mix
// two saves. The old copy must stay whole instead. A writer that stood still for about the copy's
// quiet time (100 ms, a loaded machine) lets a try see a settled file, which proves nothing: that
// round is tried again.
TEST(MergingCopy, AFileThatKeepsChangingWhileCopiedFailsAndItsOldCopyStays) {
    constexpr std::size_t size = 4u << 20;
    for (int round = 0; round < 3; ++round) {
        TempFolder temp;
        write_file(temp / "from/file0", generation_bytes(1, size));
        write_file(temp / "from/quillmere.ini", "settled");
        write_file(temp / "to/file0", generation_bytes(0, size));
        std::string failure;
        {
            FileRewriter game(temp / "from/file0", size);
            failure = launcher_error_of([&] { merging_copy(temp / "from", temp / "to"); });
            game.stop();
            EXPECT_GT(game.rewrites(), 5);
            if (failure.empty() && game.stood_still()) continue;
        }
        EXPECT_NE(failure.find("1 entry could not be copied"), std::string::npos) << failure;
        EXPECT_NE(failure.find("file0\" (changed while it was being copied, on each of 5 tries; left as it was)"),
                  std::string::npos)
            << failure;
        EXPECT_EQ(whole_generation(temp / "to/file0"), 0);
        EXPECT_EQ(read_file(temp / "to/quillmere.ini"), "settled");
        EXPECT_EQ(files_under(temp / "to"), (std::vector<std::string>{"file0", "quillmere.ini"}));
        return;
    }
    GTEST_SKIP() << "the writer stood still in every round";
}

TEST(MergingCopy, AFileThatChangesForAMomentIsCopiedWholeOnceItSettles) {
    TempFolder temp;
    constexpr std::size_t size = 4u << 20;
    write_file(temp / "from/file0", generation_bytes(1, size));
    write_file(temp / "to/file0", generation_bytes(0, size));
    FileRewriter game(temp / "from/file0", size, std::chrono::milliseconds(60));
    merging_copy(temp / "from", temp / "to");
    game.stop();
    EXPECT_EQ(whole_generation(temp / "to/file0"), game.last_generation());
    EXPECT_EQ(fs::last_write_time(temp / "to/file0"), fs::last_write_time(temp / "from/file0"));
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

// A link to a folder that holds the link: its own folder, the folder holding both the source and
// the destination, or the root of the file system. Followed, each copies the copy into itself.
TEST(MergingCopy, ALinkToAFolderThatHoldsItIsALoopAndNothingIsCopiedThroughIt) {
    TempFolder temp;
    if (!makes_links(temp.path())) GTEST_SKIP() << no_links;
    const fs::path targets[] = {temp / "from", temp / "from/sub", temp.path(), fs::path("/")};
    for (const fs::path& target : targets) {
        SCOPED_TRACE(target.string());
        fs::remove_all(temp / "from");
        fs::remove_all(temp / "to");
        write_file(temp / "from/file0", "play");
        write_file(temp / "from/sub/file1", "more play");
        fs::create_directory_symlink(target, temp / "from/sub/up");

        const std::string failure = bounded_copy_failure(temp / "from", temp / "to");

        EXPECT_NE(failure.find("1 entry could not be copied: \"" + (temp / "from/sub/up").string() +
                               "\" (link loop: it leads back to \""),
                  std::string::npos)
            << failure.substr(0, 400);
        EXPECT_EQ(files_under(temp / "to"), (std::vector<std::string>{"file0", "sub/file1"}));
    }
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

TEST(RemoveTree, RemovesEverythingButNeverThroughALink) {
    TempFolder temp;
    if (!makes_links(temp.path())) GTEST_SKIP() << no_links;
    write_file(temp / "versions/v1/QUILLMERE.exe", "x");
    write_file(temp / "versions/v1/data/deep.bin", "x");
    write_file(temp / "outside/keep.txt", "keep");
    fs::create_directory_symlink(temp / "outside", temp / "versions/v1/link");
    fs::create_directory_symlink(temp / "outside", temp / "versions/linked-version");

    remove_tree(temp / "versions/v1");
    remove_tree(temp / "versions/linked-version");

    EXPECT_TRUE(fs::is_empty(temp / "versions"));
    EXPECT_EQ(read_file(temp / "outside/keep.txt"), "keep");
    EXPECT_THROW(remove_tree(temp / "versions/v1"), LauncherError);
}

TEST(RenameEntry, RefusesAnyExistingTargetEvenAnEmptyFolder) {
    TempFolder temp;
    write_file(temp / "saves/a/file0", "a");
    fs::create_directory(temp / "saves/renamed");
    EXPECT_THROW(rename_entry(temp / "saves/a", temp / "saves/renamed"), LauncherError);
    EXPECT_EQ(read_file(temp / "saves/a/file0"), "a");
    EXPECT_TRUE(fs::is_empty(temp / "saves/renamed"));

    fs::remove(temp / "saves/renamed");
    rename_entry(temp / "saves/a", temp / "saves/renamed");
    EXPECT_EQ(read_file(temp / "saves/renamed/file0"), "a");
    EXPECT_THROW(rename_entry(temp / "saves/a", temp / "saves/b"), LauncherError);
}

TEST(CreateFolderAndRemoveFile, FailOnWhatIsOrIsNotThere) {
    TempFolder temp;
    create_folder(temp / "saves/new/slot");
    EXPECT_TRUE(fs::is_directory(temp / "saves/new/slot"));
    EXPECT_THROW(create_folder(temp / "saves/new/slot"), LauncherError);

    write_file(temp / "data/file0", "x");
    remove_file(temp / "data/file0");
    EXPECT_FALSE(fs::exists(temp / "data/file0"));
    EXPECT_THROW(remove_file(temp / "data/file0"), LauncherError);
    fs::create_directory(temp / "data/folder");
    EXPECT_THROW(remove_file(temp / "data/folder"), LauncherError);
    EXPECT_TRUE(fs::is_directory(temp / "data/folder"));
}

}  // namespace
