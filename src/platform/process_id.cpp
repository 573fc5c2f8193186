#include "platform/process_id.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

#ifdef _WIN32

unsigned long current_process_id() { return GetCurrentProcessId(); }

bool process_is_running(unsigned long id) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

#else

unsigned long current_process_id() { return static_cast<unsigned long>(getpid()); }

bool process_is_running(unsigned long id) {
    const auto pid = static_cast<pid_t>(id);
    if (pid <= 0 || static_cast<unsigned long>(pid) != id) return false;
    return kill(pid, 0) == 0 || errno != ESRCH;
}

#endif
