/*
 * Builds the clip in memory, a text header and then raw 4:2:0 frames, and writes it whole.
 */
#include "support/test_video.h"

#include <QFile>

namespace vontu::test {

QByteArray testVideoBytes(int width, int height, int frames) {
    QByteArray out = QByteArrayLiteral("YUV4MPEG2 W") + QByteArray::number(width) + " H" + QByteArray::number(height) +
                     " F25:1 Ip A1:1 C420jpeg\n";
    // Halves round up so odd sizes keep their edge: 5x3 gives 3 * 2 = 6 bytes per plane.
    const int chroma = ((width + 1) / 2) * ((height + 1) / 2);
    for (int f = 0; f < frames; ++f) {
        out += "FRAME\n";
        QByteArray luma(width * height, '\0');
        // The ramp repeats every 64 columns and moves 2 pixels left per frame.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) luma[y * width + x] = static_cast<char>((x * 4 + f * 8) & 0xff);
        out += luma;
        // Both chroma planes at once; 128 is neutral, hence grey.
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

}  // namespace vontu::test
