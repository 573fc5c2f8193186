#pragma once

#include <QString>
#include <filesystem>

#include "platform/folder_lock.h"

// A second start of the launcher in a folder where one already runs (from the menu entry, say)
// brings that launcher's window to the front instead of ending without a word. The running one
// listens on a local socket named after its folder (launcher_socket_name), reachable by this
// user only; the second asks it to come forward and ends.

// Where the launcher of `launcher_folder` listens: the socket's name, in the user's runtime folder
// where sockets are files. Empty when the user has no runtime folder.
QString launcher_socket_address(const std::filesystem::path& launcher_folder);

// In the launcher that holds the folder's lock, and only there: from now on each second start
// raises its window, the main window or, before that, the splash. A socket of that name that is
// there already was left by a launcher of this folder that ended, and is taken over. A socket
// that cannot be opened is reported, and the launcher goes on without it. Call once, on the UI
// thread, after QApplication exists.
void answer_second_starts(const std::filesystem::path& launcher_folder);

// The object answer_second_starts makes to listen, a child of the application: deleting it
// stops the answering and closes the socket.
inline constexpr const char* second_start_listener_name = "second_start_listener";

// In a second start: asks the launcher of `launcher_folder` to raise its window and waits a few
// seconds for it to say it did. A launcher that has just taken the folder's lock opens its socket
// a moment later, so the socket is looked for during the first two seconds. False when none
// answers. Needs no event loop.
bool bring_first_launcher_forward(const std::filesystem::path& launcher_folder);

// How a start-up that found its folder locked ends, before any application object exists (it
// makes one of its own, without windows): when the running launcher came forward, with one log
// line and status 0; otherwise with the lock's report and status 1, as any failed start-up.
int end_second_start(int& argc, char* argv[], const std::filesystem::path& launcher_folder, const FolderInUse& held);
