#pragma once

#include "accounts/saved_account.h"
#include "diagnostics/serial_worker.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace vontu {

// What this machine remembers across runs, shared by every instance of the client of the same
// operating-system user: the accounts that signed in here (newest first), their passwords, and
// which running instance is signed in to which account.
//
// Two files in the application-data folder hold the accounts ("vontu_saved_accounts.json") and
// the active sessions ("vontu_active_sessions.json", user id -> process id as text). Every
// read-modify-write holds a lock file across processes and replaces the file atomically, so an
// update of one instance never loses another's and a killed writer never leaves half a file. A
// file that does not parse is kept aside as "<name>.bak" before the next write starts it anew; an
// element that does not parse is skipped.
//
// Passwords live in the credential store, keyed by user id, never in a file. Values that earlier
// versions kept in "vontu_saved_passwords.json" are moved into the credential store on the first
// password operation and the file is deleted. Without a usable keyring no password is saved.
//
// File work runs on a worker thread; operations complete on the main event loop. Failures to
// write reach the caller; unreadable files read as empty and log one line.
class SavedAccountsService final {
public:
    static SavedAccountsService& instance();

    QCoro::Task<QList<SavedAccount>> loadAccounts();
    // The account becomes the first entry; older entries of the same user id go.
    QCoro::Task<> saveAccount(SavedAccount account);
    // Drops the account and its saved password.
    QCoro::Task<> removeAccount(QString userId);
    QCoro::Task<> savePassword(QString userId, QString password);
    // nullopt when none is saved or it cannot be read.
    QCoro::Task<std::optional<QString>> getSavedPassword(QString userId);
    QCoro::Task<> removePassword(QString userId);
    // The user is signed in by this process (overwriting another process's claim).
    QCoro::Task<> markActiveSession(QString userId);
    QCoro::Task<> releaseActiveSession(QString userId);
    // Saved accounts that no living instance of this program holds, newest first. Entries of
    // processes that ended (or whose id now belongs to another program) are pruned first.
    QCoro::Task<QList<SavedAccount>> getSwitchableAccounts();
    // After the account was deleted on the server: its password and its active-session entry go.
    QCoro::Task<> forgetDeletedAccount(QString userId);

    QString folder() const;
    QString accountsFile() const;
    QString activeSessionsFile() const;
    QString legacyPasswordsFile() const;
    // The credential-store entry of a user's password.
    static QString passwordKey(const QString& userId);

    // Tests: another folder (empty: the platform's), and another liveness check (called on the
    // worker thread; empty: the real one).
    using LivenessProbe = std::function<bool(qint64 pid)>;
    void setFolderForTests(const QString& folder) { _folderOverride = folder; }
    void setLivenessProbeForTests(LivenessProbe probe) { _probe = std::move(probe); }
    // Blocks until the worker has finished what is queued.
    void waitIdle() { _worker.waitIdle(); }

private:
    SavedAccountsService() = default;
    template <typename T>
    QCoro::Task<T> onWorker(std::function<T()> job);
    QCoro::Task<> migrateLegacyPasswords();

    SerialWorker _worker;
    QString _folderOverride;
    LivenessProbe _probe;
};

}  // namespace vontu
