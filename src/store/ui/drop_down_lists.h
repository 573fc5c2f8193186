#pragma once

#include <QComboBox>
#include <string>
#include <vector>

// The main window's two drop-downs as lists of the store: the sentinel first, then the entries.

// Makes `sentinel` followed by `names` the entries of `drop_down`, in the family "System", and
// shows the sentinel. Each name shows as listed_name_text writes it, so that a name that is not
// text still shows, and names its own entry. Nothing happens once the drop-down is gone.
void fill_drop_down(QComboBox* drop_down, const char* sentinel, const std::vector<std::string>& names);

// The name of the entry the drop-down's current text (picked or typed) stands for
// (name_of_listed_text); empty once the drop-down is gone.
std::string chosen_name(const QComboBox* drop_down);

// Refills both drop-downs from "versions" and "saves" and resets each to its sentinel. A
// listing that fails throws LauncherError, and then neither drop-down changes.
void update_version_list();
