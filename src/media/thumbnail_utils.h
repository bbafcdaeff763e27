#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

namespace vontu {

// A picture measured and shrunk on a worker: the size of the source (not of the thumbnail) and the
// JPEG thumbnail, none when the picture does not decode or has a zero side.
struct ThumbnailResult {
    double width = 0;
    double height = 0;
    std::optional<QByteArray> bytes;
};

// The small JPEG pictures that travel beside images and videos, and the measuring of pictures.
// Every decode and encode runs on a worker started for that one call and handed only values, so
// the chat page never stalls on a large picture; nothing is cached. No operation fails towards
// its caller: failures are logged and give the neutral results described.
class ThumbnailUtils final {
public:
    static constexpr int kMaxSide = 512;
    static constexpr int kJpegQuality = 75;

    static QCoro::Task<ThumbnailResult> processImage(QString path);
    static QCoro::Task<std::optional<QByteArray>> generateImageThumbnail(QString path);
    // (0, 0) when the picture does not decode.
    static QCoro::Task<QSizeF> getImageDimensions(QString path);
    // The bytes of an existing thumbnail file; none for an empty path or a missing file.
    static std::optional<QByteArray> readThumbnailBytes(const QString& path);
    // Writes a JPEG of the video's first frame, fitted into 512 x 512 and turned upright by the
    // stream's display matrix, to thumbnailPath. False on any failure.
    static QCoro::Task<bool> generateVideoThumbnail(QString thumbnailPath, QString videoPath);

    // The worker entries: pure, any thread, values in and out.
    static std::optional<QByteArray> compressImageInBackground(const QString& path, int maxSide, int quality);
    static ThumbnailResult processImageInBackground(const QString& path, int maxSide, int quality);
    static QSize imageSizeInBackground(const QString& path);
    static bool videoThumbnailInBackground(const QString& thumbnailPath, const QString& videoPath, int maxSide,
                                           int quality);
    // The size a picture of w x h is scaled to: its longest side brought down to maxSide (a square
    // by width), never enlarged.
    static QSize fittedSize(int width, int height, int maxSide);
};

}  // namespace vontu
