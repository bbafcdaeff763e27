/*
 * Keeps each object as a plain file below the root, at the path its key spells, with the content
 * type in a second file beside it. Writers check the key, create the folders, commit the data and
 * then write the type. Readers work straight from the files, as no index or cache is kept in
 * memory.
 */
#include "object_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace devserver {

// Splitting at "/" yields an empty part for "/a", "a//b" and "a/", so these are refused along with
// "." and "..".
bool ObjectStore::isValidKey(const QString& key) {
    static const QRegularExpression segment(QStringLiteral("^[A-Za-z0-9._-]+$"));
    if (key.isEmpty() || key.size() > 512) return false;
    const QStringList parts = key.split('/');
    for (const QString& p : parts) {
        if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String("..")) return false;
        if (!segment.match(p).hasMatch()) return false;
        // The ending is reserved: an object stored as "x.content-type" would overwrite the type of
        // object "x".
        if (p.endsWith(QLatin1String(".content-type"))) return false;
    }
    return true;
}

QString ObjectStore::pathOf(const QString& key) const {
    return QDir(_root).filePath(key);
}

bool ObjectStore::put(const QString& key, const QByteArray& data, const QByteArray& contentType) {
    if (!isValidKey(key)) return false;
    const QString path = pathOf(key);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves an earlier object under this key as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) return false;
    QSaveFile type(path + QStringLiteral(".content-type"));
    if (type.open(QIODevice::WriteOnly)) {
        type.write(contentType);
        type.commit();
    }
    return true;
}

bool ObjectStore::putGenerated(const QString& key, qint64 size, const QByteArray& contentType, QByteArray* md5) {
    constexpr qint64 kStampEvery = 1024 * 1024;
    if (!isValidKey(key) || size < 0) return false;
    const QString path = pathOf(key);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // Extending the file leaves a hole; only the stamps are written.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size)) return false;
    for (qint64 at = 0; at < size; at += kStampEvery) {
        // The cut keeps the last stamp from growing the file. With key "a/b" and size 1048580, the
        // stamp at 1048576 would be 13 bytes long, but only 4 remain, so "a/b " is written.
        const QByteArray stamp = (key.toUtf8() + " @" + QByteArray::number(at) + '\n').left(size - at);
        if (!file.seek(at) || file.write(stamp) != stamp.size()) return false;
    }
    if (!file.commit()) return false;
    QSaveFile type(path + QStringLiteral(".content-type"));
    if (type.open(QIODevice::WriteOnly)) {
        type.write(contentType);
        type.commit();
    }
    if (md5) {
        // The sum is taken from the committed file, so it covers the zeros of the hole as well as
        // the stamps.
        QFile written(path);
        QCryptographicHash hash(QCryptographicHash::Md5);
        if (!written.open(QIODevice::ReadOnly) || !hash.addData(&written)) return false;
        *md5 = hash.result().toHex();
    }
    return true;
}

std::optional<QByteArray> ObjectStore::get(const QString& key, QByteArray* contentType) const {
    if (!isValidKey(key)) return std::nullopt;
    QFile file(pathOf(key));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    if (contentType) {
        QFile type(pathOf(key) + QStringLiteral(".content-type"));
        *contentType = type.open(QIODevice::ReadOnly) ? type.readAll() : QByteArray("application/octet-stream");
        // An empty type file counts as a missing one, here and in contentType.
        if (contentType->isEmpty()) *contentType = "application/octet-stream";
    }
    return file.readAll();
}

std::optional<QString> ObjectStore::filePath(const QString& key) const {
    if (!isValidKey(key)) return std::nullopt;
    const QFileInfo info(pathOf(key));
    // A folder is no object: after "a/b" is stored, "a" exists on disk but is not served.
    if (!info.isFile()) return std::nullopt;
    return info.filePath();
}

// Expects a key that has already been accepted, as in serveObject, where filePath comes first.
QByteArray ObjectStore::contentType(const QString& key) const {
    QFile type(pathOf(key) + QStringLiteral(".content-type"));
    const QByteArray stored = type.open(QIODevice::ReadOnly) ? type.readAll() : QByteArray();
    return stored.isEmpty() ? QByteArray("application/octet-stream") : stored;
}

bool ObjectStore::exists(const QString& key) const {
    return isValidKey(key) && QFileInfo::exists(pathOf(key));
}

}  // namespace devserver
