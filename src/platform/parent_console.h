#pragma once

// On Windows the launcher is a windowed program: it gets no console of its own, and when
// started from one (a Command Prompt, PowerShell) its standard streams lead nowhere. This
// attaches it to the console of the program that started it, when there is one, and points the
// streams that lead nowhere at it, so --help, --version, log lines and reports print there.
// Streams the starter redirected (to a file, a pipe) stay as they are. Elsewhere it does nothing.
void attach_parent_console();
