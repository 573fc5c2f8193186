#pragma once

#include <functional>

// Ends the program: logs "Fermeture en cours..", runs the step start-up handed over (the
// cancelling of installations), destroys root and with it every window, and stops the event
// loop. While an action of background_action.h runs, it does all that once the action has ended,
// and the status line says so meanwhile. Hooked to the close button of the main window and of download windows.
void fermer();

// The step fermer runs before it destroys the windows; set once at start-up.
void set_fermer_step(std::function<void()> step);
