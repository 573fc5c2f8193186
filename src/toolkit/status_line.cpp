#include "toolkit/status_line.h"

#include <QEvent>
#include <QPointer>
#include <algorithm>
#include <string>

#include "platform/ascii_text.h"
#include "platform/log_file.h"
#include "platform/path_text.h"
#include "toolkit/look.h"
#include "toolkit/one_line_label.h"

namespace {

constexpr int margin = 6;

QPointer<OneLineLabel> status_line;

// Keeps the line along the bottom edge of its window, whatever the window's size.
class BottomEdge : public QObject {
  public:
    BottomEdge(QWidget* window, QWidget* line) : QObject(line), line_(line) {
        window->installEventFilter(this);
        follow(window);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) follow(static_cast<QWidget*>(watched));
        return false;
    }

  private:
    void follow(const QWidget* window) {
        const int height = line_->fontMetrics().height();
        line_->setGeometry(margin, window->height() - margin - height, std::max(0, window->width() - 2 * margin),
                           height);
    }

    QWidget* line_;
};

void show_line(std::string_view line, const char* colour) {
    if (status_line == nullptr) return;
    QPalette palette = status_line->palette();
    palette.setColor(QPalette::WindowText, colour_code(colour));
    status_line->setPalette(palette);
    status_line->set_line(QString::fromStdString(printable_text(line)));
}

}  // namespace

void create_status_line(QWidget* window) {
    status_line = new OneLineLabel(window);
    status_line->setObjectName("status_line");
    status_line->name_by_whole_line("Ligne d'état");
    status_line->setAccessibleDescription("Dit comment la dernière action s'est terminée");
    new BottomEdge(window, status_line);
}

void show_success(std::string_view line) { show_line(line, status_success_colour); }

void show_nothing_done(std::string_view line) { show_line(line, status_nothing_done_colour); }

void show_done_with_warning(std::string_view line) { show_line(line, status_nothing_done_colour); }

void show_progress(std::string_view line) { show_line(line, status_success_colour); }

void show_failure(std::string_view action, std::string_view reason) {
    std::string line = std::string(action) + " failed: " + std::string(reason);
    const std::filesystem::path log = log_file_path();
    if (!log.empty()) line += " (journal : " + path_text(log) + ")";
    show_line(line, status_failure_colour);
}

void clear_status_line() {
    if (status_line != nullptr) status_line->set_line({});
}

QString status_line_text() { return status_line != nullptr ? status_line->line() : QString(); }
