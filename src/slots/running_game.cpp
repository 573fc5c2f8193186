/*
 * Tells whether a game is being played, and turns a yes into a refusal. The answer is put together
 * from the RunningProgram held in memory, two small text records on disk and a search of the
 * processes, and the first source that knows of a game gives the path and reason. A record counts
 * only while its process still runs, so one left behind refuses nothing. The functions that refuse
 * throw before their caller touches files. Nothing is cached here: the record files are the only
 * state shared between calls and launchers.
 */
#include "slots/running_game.h"

#include <charconv>

#include "platform/folder_holds.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/playing_processes.h"
#include "platform/process_id.h"
#include "store/marker.h"
#include "store/names.h"
#include "store/whole_file.h"

namespace fs = std::filesystem;

namespace {

// "process {id}", "started {start time}" and "program {path}", one a line; the path last, so that
// whatever it holds, a line end included, it reads back whole.
std::string record_text(const RecordedGame& game) {
    // Keys and order must match parse_record. No line end follows the path, since the parser would
    // take it as part of the path.
    return "process " + std::to_string(game.process_id) + "\nstarted " + std::to_string(game.start_time) +
           "\nprogram " + path_text(game.program);
}

// The number after `key` and a blank at the start of `text`, which then begins after its line.
template <class Number>
bool take_number_line(std::string_view& text, std::string_view key, Number& value) {
    // The size is compared before text[key.size()] is read, so a text that ends right after its
    // key is refused rather than read past its end.
    if (!text.starts_with(key) || text.size() <= key.size() || text[key.size()] != ' ') return false;
    text.remove_prefix(key.size() + 1);
    // from_chars skips no blanks and fails on a number too large for the type, so neither gets
    // through as a shortened value.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end is tested before it is dereferenced. "4312\n" passes; "4312" with no line end and
    // "43x\n" are refused. By then the key is already gone from `text`, so a caller must give up
    // after a false.
    if (error != std::errc() || end == text.data() + text.size() || *end != '\n') return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
    return true;
}

// Each call eats its line, so the order of the conditions is the order of the lines: "process
// 4312\nstarted 900\nprogram /a/b" shrinks to "started 900\nprogram /a/b", then to "program /a/b",
// and the rest after the key is the path.
std::optional<RecordedGame> parse_record(std::string_view text) {
    RecordedGame game;
    constexpr std::string_view program_key = "program ";
    if (!take_number_line(text, "process", game.process_id) || !take_number_line(text, "started", game.start_time) ||
        !text.starts_with(program_key)) {
        return std::nullopt;
    }
    game.program = path_from_text(std::string(text.substr(program_key.size())));
    return game;
}

// Missing, unreadable and malformed records all come back as nothing, so callers can't tell them
// apart.
std::optional<RecordedGame> read_record(const fs::path& record) {
    std::error_code error;
    if (!fs::is_regular_file(record, error)) return std::nullopt;
    try {
        return parse_record(read_whole_file(record, "read running game"));
    } catch (const LauncherError&) {
        return std::nullopt;
    }
}

bool still_runs(const std::optional<RecordedGame>& game) {
    // With 4312 and 900 recorded, a process 4312 that started at 950 is another program and gives
    // false. So does an id for which no start time is found, as an empty optional equals no
    // number.
    return game && process_start_time(game->process_id) == game->start_time;
}

// `path` as the system spells it, for comparing folders.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    // weakly_canonical also accepts a path whose last parts don't exist, such as a version already
    // removed.
    fs::path result = fs::weakly_canonical(fs::absolute(path, error), error);
    return error ? path.lexically_normal() : result;
}

// What plays on `game_data`, as the reason of a refusal: the path it names and why. Nothing
// when no game plays there.
struct Playing {
    // The program where a record or the running game names one, else the game data folder.
    fs::path subject;
    // Written without a full stop, as refuse_slot_in_play puts it inside brackets.
    std::string reason;
};

// The game this launcher folder started: `game`, or the one its record names.
std::optional<Playing> own_game_playing(const StoreLayout& store, const RunningProgram& game) {
    constexpr const char* reason = "the game started by this launcher is still running; quit the game first";
    // Memory is asked first: it needs no record, so it also covers a game whose record was never
    // written.
    if (game.running()) return Playing{game.program(), reason};
    if (const std::optional<RecordedGame> recorded = recorded_running_game(store)) {
        return Playing{recorded->program, reason};
    }
    return std::nullopt;
}

std::optional<Playing> game_playing(const StoreLayout& store, const fs::path& game_data, const RunningProgram& game) {
    if (std::optional<Playing> own = own_game_playing(store, game)) return own;
    if (const std::optional<RecordedGame> recorded = recorded_game_on(game_data)) {
        // The program is "{launcher folder}/versions/{version}/QUILLMERE.exe".
        const fs::path launcher = recorded->program.parent_path().parent_path().parent_path();
        return Playing{recorded->program, "the game started by the launcher in \"" + path_text(launcher) +
                                              "\" is still running on this game data folder; quit the game first"};
    }
    // Asked last, for games that left no valid record, such as one started outside a launcher.
    if (const std::optional<UsingProcess> process = process_playing_on(game_data, game_executable_name)) {
        return Playing{game_data, "a game is still running on this game data folder (process " +
                                      std::to_string(process->process_id) + " " + process->evidence +
                                      "); quit the game first"};
    }
    return std::nullopt;
}

[[noreturn]] void refuse_as_playing(std::string_view operation, const Playing& playing) {
    throw LauncherError(FailureKind::game_running, operation, playing.subject, playing.reason);
}

}  // namespace

fs::path game_data_record(const fs::path& game_data) {
    fs::path folder = game_data;
    // "/home/data/" has an empty file name, which would put the record inside the folder; stepping
    // up once gives "/home/data" and so "/home/data.game.running". A bare root has no parent to
    // step up to and is left alone.
    if (folder.has_relative_path() && folder.filename().empty()) folder = folder.parent_path();
    return folder.parent_path() / (folder.filename().native() + fs::path(".game.running").native());
}

void record_started_game(const StoreLayout& store, const fs::path& game_data, const RunningProgram& game) {
    record_started_game(store, game);
    const unsigned long id = game.process_id();
    if (id == 0) return;
    // Read anew for this second record: a game that ended since the first was written gets none
    // here.
    const std::optional<std::uint64_t> start_time = process_start_time(id);
    if (!start_time) return;
    replace_whole_file(game_data_record(game_data), record_text({id, *start_time, game.program()}),
                       "record running game");
}

std::optional<RecordedGame> recorded_game_on(const fs::path& game_data) {
    std::optional<RecordedGame> game = read_record(game_data_record(game_data));
    if (still_runs(game)) return game;
    return std::nullopt;
}

void record_started_game(const StoreLayout& store, const RunningProgram& game) {
    const unsigned long id = game.process_id();
    if (id == 0) return;
    const std::optional<std::uint64_t> start_time = process_start_time(id);
    if (!start_time) return;
    replace_whole_file(store.running_game_record(), record_text({id, *start_time, game.program()}),
                       "record running game");
}

std::optional<RecordedGame> recorded_running_game(const StoreLayout& store) {
    const fs::path record = store.running_game_record();
    std::error_code error;
    // Tested apart from read_record, whose empty result can't tell a missing record from a useless
    // one; only the latter goes on to be removed.
    if (!fs::exists(record, error)) return std::nullopt;
    std::optional<RecordedGame> game = read_record(record);
    if (still_runs(game)) return game;
    // A game that has ended, or a record nothing can be read from, holds back nothing any more.
    fs::remove(record, error);
    return std::nullopt;
}

void refuse_while_game_runs(const StoreLayout& store, std::string_view operation, const RunningProgram& game) {
    if (const std::optional<Playing> playing = own_game_playing(store, game)) refuse_as_playing(operation, *playing);
}

void refuse_while_game_runs(const StoreLayout& store, const fs::path& game_data, std::string_view operation,
                            const RunningProgram& game) {
    if (const std::optional<Playing> playing = game_playing(store, game_data, game)) {
        refuse_as_playing(operation, *playing);
    }
}

void refuse_version_in_play(const StoreLayout& store, const fs::path& game_data, std::string_view operation,
                            const std::string& version_name) {
    // A name Delete refuses anyway names no folder to look for.
    if (!is_plain_name(version_name)) return;
    // Both sides of the comparison are resolved, so a symbolic link or ".." in either path doesn't
    // hide that the program lies in the version.
    const fs::path version = resolved(store.version(version_name));
    // Both records are read before the loop starts, so an outdated launcher record is removed here
    // too. The second one finds a game that another launcher folder started from this version.
    for (const std::optional<RecordedGame>& recorded : {recorded_running_game(store), recorded_game_on(game_data)}) {
        if (recorded && folder_holds(version, resolved(recorded->program))) {
            throw LauncherError(FailureKind::game_running, operation, store.version(version_name),
                                "the game runs from this version; quit the game first");
        }
    }
    // Not tied to `game_data`: a process using the version's files blocks the operation whichever
    // folder it plays on.
    if (const std::optional<UsingProcess> process = process_using_folder(version)) {
        throw LauncherError(FailureKind::game_running, operation, store.version(version_name),
                            "process " + std::to_string(process->process_id) + " uses this version (it " +
                                process->evidence + "); quit the game first");
    }
}

void refuse_slot_in_play(const StoreLayout& store, const fs::path& game_data, std::string_view operation,
                         const std::string& slot_name) {
    if (!is_plain_name(slot_name)) return;
    std::error_code error;
    // Without a marker the game data folder belongs to no slot, so there is none to protect, even
    // while a game runs.
    if (!fs::is_regular_file(game_data / marker_file_name, error)) return;
    SaveMarker marker;
    try {
        marker = read_marker(game_data);
    } catch (const LauncherError&) {
        // A marker that can't be read names no slot, so it refuses nothing.
        return;
    }
    // Another launcher folder's slot of the same name is not this one's.
    if (marker.slot_name != slot_name || !other_launcher_folder(marker, store).empty()) return;
    // Reached only once the marker names this slot, so other slots cost no process search. No
    // RunningProgram is at hand: this launcher's own game is found through its records or its
    // process.
    if (const std::optional<Playing> playing = game_playing(store, game_data, {})) {
        throw LauncherError(FailureKind::game_running, operation, store.slot(slot_name),
                            "the game is playing this save (" + playing->reason + ")");
    }
}
