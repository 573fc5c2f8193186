/*
 * Cancels installations before the windows go, and stops the event loop last.
 */
#include "shell/shutdown.h"

#include <QCoreApplication>

#include "install/download_window.h"
#include "platform/console.h"
#include "shell/program_values.h"

void fermer() {
    log_line("Fermeture en cours..");
    cancel_installations();
    if (QWidget* doomed = root) {
        // Cleared before the deletion, so a second call finds null and skips to quit().
        root = nullptr;
        doomed->hide();
        delete doomed;
    }
    QCoreApplication::quit();
}
