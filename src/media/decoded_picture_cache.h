#pragma once

#include "platform/async.h"

#include <QCache>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace vontu {

// How a picture fills its box.
enum class PictureFit { cover, contain };

// The decoded pictures of local files that every picture view shares, bounded by their size in
// bytes. A file is decoded on a worker by QImageReader straight at the size its box needs (a
// 12-megapixel photo in a 96-pixel thumbnail never exists whole in memory); the same file, box and
// fit asked again while it decodes is decoded once.
class DecodedPictureCache final {
public:
    static constexpr qint64 kDefaultBytes = 96LL * 1024 * 1024;
    static constexpr int kDecodeLimitMiB = 256;

    static DecodedPictureCache& shared();

    // The picture of the file scaled to cover or fit inside box (device pixels; an empty box
    // decodes at full size), or the decoder's error text.
    struct Result {
        QImage image;
        QString error;
    };
    QCoro::Task<Result> picture(QString path, QSize box, PictureFit fit);

    void setMaxBytes(qint64 bytes) { _memory.setMaxCost(bytes); }
    qint64 bytesHeld() const { return _memory.totalCost(); }
    void clear() { _memory.clear(); }

    // The decode itself (any thread).
    static Result decode(const QString& path, QSize box, PictureFit fit);

private:
    DecodedPictureCache();
    QCache<QString, QImage> _memory;
    QHash<QString, Completion<Result>> _decoding;
};

}  // namespace vontu
