#include "toolkit/wrapped_line_label.h"

#include <QFontMetrics>
#include <QResizeEvent>
#include <QTextLayout>
#include <algorithm>

namespace {

// The text of `line` as it is laid out at `width`: one entry per line, word-wrapped.
QStringList laid_out_lines(const QString& line, const QFont& font, int width) {
    QStringList lines;
    if (line.isEmpty() || width <= 0) return lines;
    QTextLayout layout(line, font);
    QTextOption option;
    // As QLabel wraps its own text, so that the lines counted are the lines it shows.
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine text_line = layout.createLine(); text_line.isValid(); text_line = layout.createLine()) {
        text_line.setLineWidth(width);
        lines << line.mid(text_line.textStart(), text_line.textLength());
    }
    layout.endLayout();
    return lines;
}

}  // namespace

WrappedLineLabel::WrappedLineLabel(QWidget* parent, int max_lines) : QLabel(parent), max_lines_(max_lines) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignBottom);
}

void WrappedLineLabel::set_line(const QString& line) {
    line_ = line;
    show_wrapped();
    updateGeometry();
}

int WrappedLineLabel::lines_needed(int width) const {
    return std::min<int>(max_lines_, static_cast<int>(laid_out_lines(line_, font(), width).size()));
}

int WrappedLineLabel::height_of(int lines) const {
    const QMargins margins = contentsMargins();
    return lines * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
}

QSize WrappedLineLabel::sizeHint() const { return {QLabel::sizeHint().width(), height_of(max_lines_)}; }

QSize WrappedLineLabel::minimumSizeHint() const { return sizeHint(); }

void WrappedLineLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    show_wrapped();
}

// A text that fits is shown as it is, for QLabel to wrap, so that a screen reader reads the
// sentence itself. Lines past the last one allowed are folded into it and cut at its end: the
// start, which says what failed and why, always shows.
void WrappedLineLabel::show_wrapped() {
    const int width = contentsRect().width();
    QStringList lines = laid_out_lines(line_, font(), width);
    if (lines.size() <= max_lines_) {
        setText(line_);
        return;
    }
    const QString last = lines.mid(max_lines_ - 1).join(QString());
    lines = lines.mid(0, max_lines_ - 1);
    lines << fontMetrics().elidedText(last, Qt::ElideRight, width);
    setText(lines.join(QString()));
}
