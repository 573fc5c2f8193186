// What a crash or a power cut could leave of a Save, a Run's copy and a New save at every moment
// of them. The disk keeps a file's bytes only once they were flushed, and a rename only once the
// folder that holds the new name was flushed after it; anything else a crash may lose. Replaying
// every prefix of the flushes and renames an action made, each file it renamed into place must be
// its old whole self or its new whole self (never a name over unflushed bytes), and once the action
// returned, after which it writes its last log line, every file must be its new self for good.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/disk_events.h"
#include "platform/durable_files.h"
#include "platform/folder_holds.h"
#include "slot_fixture.h"
#include "slots/launch.h"
#include "slots/new_slot.h"
#include "slots/save_back.h"
#include "store/backups.h"
#include "store/marker.h"
#include "store/partial_copy.h"
#include "support/captured_output.h"

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

// The flushes and renames made while this lives, from whichever thread of the copy made them.
class DiskRecord {
  public:
    DiskRecord() {
        observe_disk_events([this](const DiskEvent& event) {
            const std::lock_guard lock(mutex_);
            events_.push_back(event);
        });
    }
    ~DiskRecord() { observe_disk_events({}); }
    DiskRecord(const DiskRecord&) = delete;
    DiskRecord& operator=(const DiskRecord&) = delete;

    const std::vector<DiskEvent>& events() const { return events_; }

  private:
    std::mutex mutex_;
    std::vector<DiskEvent> events_;
};

enum class CrashLeaves { old_file, new_file, unflushed_bytes };

bool covers(const DiskEvent& event, DiskEvent::Kind kind, const fs::path& path) {
    if (event.kind == DiskEvent::Kind::tree_flushed) return folder_holds(event.path, path);
    return event.kind == kind && event.path == path;
}

// What a crash right after the first `moment` events leaves at each name a rename among them wrote.
std::map<fs::path, CrashLeaves> after_crash(const std::vector<DiskEvent>& events, std::size_t moment) {
    std::map<fs::path, CrashLeaves> left;
    for (std::size_t i = 0; i < moment; ++i) {
        const DiskEvent& rename = events[i];
        if (rename.kind != DiskEvent::Kind::renamed) continue;
        bool bytes_kept = false;
        for (std::size_t j = 0; j < i && !bytes_kept; ++j)
            bytes_kept = covers(events[j], DiskEvent::Kind::file_flushed, rename.path);
        bool rename_kept = false;
        for (std::size_t j = i + 1; j < moment && !rename_kept; ++j)
            rename_kept = covers(events[j], DiskEvent::Kind::folder_flushed, rename.renamed_to.parent_path());
        left[rename.renamed_to] = !bytes_kept   ? CrashLeaves::unflushed_bytes
                                  : rename_kept ? CrashLeaves::new_file
                                                : CrashLeaves::old_file;
    }
    return left;
}

// Checks every moment of `events`: no name over unflushed bytes; at the end every name kept new.
void expect_whole_at_every_moment(const std::vector<DiskEvent>& events) {
    ASSERT_FALSE(events.empty()) << "the action flushed and renamed nothing";
    for (std::size_t moment = 1; moment <= events.size(); ++moment) {
        for (const auto& [name, leaves] : after_crash(events, moment)) {
            EXPECT_NE(leaves, CrashLeaves::unflushed_bytes)
                << "a crash after event " << moment << " leaves \"" << name.string() << "\" unflushed";
        }
    }
    for (const auto& [name, leaves] : after_crash(events, events.size())) {
        EXPECT_EQ(leaves, CrashLeaves::new_file) << "\"" << name.string() << "\" may still be lost when it is done";
    }
}

// What `action` returns, its log lines kept from the test's own output.
template <class Action>
auto quietly(const Action& action) {
    const CapturedOutput log(1);
    return action();
}

// Checks that the safety copy under `backups` was flushed before each of `replaced` (files the
// action replaced, whose old bytes only the copy keeps) was renamed over: a crash could otherwise
// leave the new file without the old one kept.
void expect_kept_before_replaced(const std::vector<DiskEvent>& events, const fs::path& backups,
                                 const std::vector<fs::path>& replaced) {
    for (const fs::path& file : replaced) {
        bool kept = false, renamed = false;
        for (const DiskEvent& event : events) {
            if (event.kind == DiskEvent::Kind::tree_flushed && folder_holds(backups, event.path)) kept = true;
            if (event.kind == DiskEvent::Kind::renamed && event.renamed_to == file) {
                renamed = true;
                EXPECT_TRUE(kept) << "\"" << file.string() << "\" was replaced before its safety copy was flushed";
                break;
            }
        }
        EXPECT_TRUE(renamed) << "\"" << file.string() << "\" was not replaced";
    }
}

// Checks that the record naming the unfinished safety copy was on the disk (renamed into place,
// then its folder flushed) before the action replaced anything in `changed`: the next start
// finishes only the copies the record names.
void expect_recorded_before_replaced(const std::vector<DiskEvent>& events, const fs::path& backups,
                                     const fs::path& changed) {
    const fs::path record = backups / backup_record_name;
    bool renamed = false, recorded = false;
    for (const DiskEvent& event : events) {
        if (event.kind == DiskEvent::Kind::renamed && event.renamed_to == record) renamed = true;
        if (renamed && event.kind == DiskEvent::Kind::folder_flushed && event.path == backups) recorded = true;
        if (event.kind == DiskEvent::Kind::renamed && folder_holds(changed, event.renamed_to)) {
            EXPECT_TRUE(recorded) << "\"" << event.renamed_to.string() << "\" replaced before the copy was recorded";
            return;
        }
    }
    ADD_FAILURE() << "nothing in \"" << changed.string() << "\" was replaced";
}

class CrashStateTest : public ::testing::Test, public SlotFixture {
  protected:
    // The game data folder's play, with `count` files besides the save files.
    Files play(int count) const {
        Files files{{"file0", "played"}, {"quillmere.ini", "[game]\nplayed=1\n"}, {marker_file_name, marker_of("A")}};
        for (int i = 0; i < count; ++i) files["levels/" + std::to_string(i)] = "level " + std::to_string(i) + " played";
        return files;
    }

    // A few files in the game data folder, saved into its slot, all of them written an hour ago:
    // old enough for the quick check to trust size and time.
    void save_once_long_ago() {
        fill(game_data, {{"file0", "played"},
                         {"quillmere.ini", "[game]"},
                         {marker_file_name, marker_of("A")},
                         {"levels/a/1", "level a"},
                         {"levels/b/1", "level b"},
                         {"levels/b/2", "level b 2"}});
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(game_data)) {
            if (entry.is_regular_file()) fs::last_write_time(entry.path(), long_ago);
        }
        ASSERT_TRUE(quietly([&] { return save_back(store, game_data).saved(); }));
    }

    const fs::file_time_type long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

// Two sizes: a few files are flushed one by one, a large batch through one flush of the disk.
TEST_F(CrashStateTest, ASaveLeavesEachSlotFileOldOrNewAndAllNewOnceDone) {
    for (const int count : {3, 200}) {
        SCOPED_TRACE(std::to_string(count) + " files besides the save files");
        make_slot("A", {{"file0", "old"}, {marker_file_name, marker_of("A")}, {"levels/0", "old level"}});
        fill(game_data, play(count));
        DiskRecord record;
        EXPECT_TRUE(quietly([&] { return save_back(store, game_data).saved(); }));
        expect_whole_at_every_moment(record.events());
        expect_kept_before_replaced(record.events(), store.backups(),
                                    {store.slot("A") / "file0", store.slot("A") / "levels/0"});
        expect_recorded_before_replaced(record.events(), store.backups(), store.slot("A"));
        fs::remove_all(store.slot("A"));
        fs::remove_all(game_data);
        fs::remove_all(store.backups());
    }
}

// A re-Save after play changed a level and file0 flushes those two files and the folders it renamed
// them into: not quillmere.ini and the marker, whose bytes are the same, nor the folders whose files
// the quick check left alone.
TEST_F(CrashStateTest, AReSaveFlushesOnlyTheFilesItWroteAndTheirFolders) {
    save_once_long_ago();
    fill(game_data, {{"file0", "played on"}, {"levels/b/1", "level B"}});
    fs::last_write_time(game_data / "levels/b/1", long_ago + std::chrono::minutes(1));
    DiskRecord record;
    ASSERT_TRUE(quietly([&] { return save_back(store, game_data).saved(); }));

    const fs::path slot = store.slot("A");
    std::set<fs::path> flushed, renamed, folders;
    for (const DiskEvent& event : record.events()) {
        if (!folder_holds(slot, event.path)) continue;
        if (event.kind == DiskEvent::Kind::tree_flushed) ADD_FAILURE() << "the slot flushed whole";
        if (event.kind == DiskEvent::Kind::file_flushed) flushed.insert(event.path);
        if (event.kind == DiskEvent::Kind::renamed) renamed.insert(event.renamed_to);
        if (event.kind == DiskEvent::Kind::folder_flushed) folders.insert(event.path);
    }
    const std::set<fs::path> written{slot / "file0", slot / "levels/b/1"};
    std::set<fs::path> partials;
    for (const fs::path& file : written) partials.insert(partial_copy_path(file));
    EXPECT_EQ(flushed, partials);
    EXPECT_EQ(renamed, written);
    EXPECT_EQ(folders, (std::set<fs::path>{slot, slot / "levels/b"}));
    EXPECT_EQ(read_file(slot / "file0"), "played on");
}

// Nothing to write, nothing to keep: no flush, no rename, no safety copy and no record of one.
TEST_F(CrashStateTest, ASaveWhereNothingDiffersFlushesNothing) {
    save_once_long_ago();
    fs::remove_all(store.backups());
    DiskRecord record;
    ASSERT_TRUE(quietly([&] { return save_back(store, game_data).saved(); }));
    for (const DiskEvent& event : record.events()) ADD_FAILURE() << "flushed or renamed " << event.path;
    EXPECT_FALSE(fs::exists(store.backups()));
}

TEST_F(CrashStateTest, ARunsCopyLeavesEachFileOldOrNewAndAllNewOnceDone) {
    install_version("V");
    Files slot = play(20);
    slot.erase(marker_file_name);
    make_slot("A", slot);
    fill(game_data, {{"file0", "unsaved play"}, {"levels/1", "other"}});
    DiskRecord record;
    quietly([&] { return prepare_launch(store, game_data, "V", "A"); });
    expect_whole_at_every_moment(record.events());
    expect_recorded_before_replaced(record.events(), store.backups(), game_data);
}

TEST_F(CrashStateTest, ANewSaveFromTheGameIsWholeBeforeItsMarkerAndTheMarkerBeforeItsEntry) {
    fill(game_data, play(20));
    DiskRecord record;
    quietly([&] {
        create_save_slot(store, game_data, "B", true);
        return true;
    });
    expect_whole_at_every_moment(record.events());
    const std::vector<DiskEvent>& events = record.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().kind, DiskEvent::Kind::folder_flushed);
    EXPECT_EQ(events.back().path, store.saves());
}

}  // namespace
