#include "toolkit/shutdown.h"

#include <QCoreApplication>

#include "platform/console.h"
#include "toolkit/background_action.h"
#include "toolkit/program_values.h"

namespace {

std::function<void()>& fermer_step() {
    static std::function<void()> step;
    return step;
}

}  // namespace

void set_fermer_step(std::function<void()> step) { fermer_step() = std::move(step); }

void fermer() {
    // A copy cut short would leave a slot half-written: the window stays, and says it waits.
    if (background_action_running()) {
        close_after_background_action(fermer);
        return;
    }
    log_line("Fermeture en cours..");
    if (fermer_step()) fermer_step()();
    if (QWidget* doomed = root) {
        root = nullptr;
        doomed->hide();
        delete doomed;
    }
    QCoreApplication::quit();
}
