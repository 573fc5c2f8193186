#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>

#include "platform/path_text.h"

// What is wrong with `line` as a player's line for a failure, or "" when nothing is: it is a
// sentence (it ends with "."), it is not the report ("... failed: ..."), it names no function of
// the program, and neither the log file nor a whole path of the test's folder `folder` is in it.
inline std::string player_line_problem(const std::string& line, const std::filesystem::path& folder = {}) {
    if (line.empty()) return "no player line";
    if (!line.ends_with('.')) return "not a whole sentence: \"" + line + "\"";
    if (line.find("failed:") != std::string::npos) return "the report, not the player's line: \"" + line + "\"";
    if (line.find("launcher.log") != std::string::npos || line.find("journal") != std::string::npos) {
        return "the log file is in the line: \"" + line + "\"";
    }
    for (const char* function : {"run_quillmere", "start_win_download", "delete_save", "delete_version", "rename_save",
                                 "newing_save", "update_version_list", "play_sound_cue", "start_win_menu"}) {
        if (line.find(function) != std::string::npos) return "names " + std::string(function) + ": \"" + line + "\"";
    }
    if (!folder.empty() && line.find(path_text(folder)) != std::string::npos) {
        return "a whole path in the line: \"" + line + "\"";
    }
    return {};
}
