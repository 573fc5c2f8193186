#pragma once

// The face that stands for the font family "System" of the windows. Windows has a family of that
// name. Elsewhere none exists, and a standard sans is wider than Windows' own: "Creation d'une
// sauvegarde" at 20 points ran past both edges of its 400-pixel dialog. DejaVu Sans Condensed Bold
// keeps every text of the windows inside them at the sizes they are given (a test measures them)
// and looks like the splash's lettering.
struct SystemFontFace {
    const char* family;
    bool bold;
};

#ifdef _WIN32
inline constexpr SystemFontFace system_font_face{"System", false};
#else
inline constexpr SystemFontFace system_font_face{"DejaVu Sans Condensed", true};
#endif
