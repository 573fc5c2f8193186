/*
 * Shows the outcome of an action in one label and lays that label out beside up to two buttons at
 * the bottom of the window. The show_ functions go through show_line, which sets colour, text,
 * accessible name and tooltip, then has BottomEdge place the band again, since a new text may need
 * another height. The widgets are held in QPointers shared by the whole file, which turn null once
 * Qt destroys them. Until create_status_line has made the label, show_line, clear_status_line and
 * offer_undo return at once.
 */
#include "toolkit/status_line.h"

#include <QEvent>
#include <QPointer>
#include <QPushButton>
#include <algorithm>
#include <string>

#include "platform/ascii_text.h"
#include "platform/log_file.h"
#include "platform/path_text.h"
#include "toolkit/guarded.h"
#include "toolkit/look.h"
#include "toolkit/wrapped_line_label.h"

namespace {

constexpr int margin = 6;

QPointer<WrappedLineLabel> status_line;
QPointer<QWidget> band_end;  // place_at_status_band_end's
QPointer<QPushButton> undo_button;
std::function<void()> offered_undo;
std::string offered_action;

// Keeps the line along the bottom edge of its window, whatever the window's size: one line high,
// or two when the text needs them, growing upwards into the free band below Run.
class BottomEdge : public QObject {
  public:
    // Parented to the line, so it is destroyed with it and stops filtering the window's events.
    BottomEdge(QWidget* window, WrappedLineLabel* line) : QObject(line), window_(window), line_(line) {
        window->installEventFilter(this);
        follow();
    }

    // The buttons of the band from its right end leftwards, then the line in the room left.
    void follow() {
        // In a window 800 wide with one button 100 wide, `right` starts at 794, the button lies at
        // x = 694, `right` ends at 688 and the line gets 682.
        int right = window_->width() - margin;
        for (QWidget* button : {static_cast<QWidget*>(band_end), static_cast<QWidget*>(undo_button)}) {
            // After show(), isHidden is false even while the window itself is not on screen yet,
            // so the button still gets its place.
            if (button == nullptr || button->isHidden()) continue;
            const QSize size = button->sizeHint();
            right -= size.width();
            button->setGeometry(right, window_->height() - margin - size.height(), size.width(), size.height());
            right -= margin;
        }
        const int width = std::max(0, right - margin);
        // An empty text, or a width of 0, needs 0 lines; the line still keeps the height of one.
        const int height = line_->height_of(std::max(1, line_->lines_needed(width)));
        line_->setGeometry(margin, window_->height() - margin - height, width, height);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Returning false lets the window handle its own resize as well.
        if (event->type() == QEvent::Resize) follow();
        return false;
    }

  private:
    QWidget* window_;
    WrappedLineLabel* line_;
};

QPointer<BottomEdge> bottom_edge;

// A screen reader reads the whole line as the label's name, whatever of it the label can show.
const QString empty_line_name = "Ligne d'état";

// The text is set before follow, which measures it. The default empty tooltip removes the one an
// earlier failure left.
void show_line(std::string_view line, const char* colour, const QString& tool_tip = {}) {
    if (status_line == nullptr) return;
    QPalette palette = status_line->palette();
    palette.setColor(QPalette::WindowText, colour_code(colour));
    status_line->setPalette(palette);
    const QString text = QString::fromStdString(printable_text(line));
    status_line->set_line(text);
    status_line->setAccessibleName(text.isEmpty() ? empty_line_name : text);
    status_line->setToolTip(tool_tip);
    if (bottom_edge != nullptr) bottom_edge->follow();
}

}  // namespace

void create_status_line(QWidget* window) {
    status_line = new WrappedLineLabel(window);
    status_line->setObjectName("status_line");
    status_line->setAccessibleName(empty_line_name);
    status_line->setAccessibleDescription("Dit comment la dernière action s'est terminée");
    bottom_edge = new BottomEdge(window, status_line);
}

void show_success(std::string_view line) { show_line(line, status_success_colour); }

void show_nothing_done(std::string_view line) { show_line(line, status_nothing_done_colour); }

void show_done_with_warning(std::string_view line) { show_line(line, status_nothing_done_colour); }

void show_progress(std::string_view line) { show_line(line, status_success_colour); }

void show_failure(std::string_view player_line) {
    const std::filesystem::path log = log_file_path();
    show_line(player_line, status_failure_colour,
              log.empty() ? QString() : QString::fromStdString("Journal : " + path_text(log)));
}

void clear_status_line() {
    if (status_line == nullptr) return;
    // Hidden before follow runs, so that the line takes back the button's room.
    if (undo_button != nullptr) undo_button->hide();
    status_line->set_line({});
    status_line->setAccessibleName(empty_line_name);
    status_line->setToolTip({});
    if (bottom_edge != nullptr) bottom_edge->follow();
}

// follow gives `widget` window coordinates, so it must be a direct child of the line's window. Set
// before the line exists, it is kept for the first follow to read.
void place_at_status_band_end(QWidget* widget) {
    band_end = widget;
    if (bottom_edge != nullptr) bottom_edge->follow();
}

// The button is made at the first offer and reused; a later offer replaces only the action's name
// and the function.
void offer_undo(std::string_view action_name, std::function<void()> undo) {
    if (status_line == nullptr) return;
    offered_action = action_name;
    offered_undo = std::move(undo);
    if (undo_button == nullptr) {
        undo_button = new QPushButton("Annuler", status_line->parentWidget());
        undo_button->setObjectName("undo_button");
        undo_button->setFont(system_font());
        paint(undo_button, "#ffffff", "black");
        undo_button->setAccessibleName("Annuler la dernière action");
        undo_button->setAccessibleDescription("Remet ce que la dernière action a remplacé ou supprimé (Ctrl+Z)");
        // The offer is read when clicked: clear_status_line, first of every click, only hides it.
        on_click(undo_button, "undo", [] {
            // Runs a copy, because an undo that calls offer_undo itself would otherwise replace
            // the function while it is running.
            const std::function<void()> undo = offered_undo;
            if (undo) run_guarded(offered_action, undo);
        });
    }
    undo_button->show();
    if (bottom_edge != nullptr) bottom_edge->follow();
}

bool undo_offered() { return undo_button != nullptr && !undo_button->isHidden(); }

// Goes through the button's own click, so it takes the same path as the mouse.
void press_undo() {
    if (undo_offered()) undo_button->click();
}

QString status_line_text() { return status_line != nullptr ? status_line->line() : QString(); }
