#pragma once

#include <QApplication>
#include <string>

#include "toolkit/status_line.h"
#include "toolkit/wrapped_line_label.h"

// What the main window's status line says, and whether it shows it whole (not cut at its end).
struct StatusLineSeen {
    std::string line;
    bool whole = false;
};

inline StatusLineSeen status_line_seen() {
    StatusLineSeen seen{status_line_text().toStdString(), false};
    for (QWidget* widget : QApplication::allWidgets()) {
        const auto* label = qobject_cast<const WrappedLineLabel*>(widget);
        if (label != nullptr && label->objectName() == "status_line") seen.whole = label->text() == label->line();
    }
    return seen;
}
