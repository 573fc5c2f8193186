#pragma once

#include <QTest>

#include "toolkit/background_action.h"
#include "toolkit/background_look.h"

// Processes events until the action a click started on the worker (background_action.h) has
// ended and its UI step has run, and so has every look a window started (background_look.h), so
// a test reads what the action did and what the windows show of it. The limit is a safety net
// against a hang, never what a test measures.
inline bool finish_background_action() {
    return QTest::qWaitFor([] { return !background_action_running() && !background_look_running(); }, 120000);
}
