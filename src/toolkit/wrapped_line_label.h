#pragma once

#include <QLabel>
#include <QString>

// A label for a sentence the player must read whole (a failure, what was kept): it wraps at word
// boundaries onto at most `max_lines` lines of the width it is given, and only a text longer than
// those lines loses its end ("…"). Its natural height is those lines, so a window can leave room
// for them; lines_needed() tells how many the current text takes.
class WrappedLineLabel : public QLabel {
    Q_OBJECT

  public:
    explicit WrappedLineLabel(QWidget* parent, int max_lines = 2);

    // Shows `line`, wrapped to the label's width; "" empties the label.
    void set_line(const QString& line);
    // The whole text, as given.
    const QString& line() const { return line_; }
    // How many lines `line` takes at `width`, at most max_lines (0 when it is empty).
    int lines_needed(int width) const;
    // The height of `lines` lines.
    int height_of(int lines) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void show_wrapped();

    QString line_;
    int max_lines_;
};
