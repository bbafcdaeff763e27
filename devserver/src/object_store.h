#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace devserver {

// Object storage under <data>/oss. Keys are relative paths of plain segments; anything that could
// leave the folder is refused.
class ObjectStore {
public:
    explicit ObjectStore(QString root) : _root(std::move(root)) {}

    static bool isValidKey(const QString& key);
    bool put(const QString& key, const QByteArray& data, const QByteArray& contentType);
    // An object of that many bytes made on the spot, for tests that need a large file without
    // sending it: zeros with a stamp naming the key and the offset at the start of every MiB,
    // kept as a sparse file so only the stamps take disk space. Its MD5 goes to *md5.
    bool putGenerated(const QString& key, qint64 size, const QByteArray& contentType, QByteArray* md5);
    std::optional<QByteArray> get(const QString& key, QByteArray* contentType = nullptr) const;
    bool exists(const QString& key) const;
    // The object's file, for serving it without reading it whole; none for a bad key or no object.
    std::optional<QString> filePath(const QString& key) const;
    QByteArray contentType(const QString& key) const;
    QString root() const { return _root; }

private:
    QString pathOf(const QString& key) const;
    QString _root;
};

}  // namespace devserver
