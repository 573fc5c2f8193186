/*
 * Builds windows, text fields and drop-downs with shared settings, and names widgets for screen
 * readers. The windows are children of `root`, so destroying it destroys them too.
 */
#include "toolkit/widgets.h"

#include "toolkit/placement.h"
#include "toolkit/program_values.h"

QWidget* new_child_window(Qt::WindowFlags extra_flags) {
    // Qt::Window keeps it a top-level window although it has a parent.
    auto* window = new QWidget(root, Qt::Window | extra_flags);
    // Closing only hides the window, so pointers to it stay valid and it can be shown again.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    return window;
}

QWidget* new_fixed_window(const char* title, int width, int height, Qt::WindowFlags extra_flags) {
    QWidget* window = new_child_window(extra_flags);
    window->setWindowTitle(title);
    place_centred(window, width, height);
    window->setFixedSize(width, height);
    return window;
}

QLineEdit* new_text_field(QWidget* parent, const QString& text, const QFont& font) {
    auto* field = new QLineEdit(text, parent);
    field->setFont(font);
    constexpr int characters = 20;
    constexpr int frame_and_margins = 12;
    // Measured after setFont, as it depends on the font: with digits 8 pixels wide, 20 * 8 + 12
    // gives 172.
    field->setFixedWidth(characters * field->fontMetrics().horizontalAdvance(QLatin1Char('0')) + frame_and_margins);
    field->selectAll();
    return field;
}

QComboBox* new_editable_drop_down(QWidget* parent) {
    auto* drop_down = new QComboBox(parent);
    drop_down->setEditable(true);
    drop_down->setCompleter(nullptr);
    drop_down->setInsertPolicy(QComboBox::NoInsert);
    return drop_down;
}

void describe_for_screen_readers(QWidget* widget, const char* name, const char* description) {
    if (name != nullptr) widget->setAccessibleName(QString::fromUtf8(name));
    widget->setAccessibleDescription(QString::fromUtf8(description));
}

void describe_for_screen_readers(QComboBox* drop_down, const char* list_name, const char* text_name,
                                 const char* description) {
    describe_for_screen_readers(static_cast<QWidget*>(drop_down), list_name, description);
    // lineEdit() is null for a drop-down that is not editable, which then gets only the list's
    // name.
    if (drop_down->lineEdit() != nullptr) describe_for_screen_readers(drop_down->lineEdit(), text_name, description);
}

std::string current_text(const QComboBox* drop_down) {
    return drop_down != nullptr ? drop_down->currentText().toStdString() : std::string();
}
