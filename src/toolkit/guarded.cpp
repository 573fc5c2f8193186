#include "toolkit/guarded.h"

#include <exception>
#include <string>

#include "platform/console.h"

void run_guarded(std::string_view action, const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& failure) {
        report_failure(action, failure.what());
    } catch (...) {
        report_failure(action, "unknown error");
    }
}

void on_click(QAbstractButton* button, std::string_view action_name, std::function<void()> action) {
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [name = std::string(action_name), action = std::move(action)] { run_guarded(name, action); });
}
