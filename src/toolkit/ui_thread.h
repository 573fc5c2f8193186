#pragma once

#include <functional>

// Runs `change` on the UI thread, from any thread, without waiting for it. The worker threads
// never touch a widget: every window change they want travels through here, with the values it
// needs captured inside it. A change that refers to a window must check (through a QPointer it
// captured) that the window still exists, since the user may have closed it meanwhile.
//
// The mailbox object must exist before any worker posts: create_ui_thread_mailbox() runs on the
// UI thread at start-up (create_root calls it).
void post_to_ui_thread(std::function<void()> change);
void create_ui_thread_mailbox();
