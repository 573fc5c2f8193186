#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/unpack.h"
#include "handmade_zip.h"
#include "support/temp_folder.h"

// A launcher folder with its versions folder, and archives written as its temp.zip.
class UnpackTest : public testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directories(versions()); }

    std::filesystem::path versions() const { return launcher / "versions"; }
    std::filesystem::path archive() const { return launcher / "temp.zip"; }

    bool unpack(const std::vector<ZipMember>& members) {
        write_zip(archive(), members);
        return unpack_archive(archive(), versions(), cancel);
    }

    // Every entry under the launcher folder except the archive, relative to it.
    std::vector<std::string> entries_outside_versions() const {
        std::vector<std::string> outside;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(launcher.path())) {
            const std::filesystem::path relative = std::filesystem::relative(entry.path(), launcher.path());
            if (relative == "temp.zip" || relative == "versions" || *relative.begin() == "versions") continue;
            outside.push_back(relative.string());
        }
        return outside;
    }

    TempFolder launcher;
    TempFolder scratch;  // for what an archive is made from
    std::atomic<bool> cancel{false};
};
