/*
 * Checks what becomes of safety copies that share their files with the game data folder through
 * hard links, on real files in a temporary folder. The fixture lays out a launcher folder and a
 * source of two files; each test then walks a table, builds a leftover or a copy, and looks at
 * what remains. One test calls finish_kept_files directly, the other lets
 * finish_interrupted_backups act on recorded work. The rows share one fixture, so each pass first
 * resets file0 and empties the backups folder.
 */
#include "store/interrupted_backups.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/link_count.h"
#include "platform/path_text.h"
#include "platform/process_id.h"
#include "store/backups.h"
#include "store/kept_files.h"
#include "store/partial_copy.h"
#include "support/captured_output.h"
#include "support/temp_folder.h"
#include "support/tree_snapshot.h"

namespace fs = std::filesystem;

namespace {

// A file that exists has at least one name, so 0 can only mean that the count could not be read.
std::uint64_t names_of(const fs::path& file) {
    std::error_code error;
    return link_count(file, error).value_or(0);
}

// A process id no system hands out, for the leftovers of a launcher that was killed.
constexpr const char* ended_process = "2147483646";

class KeptFiles : public testing::Test {
  protected:
    void SetUp() override {
        make_launcher_folder(store.launcher_folder);
        write_file(source / "file0", "play");
        write_file(source / "d/x", "more play");
    }

    // A safety copy of both files of `source` as a second name of each, under `name`.
    fs::path linked_copy(const fs::path& name) {
        const fs::path copy = store.backups() / name;
        fs::create_directories(copy / "d");
        for (const char* file : {"file0", "d/x"}) fs::create_hard_link(source / file, copy / file);
        return copy;
    }

    // What the action did to `source` after the copy was made: replaced file0 through a new file.
    void replace_file0() {
        // The rename gives the name file0 to a new file, so a linked copy keeps the old one with
        // "play". Writing file0 in place would change the copy too.
        write_file(source / "file0.new", "new play");
        fs::rename(source / "file0.new", source / "file0");
    }

    // For example, abandoned("A", "moving") gives "A.2147483646.quillmere-moving".
    static fs::path abandoned(const std::string& name, const char* work) {
        return path_from_text(name + "." + ended_process + ".quillmere-" + work);
    }

    TempFolder temp;
    StoreLayout store{temp / "launcher"};
    fs::path source = temp / "game";
    const std::vector<fs::path> both{"file0", "d/x"};
};

TEST_F(KeptFiles, ACopyKeepsItsOwnBytesOrIsRemovedWhenNothingChanged) {
    if (names_of(source / "file0") != 1) GTEST_SKIP() << "this file system counts no links";
    struct Row {
        const char* label;
        bool player_link;  // the player gave file0 a second name of its own before the action
        bool file0_replaced;
        // Handed to finish_kept_files as it is. When false, the copy must stay even though its
        // links are all still shared.
        bool others_unchanged;
        bool remains;
    };
    // In the last two rows file0 has three names: the source's, the player's and the copy's.
    // Replacing it in the source leaves two, so a count above one does not prove that the source
    // still shares the file.
    const Row rows[] = {
        {"every file still shared: the action changed nothing", false, false, true, false},
        {"copied files beside the links, changed since", false, false, false, true},
        {"one file replaced: the copy keeps the old play", false, true, true, true},
        {"a file with a second name of the player's, replaced", true, true, true, true},
        {"a file with a second name of the player's, left alone", true, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        write_file(source / "file0", "play");
        // Creating a hard link fails on a name that exists, so the last row's copy must go before
        // linked_copy runs.
        fs::remove_all(store.backups());
        fs::remove(temp / "players-link");
        if (row.player_link) fs::create_hard_link(source / "file0", temp / "players-link");
        const fs::path copy = linked_copy("copy");
        // Taken after the copy is made but before the change, so it describes the links as the
        // action found them.
        const std::vector<KeptLink> links = links_under(copy);
        if (row.file0_replaced) replace_file0();
        EXPECT_EQ(finish_kept_files(copy, source, links, row.others_unchanged), row.remains);
        EXPECT_EQ(fs::exists(copy), row.remains);
        if (!row.remains) continue;
        EXPECT_EQ(read_file(copy / "file0"), "play");
        EXPECT_EQ(read_file(copy / "d/x"), "more play");
        // In the row with the player's link, file0 replaced, the copy's file0 still had two names;
        // a count of 1 shows it was parted from the player's file too.
        for (const fs::path& file : both) EXPECT_EQ(names_of(copy / file), 1u) << file;
        EXPECT_EQ(fs::last_write_time(copy / "d/x"), fs::last_write_time(source / "d/x"));
        // The game writing in place reaches its own file only.
        write_file(source / "d/x", "played on");
        EXPECT_EQ(read_file(copy / "d/x"), "more play");
        write_file(source / "d/x", "more play");
    }
}

// What a launcher killed while it kept or moved play leaves, and what the next start makes of it:
// only what the record names as unfinished work of a process that ended.
TEST_F(KeptFiles, TheNextStartFinishesWhatAKilledLauncherLeft) {
    if (names_of(source / "file0") != 1) GTEST_SKIP() << "this file system counts no links";
    const std::string stamp = "2030-01-01 00-00-00 ";
    const std::string own = std::to_string(current_process_id());
    enum class Recorded { no, by_ended_process, by_this_process };
    struct Row {
        const char* label;
        fs::path library;  // "backups" or "saves"
        fs::path name;
        std::function<void(const fs::path&)> make;
        Recorded recorded;
        fs::path afterwards;  // relative to the library; empty: gone
    };
    const auto linked = [&](const fs::path& folder) {
        fs::create_directories(folder / "d");
        for (const char* file : {"file0", "d/x"}) fs::create_hard_link(source / file, folder / file);
    };
    const auto linked_then_replaced = [&](const fs::path& folder) {
        // Linked first: after the replacement the copy would share the new file0 and hold no old
        // play.
        linked(folder);
        replace_file0();
    };
    const auto half_copy = [&](const fs::path& folder) { write_file(folder / "file0", "half of a slot"); };
    // A link planted under a copy's name, to a folder outside the launcher's.
    const auto planted_link = [&](const fs::path& folder) {
        fs::create_directories(folder.parent_path());
        // The link leads to the game data folder, so anything changed or deleted through it shows
        // in the snapshot comparison.
        fs::create_directory_symlink(source, folder);
    };
    // An empty last field means gone, the same name means untouched, and a shorter one means
    // finished: "A.2147483646.quillmere-moving" in saves becomes "A" again. The name alone decides
    // nothing, as the rows without a record show.
    const Row rows[] = {
        {"a Run's copy, killed before it changed anything",
         store.backups(),
         abandoned(stamp + "B", "keeping"),
         linked,
         Recorded::by_ended_process,
         {}},
        {"a Run's copy, killed after it replaced a file", store.backups(), abandoned(stamp + "B", "keeping"),
         linked_then_replaced, Recorded::by_ended_process, stamp + "B"},
        {"a copy of a launcher that still runs", store.backups(), stamp + "B." + own + ".quillmere-keeping",
         linked_then_replaced, Recorded::by_this_process, stamp + "B." + own + ".quillmere-keeping"},
        {"half a slot copied across disks by Delete",
         store.backups(),
         abandoned(stamp + "A supprimée", "moving"),
         half_copy,
         Recorded::by_ended_process,
         {}},
        {"a slot taken aside, whose copy is missing", store.saves(), abandoned("A", "moving"), half_copy,
         Recorded::by_ended_process, "A"},
        {"a folder of the player's in saves, named as a copy", store.saves(), abandoned("A", "keeping"), half_copy,
         Recorded::no, abandoned("A", "keeping")},
        {"a slot named as a slot taken aside, not recorded", store.saves(), abandoned("Run", "moving"), half_copy,
         Recorded::no, abandoned("Run", "moving")},
        {"a copy named as a killed one, not recorded", store.backups(), abandoned(stamp + "B", "keeping"),
         linked_then_replaced, Recorded::no, abandoned(stamp + "B", "keeping")},
        {"a link planted under a recorded copy's name", store.backups(), abandoned(stamp + "B", "keeping"),
         planted_link, Recorded::by_ended_process, abandoned(stamp + "B", "keeping")},
        {"a folder of the player's in backups", store.backups(), "2030-01-01 00-00-00 mine", half_copy, Recorded::no,
         "2030-01-01 00-00-00 mine"},
    };
    // Windows (and wine) may refuse to make a link to a folder: that row is then left out.
    std::error_code no_links;
    fs::create_directory_symlink(source, temp / "can-link", no_links);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The row is known by the opening words of its label, so the two texts have to change
        // together.
        if (no_links && std::string_view(row.label).starts_with("a link planted")) continue;
        write_file(source / "file0", "play");
        // Only backups is emptied, so the rows in saves need names that do not collide. A planted
        // link is removed without being followed.
        fs::remove_all(store.backups());
        row.make(row.library / row.name);
        if (row.recorded != Recorded::no) {
            UnfinishedEntry entry = unfinished_of_this_process(store, row.library / row.name, source);
            // The entry is made for this process, then given the id that abandoned() puts into the
            // name.
            if (row.recorded == Recorded::by_ended_process) entry.process = std::stoul(ended_process);
            record_unfinished(store, entry);
        }
        // Taken after make, which may itself replace file0 in the source, so only the finishing is
        // judged.
        const TreeSnapshot game_before = snapshot_tree(source);
        {
            const CapturedOutput log(1);
            finish_interrupted_backups(store);
        }
        EXPECT_TRUE(tree_changes(game_before, snapshot_tree(source)).empty()) << "the game data folder changed";
        // symlink_status looks at the link itself, so a planted link counts as there whatever it
        // leads to.
        EXPECT_FALSE(fs::exists(fs::symlink_status(row.library / row.name)) && row.afterwards != row.name);
        if (row.afterwards.empty()) continue;
        const fs::path there = row.library / row.afterwards;
        ASSERT_TRUE(fs::exists(fs::symlink_status(there)));
        if (row.afterwards == row.name) continue;
        if (row.library == store.saves()) {
            EXPECT_EQ(read_file(there / "file0"), "half of a slot");
            fs::remove_all(there);
            continue;
        }
        // Only the copy whose file0 was replaced gets here: it must hold the old "play" while the
        // source has "new play".
        EXPECT_EQ(read_file(there / "file0"), "play");
        EXPECT_EQ(read_file(there / "d/x"), "more play");
        EXPECT_EQ(names_of(there / "d/x"), 1u) << "still shared with the game data folder";
    }
}

}  // namespace
