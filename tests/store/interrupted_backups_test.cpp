/*
 * Checks how a safety copy made of hard links ends: given bytes of its own, or removed when it
 * holds nothing the source lacks. One test calls finish_kept_files directly; the other plants what
 * a killed launcher would leave and runs finish_interrupted_backups over it. Link counts are the
 * evidence: a file shared by source and copy has two names, a separated one has one. Both tests
 * therefore skip where a fresh file is not counted as having exactly one.
 */
#include "store/interrupted_backups.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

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

// Zero stands for a count that could not be had. An existing file has at least one name, so zero
// fails the comparisons with 1 and also triggers the skips.
std::uint64_t names_of(const fs::path& file) {
    std::error_code error;
    return link_count(file, error).value_or(0);
}

// A process id no system hands out, for the leftovers of a launcher that was killed.
constexpr const char* ended_process = "2147483646";

// The fixture is built anew for each test but not for each table row, so the loops below have to
// restore the source and the backups themselves.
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
        // Creating "d" also creates the copy and the backups folder above it, which the tests
        // delete before each row; making a hard link creates no folders.
        fs::create_directories(copy / "d");
        for (const char* file : {"file0", "d/x"}) fs::create_hard_link(source / file, copy / file);
        return copy;
    }

    // What the action did to `source` after the copy was made: replaced file0 through a new file.
    void replace_file0() {
        write_file(source / "file0.new", "new play");
        // The rename gives the source name a new file and leaves the old one to the copy. Writing
        // file0 in place would change the bytes seen under both names.
        fs::rename(source / "file0.new", source / "file0");
    }

    static fs::path abandoned(const std::string& name, const char* work) {
        // For example, abandoned("A", "moving") gives "A.2147483646.quillmere-moving".
        return path_from_text(name + "." + ended_process + ".quillmere-" + work);
    }

    // Must stay declared before store and source, whose initialisers use it.
    TempFolder temp;
    StoreLayout store{temp / "launcher"};
    fs::path source = temp / "game";
    const std::vector<fs::path> both{"file0", "d/x"};
};

TEST_F(KeptFiles, ACopyKeepsItsOwnBytesOrIsRemovedWhenNothingChanged) {
    if (names_of(source / "file0") != 1) GTEST_SKIP() << "this file system counts no links";
    struct Row {
        const char* label;
        bool file0_replaced;
        bool others_unchanged;
        bool remains;
    };
    // The copy goes only when every linked file is still shared and others_unchanged is true. The
    // second row keeps it on the flag alone, the third on the replaced file0 alone.
    const Row rows[] = {
        {"every file still shared: the action changed nothing", false, true, false},
        {"copied files beside the links, changed since", false, false, true},
        {"one file replaced: the copy keeps the old play", true, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        write_file(source / "file0", "play");
        // The next links reuse the same names, and creating a hard link fails where a file already
        // exists.
        fs::remove_all(store.backups());
        const fs::path copy = linked_copy("copy");
        if (row.file0_replaced) replace_file0();
        EXPECT_EQ(finish_kept_files(copy, both, row.others_unchanged), row.remains);
        EXPECT_EQ(fs::exists(copy), row.remains);
        if (!row.remains) continue;
        EXPECT_EQ(read_file(copy / "file0"), "play");
        EXPECT_EQ(read_file(copy / "d/x"), "more play");
        for (const fs::path& file : both) EXPECT_EQ(names_of(copy / file), 1u) << file;
        // Has to be compared before the write below gives the source file a new time.
        EXPECT_EQ(fs::last_write_time(copy / "d/x"), fs::last_write_time(source / "d/x"));
        // The game writing in place reaches its own file only.
        write_file(source / "d/x", "played on");
        EXPECT_EQ(read_file(copy / "d/x"), "more play");
        // SetUp wrote this file only once, so the next row needs it put back.
        write_file(source / "d/x", "more play");
    }
}

// What a launcher killed while it kept or moved play leaves, and what the next start makes of it.
TEST_F(KeptFiles, TheNextStartFinishesWhatAKilledLauncherLeft) {
    if (names_of(source / "file0") != 1) GTEST_SKIP() << "this file system counts no links";
    const std::string stamp = "2030-01-01 00-00-00 ";
    // The test's own process is certainly running, which makes its id the one for a copy that must
    // not be touched.
    const std::string own = std::to_string(current_process_id());
    struct Row {
        const char* label;
        fs::path library;  // "backups" or "saves"
        fs::path name;
        std::function<void(const fs::path&)> make;
        fs::path afterwards;  // relative to the library; empty: gone
    };
    const auto linked = [&](const fs::path& folder) {
        fs::create_directories(folder / "d");
        for (const char* file : {"file0", "d/x"}) fs::create_hard_link(source / file, folder / file);
    };
    const auto linked_then_replaced = [&](const fs::path& folder) {
        linked(folder);
        replace_file0();
    };
    const auto half_copy = [&](const fs::path& folder) { write_file(folder / "file0", "half of a slot"); };
    // Library, ending and process id decide together. A finished copy loses its suffix:
    // "2030-01-01 00-00-00 B.2147483646.quillmere-keeping" becomes "2030-01-01 00-00-00 B". The
    // "keeping" ending means nothing in saves, so that folder stays.
    const Row rows[] = {
        {"a Run's copy, killed before it changed anything",
         store.backups(),
         abandoned(stamp + "B", "keeping"),
         linked,
         {}},
        {"a Run's copy, killed after it replaced a file", store.backups(), abandoned(stamp + "B", "keeping"),
         linked_then_replaced, stamp + "B"},
        {"a copy of a launcher that still runs", store.backups(), stamp + "B." + own + ".quillmere-keeping",
         linked_then_replaced, stamp + "B." + own + ".quillmere-keeping"},
        {"half a slot copied across disks by Delete",
         store.backups(),
         abandoned(stamp + "A supprimée", "moving"),
         half_copy,
         {}},
        {"a slot whose copy across disks was finished", store.saves(), abandoned("A", "moving"), half_copy, {}},
        {"a folder of the player's in saves, named as a copy", store.saves(), abandoned("A", "keeping"), half_copy,
         abandoned("A", "keeping")},
        {"a folder of the player's in backups", store.backups(), "2030-01-01 00-00-00 mine", half_copy,
         "2030-01-01 00-00-00 mine"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        write_file(source / "file0", "play");
        fs::remove_all(store.backups());
        row.make(row.library / row.name);
        {
            const CapturedOutput log(1);
            finish_interrupted_backups(store);
        }
        // The planted name may survive only in rows that expect it unchanged.
        EXPECT_FALSE(fs::exists(row.library / row.name) && row.afterwards != row.name);
        if (row.afterwards.empty()) continue;
        const fs::path there = row.library / row.afterwards;
        ASSERT_TRUE(fs::exists(there));
        // Rows left in place end here: the running launcher's copy still shares d/x, and the
        // player's folders never held the source's bytes.
        if (row.afterwards == row.name) continue;
        EXPECT_EQ(read_file(there / "file0"), "play");
        EXPECT_EQ(read_file(there / "d/x"), "more play");
        // Nothing replaced d/x in the source, so a count of one shows that the recovery itself
        // separated it.
        EXPECT_EQ(names_of(there / "d/x"), 1u) << "still shared with the game data folder";
    }
}

}  // namespace
