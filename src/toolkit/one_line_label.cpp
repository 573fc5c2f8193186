/*
 * Keeps the full line apart from the shown text, so each resize cuts it afresh and a wider label
 * regains what was hidden.
 */
#include "toolkit/one_line_label.h"

#include <QFontMetrics>
#include <QResizeEvent>

OneLineLabel::OneLineLabel(QWidget* parent) : QLabel(parent) {
    // Text such as "<b>" must show as written.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void OneLineLabel::set_line(const QString& line) {
    line_ = line;
    setToolTip(line);
    show_cut_to_width();
}

void OneLineLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    show_cut_to_width();
}

void OneLineLabel::show_cut_to_width() {
    setText(fontMetrics().elidedText(line_, Qt::ElideMiddle, contentsRect().width()));
}
