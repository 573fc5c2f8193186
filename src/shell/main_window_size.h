#pragma once

#include <QSize>
#include <QWidget>
#include <array>

// Where the main window places its widgets, as fractions of its size or of its panels', and the
// smallest size at which all of them still show.

inline constexpr double panel_width = 0.4;    // of the window, for each panel
inline constexpr double panel_height = 0.65;  // of the window, each panel centred at half its height
inline constexpr double buttons_y = 0.9;      // the centre of Run in the window, of the save buttons in their panel
inline constexpr int title_padding = 10;      // above and below a panel's title and its drop-down
inline constexpr int delete_version_padding = 20;  // around the version panel's Delete button

// The widgets whose natural sizes the window's smallest size depends on.
struct MenuWidgets {
    const QWidget* heading;
    const QWidget* version_title;
    const QWidget* version_list;
    const QWidget* delete_version;
    const QWidget* save_title;
    const QWidget* save_list;
    std::array<const QWidget*, 3> save_buttons;  // from the left: Delete, Rename, Save
    const QWidget* run;
    int status_band;  // the height the status line takes along the bottom edge, its margin included
};

// The smallest window at which each widget shows whole, inside its parent and apart from the
// others: the heading above the panels, each panel's widgets inside it, the save buttons side by
// side, and Run between the panels and the status line. It follows the widgets' sizes when called.
QSize smallest_whole_size(const MenuWidgets& widgets);
