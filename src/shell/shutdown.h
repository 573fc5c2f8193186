#pragma once

// Ends the program: logs "Fermeture en cours..", destroys root and with it every window, and
// stops the event loop. Hooked to the close button of the main window and of download windows.
void fermer();
