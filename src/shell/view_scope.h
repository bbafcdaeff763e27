#pragma once

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QAbstractAnimation;

namespace vontu {

class Timer;

// What one view owns beyond its widgets: stream subscriptions, timers on the injectable clock,
// animations, overlay entries, media players and listeners on objects it does not own. The view
// registers them in the order its closing must release them; close() releases them in that order
// (a timer or overlay entry only when pending or shown, a player's disposal started and not
// awaited), restores the process-wide settings the view changed last, and marks the view as no
// longer shown. Work that resumes after an await checks isShown() before it stores or animates.
// No handler of a released subscription or timer runs after close().
class ViewScope final : public QObject {
    Q_OBJECT
public:
    explicit ViewScope(QObject* parent = nullptr);
    ~ViewScope() override;

    bool isShown() const { return _shown; }

    void addSubscription(QMetaObject::Connection connection);
    // A single-shot or repeating timer on the clock in force, stopped at close().
    Timer* addTimer();
    void addAnimation(QAbstractAnimation* animation);
    // Removed from its overlay (and deleted) at close() when it is still there.
    void addOverlayEntry(QWidget* entry);
    void addPlayerDisposal(std::function<QCoro::Task<>()> dispose);
    // Removes a listener the view added to an object it does not own; also any other disposal
    // (text controllers, notifiers) that must happen at its place in the order.
    void addRelease(std::function<void()> release);
    // Puts back a process-wide setting; all of these run after every release.
    void addRestore(std::function<void()> restore);

    // Idempotent.
    void close();

private:
    void add(std::function<void()> release);

    bool _shown = true;
    std::vector<std::function<void()>> _releases;
    std::vector<std::function<void()>> _restores;
};

// Closes the scope of every view in the page's tree, the page's own included, deepest first (a
// view's parts close before the view). The navigator and the detail pane call it when a page
// leaves for good, before its deletion is scheduled: nothing of the page runs in between.
void closeViewScopes(QObject* page);

}  // namespace vontu
