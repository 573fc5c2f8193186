#include "platform/playing_processes.h"

#include <system_error>
#include <vector>

#include "platform/ascii_text.h"
#include "platform/folder_holds.h"
#include "platform/path_text.h"
#include "platform/process_id.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <restartmanager.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#endif

namespace fs = std::filesystem;

namespace {

// `path` resolved as far as it exists, without a trailing separator, so that folder_holds
// compares it with the kernel's own spelling of open files.
fs::path comparable(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
    if (error) resolved = path.lexically_normal();
    if (resolved.has_relative_path() && resolved.filename().empty()) resolved = resolved.parent_path();
    return resolved;
}

}  // namespace

#ifdef _WIN32

namespace {

// The regular files inside `folder`, at most `limit` of them: the Restart Manager is asked about
// files, not folders. A game holds its save files, which lie near the top.
std::vector<std::wstring> files_inside(const fs::path& folder, std::size_t limit) {
    std::vector<std::wstring> files;
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && walk != fs::recursive_directory_iterator() && files.size() < limit; walk.increment(error)) {
        if (walk->is_regular_file(error)) files.push_back(walk->path().wstring());
    }
    return files;
}

// The first process other than this one that the Restart Manager finds holding one of `folder`'s
// files. A session that cannot be opened (too many at once, or a system without it) finds none.
std::optional<UsingProcess> process_holding_files_of(const fs::path& folder) {
    const std::vector<std::wstring> files = files_inside(folder, 512);
    if (files.empty()) return std::nullopt;
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (RmStartSession(&session, 0, key) != ERROR_SUCCESS) return std::nullopt;
    std::vector<LPCWSTR> names;
    for (const std::wstring& file : files) names.push_back(file.c_str());
    std::optional<UsingProcess> found;
    if (RmRegisterResources(session, static_cast<UINT>(names.size()), names.data(), 0, nullptr, 0, nullptr) ==
        ERROR_SUCCESS) {
        UINT needed = 0, count = 16;
        DWORD reasons = 0;
        std::vector<RM_PROCESS_INFO> processes(count);
        DWORD result = RmGetList(session, &needed, &count, processes.data(), &reasons);
        if (result == ERROR_MORE_DATA) {
            count = needed;
            processes.resize(count);
            result = RmGetList(session, &needed, &count, processes.data(), &reasons);
        }
        if (result == ERROR_SUCCESS) {
            for (UINT i = 0; i < count && !found; ++i) {
                const unsigned long id = processes[i].Process.dwProcessId;
                if (id == current_process_id()) continue;
                found = UsingProcess{id, path_text(fs::path(std::wstring(processes[i].strAppName))) +
                                             " holds a file of \"" + path_text(folder) + "\" open"};
            }
        }
    }
    RmEndSession(session);
    return found;
}

}  // namespace

std::optional<UsingProcess> process_playing_on(const fs::path& game_data, std::string_view) {
    return process_holding_files_of(comparable(game_data));
}

std::optional<UsingProcess> process_using_folder(const fs::path& folder) {
    return process_holding_files_of(comparable(folder));
}

#else

namespace {

std::string file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The NUL-separated fields of /proc/<id>/cmdline or environ.
std::vector<std::string> nul_fields(const std::string& bytes) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos) end = bytes.size();
        fields.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

// The last part of a path written either way: a wine process's command line has backslashes.
std::string_view last_part(std::string_view argument) {
    const std::size_t separator = argument.find_last_of("/\\");
    return separator == std::string_view::npos ? argument : argument.substr(separator + 1);
}

// The wine prefix a process runs with: $WINEPREFIX, or ".wine" in its home folder.
fs::path wine_prefix_of(const std::vector<std::string>& environment) {
    std::string prefix, home;
    for (const std::string& variable : environment) {
        if (variable.starts_with("WINEPREFIX=")) prefix = variable.substr(11);
        if (variable.starts_with("HOME=")) home = variable.substr(5);
    }
    if (!prefix.empty()) return prefix;
    if (!home.empty()) return fs::path(home) / ".wine";
    return {};
}

// The processes of this user but this one, by their /proc folder: another user's are not
// looked at (their game data folders are their own, and their files may not be read).
template <class Visit>
std::optional<UsingProcess> first_process(Visit visit) {
    std::error_code error;
    const unsigned long self = current_process_id();
    const uid_t user = getuid();
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        unsigned long id = 0;
        const auto [last, failure] = std::from_chars(name.data(), name.data() + name.size(), id);
        if (failure != std::errc() || last != name.data() + name.size() || id == self) continue;
        struct stat owner {};
        if (stat(entry->path().c_str(), &owner) != 0 || owner.st_uid != user) continue;
        if (std::optional<std::string> evidence = visit(entry->path())) return UsingProcess{id, *evidence};
    }
    return std::nullopt;
}

// A file inside `folder` that the process of `process_folder` holds open.
std::optional<std::string> open_file_inside(const fs::path& process_folder, const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator fd(process_folder / "fd", error), end; !error && fd != end; fd.increment(error)) {
        std::error_code unreadable;
        const fs::path target = fs::read_symlink(fd->path(), unreadable);
        if (!unreadable && target.is_absolute() && folder_holds(folder, target)) {
            return "holds \"" + path_text(target) + "\" open";
        }
    }
    return std::nullopt;
}

// A file inside `folder` that the process has mapped: wine maps the .exe it runs, and the
// program of a native process is mapped too.
std::optional<std::string> mapped_file_inside(const fs::path& process_folder, const fs::path& folder) {
    std::istringstream maps(file_bytes(process_folder / "maps"));
    for (std::string line; std::getline(maps, line);) {
        const std::size_t path_start = line.find(" /");
        if (path_start == std::string::npos) continue;
        const fs::path mapped = line.substr(path_start + 1);
        if (folder_holds(folder, mapped)) return "runs \"" + path_text(mapped) + "\"";
    }
    return std::nullopt;
}

}  // namespace

std::optional<UsingProcess> process_playing_on(const fs::path& game_data, std::string_view program_file_name) {
    const fs::path folder = comparable(game_data);
    const std::string program = lower_ascii(program_file_name);
    return first_process([&](const fs::path& process) -> std::optional<std::string> {
        for (const std::string& argument : nul_fields(file_bytes(process / "cmdline"))) {
            if (lower_ascii(last_part(argument)) != program) continue;
            const fs::path prefix = wine_prefix_of(nul_fields(file_bytes(process / "environ")));
            if (!prefix.empty() && folder_holds(comparable(prefix), folder)) return "runs \"" + argument + "\"";
        }
        return open_file_inside(process, folder);
    });
}

std::optional<UsingProcess> process_using_folder(const fs::path& folder_given) {
    const fs::path folder = comparable(folder_given);
    return first_process([&](const fs::path& process) -> std::optional<std::string> {
        for (const std::string& argument : nul_fields(file_bytes(process / "cmdline"))) {
            if (fs::path(argument).is_absolute() && folder_holds(folder, comparable(argument))) {
                return "runs \"" + argument + "\"";
            }
        }
        if (std::optional<std::string> mapped = mapped_file_inside(process, folder)) return mapped;
        return open_file_inside(process, folder);
    });
}

#endif
