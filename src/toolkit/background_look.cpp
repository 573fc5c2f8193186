#include "toolkit/background_look.h"

#include <cstdint>
#include <exception>
#include <map>
#include <thread>
#include <utility>

#include "toolkit/guarded.h"
#include "toolkit/ui_thread.h"

namespace {

// The looks' threads by number, on the UI thread only: each is joined when its step comes.
std::map<std::uint64_t, std::thread> looks;
std::uint64_t looks_started = 0;

void end_look(std::uint64_t number, const std::string& action_name, const std::exception_ptr& failure,
              const UiStep& step) {
    const auto look = looks.find(number);
    if (look == looks.end()) return;
    look->second.join();
    looks.erase(look);
    if (failure) {
        run_guarded(action_name, [&failure] { std::rethrow_exception(failure); });
    } else if (step) {
        run_guarded(action_name, step);
    }
}

}  // namespace

void look_in_background(std::string action_name, std::function<UiStep()> look) {
    const std::uint64_t number = ++looks_started;
    // The thread's end is posted for this thread to see once this call has returned, so the
    // thread is in the map by then.
    looks[number] = std::thread([number, action_name = std::move(action_name), look = std::move(look)] {
        std::exception_ptr failure;
        UiStep step;
        try {
            step = look();
        } catch (...) {
            failure = std::current_exception();
        }
        post_to_ui_thread(
            [number, action_name, failure, step = std::move(step)] { end_look(number, action_name, failure, step); });
    });
}

bool background_look_running() { return !looks.empty(); }

void join_background_looks() {
    for (auto& [number, thread] : looks) thread.join();
    looks.clear();
}
