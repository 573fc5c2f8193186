/*
 * Builds throwaway launcher folders on disk for tests, and reads them back for comparison. The
 * script builders return text that install_version puts into a fake game, so the game's writes and
 * waits follow the test. On Windows that text lies beside a copied program; elsewhere it is the
 * body of a shell script.
 */
#include "slot_fixture.h"

#include <cstdlib>

#include "platform/path_text.h"
#include "store/launcher_identity.h"
#include "store/marker.h"

namespace fs = std::filesystem;

SlotFixture::SlotFixture() { make_launcher_folder(store.launcher_folder); }

void SlotFixture::fill(const fs::path& folder, const std::map<std::string, std::string>& files) {
    fs::create_directories(folder);
    for (const auto& [relative, content] : files) write_file(folder / relative, content);
}

void SlotFixture::make_slot(const std::string& name, const std::map<std::string, std::string>& files) {
    fill(store.slot(name), files);
}

std::string SlotFixture::marker_of(const std::string& name) const {
    return marker_text(name, store.launcher_folder, existing_launcher_identity(store.launcher_folder));
}

fs::path SlotFixture::install_version(const std::string& name, const std::string& script) {
    const fs::path program = store.version(name) / game_executable_name;
#ifdef _WIN32
    fs::create_directories(program.parent_path());
    // copy_file creates no folders and throws if the target exists, so a name can be installed
    // only once per fixture here.
    fs::copy_file(path_from_text(STAND_IN_GAME), program);
    write_file(program.parent_path() / "stand-in-game.txt", script);
#else
    write_file(program, "#!/bin/sh\n" + script + "\n");
    fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
#endif
    return program;
}

std::map<std::string, std::string> folder_files(const fs::path& folder) {
    std::map<std::string, std::string> files;
    // The iterator below would throw on a missing folder.
    if (!fs::exists(folder)) return files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).generic_string()] = read_file(entry.path());
    }
    return files;
}

std::string write_file_script(const fs::path& file, const std::string& content) {
#ifdef _WIN32
    return "write\t" + path_text(file) + "\t" + content;
#else
    const std::string target = "'" + file.string() + "'";
    // The partial file lies beside its target, so mv is a plain rename. Neither path nor content
    // may hold a single quote, which would end the shell's quoting.
    const std::string partial = "'" + file.string() + ".fake-game'";
    return "printf '%s' '" + content + "' > " + partial + " && /bin/mv " + partial + " " + target;
#endif
}

std::string wait_for_file_script(const fs::path& file) {
#ifdef _WIN32
    return "wait\t" + path_text(file) + "\t";
#else
    // 6000 rounds of 0.02 s make the 120 s limit; running out is no failure, and the next lines
    // still run.
    return "for i in $(seq 6000); do [ -e '" + file.string() + "' ] && break; sleep 0.02; done";
#endif
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a line end still counts: "a\n\nb" gives "a", "" and "b", while "a\n"
        // gives just "a".
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

#ifndef _WIN32
// Copied before setenv, which may invalidate the pointer getenv returned.
PathOverride::PathOverride(const std::string& path) : earlier_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", path.c_str(), 1);
}

PathOverride::~PathOverride() { setenv("PATH", earlier_.c_str(), 1); }
#endif
