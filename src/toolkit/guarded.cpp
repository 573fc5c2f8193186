#include "toolkit/guarded.h"

#include <exception>
#include <string>

#include "platform/console.h"
#include "toolkit/background_action.h"
#include "toolkit/keys.h"
#include "toolkit/status_line.h"

namespace {

// The one place a failing action is reported: its line on standard error (and in the log file),
// and the same line in the main window, where a player who started from the menu reads it.
void report_to_player(std::string_view action, std::string_view reason) {
    report_failure(action, reason);
    show_failure(action, reason);
}

}  // namespace

void run_guarded(std::string_view action, const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& failure) {
        report_to_player(action, failure.what());
    } catch (...) {
        report_to_player(action, "unknown error");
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
