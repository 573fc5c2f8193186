#include "toolkit/guarded.h"

#include <exception>
#include <string>

#include "platform/console.h"
#include "platform/player_line.h"
#include "toolkit/background_action.h"
#include "toolkit/keys.h"
#include "toolkit/program_values.h"
#include "toolkit/status_line.h"

namespace {

// The one place a failing action is reported: its report line on standard error (and in the log
// file), and the player's own line in the main window, where a player who started from the menu
// reads it.
void report_to_player(std::string_view action, const std::exception& failure) {
    report_failure(action, failure.what());
    show_failure(player_line(action, failure, var_launcher_path));
}

}  // namespace

void run_guarded(std::string_view action, const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& failure) {
        report_to_player(action, failure);
    } catch (...) {
        report_failure(action, "unknown error");
        show_failure(player_line_of_unknown_failure(action));
    }
}

void on_click(QAbstractButton* button, std::string_view action_name, std::function<void()> action) {
    press_on_enter(button);
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [name = std::string(action_name), action = std::move(action)] {
                         // One action at a time: the running one's files are half-way.
                         if (refuse_while_background_action_runs()) return;
                         // The line says how this action ended, never how an earlier one did.
                         clear_status_line();
                         run_guarded(name, action);
                     });
}
