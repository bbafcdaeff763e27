#pragma once

// The tests' side of engine_peer: one client engine in a child process with its own home folder
// and store, its reports collected as they arrive.

#include "store/sql_connection.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace vontu::test {

class EnginePeerProcess {
public:
    // folder: where its home and store live (kept across restarts of the process).
    EnginePeerProcess(QString userId, QString token, QString wsBase, QString folder);
    ~EnginePeerProcess();

    // Another program of the test folder speaking the same commands and reports (default
    // engine_peer), with arguments of its own after the common ones.
    void setProgram(const QString& name, const QStringList& extraArguments = {});

    void start();
    void kill();  // SIGKILL, no clean-up of any kind
    void quit();  // asks it to exit and waits
    bool running() const;

    void command(const QJsonObject& command);
    void send(const QString& conversationId, const QString& content, const QString& clientMessageId = {});
    void readPoint(const QString& conversationId, qint64 seqId);

    // Reports so far (reading what the process wrote).
    const QList<QJsonObject>& events();
    int count(const QString& event, const QString& type = {});
    bool waitFor(const std::function<bool()>& pred, int limitMs = 60000);

    // A read of the process's store file from outside (WAL lets it read while the child writes).
    QList<QVariantMap> query(const QString& sql, const QVariantList& args = {}) const;
    qint64 messageCount() const;
    QString storeFile() const;
    QString userId() const { return _userId; }

private:
    void readOutput();

    QString _userId;
    QString _token;
    QString _wsBase;
    QString _folder;
    QString _program = QStringLiteral("engine_peer");
    QStringList _extraArguments;
    std::unique_ptr<QProcess> _process;
    QByteArray _buffer;
    QList<QJsonObject> _events;
    mutable std::unique_ptr<SqlConnection> _reader;
};

}  // namespace vontu::test
