/*
 * Keeps the current lifecycle state, maps the toolkit's states onto it and signals real changes
 * only.
 */
#include "platform/app_lifecycle.h"

namespace vontu {

AppLifecycle& AppLifecycle::instance() {
    static AppLifecycle lifecycle;
    return lifecycle;
}

void AppLifecycle::report(State state) {
    if (state == _state) return;
    // Stored before the signal, so a slot that calls state() already reads the new value.
    _state = state;
    emit stateChanged(state);
}

AppLifecycle::State AppLifecycle::fromApplicationState(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive: return State::resumed;
    case Qt::ApplicationInactive: return State::inactive;
    case Qt::ApplicationHidden: return State::hidden;
    case Qt::ApplicationSuspended: return State::paused;
    }
    // Reached only for a value outside the four enumerators.
    return State::inactive;
}

}  // namespace vontu
