/*
 * Checks how the player's data folder is set up and where the installed assets are looked for. The
 * UserFolder fixture builds an installed folder in a temporary tree; its tests put in place what a
 * player may already have, run create_user_folder for the library folders and copy_missing_assets
 * for the files, then read the disk. When both run, the folders come first, as the copies land
 * inside them. DataFolder stands apart and drives installed_data_folder with a table of which
 * places hold an asset.
 */
#include <gtest/gtest.h>

#include "platform/launcher_error.h"
#include "store/user_folder.h"
#include "support/launcher_error_text.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// An installed data folder whose assets each hold their own name, so a copy shows where it came from.
class UserFolder : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* asset : launcher_assets) write_file(data / asset, std::string("installed ") + asset);
    }

    // Declared first because data and folder are built from it, and members are initialised in
    // declaration order. SetUp does not create the user folder, so the first test also covers
    // missing parent folders.
    TempFolder temp;
    const fs::path data = temp / "share" / "quillmere-launcher";
    const fs::path folder = temp / "home" / ".local" / "share" / "quillmere-launcher";
};

TEST_F(UserFolder, ANewFolderGetsItsLibrariesAndEveryAsset) {
    create_user_folder(folder);
    copy_missing_assets(folder, data);
    EXPECT_TRUE(fs::is_directory(folder / "versions"));
    EXPECT_TRUE(fs::is_directory(folder / "saves"));
    for (const char* asset : launcher_assets) EXPECT_EQ(read_file(folder / asset), std::string("installed ") + asset);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
    // Two library folders and three assets make 5, so this number has to follow a change to
    // launcher_assets.
    EXPECT_EQ(entries, 5u) << "no temporary file is left behind";
}

TEST_F(UserFolder, WhatThePlayerHasStaysAndOnlyTheMissingAreAdded) {
    write_file(folder / "saves" / "slot" / "file0", "a save");
    write_file(folder / "loading.png", "the player's own image");
    write_file(folder / "versions" / "1.0" / "QUILLMERE.exe", "game");
    create_user_folder(folder);
    copy_missing_assets(folder, data);
    // The second run finds everything in place and must leave it alone, the player's image as well
    // as the new.wav copied a moment earlier.
    copy_missing_assets(folder, data);
    EXPECT_EQ(read_file(folder / "loading.png"), "the player's own image");
    EXPECT_EQ(read_file(folder / "new.wav"), "installed new.wav");
    EXPECT_EQ(read_file(folder / "saves" / "slot" / "file0"), "a save");
    EXPECT_EQ(read_file(folder / "versions" / "1.0" / "QUILLMERE.exe"), "game");
}

TEST_F(UserFolder, AFolderInPlaceOfAnAssetIsThePlayersToo) {
    // This also creates the user folder itself, so the copy can run without create_user_folder.
    // The folder named like an asset counts as present, and the other assets are still copied.
    fs::create_directories(folder / "start.wav");
    copy_missing_assets(folder, data);
    EXPECT_TRUE(fs::is_directory(folder / "start.wav"));
    EXPECT_EQ(read_file(folder / "loading.png"), "installed loading.png");
}

TEST_F(UserFolder, AnAssetTheDataFolderLacksFailsNamingIt) {
    fs::remove(data / "new.wav");
    create_user_folder(folder);
    const std::string error = launcher_error_of([&] { copy_missing_assets(folder, data); });
    EXPECT_NE(error.find("copy asset \"" + (data / "new.wav").string() + "\""), std::string::npos) << error;
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    // symlink_status does not follow links, so even a dangling link left at either path would
    // count as existing and fail the test.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "new.wav")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "new.wav.quillmere-partial")));
}

TEST_F(UserFolder, AFileInPlaceOfAFolderFailsNamingIt) {
    write_file(folder / "saves", "not a folder");
    const std::string error = launcher_error_of([&] { create_user_folder(folder); });
    EXPECT_NE(error.find("create folder \"" + (folder / "saves").string() + "\""), std::string::npos) << error;
}

// Where the assets are found for an executable in <prefix>/bin, in <build>/src or in an unpacked Windows package.
struct DataFolderCase {
    const char* label;
    bool installed_assets;
    bool build_assets;
    bool assets_beside;
    const char* expected;
};

// The rows fix the order of preference: installed, beside the program, build tree. With an image
// in both bin and assets the answer is bin; with none it is the installed path, although that
// folder does not exist.
const DataFolderCase data_folder_cases[] = {
    {"installed", true, false, false, "share/quillmere-launcher"},
    {"build tree", false, true, false, "assets"},
    {"beside the program", false, false, true, "bin"},
    {"installed wins", true, true, true, "share/quillmere-launcher"},
    {"beside wins over the build tree", false, true, true, "bin"},
    {"none: the installed place, for the report", false, false, false, "share/quillmere-launcher"},
};

void PrintTo(const DataFolderCase& c, std::ostream* out) { *out << c.label; }

class DataFolder : public testing::TestWithParam<DataFolderCase> {};

TEST_P(DataFolder, IsFoundRelativeToTheExecutable) {
    const DataFolderCase& c = GetParam();
    TempFolder prefix;
    write_file(prefix / "bin" / "quillmere-launcher", "program");
    if (c.installed_assets) write_file(prefix / "share" / "quillmere-launcher" / "loading.png", "png");
    if (c.build_assets) write_file(prefix / "assets" / "loading.png", "png");
    if (c.assets_beside) write_file(prefix / "bin" / "loading.png", "png");
    // Path equality compares the written form, so a result spelled bin/../assets would not match
    // assets.
    EXPECT_EQ(installed_data_folder(prefix / "bin" / "quillmere-launcher"), prefix / fs::path(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Table, DataFolder, testing::ValuesIn(data_folder_cases), [](const auto& info) {
    std::string label = info.param.label;
    for (char& c : label) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return label;
});

}  // namespace
