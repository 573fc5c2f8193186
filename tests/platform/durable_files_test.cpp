/*
 * Checks in which order files and folders are flushed and renamed, and what stays on disk after a
 * failure. RecordedEvents listens to the disk layer and turns each event into a line of text, so
 * comparing the whole list catches a lost, added or reordered step. The temporary folder is made
 * before the recorder, which needs its path as root.
 */
#include "platform/durable_files.h"
#include "platform/disk_events.h"

#include <gtest/gtest.h>

#include "platform/launcher_error.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// What the layer told of, one line an event, with paths below `root` written relative to it.
class RecordedEvents {
  public:
    // The callback holds this object's address, so the recorder must stay where it is until its
    // destructor runs.
    explicit RecordedEvents(const fs::path& root) : root_(root) {
        observe_disk_events([this](const DiskEvent& event) { lines_.push_back(line(event)); });
    }
    // An empty callback replaces the one holding this object; otherwise a later event would write
    // to a destroyed recorder.
    ~RecordedEvents() { observe_disk_events({}); }
    const std::vector<std::string>& lines() const { return lines_; }

  private:
    // Works on the text alone, so it can name a file that the rename has already moved. Forward
    // slashes keep the expected lines the same on Windows.
    std::string relative(const fs::path& path) const { return path.lexically_relative(root_).generic_string(); }
    std::string line(const DiskEvent& event) const {
        switch (event.kind) {
            case DiskEvent::Kind::file_flushed:
                return "flush " + relative(event.path);
            case DiskEvent::Kind::folder_flushed:
                return "flush folder " + relative(event.path);
            case DiskEvent::Kind::tree_flushed:
                return "flush tree " + relative(event.path);
            case DiskEvent::Kind::renamed:
                return "rename " + relative(event.path) + " " + relative(event.renamed_to);
        }
        // Reached only when the kind matches no case. Having no default lets a compiler warn when
        // a kind is added.
        return {};
    }
    fs::path root_;
    std::vector<std::string> lines_;
};

TEST(DurableFiles, PublishFlushesTheBytesBeforeTheRenameAndTheFolderAfterIt) {
    TempFolder temp;
    write_file(temp / "slot/file0", "old");
    write_file(temp / "slot/file0.partial", "new");
    RecordedEvents events(temp.path());

    publish_file(temp / "slot/file0.partial", temp / "slot/file0");

    EXPECT_EQ(read_file(temp / "slot/file0"), "new");
    EXPECT_FALSE(fs::exists(temp / "slot/file0.partial"));
    // With the bytes flushed first, the new name cannot lead to unwritten data after a power cut;
    // the folder flush then makes the rename itself last.
    EXPECT_EQ(events.lines(), (std::vector<std::string>{"flush slot/file0.partial",
                                                        "rename slot/file0.partial slot/file0", "flush folder slot"}));
}

TEST(DurableFiles, ABatchFlushesEveryFileAndStopsAtTheFirstItCannot) {
    TempFolder temp;
    write_file(temp / "a", "1");
    write_file(temp / "b", "2");
    RecordedEvents events(temp.path());

    flush_files({temp / "a", temp / "b"});
    EXPECT_EQ(events.lines(), (std::vector<std::string>{"flush a", "flush b"}));

    try {
        // Caught by hand rather than with EXPECT_THROW, so that the text can be checked for the
        // action and the path.
        flush_files({temp / "a", temp / "missing", temp / "b"});
        FAIL() << "a missing file was flushed";
    } catch (const LauncherError& error) {
        EXPECT_NE(std::string(error.what()).find("flush file"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("missing"), std::string::npos) << error.what();
    }
}

TEST(DurableFiles, ATreeIsFlushedWholeAndAMissingOneIsAnError) {
    TempFolder temp;
    write_file(temp / "version/QUILLMERE.exe", "game");
    write_file(temp / "version/data/level1", "1");
    RecordedEvents events(temp.path());

    flush_tree(temp / "version");
    // One event stands for the tree: data/level1 gets no line of its own.
    EXPECT_EQ(events.lines(), (std::vector<std::string>{"flush tree version"}));
    EXPECT_THROW(flush_tree(temp / "missing"), LauncherError);
}

TEST(DurableFiles, AFileThatCannotBeFlushedIsNotPublishedAndTheOldOneStays) {
    TempFolder temp;
    write_file(temp / "file0", "old");
    EXPECT_THROW(publish_file(temp / "missing.partial", temp / "file0"), LauncherError);
    EXPECT_EQ(read_file(temp / "file0"), "old");
}

}  // namespace
