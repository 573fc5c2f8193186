/*
 * Turns font and colour choices into Qt fonts and style sheets. paint writes one rule for a
 * widget, selected by its object name, with its colours passed through colour_code.
 */
#include "toolkit/look.h"

#include <QAbstractButton>
#include <array>
#include <utility>

#include "platform/system_font_face.h"

namespace {

constexpr int system_default_point_size = 10;

}  // namespace

QFont system_font(int point_size) {
    // A size of 0 or below becomes 10 points.
    QFont font(system_font_face.family, point_size > 0 ? point_size : system_default_point_size,
               system_font_face.bold ? QFont::Bold : QFont::Normal);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QString colour_code(std::string_view colour) {
    static constexpr std::array<std::pair<std::string_view, const char*>, 3> x11_names{{
        {"white", "#ffffff"},
        {"black", "#000000"},
        {"green", "#00ff00"},
    }};
    for (const auto& [name, code] : x11_names) {
        if (colour == name) return code;
    }
    return QString::fromUtf8(colour.data(), static_cast<qsizetype>(colour.size()));
}

void paint(QWidget* widget, std::string_view text_colour, std::string_view background_colour) {
    static int painted_count = 0;
    // The rule below needs an id: unnamed widgets become painted_1, painted_2 and so on, while a
    // name already set is kept and must work as a style sheet id.
    if (widget->objectName().isEmpty()) widget->setObjectName(QString("painted_%1").arg(++painted_count));
    widget->setAttribute(Qt::WA_StyledBackground, true);
    // An id selector keeps the rule off the widget's children.
    QString rule = "#" + widget->objectName() + " {";
    if (!text_colour.empty()) rule += " color: " + colour_code(text_colour) + ";";
    rule += " background-color: " + colour_code(background_colour) + ";";
    // A styled button draws no background of its own colour without a border rule.
    if (qobject_cast<QAbstractButton*>(widget) != nullptr) rule += " border: 1px solid #808080; padding: 3px 8px;";
    rule += " }";
    // Replaces the widget's earlier sheet, so painting again does not pile up rules, but any other
    // style set on the widget itself is lost.
    widget->setStyleSheet(rule);
}
