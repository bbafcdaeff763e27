#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

namespace vontu {

class PreferenceWriter;

// The key-value preference store. Every key is stored under the instance's prefix, so instances
// that run side by side never see or overwrite each other's values. Values are read from memory;
// writes change memory at once and reach the file on a worker thread, in call order. The file is
// an SQLite database in WAL mode, so several processes may write it at the same time.
class Preferences final : public QObject {
    Q_OBJECT
public:
    static Preferences& instance();

    // Sets the key prefix. Refused (false) once the store has been opened.
    bool setPrefix(const QString& prefix);
    QString prefix() const { return _prefix; }

    // Opens the file (default: preferences.db in the application's config folder) and loads the
    // values of this prefix. A second call does nothing. When the file cannot be opened the store
    // keeps working in memory and says so on stderr; false is returned. A file that does not exist
    // yet is created on the worker after the call has returned true; when that fails, writes
    // complete with false from then on.
    bool open(const QString& filePath = {});
    bool isOpen() const { return _opened; }
    QString filePath() const { return _filePath; }
    static QString defaultFilePath();

    // Reads; each opens the store first when needed. A value of another type reads as absent,
    // except that an integer reads as a double.
    QVariant value(const QString& key);
    std::optional<QString> getString(const QString& key);
    std::optional<bool> getBool(const QString& key);
    std::optional<qint64> getInt(const QString& key);
    std::optional<double> getDouble(const QString& key);
    std::optional<QStringList> getStringList(const QString& key);
    bool containsKey(const QString& key);
    // Keys of this instance, without the prefix.
    QStringList keys();

    // Writes; each completes with true once the value is in the file.
    QCoro::Task<bool> setString(const QString& key, const QString& value);
    QCoro::Task<bool> setBool(const QString& key, bool value);
    QCoro::Task<bool> setInt(const QString& key, qint64 value);
    QCoro::Task<bool> setDouble(const QString& key, double value);
    QCoro::Task<bool> setStringList(const QString& key, const QStringList& value);
    QCoro::Task<bool> remove(const QString& key);
    // Removes every key of this instance (other prefixes stay).
    QCoro::Task<bool> clear();
    // Completes when every earlier write has reached the file.
    QCoro::Task<> flush();

    // Tests: closes the file, forgets values and prefix.
    static void resetForTests();

    ~Preferences() override;

private:
    Preferences();
    void ensureOpen();
    QCoro::Task<bool> write(const QString& key, const QVariant& value);
    void shutdown();

    QString _prefix;
    QString _filePath;
    bool _opened = false;
    bool _fileOk = false;
    QHash<QString, QVariant> _values;  // unprefixed key -> value
    std::unique_ptr<QThread> _thread;
    PreferenceWriter* _writer = nullptr;  // lives on _thread
};

}  // namespace vontu
