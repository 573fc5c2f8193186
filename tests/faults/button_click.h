#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "status_line_seen.h"
#include "support/background_actions.h"
#include "support/captured_output.h"
#include "support/report_lines.h"
#include "support/tree_snapshot.h"
#include "support/windows.h"

// What one press of a main-window button did: the report it wrote, what the status line said, and
// the entries it changed under the folder watched.
struct Click {
    std::string errors;
    std::vector<std::string> changes;
    StatusLineSeen status;
};

// Clicks the button `text` of `panel` and waits for the action it started to end. Changes under
// `folder` whose path ends with one of `unwatched` (records the launcher or a test's games write
// on their own) are left out.
inline Click click_in(const std::filesystem::path& folder, const char* text, QWidget* panel,
                      std::initializer_list<std::string_view> unwatched) {
    const TreeSnapshot before = snapshot_tree(folder);
    Click click;
    {
        const CapturedOutput error_stream(2);
        const CapturedOutput log_stream(1);
        find_button(panel, text)->click();
        finish_background_action();
        click.errors = error_stream.text();
    }
    click.status = status_line_seen();
    for (const std::string& change : tree_changes(before, snapshot_tree(folder))) {
        bool watched = true;
        for (const std::string_view ending : unwatched) watched = watched && !change.ends_with(ending);
        if (watched) click.changes.push_back(change);
    }
    return click;
}

// Whether the press was refused with one report line because a game still runs.
inline bool refused_as_running(const Click& click) {
    return is_one_report_line(click.errors) && click.errors.find("still running") != std::string::npos &&
           click.errors.find("quit the game first") != std::string::npos;
}
