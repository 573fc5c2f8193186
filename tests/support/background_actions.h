#pragma once

#include <QTest>

#include "toolkit/background_action.h"

// Processes events until the action a click started on the worker (background_action.h) has
// ended and its UI step has run, so a test reads what the action did. The limit is a safety net
// against a hang, never what a test measures.
inline bool finish_background_action() {
    return QTest::qWaitFor([] { return !background_action_running(); }, 120000);
}
