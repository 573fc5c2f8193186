#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "store/layout.h"
#include "support/temp_folder.h"

// A launcher folder with empty "versions" and "saves" and a game data folder path (not created)
// inside one temp folder, for tests of the slot file work.
struct SlotFixture {
    TempFolder temp;
    StoreLayout store{temp / "launcher"};
    std::filesystem::path game_data = temp / "prefix" / "QUILLMERE";

    SlotFixture();

    // Writes `files` (relative path → content) into `folder`.
    static void fill(const std::filesystem::path& folder, const std::map<std::string, std::string>& files);
    // A slot "saves"/name holding `files`.
    void make_slot(const std::string& name, const std::map<std::string, std::string>& files);
    // The text of the marker this launcher writes for slot `name`.
    std::string marker_of(const std::string& name) const;
    // An installed version whose "QUILLMERE.exe" runs `script` when started: an executable shell
    // script, or on Windows the stand-in game (stand_in_game.cpp) with its lines beside it.
    std::filesystem::path install_version(const std::string& name, const std::string& script = "");
};

// Every file under `folder` (relative path → content); an empty map when it does not exist.
std::map<std::string, std::string> folder_files(const std::filesystem::path& folder);

// A script (a shell script, or on Windows a line of the stand-in game's) that writes `content` to
// `file` through a temporary file, so a reader never sees half of it.
std::string write_file_script(const std::filesystem::path& file, const std::string& content);

// A script that waits until `file` exists (two minutes at most), then goes on with the lines after it, so
// a test decides when the game goes on or ends.
std::string wait_for_file_script(const std::filesystem::path& file);

std::vector<std::string> split_lines(const std::string& text);

#ifndef _WIN32
// PATH is `path` for as long as this lives; then the earlier PATH is back.
class PathOverride {
  public:
    explicit PathOverride(const std::string& path);
    ~PathOverride();
    PathOverride(const PathOverride&) = delete;
    PathOverride& operator=(const PathOverride&) = delete;

  private:
    std::string earlier_;
};
#endif
