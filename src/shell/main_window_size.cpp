#include "shell/main_window_size.h"

#include <algorithm>
#include <cmath>

#include "toolkit/placement.h"

namespace {

// The smallest length of which `fraction` is at least `needed`, with a pixel to spare for the
// rounding of the placements.
int whole_of(double needed, double fraction) { return static_cast<int>(std::ceil(needed / fraction)) + 1; }

}  // namespace

QSize smallest_whole_size(const MenuWidgets& widgets) {
    const QSize heading = natural_size(widgets.heading);
    const QSize version_title = natural_size(widgets.version_title);
    const QSize version_list = natural_size(widgets.version_list);
    const QSize delete_version = natural_size(widgets.delete_version);
    const QSize save_title = natural_size(widgets.save_title);
    const QSize save_list = natural_size(widgets.save_list);
    const QSize left = natural_size(widgets.save_buttons[0]);
    const QSize middle = natural_size(widgets.save_buttons[1]);
    const QSize right = natural_size(widgets.save_buttons[2]);
    const QSize run = natural_size(widgets.run);

    // The version panel stacks its title, its drop-down and, at the bottom, Delete.
    const int version_panel_width =
        std::max({version_title.width(), version_list.width(), delete_version.width() + 2 * delete_version_padding});
    const int version_panel_height = version_title.height() + version_list.height() + 4 * title_padding +
                                     delete_version.height() + 2 * delete_version_padding;
    // The save buttons' centres lie a quarter of the panel apart, a quarter in from its edges.
    const int save_panel_width = std::max({save_title.width(), save_list.width(), 2 * (left.width() + middle.width()),
                                           2 * (middle.width() + right.width())});
    const int buttons_height = std::max({left.height(), middle.height(), right.height()});
    const int stacked_height = save_title.height() + save_list.height() + 4 * title_padding;
    const double save_panel_height =
        std::max((stacked_height + buttons_height / 2.0) / buttons_y, buttons_height / 2.0 / (1 - buttons_y));

    const int width = std::max(
        {heading.width(), run.width(), whole_of(std::max(version_panel_width, save_panel_width), panel_width)});
    const double panel_top = (1 - panel_height) / 2;
    const int height = std::max({
        whole_of(heading.height(), panel_top),
        whole_of(std::max<double>(version_panel_height, save_panel_height), panel_height),
        // Run below the panels' bottom edge, and above the status line.
        whole_of(run.height() / 2.0, buttons_y - (1 - panel_top)),
        whole_of(run.height() / 2.0 + widgets.status_band, 1 - buttons_y),
    });
    return {width, height};
}
