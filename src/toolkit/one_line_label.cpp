#include "toolkit/one_line_label.h"

#include <QFontMetrics>
#include <QResizeEvent>

OneLineLabel::OneLineLabel(QWidget* parent, const QString& empty_name) : QLabel(parent), empty_name_(empty_name) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAccessibleName(empty_name_);
}

void OneLineLabel::set_line(const QString& line) {
    line_ = line;
    setToolTip(line);
    setAccessibleName(line.isEmpty() ? empty_name_ : line);
    show_cut_to_width();
}

void OneLineLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    show_cut_to_width();
}

void OneLineLabel::show_cut_to_width() {
    setText(fontMetrics().elidedText(line_, Qt::ElideMiddle, contentsRect().width()));
}
