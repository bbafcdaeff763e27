/*
 * Shrinks pictures and the first frame of videos to small JPEGs, and measures pictures, with the
 * heavy work on worker threads. The picture coroutines raise the reader's allocation limit, pass
 * the path by value to an InBackground function through QtConcurrent::run, and log when nothing
 * usable comes back. Pictures go through decodeScaled and then encodeJpeg. Videos go through
 * firstVideoFrame, which drives FFmpeg step by step, and the frame is written straight to a file.
 * Both routes take their target size from fittedSize.
 */
#include "media/thumbnail_utils.h"

#include "diagnostics/print_hook.h"
#include "media/ffmpeg_library.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <QTransform>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <mutex>


namespace vontu {

namespace {

// A picture within the 100 MiB send limit may hold far more pixels than the reader's default
// allocation limit allows (a large PNG); only the scaled copy is kept afterwards.
constexpr int kReaderAllocationLimitMb = 4096;

// The limit is static in QImageReader and so holds for the whole process; once_flag lets
// concurrent callers set it a single time. The picture coroutines call this before they start a
// worker, because the worker functions do not set it themselves.
void allowLargePictures() {
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(kReaderAllocationLimitMb); });
}

// A null scaled image means the decode failed. source may still hold the header's size in that
// case, or the default QSize of -1 x -1 if nothing was learned, so callers test both fields.
struct DecodedThumbnail {
    QSize source;
    QImage scaled;
    QString error;
};

// The header gives the size; the decoder then produces the scaled picture directly where it can.
DecodedThumbnail decodeScaled(const QString& path, int maxSide) {
    DecodedThumbnail out;
    QImageReader reader(path);
    // The bytes decide the format, so a file with a wrong or missing extension still decodes.
    reader.setDecideFormatFromContent(true);
    QSize size = reader.size();
    if (size.isValid() && size.width() > 0 && size.height() > 0) {
        out.source = size;
        const QSize target = ThumbnailUtils::fittedSize(size.width(), size.height(), maxSide);
        // Has to be set before read(). Formats that can decode at a reduced size then never build
        // the full picture in memory.
        if (target != size) reader.setScaledSize(target);
        out.scaled = reader.read();
        if (out.scaled.isNull()) {
            out.error = reader.errorString();
            return out;
        }
        // Covers a reader that returns a size other than the one asked for; the aspect ratio is
        // already settled in target, so it is ignored here.
        if (out.scaled.size() != target)
            out.scaled = out.scaled.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return out;
    }
    // A format whose header says nothing of the size: decode whole, then scale.
    const QImage full = reader.read();
    if (full.isNull()) {
        out.error = reader.errorString();
        return out;
    }
    out.source = full.size();
    if (full.width() <= 0 || full.height() <= 0) return out;
    out.scaled = full.scaled(ThumbnailUtils::fittedSize(full.width(), full.height(), maxSide), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    return out;
}

// Encodes in memory through a QBuffer that writes into bytes. A failed write gives nullopt, so a
// partly filled array never reaches the caller.
std::optional<QByteArray> encodeJpeg(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    // JPEG has no alpha: a transparent PNG goes onto white, not black.
    QImage opaque = image;
    if (image.hasAlphaChannel()) {
        opaque = QImage(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        // The painter lives only inside this block, so it has finished with opaque before the
        // writer reads it.
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
    }
    if (!writer.write(opaque)) return std::nullopt;
    return bytes;
}

// The rotation in whole quarter turns that shows the frame upright, from the stream's display
// matrix (phones store portrait video as landscape frames with a 90° matrix).
int uprightQuarterTurns(const AVStream* stream) {
    // Null when the stream carries no display matrix, which means the frame is already upright.
    const auto* matrix = reinterpret_cast<const int32_t*>(ffmpeg().av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) return 0;
    const double degrees = ffmpeg().av_display_rotation_get(matrix);
    // The angle is NaN when the matrix cannot be inverted, and lround of NaN gives no usable
    // number.
    if (std::isnan(degrees)) return 0;
    // av_display_rotation_get answers the counter-clockwise angle; showing it turns clockwise.
    const int turns = int(std::lround(-degrees / 90.0)) % 4;
    // The remainder keeps its sign in C++, so negative turns are moved into 0 to 3. An angle of
    // -90 gives 1, one clockwise turn; an angle of 90 gives -1 and so 3.
    return turns < 0 ? turns + 4 : turns;
}

// This guard and the three after it release their FFmpeg object on every return path of
// firstVideoFrame. Each owns its pointer alone, so copying one would free the object twice. If
// avformat_open_input fails, it frees the context and nulls the pointer, and the destructor then
// has nothing to do.
struct FormatCloser {
    AVFormatContext* ctx = nullptr;
    ~FormatCloser() {
        if (ctx) ffmpeg().avformat_close_input(&ctx);
    }
};
struct CodecFreer {
    AVCodecContext* ctx = nullptr;
    ~CodecFreer() {
        if (ctx) ffmpeg().avcodec_free_context(&ctx);
    }
};
// Unlike the two guards above, this one and PacketFreer allocate as they are constructed, so they
// may only be created once the FFmpeg functions are available.
struct FrameFreer {
    AVFrame* frame = ffmpeg().av_frame_alloc();
    ~FrameFreer() { ffmpeg().av_frame_free(&frame); }
};
struct PacketFreer {
    AVPacket* packet = ffmpeg().av_packet_alloc();
    ~PacketFreer() { ffmpeg().av_packet_free(&packet); }
};

// The first decoded frame of the best video stream, fitted into maxSide and turned upright.
QImage firstVideoFrame(const QString& videoPath, int maxSide, QString* error) {
    // Stays ahead of the guards, because everything below, their destructors included, calls
    // through ffmpeg().
    if (!ffmpegFunctions(error)) return {};
    FormatCloser format;
    const QByteArray name = QFile::encodeName(videoPath);
    if (ffmpeg().avformat_open_input(&format.ctx, name.constData(), nullptr, nullptr) < 0) {
        *error = QStringLiteral("cannot open");
        return {};
    }
    // Some containers keep too little in their header, so this reads ahead into the packets to
    // fill in the stream parameters.
    if (ffmpeg().avformat_find_stream_info(format.ctx, nullptr) < 0) {
        *error = QStringLiteral("no stream info");
        return {};
    }
    const AVCodec* codec = nullptr;
    // Picks the stream and its decoder together; a video stream without a matching decoder also
    // ends in the error below.
    const int index = ffmpeg().av_find_best_stream(format.ctx, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) {
        *error = QStringLiteral("no video stream");
        return {};
    }
    AVStream* stream = format.ctx->streams[index];
    CodecFreer decoder{ffmpeg().avcodec_alloc_context3(codec)};
    // Copies the size, pixel format and codec setup data from the container into the decoder,
    // which needs them before it is opened.
    if (!decoder.ctx || ffmpeg().avcodec_parameters_to_context(decoder.ctx, stream->codecpar) < 0) {
        *error = QStringLiteral("no decoder");
        return {};
    }
    // The thread settings take effect only if they are made before avcodec_open2.
    decoder.ctx->thread_count = 0;  // as many as the machine has
    decoder.ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (ffmpeg().avcodec_open2(decoder.ctx, codec, nullptr) < 0) {
        *error = QStringLiteral("cannot open decoder");
        return {};
    }
    // Only the video stream's packets are read and demuxed further.
    for (unsigned i = 0; i < format.ctx->nb_streams; ++i)
        if (int(i) != index) format.ctx->streams[i]->discard = AVDISCARD_ALL;

    FrameFreer frame;
    PacketFreer packet;
    bool got = false;
    bool flushing = false;
    // Each pass feeds at most one packet and then asks for one frame. A decoder may need several
    // packets before it answers, since it reorders frames and decodes several in parallel, so
    // frames can still be held back when the file ends.
    while (!got) {
        if (!flushing) {
            const int read = ffmpeg().av_read_frame(format.ctx, packet.packet);
            if (read < 0) {
                flushing = true;
                // A null packet starts the drain: the decoder hands out the frames it still holds.
                // Later passes skip reading and only receive, which lets a very short clip yield
                // its frame.
                ffmpeg().avcodec_send_packet(decoder.ctx, nullptr);
            } else {
                if (packet.packet->stream_index == index) ffmpeg().avcodec_send_packet(decoder.ctx, packet.packet);
                // av_read_frame gives a new reference each time, so the packet is released whether
                // or not it was sent to the decoder.
                ffmpeg().av_packet_unref(packet.packet);
            }
        }
        // Before the drain, EAGAIN and decoding errors both lead to the next packet, so a damaged
        // start can be passed over. During the drain, anything but a frame ends the loop.
        const int received = ffmpeg().avcodec_receive_frame(decoder.ctx, frame.frame);
        if (received == 0) {
            got = true;
        } else if (received == AVERROR_EOF || (flushing && received != AVERROR(EAGAIN))) {
            break;
        } else if (flushing && received == AVERROR(EAGAIN)) {
            break;
        }
    }
    if (!got || frame.frame->width <= 0 || frame.frame->height <= 0) {
        *error = QStringLiteral("no frame");
        return {};
    }
    int width = frame.frame->width;
    const int height = frame.frame->height;
    // Non-square pixels: the picture's width as shown.
    const AVRational sar = frame.frame->sample_aspect_ratio;
    // A stored 1440 x 1080 frame with a ratio of 4:3 is shown 1920 wide, which fits into 512 as
    // 512 x 288. A ratio with a zero numerator means unknown and leaves the width alone.
    if (sar.num > 0 && sar.den > 0 && sar.num != sar.den) width = int(std::lround(double(width) * sar.num / sar.den));
    // The box is square, so fitting before the turn fits the turned picture too.
    const QSize target = ThumbnailUtils::fittedSize(width, height, maxSide);
    // The source side takes the stored width, not the corrected one, so this one scaling step both
    // shrinks the frame and squares its pixels. RGB24 has the same byte order as Format_RGB888
    // below.
    SwsContext* scaler = ffmpeg().sws_getContext(frame.frame->width, height, AVPixelFormat(frame.frame->format), target.width(),
                                        target.height(), AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler) {
        *error = QStringLiteral("no scaler");
        return {};
    }
    QImage image(target, QImage::Format_RGB888);
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    // QImage pads each row to a multiple of four bytes, so the stride must come from the image:
    // 341 pixels take 1023 bytes but occupy 1024.
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    ffmpeg().sws_scale(scaler, frame.frame->data, frame.frame->linesize, 0, height, planes, strides);
    ffmpeg().sws_freeContext(scaler);
    const int turns = uprightQuarterTurns(stream);
    // One or three turns swap width and height, and both sides stay within maxSide.
    if (turns != 0) image = image.transformed(QTransform().rotate(90.0 * turns));
    return image;
}

}  // namespace

QSize ThumbnailUtils::fittedSize(int width, int height, int maxSide) {
    // Gives the default QSize, which is invalid, for a picture without an area.
    if (width <= 0 || height <= 0) return {};
    if (width <= maxSide && height <= maxSide) return {width, height};
    // The product is taken in double, so large sides cannot overflow an int. 3000 x 4000 with 512
    // becomes 384 x 512.
    if (width < height) return {std::max(1, int(std::lround(double(width) * maxSide / height))), maxSide};
    // 4000 x 3000 becomes 512 x 384. For 10000 x 5 the height rounds to 0, and max keeps it at 1
    // so that the picture still has an area.
    return {maxSide, std::max(1, int(std::lround(double(height) * maxSide / width)))};
}

std::optional<QByteArray> ThumbnailUtils::compressImageInBackground(const QString& path, int maxSide, int quality) {
    const DecodedThumbnail decoded = decodeScaled(path, maxSide);
    if (decoded.scaled.isNull() || decoded.source.width() <= 0 || decoded.source.height() <= 0) return std::nullopt;
    return encodeJpeg(decoded.scaled, quality);
}

ThumbnailResult ThumbnailUtils::processImageInBackground(const QString& path, int maxSide, int quality) {
    const DecodedThumbnail decoded = decodeScaled(path, maxSide);
    ThumbnailResult result;
    result.width = decoded.source.width();
    result.height = decoded.source.height();
    if (decoded.scaled.isNull() || decoded.source.width() <= 0 || decoded.source.height() <= 0) {
        // The header may have given a size before the pixels failed, and an unset size is -1 x -1;
        // callers see 0 x 0 in both cases.
        if (decoded.scaled.isNull()) result.width = result.height = 0;
        return result;
    }
    result.bytes = encodeJpeg(decoded.scaled, quality);
    return result;
}

QSize ThumbnailUtils::imageSizeInBackground(const QString& path) {
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QSize header = reader.size();
    // The header's answer avoids a decode, but it counts only if the reader also recognises the
    // content. Otherwise the whole picture is decoded just to measure it.
    if (header.isValid() && header.width() > 0 && header.height() > 0 && reader.canRead()) return header;
    const QImage full = reader.read();
    return full.isNull() ? QSize(0, 0) : full.size();
}

bool ThumbnailUtils::videoThumbnailInBackground(const QString& thumbnailPath, const QString& videoPath, int maxSide,
                                                int quality) {
    QString error;
    const QImage frame = firstVideoFrame(videoPath, maxSide, &error);
    if (frame.isNull()) {
        printHook(QStringLiteral("[ThumbnailUtils] video thumbnail failed: ") + error);
        return false;
    }
    // QSaveFile writes to a temporary file and replaces thumbnailPath only in commit(), so a
    // failure on the way leaves an existing thumbnail as it was.
    QSaveFile file(thumbnailPath);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // The frame has no alpha channel, so the white backing that encodeJpeg adds is not needed
    // here.
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(frame)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// path is a by-value parameter, so the coroutine keeps its own copy across the suspension and can
// still log it afterwards.
QCoro::Task<ThumbnailResult> ThumbnailUtils::processImage(QString path) {
    allowLargePictures();
    ThumbnailResult result = co_await QtConcurrent::run(&ThumbnailUtils::processImageInBackground, path, kMaxSide, kJpegQuality);
    if (!result.bytes) printHook(QStringLiteral("[ThumbnailUtils] processImage failed: picture does not decode (%1)").arg(path));
    co_return result;
}

QCoro::Task<std::optional<QByteArray>> ThumbnailUtils::generateImageThumbnail(QString path) {
    allowLargePictures();
    auto bytes = co_await QtConcurrent::run(&ThumbnailUtils::compressImageInBackground, path, kMaxSide, kJpegQuality);
    if (!bytes) printHook(QStringLiteral("[ThumbnailUtils] image thumbnail generation failed: picture does not decode (%1)").arg(path));
    co_return bytes;
}

QCoro::Task<QSizeF> ThumbnailUtils::getImageDimensions(QString path) {
    allowLargePictures();
    const QSize size = co_await QtConcurrent::run(&ThumbnailUtils::imageSizeInBackground, path);
    if (size.width() <= 0 || size.height() <= 0) {
        printHook(QStringLiteral("[ThumbnailUtils] getImageDimensions failed: picture does not decode (%1)").arg(path));
        co_return QSizeF(0, 0);
    }
    co_return QSizeF(size);
}

// Runs on the calling thread, unlike the decoding calls. A missing file is passed over silently
// while one that cannot be opened is logged; an existing empty file gives an empty array, not
// nullopt.
std::optional<QByteArray> ThumbnailUtils::readThumbnailBytes(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    QFile file(path);
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        printHook(QStringLiteral("[ThumbnailUtils] read thumbnail bytes failed: ") + file.errorString());
        return std::nullopt;
    }
    return file.readAll();
}

// Does not raise the picture allocation limit, as the video is decoded by FFmpeg and not by
// QImageReader. The worker logs decoding failures itself.
QCoro::Task<bool> ThumbnailUtils::generateVideoThumbnail(QString thumbnailPath, QString videoPath) {
    co_return co_await QtConcurrent::run(&ThumbnailUtils::videoThumbnailInBackground, thumbnailPath, videoPath, kMaxSide,
                                         kJpegQuality);
}

}  // namespace vontu
