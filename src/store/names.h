#pragma once

#include <string>
#include <string_view>

// A plain name is one folder name under "versions" or "saves": not empty, not "." or "..", and
// free of "/", "\" and ":", so it can never climb out of its library or name a drive.
bool is_plain_name(std::string_view name);

// The sentinel entries that head the two drop-downs and stand for "create a new one".
inline constexpr const char* new_version_sentinel = "Nouvelle version";
inline constexpr const char* new_save_sentinel = "Nouvelle save";

// Throws LauncherError naming `what` ("version name", "slot name", "release tag") when `name`
// is not a plain name.
void require_plain_name(std::string_view what, std::string_view name);

// Why `name`, written into a marker, would not read back byte for byte, or "" when it would.
// The reader drops blanks at either end, ends the value at a line end and reads "%%" as "%";
// on Windows the marker is in the ANSI code page. A name the marker changes makes Save write
// into another slot than the one it came from.
std::string marker_name_problem(std::string_view name);

// Slot names, on every action that uses one: a plain name that comes back from a marker
// unchanged. Throws LauncherError naming `what` and why.
void require_entry_name(std::string_view what, std::string_view name);

// As require_entry_name, for a name a new entry is about to get; `sentinel` is refused too,
// since an entry of that name could never be chosen in its drop-down.
void require_new_entry_name(std::string_view what, std::string_view name, std::string_view sentinel);

// Version names never go into a marker: a plain name with no blank at either end and no control
// character, whatever the marker could hold ("50%%" and names outside the code page are fine).
void require_version_name(std::string_view name);

// As require_version_name, for the name an installation is about to give; the sentinel "Nouvelle
// version" is refused too.
void require_installable_version_name(std::string_view name);

// A release tag becomes the name of the folder the archive unpacks into: a plain name, with no
// blank at either end and no control character (a typing slip the server would only answer
// with "not found").
void require_release_tag(std::string_view tag);

// A name as its drop-down shows it. A name of UTF-8 text without a backslash shows as itself;
// otherwise each backslash shows as "\\" and each byte that is no part of well-formed UTF-8 as
// "\xHH" (a Latin-1 "caf\xE9" folder, or on Windows a name with a lone UTF-16 surrogate), so that
// the text shown is text and stands for exactly one entry. Plain names never hold a backslash, so
// the names the launcher uses show as they are.
std::string listed_name_text(std::string_view name);

// The name a drop-down's text stands for: the inverse of listed_name_text. "\\" and "\x" with two
// hex digits read as what they stand for; any other text, a typed one, as itself.
std::string name_of_listed_text(std::string_view text);
