#include "support/test_video.h"

#include <QFile>
#include <QtEndian>

#include <cmath>

namespace vontu::test {

QByteArray testVideoBytes(int width, int height, int frames) {
    QByteArray out = QByteArrayLiteral("YUV4MPEG2 W") + QByteArray::number(width) + " H" + QByteArray::number(height) +
                     " F25:1 Ip A1:1 C420jpeg\n";
    const int chroma = ((width + 1) / 2) * ((height + 1) / 2);
    for (int f = 0; f < frames; ++f) {
        out += "FRAME\n";
        QByteArray luma(width * height, '\0');
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) luma[y * width + x] = static_cast<char>((x * 4 + f * 8) & 0xff);
        out += luma;
        out += QByteArray(chroma * 2, static_cast<char>(128));
    }
    return out;
}

bool writeTestVideo(const QString& path, int width, int height, int frames) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const QByteArray bytes = testVideoBytes(width, height, frames);
    return file.write(bytes) == bytes.size();
}

QByteArray testToneWavBytes(int milliseconds) {
    constexpr int kRate = 8000;
    const int samples = kRate * milliseconds / 1000;
    auto le32 = [](quint32 v) { QByteArray b(4, '\0'); qToLittleEndian(v, b.data()); return b; };
    auto le16 = [](quint16 v) { QByteArray b(2, '\0'); qToLittleEndian(v, b.data()); return b; };
    const quint32 dataBytes = static_cast<quint32>(samples) * 2;
    QByteArray out = "RIFF" + le32(36 + dataBytes) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(kRate) + le32(kRate * 2) +
                     le16(2) + le16(16) + "data" + le32(dataBytes);
    for (int i = 0; i < samples; ++i) {
        const auto v = static_cast<qint16>(8000 * std::sin(2 * M_PI * 440 * i / kRate));
        out += le16(static_cast<quint16>(v));
    }
    return out;
}

}  // namespace vontu::test
