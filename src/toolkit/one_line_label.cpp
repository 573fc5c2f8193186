#include "toolkit/one_line_label.h"

#include <QFontMetrics>
#include <QResizeEvent>

OneLineLabel::OneLineLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void OneLineLabel::name_by_whole_line(const QString& empty_name) {
    named_by_line_ = true;
    empty_name_ = empty_name;
    follow_with_name();
}

void OneLineLabel::follow_with_name() {
    if (named_by_line_) setAccessibleName(line_.isEmpty() ? empty_name_ : line_);
}

void OneLineLabel::set_line(const QString& line) {
    line_ = line;
    setToolTip(line);
    follow_with_name();
    show_cut_to_width();
}

void OneLineLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    show_cut_to_width();
}

void OneLineLabel::show_cut_to_width() {
    setText(fontMetrics().elidedText(line_, Qt::ElideMiddle, contentsRect().width()));
}
