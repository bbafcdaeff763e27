/*
 * Keeps the accounts that signed in here, the process using each account, and their passwords.
 * Accounts and sessions live in two JSON files: each operation builds a job, onWorker() runs it,
 * and an update holds a FileLock from reading the file until its replacement is written. Passwords
 * go to SecretStore, and every password operation first runs migrateLegacyPasswords(), which moves
 * entries out of the old password file. Failures inside a job are thrown as exceptions and reach
 * the awaiting caller.
 */
#include "accounts/saved_accounts_service.h"

#include "diagnostics/print_hook.h"
#include "platform/async.h"
#include "platform/process_probe.h"
#include "platform/secret_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
#include <stdexcept>

namespace vontu {

namespace {

const QString kAccountsFile = QStringLiteral("vontu_saved_accounts.json");
const QString kPasswordsFile = QStringLiteral("vontu_saved_passwords.json");
const QString kActiveSessionsFile = QStringLiteral("vontu_active_sessions.json");
// Part of every stored key; with another prefix, passwords already saved would no longer be found.
const QString kPasswordKeyPrefix = QStringLiteral("vontu_saved_password_");
const QString kTag = QStringLiteral("[SavedAccountsService] ");
// How long an update waits for another instance's lock, and when a lock left behind counts as
// stale (the lock file also records its owner, so a crashed owner frees it at once).
constexpr int kLockWaitMs = 5000;
constexpr int kStaleLockMs = 30000;

using Json = nlohmann::ordered_json;

void logLine(const QString& text) {
    printHook(kTag + text);
}

std::runtime_error failure(const QString& what) {
    return std::runtime_error(what.toStdString());
}

// The whole content of one of the files, as found on disk.
struct FileContent {
    // A missing file has exists false and parsed true, so callers treat it as an empty one and no
    // backup is made.
    bool exists = false;
    bool parsed = true;  // false: the file is there but unusable as a whole
    Json value;          // an array or an object (empty when missing or unparsable)
    QString error;
};

// Never throws for bad content: the outcome is in the flags, and value always has the wanted kind,
// so callers can iterate it unchecked.
FileContent readJsonFile(const QString& path, bool wantArray) {
    FileContent out;
    out.value = wantArray ? Json::array() : Json::object();
    QFile file(path);
    if (!file.exists()) return out;
    out.exists = true;
    // A file that exists but cannot be opened counts as unusable, not as missing, so a later write
    // keeps it aside instead of replacing it.
    if (!file.open(QIODevice::ReadOnly)) {
        out.parsed = false;
        out.error = file.errorString();
        return out;
    }
    const QByteArray bytes = file.readAll();
    // An empty or blank file is valid and means no entries; the parser would reject it.
    if (bytes.trimmed().isEmpty()) return out;
    try {
        // The parser checks the UTF-8 of every string as well.
        Json value = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (wantArray ? !value.is_array() : !value.is_object()) {
            out.parsed = false;
            out.error = wantArray ? QStringLiteral("not a JSON array") : QStringLiteral("not a JSON object");
            return out;
        }
        out.value = std::move(value);
    } catch (const std::exception& e) {
        out.parsed = false;
        out.error = QString::fromUtf8(e.what());
    }
    return out;
}

// Replaces the file's content in one step: readers and a writer killed half-way see either the
// old file or the new one. A file that could not be parsed is first kept aside as "<name>.bak".
void writeJsonFile(const QString& path, const Json& value, const FileContent& before) {
    // before must come from a read under the same lock, otherwise the decision to keep the file
    // aside could concern other content.
    if (before.exists && !before.parsed) {
        const QString backup = path + QStringLiteral(".bak");
        // QFile::rename does not overwrite, so the previous backup has to go first. Only the
        // latest unusable file is kept.
        QFile::remove(backup);
        if (!QFile::rename(path, backup)) throw failure(QStringLiteral("cannot keep %1 aside as %2").arg(path, backup));
        logLine(QStringLiteral("无法解析的文件已另存为 ") + backup);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    const std::string text = value.dump();
    // Until commit() succeeds the data is in a temporary file; a short write throws before that
    // and leaves the old content in place.
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !file.commit())
        throw failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

// Holds "<file>.lock" for one read-modify-write, across every instance of the client.
class FileLock {
public:
    explicit FileLock(const QString& path) : _lock(path + QStringLiteral(".lock")) {
        // The lock file sits beside the data file, so the folder must exist before tryLock can
        // create it. The lock is released when this object is destroyed.
        QDir().mkpath(QFileInfo(path).absolutePath());
        _lock.setStaleLockTime(kStaleLockMs);
        if (!_lock.tryLock(kLockWaitMs))
            throw failure(QStringLiteral("cannot lock %1 (error %2)").arg(path).arg(static_cast<int>(_lock.error())));
    }

private:
    QLockFile _lock;
};

// Strings come back without the quotes dump() would add, so a process id stored as 1234 or as
// "1234" reads the same.
QString text(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number_unsigned()) return QString::number(value.get<quint64>());
    return QString::fromStdString(value.dump());
}

// File 1 as accounts, newest first. Elements that do not parse are skipped and logged; a file
// that does not parse as a whole reads as empty and is logged.
QList<SavedAccount> accountsOf(const FileContent& content) {
    if (!content.parsed) {
        logLine(QStringLiteral("读取已保存账号失败: ") + content.error);
        return {};
    }
    QList<SavedAccount> accounts;
    for (const Json& element : content.value) {
        QString error;
        if (auto account = SavedAccount::fromJson(element, &error)) {
            accounts.append(std::move(*account));
        } else {
            logLine(QStringLiteral("跳过无法解析的已保存账号: ") + error);
        }
    }
    // Stable sorting keeps file order among equal times. As saveAccount() prepends, the account
    // saved last wins such a tie.
    std::stable_sort(accounts.begin(), accounts.end(),
                     [](const SavedAccount& a, const SavedAccount& b) { return a.lastLoginAtUs > b.lastLoginAtUs; });
    return accounts;
}

Json accountsJson(const QList<SavedAccount>& accounts) {
    Json array = Json::array();
    for (const SavedAccount& a : accounts) array.push_back(a.toJson());
    return array;
}

// File 3, read for an update: an unparsable file is logged and counts as empty.
FileContent readSessions(const QString& path) {
    FileContent content = readJsonFile(path, false);
    if (!content.parsed) logLine(QStringLiteral("读取活跃会话失败: ") + content.error);
    return content;
}

// Accepts plain digits only: "-5" and "12a" fail the loop, and a number too large for 64 bits
// fails the conversion. The caller then treats the session as dead.
std::optional<qint64> decimalPid(const Json& value) {
    const QString t = text(value).trimmed();
    if (t.isEmpty()) return std::nullopt;
    for (const QChar c : t)
        if (!c.isDigit()) return std::nullopt;
    bool ok = false;
    const qint64 pid = t.toLongLong(&ok);
    return ok ? std::optional<qint64>(pid) : std::nullopt;
}

// A legacy value: Base64 of the password's UTF-8 bytes. nullopt when it is anything else.
std::optional<QString> decodeLegacyPassword(const QString& value) {
    // For example "YWJj" gives "abc". The abort option rejects characters outside the Base64
    // alphabet instead of skipping them.
    const auto decoded = QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    // Stateless makes a character cut off at the end an error. hasError() is meaningful only after
    // the conversion to QString on the next line has run.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString password = utf8(*decoded);
    if (utf8.hasError()) return std::nullopt;
    return password;
}

}  // namespace

SavedAccountsService& SavedAccountsService::instance() {
    static SavedAccountsService service;
    return service;
}

QString SavedAccountsService::folder() const {
    // The override replaces the folder for all three files at once.
    if (!_folderOverride.isEmpty()) return _folderOverride;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// Paths are built with a forward slash on every system.
QString SavedAccountsService::accountsFile() const {
    return folder() + QLatin1Char('/') + kAccountsFile;
}

QString SavedAccountsService::activeSessionsFile() const {
    return folder() + QLatin1Char('/') + kActiveSessionsFile;
}

QString SavedAccountsService::legacyPasswordsFile() const {
    return folder() + QLatin1Char('/') + kPasswordsFile;
}

QString SavedAccountsService::passwordKey(const QString& userId) {
    return kPasswordKeyPrefix + userId;
}

// Runs job through _worker and brings its value or its exception back to the awaiting coroutine. T
// cannot be void because the result is held in an optional, which is why jobs without a result
// return bool.
template <typename T>
QCoro::Task<T> SavedAccountsService::onWorker(std::function<T()> job) {
    // Shared ownership lets both the job and this coroutine hold the result slots, whichever of
    // them lives longer.
    auto out = std::make_shared<std::optional<T>>();
    auto error = std::make_shared<std::exception_ptr>();
    SerialWorker::Job run = [job = std::move(job), out, error] {
        try {
            out->emplace(job());
        } catch (...) {
            *error = std::current_exception();
        }
    };
    co_await _worker.run(std::move(run));
    // Must come before the result is read: after an exception, out is still empty.
    if (*error) std::rethrow_exception(*error);
    co_return std::move(**out);
}

// Takes no lock: writers replace the file in one step, so a reader sees a complete old or new
// version.
QCoro::Task<QList<SavedAccount>> SavedAccountsService::loadAccounts() {
    std::function<QList<SavedAccount>()> job = [path = accountsFile()] { return accountsOf(readJsonFile(path, true)); };
    co_return co_await onWorker(std::move(job));
}

// Reads, changes and writes under one lock, so that two instances saving at once do not lose each
// other's account. Elements accountsOf() skipped are not written back.
QCoro::Task<> SavedAccountsService::saveAccount(SavedAccount account) {
    std::function<bool()> job = [path = accountsFile(), account] {
        FileLock lock(path);
        const FileContent before = readJsonFile(path, true);
        QList<SavedAccount> accounts = accountsOf(before);
        // Removing first keeps one entry per userId, so a repeated sign-in replaces the old name,
        // avatar and time.
        accounts.removeIf([&](const SavedAccount& a) { return a.userId == account.userId; });
        accounts.prepend(account);
        writeJsonFile(path, accountsJson(accounts), before);
        return true;
    };
    co_await onWorker(std::move(job));
}

// The list entry goes first. If removing the password then throws, the account is already gone
// from the file.
QCoro::Task<> SavedAccountsService::removeAccount(QString userId) {
    std::function<bool()> job = [path = accountsFile(), userId] {
        FileLock lock(path);
        const FileContent before = readJsonFile(path, true);
        QList<SavedAccount> accounts = accountsOf(before);
        accounts.removeIf([&](const SavedAccount& a) { return a.userId == userId; });
        writeJsonFile(path, accountsJson(accounts), before);
        return true;
    };
    co_await onWorker(std::move(job));
    co_await removePassword(userId);
}

// Works in three steps: read the old file, copy its entries into the store, then prune the file.
// No file lock is held while the store is asked. An entry leaves the file only once it is in the
// store or proved undecodable, so an interrupted run can be repeated.
QCoro::Task<> SavedAccountsService::migrateLegacyPasswords() {
    const QString path = legacyPasswordsFile();
    std::function<std::optional<QHash<QString, QString>>()> read = [path]() -> std::optional<QHash<QString, QString>> {
        const FileContent content = readJsonFile(path, false);
        // nullopt means there is no file and ends the migration; an empty hash means a file
        // without usable entries, which still goes on to be deleted.
        if (!content.exists) return std::nullopt;
        QHash<QString, QString> values;
        if (!content.parsed) {
            logLine(QStringLiteral("读取密码文件失败: ") + content.error);
            return values;
        }
        for (auto it = content.value.begin(); it != content.value.end(); ++it)
            values.insert(QString::fromStdString(it.key()), text(it.value()));
        return values;
    };
    const auto legacy = co_await onWorker(std::move(read));
    if (!legacy) co_return;

    SecretStore& store = SecretStore::instance();
    QStringList done;
    for (auto it = legacy->cbegin(); it != legacy->cend(); ++it) {
        const auto password = decodeLegacyPassword(it.value());
        if (!password) {
            // Protected on another system, or damaged: this client can never read it.
            logLine(QStringLiteral("旧密码无法解码，已丢弃: userId=") + it.key());
            // Listed as done although nothing was stored, so that pruning drops it and later runs
            // do not meet it again.
            done.append(it.key());
            continue;
        }
        const SecretResult existing = co_await store.read(passwordKey(it.key()));
        if (existing.status == SecretResult::Status::Unavailable) co_return;  // keep the file for a later run
        // A password already in the store wins, since the file may hold an older one. Only a key
        // without a readable value is written.
        if (!existing.ok()) {
            const SecretResult written = co_await store.write(passwordKey(it.key()), *password);
            if (!written.ok()) {
                logLine(QStringLiteral("旧密码迁移失败: ") + written.error);
                // Returning skips the pruning, so the file stays whole. Entries copied so far are
                // found in the store next time and not written again.
                co_return;
            }
        }
        done.append(it.key());
    }

    // Reads the file again under the lock, as another instance may have changed or deleted it
    // meanwhile, and erases just the ids in done. With entries 1, 2 and 3 and only 1 and 2 done,
    // the file is rewritten with 3; with all done, it is deleted.
    std::function<bool()> prune = [path, done] {
        FileLock lock(path);
        FileContent before = readJsonFile(path, false);
        if (!before.exists) return true;
        if (before.parsed) {
            for (const QString& id : done) before.value.erase(id.toStdString());
            if (!before.value.empty()) {
                writeJsonFile(path, before.value, before);
                return true;
            }
        }
        // Nothing left that this client could use: no password stays in a file.
        if (!QFile::remove(path)) throw failure(QStringLiteral("cannot delete ") + path);
        logLine(QStringLiteral("旧密码文件已迁移到系统钥匙串并删除"));
        return true;
    };
    co_await onWorker(std::move(prune));
}

// An exception from the migration ends this before the new password is written. When the store is
// unavailable the caller gets no exception; only the log tells that nothing was saved.
QCoro::Task<> SavedAccountsService::savePassword(QString userId, QString password) {
    co_await migrateLegacyPasswords();
    const SecretResult r = co_await SecretStore::instance().write(passwordKey(userId), password);
    if (r.status == SecretResult::Status::Unavailable) {
        logLine(QStringLiteral("系统钥匙串不可用，密码未保存"));
        co_return;
    }
    if (!r.ok()) throw failure(QStringLiteral("cannot save the password: ") + r.error);
}

QCoro::Task<std::optional<QString>> SavedAccountsService::getSavedPassword(QString userId) {
    // A failed migration must not hide a password that is already in the store, so it is logged
    // and the lookup goes on.
    try {
        co_await migrateLegacyPasswords();
    } catch (...) {
        logLine(QStringLiteral("旧密码迁移失败: ") + currentExceptionText());
    }
    const SecretResult r = co_await SecretStore::instance().read(passwordKey(userId));
    if (r.ok()) co_return r.value;
    // Only an error is logged; every other status without a value gives a silent nullopt.
    if (r.status == SecretResult::Status::Error) logLine(QStringLiteral("读取已保存密码失败: ") + r.error);
    co_return std::nullopt;
}

QCoro::Task<> SavedAccountsService::removePassword(QString userId) {
    // Needed before the removal: an entry still in the old file would otherwise be copied into the
    // store by a later migration and bring the password back.
    co_await migrateLegacyPasswords();
    const SecretResult r = co_await SecretStore::instance().remove(passwordKey(userId));
    if (r.status == SecretResult::Status::Error) throw failure(QStringLiteral("cannot remove the password: ") + r.error);
}

QCoro::Task<> SavedAccountsService::markActiveSession(QString userId) {
    std::function<bool()> job = [path = activeSessionsFile(), userId] {
        FileLock lock(path);
        const FileContent before = readSessions(path);
        Json sessions = before.parsed ? before.value : Json::object();
        // An existing entry for the account is overwritten, so each userId maps to one process id,
        // stored as a decimal string.
        sessions[userId.toStdString()] = std::to_string(QCoreApplication::applicationPid());
        writeJsonFile(path, sessions, before);
        return true;
    };
    co_await onWorker(std::move(job));
}

// Erasing an absent entry is harmless, so releasing twice works; the file is written either way.
QCoro::Task<> SavedAccountsService::releaseActiveSession(QString userId) {
    std::function<bool()> job = [path = activeSessionsFile(), userId] {
        FileLock lock(path);
        const FileContent before = readSessions(path);
        Json sessions = before.parsed ? before.value : Json::object();
        sessions.erase(userId.toStdString());
        writeJsonFile(path, sessions, before);
        return true;
    };
    co_await onWorker(std::move(job));
}

// Offers the saved accounts that no running instance has marked as in use, and drops entries of
// dead processes on the way. With sessions 7 -> 100 and 8 -> 200 where only process 100 runs, the
// file keeps 7 and the result leaves out 7 but may contain 8.
QCoro::Task<QList<SavedAccount>> SavedAccountsService::getSwitchableAccounts() {
    std::function<QList<SavedAccount>()> job = [accountsPath = accountsFile(), sessionsPath = activeSessionsFile(),
                                                probe = _probe] {
        QList<SavedAccount> accounts = accountsOf(readJsonFile(accountsPath, true));
        // Nothing to filter, so neither the lock nor the session file is touched.
        if (accounts.isEmpty()) return accounts;
        QSet<QString> active;
        {
            // The inner block limits the lock to the session file's check and update; the
            // filtering below works on copies.
            FileLock lock(sessionsPath);
            const FileContent before = readSessions(sessionsPath);
            if (before.parsed) {
                Json living = Json::object();
                bool pruned = false;
                for (auto it = before.value.begin(); it != before.value.end(); ++it) {
                    const auto pid = decimalPid(it.value());
                    // A value that is no process id is never probed and counts as dead. The
                    // injected probe, when set, takes the place of the system check.
                    const bool alive = pid && (probe ? probe(*pid) : isInstanceOfThisProgramRunning(*pid));
                    if (alive) {
                        living[it.key()] = it.value();
                        active.insert(QString::fromStdString(it.key()));
                    } else {
                        pruned = true;
                    }
                }
                // Written only if an entry was dropped, so the usual call leaves the file alone.
                // An unparsable session file is not rewritten here and blocks no account.
                if (pruned) writeJsonFile(sessionsPath, living, before);
            }
        }
        accounts.removeIf([&](const SavedAccount& a) { return active.contains(a.userId); });
        return accounts;
    };
    co_return co_await onWorker(std::move(job));
}

// Clears the password and the session entry but leaves the accounts file alone; removeAccount()
// handles that.
QCoro::Task<> SavedAccountsService::forgetDeletedAccount(QString userId) {
    co_await removePassword(userId);
    co_await releaseActiveSession(userId);
}

}  // namespace vontu
