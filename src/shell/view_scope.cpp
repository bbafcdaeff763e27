/*
 * Stores a view's cleanup as closures in two lists and runs them once. The typed add methods wrap
 * their object in a closure and pass it to add, so one list holds the order across all kinds.
 * Restores have a list of their own, which close runs second.
 */
#include "shell/view_scope.h"

#include "diagnostics/app_log.h"
#include "platform/async.h"
#include "platform/clock.h"

#include <QAbstractAnimation>
#include <QWidget>

namespace vontu {

ViewScope::ViewScope(QObject* parent) : QObject(parent) {}

ViewScope::~ViewScope() {
    // Runs before the QObject base deletes the children, so the scope's own timers still exist
    // here.
    close();
}

void ViewScope::add(std::function<void()> release) {
    if (!_shown) {
        // Registered after closing: released at once, so nothing outlives the view.
        release();
        return;
    }
    _releases.push_back(std::move(release));
}

void ViewScope::addSubscription(QMetaObject::Connection connection) {
    add([connection] { QObject::disconnect(connection); });
}

Timer* ViewScope::addTimer() {
    auto* timer = new Timer(this);
    // The QPointer turns null if the timer is deleted before the scope closes, and the step then
    // does nothing.
    add([timer = QPointer<Timer>(timer)] {
        if (timer && timer->isActive()) timer->stop();
    });
    return timer;
}

void ViewScope::addAnimation(QAbstractAnimation* animation) {
    add([animation = QPointer<QAbstractAnimation>(animation)] {
        if (!animation) return;
        animation->stop();
        animation->deleteLater();
    });
}

void ViewScope::addOverlayEntry(QWidget* entry) {
    add([entry = QPointer<QWidget>(entry)] {
        if (!entry) return;
        entry->hide();
        // Detached, the entry no longer depends on its former parent while the deletion waits for
        // the event loop.
        entry->setParent(nullptr);
        entry->deleteLater();
    });
}

void ViewScope::addPlayerDisposal(std::function<QCoro::Task<>()> dispose) {
    add([dispose = std::move(dispose)] { fireAndForget(dispose(), QStringLiteral("[ViewScope] player disposal")); });
}

void ViewScope::addRelease(std::function<void()> release) {
    add(std::move(release));
}

void ViewScope::addRestore(std::function<void()> restore) {
    if (!_shown) {
        restore();
        return;
    }
    _restores.push_back(std::move(restore));
}

void ViewScope::close() {
    if (!_shown) return;
    // Cleared before any step runs: a step that calls close() again returns at once, and one that
    // registers more has it run directly, not appended to the list being walked.
    _shown = false;
    const auto run = [](std::vector<std::function<void()>>& steps) {
        for (auto& step : steps) {
            // One failing step must not keep the others from running, nor let an exception out of
            // the destructor, which would end the program.
            try {
                step();
            } catch (...) {
                appLog(QStringLiteral("[ViewScope] a release step failed: ") + currentExceptionText());
            }
        }
        steps.clear();
    };
    run(_releases);
    run(_restores);
}

void closeViewScopes(QObject* page) {
    if (!page) return;
    const QList<ViewScope*> scopes = page->findChildren<ViewScope*>();
    // findChildren lists parents before their children.
    for (auto it = scopes.crbegin(); it != scopes.crend(); ++it) (*it)->close();
}

}  // namespace vontu
