#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

// How the copies of store/merging_copy.h tell the time and wait, and what they do once a file's
// bytes are copied: the seam through which a test drives the quiet time (a sleep that moves a
// clock of its own on and may write the file meanwhile) and the check that a file did not change
// while it was copied (a hook that writes it), without racing a real writer. Every copy of this
// process uses copy_clock(), which is the real clock unless a test put another in its place.
// `reached` is told each named step below that a Run, a Save or a Delete passes, so that a test
// can stop the process at that very step rather than at a moment drawn on the clock.
struct CopyClock {
    std::function<std::chrono::nanoseconds()> now;                        // on the scale of FileStamp::modified
    std::function<void(std::chrono::nanoseconds)> sleep;                  // waits at least this long on `now`'s scale
    std::function<void(const std::filesystem::path& source)> after_copy;  // before `source` is looked at again
    std::function<void(std::string_view step)> reached;                   // one of the steps below
};

// The steps passed to CopyClock::reached, each where a kill leaves a state of its own.
inline constexpr std::string_view step_backup_named = "backup named, not recorded";
inline constexpr std::string_view step_backup_recorded = "backup recorded, its folder not made";
inline constexpr std::string_view step_action_done = "action done, its safety copy unfinished";
inline constexpr std::string_view step_safety_copy_whole = "safety copy whole, not named";
inline constexpr std::string_view step_safety_copy_named = "safety copy named, older ones not pruned";
inline constexpr std::string_view step_slot_copied = "slot copied to the other disk, the copy not named";
inline constexpr std::string_view step_slot_set_aside = "slot set aside in saves, not removed";
inline constexpr std::string_view step_restore_half_built = "restored slot half built, the copy not over it";
inline constexpr std::string_view step_restore_built = "restored slot whole, the slot not kept";
inline constexpr std::string_view step_restore_slot_kept = "slot kept in backups, the restored one not named";

// stamp_clock_now, a real sleep, and nothing after a copy or at a step.
CopyClock real_copy_clock();

// The clock the copies use.
const CopyClock& copy_clock();

// Puts `clock` in the place of the one the copies use and returns that one, to be put back. For
// tests, and never while a copy runs: the copying threads read it without a lock. Its functions
// are called from several threads at once.
CopyClock replace_copy_clock(CopyClock clock);
