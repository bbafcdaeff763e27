#pragma once

#include "platform/clock.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

namespace vontu {

// Keeps the local friends table in step with the server in the background: each run asks only
// for the friends changed after the version it stored last ("friend_sync_version" of sync_state),
// in pages of 50, writes them, and removes the local friends the server no longer counts. The
// link starts it after every authentication (a run at once, then every 300 s on the injectable
// clock); a run that is asked for while one is going is dropped, not queued.
//
// A run announces nothing; views see its rows the next time they read the table. It stops,
// keeping what earlier pages wrote, on a failed or malformed page, on a page that says more
// follows without raising the version (it would otherwise ask for the same page for ever), and
// as soon as the store belongs to another user than at its start. Lines go through printHook.
class ContactSync final : public QObject {
    Q_OBJECT
public:
    static constexpr int kPeriodMs = 300 * 1000;

    // The process-wide instance, created on first use.
    static ContactSync& instance();
    explicit ContactSync(QObject* parent = nullptr);
    ~ContactSync() override;

    // Replaces the periodic timer (the period restarts now) and starts a run. Returns at once.
    void start();
    // One run; never fails.
    QCoro::Task<> syncFriends();
    // Deletes the local friends whose id is not in the list; never fails.
    QCoro::Task<> removeDeletedFriends(QStringList allFriendIds);

    bool isSyncing() const { return _isSyncing; }
    Timer* timer() const { return _timer; }

private:
    QCoro::Task<> runPages();

    QPointer<Timer> _timer;
    bool _isSyncing = false;
};

}  // namespace vontu
