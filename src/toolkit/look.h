#pragma once

#include <QFont>
#include <QString>
#include <QWidget>
#include <string_view>

// The font family "System": Windows' own, and elsewhere the stand-in of system_font_face, from a
// font package the launcher installs, so every machine draws the same. A size of 0 stands for the
// family's default size.
QFont system_font(int point_size = 0);

// A colour as given to `paint`: "#rrggbb" as it is, or one of the X11 names the windows use
// ("white", "black", "green" = #00ff00), which style sheets would otherwise read as SVG shades.
QString colour_code(std::string_view colour);

// Sets a widget's text and background colours; an empty text colour leaves the text as it is.
// Only this widget is painted, never its children.
void paint(QWidget* widget, std::string_view text_colour, std::string_view background_colour);

// The status line's colours, each readable on the main window's black: a neutral grey for what
// went well, amber for an action that did nothing or has a warning, a light red for a failure.
inline constexpr const char* status_success_colour = "#c8c8c8";
inline constexpr const char* status_nothing_done_colour = "#ffcc44";
inline constexpr const char* status_failure_colour = "#ff7b5c";

// The ring around the widget that has the keyboard focus: a blue that stands out from black and
// from the dialogs' light grey.
inline constexpr const char* focus_mark_colour = "#2979ff";
