#pragma once

#include <functional>
#include <string>

// The file work of a button's action (the copies of Run, Save and New save, the moves of Delete
// and Rename) runs on one worker thread, so that the window goes on painting and answering while
// it runs; one such action at a time. The action's UI half starts it:
//
//     run_in_background("save", "Save", [store, game_data]() -> UiStep {
//         const SaveOutcome outcome = save_back(store, game_data);      // on the worker
//         return [outcome] { show_success("... " + outcome.slot); };   // back on the UI thread
//     });
//
// `work` runs on the worker and touches no widget; what it found travels inside the step it
// returns, which runs on the UI thread once `work` has returned, through run_guarded under
// `action_name`. A `work` that throws is reported there as run_guarded reports any failure, the
// exception's own type kept. After half a second the status line says "{label} en cours", then
// with the files its copies have dealt with ("Save en cours : 12 000 fichiers sur 50 000"). The
// worker is joined before the step runs.
using UiStep = std::function<void()>;
void run_in_background(std::string action_name, std::string label, std::function<UiStep()> work);

// Whether an action started by run_in_background has not yet ended (its UI step not yet run).
bool background_action_running();

// While an action runs: says in the status line that it runs and that the click is refused, and
// returns true. Otherwise returns false and does nothing. on_click asks this before every action.
bool refuse_while_background_action_runs();

// Runs `step` (on the UI thread) at once when no action runs, else right after the running
// action's UI step, so that what it shows is not covered by that step's line.
void after_background_action(std::function<void()> step);

// Runs `step` on the UI thread once the running action has ended, and says in the status line
// that the launcher closes then; runs it at once when none runs. Only the first step asked for
// while one action runs is kept (a second close is the same close).
void close_after_background_action(std::function<void()> step);

// Waits for the worker to end, without running its UI step: at the end of the program, so that
// no thread is left running when the statics go.
void join_background_action();
