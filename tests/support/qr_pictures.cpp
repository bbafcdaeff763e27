/*
 * Draws QR and Code 128 pictures in memory and streams a very large grey PNG straight to disk. The
 * QR picture uses the client's own matrix encoder, while the bar code comes from ZXing. The PNG
 * writer compresses one and the same row over and over and writes the output out in pieces, so its
 * memory use does not grow with the height.
 */
#include "support/qr_pictures.h"

#include "contacts/qr_code_matrix.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QtEndian>

#include <zlib.h>

#include <vector>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

namespace vontu::test {

QImage qrPicture(const QString& text, int modulePx, QColor background) {
    const auto matrix = QrCodeMatrix::encode(text);
    // Text that cannot be encoded gives a null image. Otherwise a matrix of 21 modules at 6 pixels
    // gets a margin of 24 and a side of 21 * 6 + 2 * 24 = 174.
    if (!matrix) return {};
    const int margin = 4 * modulePx;
    const int side = matrix->size() * modulePx + 2 * margin;
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(background);
    QPainter painter(&image);
    for (int y = 0; y < matrix->size(); ++y)
        for (int x = 0; x < matrix->size(); ++x)
            if (matrix->isDark(x, y)) painter.fillRect(margin + x * modulePx, margin + y * modulePx, modulePx, modulePx, Qt::black);
    return image;
}

QImage code128Picture(const QString& text) {
    const ZXing::BitMatrix bits = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::Code128).encode(text.toStdString(), 400, 120);
    // The extra 40 pixels leave a white border of 20 on every side, which is why each bar pixel is
    // shifted by 20.
    QImage image(bits.width() + 40, bits.height() + 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < bits.height(); ++y)
        for (int x = 0; x < bits.width(); ++x)
            if (bits.get(x, y)) image.setPixel(x + 20, y + 20, qRgb(0, 0, 0));
    return image;
}

namespace {
// The PNG format wants both numbers big-endian. The length counts the data alone, while the
// checksum covers the four type letters as well, hence the joined body.
void writeChunk(QFile& file, const char* type, const QByteArray& data) {
    uchar length[4];
    qToBigEndian<quint32>(static_cast<quint32>(data.size()), length);
    file.write(reinterpret_cast<const char*>(length), 4);
    const QByteArray body = QByteArray(type, 4) + data;
    file.write(body);
    uchar crc[4];
    qToBigEndian<quint32>(static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(body.constData()),
                                                     static_cast<uInt>(body.size()))),
                          crc);
    file.write(reinterpret_cast<const char*>(crc), 4);
}
}  // namespace

bool writeHugeGreyPng(const QString& path, int width, int height) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write("\x89PNG\r\n\x1a\n", 8);
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(width), header.data());
    qToBigEndian<quint32>(static_cast<quint32>(height), header.data() + 4);
    header[8] = 8;  // bit depth
    header[9] = 0;  // grey
    writeChunk(file, "IHDR", header);

    z_stream z{};
    if (deflateInit(&z, Z_BEST_SPEED) != Z_OK) return false;
    // Each PNG row starts with a filter byte, so a width of 3 gives the four bytes 00 FF FF FF.
    std::vector<Bytef> row(static_cast<size_t>(width) + 1, 0xFF);
    row[0] = 0;  // no filter
    std::vector<Bytef> out(1 << 16);
    QByteArray compressed;
    // There is one pass more than there are rows: the last one feeds no input and only finishes
    // the stream.
    for (int y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = last ? nullptr : row.data();
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        // A completely filled buffer means deflate may hold more output, so it is called again
        // until some room is left over.
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size() - z.avail_out));
        } while (z.avail_out == 0);
        // The IDAT chunks together form one zlib stream and may be cut at any byte, so a piece is
        // written whenever more than 1 MiB has gathered, and the rest at the end.
        if (compressed.size() > (1 << 20) || last) {
            writeChunk(file, "IDAT", compressed);
            compressed.clear();
        }
    }
    deflateEnd(&z);
    writeChunk(file, "IEND", {});
    return file.error() == QFile::NoError;
}

QByteArray pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace vontu::test
