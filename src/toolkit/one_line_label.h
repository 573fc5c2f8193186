#pragma once

#include <QLabel>
#include <QString>

// A label that keeps its text to one line of the width it is given: a longer text is cut in the
// middle ("start…end"), so both the beginning and the end stay readable, and the tooltip holds
// the whole text. Used for lines the player reads that can be any length (failure reports).
class OneLineLabel : public QLabel {
    Q_OBJECT

  public:
    explicit OneLineLabel(QWidget* parent);

    // Shows `line`, cut to the label's width when it is wider; "" empties the label.
    void set_line(const QString& line);
    // The whole text, as given.
    const QString& line() const { return line_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void show_cut_to_width();

    QString line_;
};
