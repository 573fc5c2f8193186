#include "slots/running_game.h"

#include <charconv>

#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/process_id.h"
#include "store/whole_file.h"

namespace fs = std::filesystem;

namespace {

// "process {id}", "started {start time}" and "program {path}", one a line; the path last, so that
// whatever it holds, a line end included, it reads back whole.
std::string record_text(const RecordedGame& game) {
    return "process " + std::to_string(game.process_id) + "\nstarted " + std::to_string(game.start_time) +
           "\nprogram " + path_text(game.program);
}

// The number after `key` and a blank at the start of `text`, which then begins after its line.
template <class Number>
bool take_number_line(std::string_view& text, std::string_view key, Number& value) {
    if (!text.starts_with(key) || text.size() <= key.size() || text[key.size()] != ' ') return false;
    text.remove_prefix(key.size() + 1);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() + text.size() || *end != '\n') return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
    return true;
}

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

}  // namespace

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
    if (!fs::exists(record, error)) return std::nullopt;
    std::optional<RecordedGame> game;
    try {
        game = parse_record(read_whole_file(record, "read running game"));
    } catch (const LauncherError&) {
    }
    if (game && process_start_time(game->process_id) == game->start_time) return game;
    // A game that has ended, or a record nothing can be read from, holds back nothing any more.
    fs::remove(record, error);
    return std::nullopt;
}

void refuse_while_game_runs(const StoreLayout& store, std::string_view operation, const RunningProgram& game) {
    fs::path program;
    if (game.running()) {
        program = game.program();
    } else if (const std::optional<RecordedGame> recorded = recorded_running_game(store)) {
        program = recorded->program;
    } else {
        return;
    }
    throw LauncherError(FailureKind::game_running, operation, program,
                        "the game started by this launcher is still running; quit the game first");
}
