#include "toolkit/background_action.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "store/copy_progress.h"
#include "toolkit/guarded.h"
#include "toolkit/status_line.h"
#include "toolkit/ui_thread.h"

namespace {

// Enough for a line that moves smoothly; more posts only cost the event loop.
constexpr std::uint64_t posts_per_copy = 256;
// Shorter actions end before the player would miss a word about them.
constexpr int progress_after_ms = 500;

// The running action, on the UI thread only; the worker sees none of it.
struct RunningAction {
    std::uint64_t number = 0;
    std::string action_name;
    std::string label;
    std::thread worker;
    bool line_shown = false;
    std::uint64_t files_done = 0;
    std::uint64_t files_expected = 0;
    std::vector<std::function<void()>> after_step;  // after_background_action's, in order
    std::function<void()> after_end;
};

RunningAction running;
bool action_runs = false;
std::uint64_t actions_started = 0;

std::string grouped(std::uint64_t number) {
    std::string digits = std::to_string(number);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, " ");
    return digits;
}

// "Save en cours : 12 000 fichiers sur 50 000", or "{label} en cours" while no file was counted.
std::string progress_line(const std::string& label, std::uint64_t files_done, std::uint64_t files_expected) {
    std::string line = label + " en cours";
    if (files_expected > 0) line += " : " + grouped(files_done) + " fichiers sur " + grouped(files_expected);
    return line;
}

void show_running_line() {
    std::string line = progress_line(running.label, running.files_done, running.files_expected);
    if (running.after_end) line += " ; le launcher se fermera ensuite";
    show_progress(line);
}

// The worker's side of the progress: posts the counts of about every 256th part of the copy,
// and its first and last. Called from the copy's threads, several at once.
CopyProgress progress_poster(std::uint64_t number) {
    return [number](std::uint64_t done, std::uint64_t expected) {
        const std::uint64_t step = std::max<std::uint64_t>(1, expected / posts_per_copy);
        if (done % step != 0 && done != expected) return;
        post_to_ui_thread([number, done, expected] {
            if (!action_runs || running.number != number) return;
            // Threads of one copy post out of order; a new copy in the same action counts anew.
            if (expected == running.files_expected && done <= running.files_done) return;
            running.files_done = done;
            running.files_expected = expected;
            if (running.line_shown) show_running_line();
        });
    };
}

void end_action(std::uint64_t number, const std::exception_ptr& failure, const UiStep& step) {
    if (!action_runs || running.number != number) return;
    if (running.worker.joinable()) running.worker.join();
    if (failure) {
        run_guarded(running.action_name, [&failure] { std::rethrow_exception(failure); });
    } else if (step) {
        run_guarded(running.action_name, step);
    }
    action_runs = false;
    for (const std::function<void()>& after : std::exchange(running.after_step, {})) after();
    if (auto after_end = std::exchange(running.after_end, {})) after_end();
}

}  // namespace

void run_in_background(std::string action_name, std::string label, std::function<UiStep()> work) {
    if (action_runs) throw std::logic_error(label + " started while " + running.label + " runs");
    const std::uint64_t number = ++actions_started;
    running.number = number;
    running.action_name = std::move(action_name);
    running.label = std::move(label);
    running.line_shown = false;
    running.files_done = 0;
    running.files_expected = 0;
    running.after_end = {};
    running.worker = std::thread([number, work = std::move(work)] {
        std::exception_ptr failure;
        UiStep step;
        {
            const CopyProgressScope counting(progress_poster(number));
            try {
                step = work();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        post_to_ui_thread([number, failure, step = std::move(step)] { end_action(number, failure, step); });
    });
    // Only now: a thread that could not start leaves no action running, and its end is posted
    // for this thread to see only once this call has returned.
    action_runs = true;
    QTimer::singleShot(progress_after_ms, QCoreApplication::instance(), [number] {
        if (!action_runs || running.number != number) return;
        running.line_shown = true;
        show_running_line();
    });
}

bool background_action_running() { return action_runs; }

bool refuse_while_background_action_runs() {
    if (!action_runs) return false;
    show_nothing_done(running.label + " est encore en cours : attendez sa fin avant une autre action");
    return true;
}

void after_background_action(std::function<void()> step) {
    if (!action_runs) {
        step();
        return;
    }
    running.after_step.push_back(std::move(step));
}

void close_after_background_action(std::function<void()> step) {
    if (!action_runs) {
        step();
        return;
    }
    if (running.after_end) return;
    running.after_end = std::move(step);
    show_running_line();
}

void join_background_action() {
    if (running.worker.joinable()) running.worker.join();
}
