/*
 * Decodes local pictures on worker threads at about the size they are shown and keeps the results
 * in a cache bounded by bytes. picture() answers from memory, joins a decode already running for
 * the same key, or starts one. The cache and the table of running decodes have no lock, so
 * picture() must stay on one thread; decode() touches neither.
 */
#include "media/decoded_picture_cache.h"

#include <QCoroFuture>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace vontu {

namespace {

QString decodedKey(const QString& path, QSize box, PictureFit fit) {
    return QStringLiteral("%1|%2x%3|%4").arg(path).arg(box.width()).arg(box.height()).arg(fit == PictureFit::cover ? QLatin1Char('c') : QLatin1Char('f'));
}

// A 4000x3000 file in a 96x96 box has factors 0.024 and 0.032: cover takes the larger and gives
// 128x96, contain the smaller and gives 96x72. Rounding up keeps a cover picture from falling
// short of its box.
QSize scaledFor(QSize source, QSize box, PictureFit fit) {
    if (box.isEmpty() || source.isEmpty()) return source;
    const double sx = double(box.width()) / source.width();
    const double sy = double(box.height()) / source.height();
    const double s = fit == PictureFit::cover ? std::max(sx, sy) : std::min(sx, sy);
    if (s >= 1.0) return source;  // never larger than the file
    return QSize(std::max(1, int(std::ceil(source.width() * s))), std::max(1, int(std::ceil(source.height() * s))));
}

}  // namespace

DecodedPictureCache::DecodedPictureCache() {
    _memory.setMaxCost(kDefaultBytes);
}

DecodedPictureCache& DecodedPictureCache::shared() {
    static DecodedPictureCache cache;
    return cache;
}

DecodedPictureCache::Result DecodedPictureCache::decode(const QString& path, QSize box, PictureFit fit) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kDecodeLimitMiB);
    QSize size = reader.size();
    // size() is the stored size, before rotation. A photo stored as 4000x3000 and turned by 90
    // degrees is fitted as 3000x4000.
    if (size.isValid() && (reader.transformation() & QImageIOHandler::TransformationRotate90)) size.transpose();
    if (size.isValid()) {
        QSize target = scaledFor(size, box, fit);
        // The reader scales before it rotates.
        if (reader.transformation() & QImageIOHandler::TransformationRotate90) target.transpose();
        if (target != reader.size()) reader.setScaledSize(target);
    }
    Result r;
    r.image = reader.read();
    if (r.image.isNull()) r.error = reader.errorString();
    return r;
}

QCoro::Task<DecodedPictureCache::Result> DecodedPictureCache::picture(QString path, QSize box, PictureFit fit) {
    const QString key = decodedKey(path, box, fit);
    if (const QImage* held = _memory.object(key)) co_return Result{*held, {}};
    if (auto it = _decoding.constFind(key); it != _decoding.constEnd()) {
        const Completion<Result> shared = *it;
        co_return co_await shared;
    }
    Completion<Result> done;
    _decoding.insert(key, done);
    Result r = co_await QtConcurrent::run(&DecodedPictureCache::decode, path, box, fit);
    // No suspension lies between this and the insert, so a request finds either the running decode
    // or the finished picture. Failures are not cached; a later request decodes again.
    _decoding.remove(key);
    if (!r.image.isNull()) _memory.insert(key, new QImage(r.image), r.image.sizeInBytes());
    done.complete(r);
    co_return r;
}

}  // namespace vontu
