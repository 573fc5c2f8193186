/*
 * Checks that launcher_socket_name derives one fixed-length name from a folder, equal for the
 * tested spellings of that folder and different for different folders.
 */
#include "platform/launcher_socket.h"

#include <gtest/gtest.h>

#include <system_error>

#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// A second start finds the first only if both name the folder alike, however it was started.
TEST(LauncherSocketName, IsOneNamePerFolderHoweverItIsSpelt) {
    TempFolder temp;
    const fs::path folder = temp / "launcher";
    fs::create_directories(folder / "versions");
    const std::string name = launcher_socket_name(folder);
    EXPECT_TRUE(name.starts_with("quillmere-launcher-")) << name;
    // The prefix has 19 characters and the part that depends on the folder 16, 35 in all.
    EXPECT_EQ(name.size(), std::string("quillmere-launcher-").size() + 16) << name;

    for (const fs::path& spelling : {folder / "", folder / ".", folder / "versions" / "..", temp / "." / "launcher"}) {
        EXPECT_EQ(launcher_socket_name(spelling), name) << spelling;
    }
    const fs::path working_directory = fs::current_path();
    // The working directory belongs to the whole process, so it is put back before the test goes
    // on.
    fs::current_path(temp.path());
    EXPECT_EQ(launcher_socket_name("launcher"), name) << "relative to the working directory";
    fs::current_path(working_directory);

    std::error_code no_links;
    fs::create_directory_symlink(folder, temp / "link", no_links);
    // Where the system refuses to create links, this one check is left out and the rest still
    // counts.
    if (!no_links) {
        EXPECT_EQ(launcher_socket_name(temp / "link"), name) << "through a link";
    }
}

TEST(LauncherSocketName, DiffersBetweenFoldersAndStaysShort) {
    TempFolder temp;
    // The path runs past 400 characters, yet its name must be as long as that of a short path.
    const fs::path deep = temp / std::string(200, 'd') / std::string(200, 'e');
    fs::create_directories(deep);
    EXPECT_NE(launcher_socket_name(temp / "a"), launcher_socket_name(temp / "b"));
    EXPECT_NE(launcher_socket_name(deep), launcher_socket_name(deep.parent_path()));
    EXPECT_EQ(launcher_socket_name(deep).size(), launcher_socket_name(temp / "a").size());
}

}  // namespace
