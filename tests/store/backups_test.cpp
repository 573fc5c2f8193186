#include "store/backups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "store/backup_list.h"
#include "store/partial_copy.h"
#include "support/captured_output.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;

namespace {

class Backups : public testing::Test {
  protected:
    void SetUp() override { make_launcher_folder(store.launcher_folder); }

    // A copy of `slot` as Run, Save or Delete makes one: reserved, made, then room made for it.
    // Each holds a file0 of its own, so that a later copy given the name of a removed one is not
    // taken for it.
    struct MadeCopy {
        fs::path folder;
        std::string file0;
    };
    MadeCopy make_copy(const std::string& slot, Time when, BackupKind kind = BackupKind::run) {
        const MadeCopy copy{reserve_backup(store, slot, kind, when), std::to_string(++copies_made)};
        write_file(copy.folder / "file0", copy.file0);
        prune_backups(store, copy.folder, keep);
        return copy;
    }

    static bool kept(const MadeCopy& copy) {
        std::error_code error;
        return fs::exists(copy.folder / "file0", error) && read_file(copy.folder / "file0") == copy.file0;
    }

    std::vector<fs::path> entries() const {
        std::vector<fs::path> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(store.backups()))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder temp;
    StoreLayout store{temp / "launcher"};
    std::size_t keep = backups_kept;
    int copies_made = 0;
    const Time noon = std::chrono::system_clock::now();
};

TEST_F(Backups, NamesTellTheKindAndACopyOfTheSameSecondAndSlotIsNumbered) {
    const std::string stamp = path_text(reserve_backup(store, "A", BackupKind::run, noon).filename()).substr(0, 19);
    // A copy still on its way into "backups" holds its name too.
    fs::create_directories(unfinished_path(store.backups() / (stamp + " A avant Save"), UnfinishedWork::keeping));
    struct Row {
        BackupKind kind;
        const char* name;
    };
    const Row rows[] = {
        {BackupKind::save, " A avant Save (2)"},
        {BackupKind::deleted, " A supprimée"},
        {BackupKind::deleted, " A supprimée (2)"},
    };
    fs::create_directories(store.backups() / (stamp + " A"));
    for (const Row& row : rows) {
        const fs::path copy = reserve_backup(store, "A", row.kind, noon);
        EXPECT_EQ(path_text(copy.filename()), stamp + row.name);
        fs::create_directories(copy);
    }
    EXPECT_EQ(path_text(reserve_backup(store, "A", BackupKind::run, noon).filename()), stamp + " A (2)");
}

// Twenty-five Runs of one slot must not push out the copies of another.
TEST_F(Backups, EachSlotKeepsItsTwentyNewestCopies) {
    std::vector<MadeCopy> of_a, of_b;
    for (int i = 0; i < 25; ++i) {
        of_a.push_back(make_copy("A", noon + i * 1s));
        if (i % 10 == 0) of_b.push_back(make_copy("B", noon + i * 1s, BackupKind::save));
    }
    of_b.push_back(make_copy("sans marqueur", noon));
    for (std::size_t i = 0; i < of_a.size(); ++i) EXPECT_EQ(kept(of_a[i]), i >= 5) << i;
    for (const MadeCopy& copy : of_b) EXPECT_TRUE(kept(copy)) << copy.folder;
    EXPECT_EQ(entries().size(), 20u + of_b.size() + 1) << "and the record";
}

// The copy just made is the newest whatever the clock says: one set back must not have it removed
// at once, one set forward must not keep a copy named in the future for ever.
TEST_F(Backups, CopiesGoInTheOrderTheyWereMadeWhateverTheClockSaid) {
    keep = 2;
    struct Row {
        const char* label;
        std::vector<Time> times;
    };
    const Row rows[] = {
        {"clock set back", {noon, noon + 1h, noon - 24h, noon - 48h}},
        {"clock set forward, then right again", {noon + 24h * 365, noon, noon + 1s, noon + 2s}},
        {"the same second every time", {noon, noon, noon, noon}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        fs::remove_all(store.backups());
        std::vector<MadeCopy> made;
        for (const Time when : row.times) {
            made.push_back(make_copy("A", when));
            EXPECT_TRUE(kept(made.back()));
        }
        for (std::size_t i = 0; i < made.size(); ++i) EXPECT_EQ(kept(made[i]), i + keep >= made.size()) << i;
    }
}

TEST_F(Backups, EntriesTheLauncherDidNotMakeAreNeverTouched) {
    keep = 1;
    make_copy("A", noon);
    // Made by hand after the record, in the very form of the launcher's copies.
    const std::string stamp =
        path_text(reserve_backup(store, "x", BackupKind::run, noon - 1h).filename()).substr(0, 19);
    const fs::path by_hand[] = {store.backups() / (stamp + " A"), store.backups() / "notes",
                                store.backups() / "2001-01-01 00-00-00 A"};
    for (const fs::path& folder : by_hand) write_file(folder / "mine.txt", "the player's own");
    write_file(store.backups() / "readme.txt", "the player's own");
    for (int i = 0; i < 3; ++i) make_copy("A", noon + i * 1s);
    for (const fs::path& folder : by_hand) EXPECT_EQ(read_file(folder / "mine.txt"), "the player's own") << folder;
    EXPECT_EQ(read_file(store.backups() / "readme.txt"), "the player's own");
}

// Without the record, a name's shape proves nothing: "<time> A avant Save" is as much a copy of a
// slot "A avant Save" as a Save's copy of "A". Only the copies the record names are counted.
TEST_F(Backups, FoldersTheRecordDoesNotNameAreNeverRemovedWhateverTheirShape) {
    keep = 1;
    const fs::path earlier[] = {store.backups() / "2001-02-03 04-05-06 A",
                                store.backups() / "2001-02-03 04-05-06 A (2)",
                                store.backups() / "2001-02-03 04-05-08 A avant Save"};
    for (const fs::path& folder : earlier) write_file(folder / "file0", "old");
    const MadeCopy first = make_copy("A", noon);
    const MadeCopy second = make_copy("A", noon + 1s);
    for (const fs::path& folder : earlier) EXPECT_TRUE(fs::exists(folder / "file0")) << folder;
    EXPECT_FALSE(kept(first));
    EXPECT_TRUE(kept(second));
}

// A slot Delete removed is an entry of its own: a new slot of its name, saved again and again,
// never pushes it out; and no copy goes without a log line naming it.
TEST_F(Backups, DeletedSlotsCountApartAndEveryRemovalIsLogged) {
    keep = 2;
    const MadeCopy deleted = make_copy("A", noon, BackupKind::deleted);
    std::vector<MadeCopy> saves;
    std::string log;
    for (int i = 1; i <= 4; ++i) {
        const MadeCopy copy{reserve_backup(store, "A", BackupKind::save, noon + i * 1s), std::to_string(++copies_made)};
        write_file(copy.folder / "file0", copy.file0);
        const CapturedOutput output(1);
        log_and_prune_backups(store, copy.folder, keep);
        log += output.text();
        saves.push_back(copy);
    }
    EXPECT_TRUE(kept(deleted));
    EXPECT_FALSE(kept(saves[0]));
    EXPECT_FALSE(kept(saves[1]));
    EXPECT_TRUE(kept(saves[2]));
    EXPECT_TRUE(kept(saves[3]));
    for (const int removed : {0, 1}) {
        EXPECT_NE(log.find("ancienne copie de sauvegarde retirée: " + path_text(saves[removed].folder)),
                  std::string::npos)
            << log;
    }
    // The record as launchers without the kind read it: a folder, a tab, a slot on each line.
    const std::string record = read_file(store.backups() / backup_record_name);
    EXPECT_NE(record.find(path_text(saves[3].folder.filename()) + "\tA\n"), std::string::npos) << record;
    EXPECT_NE(record.find(path_text(deleted.folder.filename()) + "\tA\tdeleted\n"), std::string::npos) << record;
}

// A record as launchers wrote it before it held anything but copies is read as it is.
TEST_F(Backups, ARecordOfCopiesAloneIsReadAsBefore) {
    keep = 1;
    write_file(store.backups() / "2001-02-03 04-05-06 A" / "file0", "old");
    write_file(store.backups() / backup_record_name,
               "# Copies made by the launcher, oldest first: folder, tab, slot.\n2001-02-03 04-05-06 A\tA\n");
    const MadeCopy made = make_copy("A", noon);
    EXPECT_FALSE(fs::exists(store.backups() / "2001-02-03 04-05-06 A"));
    EXPECT_TRUE(kept(made));
}

TEST_F(Backups, ACopyThatWasMovedBackIsForgotten) {
    keep = 2;
    const MadeCopy first = make_copy("A", noon, BackupKind::deleted);
    const MadeCopy second = make_copy("A", noon + 1s);
    fs::rename(first.folder, store.slot("A"));
    const MadeCopy third = make_copy("A", noon + 2s);
    EXPECT_TRUE(kept(second));
    EXPECT_TRUE(kept(third));
    EXPECT_TRUE(fs::exists(store.slot("A") / "file0"));
}

#ifndef _WIN32
// The record holds each name exactly, whatever bytes it is made of.
TEST_F(Backups, NamesWithLineEndsTabsPercentsOrBytesThatAreNoTextAreRecordedExactly) {
    keep = 1;
    for (const std::string slot : {"victim\n[x]", "a\tb", "50%25", "caf\xE9"}) {
        SCOPED_TRACE(testing::PrintToString(slot));
        const MadeCopy older = make_copy(slot, noon);
        const MadeCopy newer = make_copy(slot, noon);
        EXPECT_FALSE(kept(older));
        EXPECT_TRUE(kept(newer));
        EXPECT_EQ(path_text(newer.folder.filename()).substr(20), slot + " (2)");
    }
}
#endif

}  // namespace

// A pinned copy is never pruned, survives a new reading of the record, and counts for no slot;
// the copies' own lines stay as a reader of copies alone reads them.
TEST_F(Backups, APinnedCopyIsNeverPrunedAndTheRecordStaysReadable) {
    keep = 2;
    const MadeCopy pinned = make_copy("A", noon);
    pin_backup(store, pinned.folder.filename(), true);
    std::vector<MadeCopy> later;
    for (int i = 1; i <= 4; ++i) later.push_back(make_copy("A", noon + i * 1s));
    EXPECT_TRUE(kept(pinned));
    EXPECT_FALSE(kept(later[0]));
    EXPECT_FALSE(kept(later[1]));
    EXPECT_TRUE(kept(later[2]));
    EXPECT_TRUE(kept(later[3]));
    const std::string record = read_file(store.backups() / backup_record_name);
    EXPECT_NE(record.find("\n" + path_text(pinned.folder.filename()) + "\tA\n"), std::string::npos) << record;
    EXPECT_NE(record.find("\n#pinned\t"), std::string::npos) << record;

    pin_backup(store, pinned.folder.filename(), false);
    make_copy("A", noon + 5s);
    EXPECT_FALSE(kept(pinned));
    EXPECT_THROW(pin_backup(store, "not a copy", true), LauncherError);
}

TEST_F(Backups, TheListTellsEachCopysKindAndARenameTakesTheRunsAndSavesAlong) {
    struct Row {
        BackupKind kind;
        const char* slot;
    };
    const Row rows[] = {
        {BackupKind::run, "A"},     {BackupKind::save, "A"},     {BackupKind::save, "A"},
        {BackupKind::deleted, "A"}, {BackupKind::restored, "A"}, {BackupKind::run, "B avant Save"},
    };
    for (const Row& row : rows) make_copy(row.slot, noon, row.kind);
    record_created_files(store, store.backups() / recorded_backups(store)[1].folder, {"new", "dir/file"});
    rename_backups_slot(store, "A", "renamed");

    const std::vector<RecordedBackup> listed = recorded_backups(store);
    ASSERT_EQ(listed.size(), std::size(rows));
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].kind, rows[i].kind) << listed[i].folder;
        const bool follows = std::string(rows[i].slot) == "A" && rows[i].kind != BackupKind::deleted;
        EXPECT_EQ(listed[i].slot, follows ? "renamed" : rows[i].slot) << listed[i].folder;
    }
    EXPECT_EQ(listed[1].created, (std::vector<fs::path>{"new", "dir/file"}));
    EXPECT_TRUE(listed[2].created.empty());
}

// The copies window's list: the slot's own copies newest first, then every deleted slot newest
// first; a copy's files without its marker, and for a Save's the files it replaced and created.
TEST_F(Backups, TheListShowsTheSlotsCopiesThenTheDeletedSlotsNewestFirst) {
    const MadeCopy run_a = make_copy("A", noon);
    const MadeCopy deleted_a = make_copy("A", noon, BackupKind::deleted);
    make_copy("B", noon);
    const MadeCopy save_a = make_copy("A", noon + 1s, BackupKind::save);
    write_file(save_a.folder / "sub/file1", "12345");
    write_file(save_a.folder / "Quillmere_Launcher.ini", "[Info]\n");
    record_created_files(store, save_a.folder, {"new folder", "new folder/made", "top"});
    const MadeCopy deleted_c = make_copy("C", noon + 2s, BackupKind::deleted);

    const std::vector<ListedBackup> rows = listed_backups(store, "A");
    std::vector<fs::path> folders;
    for (const ListedBackup& row : rows) folders.push_back(store.backups() / row.backup.folder);
    EXPECT_EQ(folders, (std::vector<fs::path>{save_a.folder, run_a.folder, deleted_c.folder, deleted_a.folder}));
    EXPECT_EQ(rows[0].files, 2u);
    EXPECT_EQ(rows[0].bytes, save_a.file0.size() + 5);
    EXPECT_EQ(rows[0].changed, 4u) << "two files replaced, two created";
    EXPECT_EQ(rows[1].changed, 0u) << "a Run's copy says nothing of it";
    EXPECT_EQ(rows[0].made_at.size(), 19u);
    EXPECT_EQ(rows[0].made_at[13], ':');
    EXPECT_GE(backups_room(store), rows[0].bytes + rows[1].bytes);
}
