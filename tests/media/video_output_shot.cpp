// Plays a small video, light in its upper half and dark in its lower half, in a window on the
// display it is given and reads back what the display shows:
//   video_output_shot FOLDER
// prints "output <software|openGl> top <grey> bottom <grey>" (the mean grey of the window's upper
// and lower quarters) and saves the window as the display shows it into FOLDER/video_output.png.
// The video output test runs it under a virtual X display; offscreen it reports the software
// output.

#include "media/media_player.h"
#include "media/video_views.h"
#include "support/run_task.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdio>

using namespace vontu;

namespace {

// Uncompressed 4:2:0 frames, light above and dark below: a picture drawn upside down shows.
bool writeHalvesVideo(const QString& path, int width, int height, int frames) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QStringLiteral("YUV4MPEG2 W%1 H%2 F25:1 Ip A1:1 C420jpeg\n").arg(width).arg(height).toLatin1());
    const QByteArray luma = QByteArray(width * height / 2, char(235)) + QByteArray(width * height / 2, char(16));
    const QByteArray chroma(width * height / 2, char(128));
    for (int i = 0; i < frames; ++i) {
        file.write("FRAME\n");
        file.write(luma);
        file.write(chroma);
    }
    return file.error() == QFile::NoError;
}

int meanGrey(const QImage& image, QRect area) {
    qint64 sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) sum += qGray(image.pixel(x, y));
    return int(sum / std::max<qint64>(1, qint64(area.width()) * area.height()));
}

}  // namespace

int main(int argc, char** argv) {
    // As the program does: players render in contexts of their own that the windows share.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: video_output_shot FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString video = QDir(folder).filePath(QStringLiteral("clip.y4m"));
    if (!writeHalvesVideo(video, 160, 120, 250)) return 3;

    QWidget window;
    window.resize(320, 240);
    auto* output = new VideoOutputView(&window);
    output->setGeometry(window.rect());
    MediaPlayer::Options options;
    options.noAudio = true;
    MediaPlayer player(options);
    player.setLoopFile(true);
    output->setPlayer(&player);
    window.show();
    // A file of the user's own, as a pending row's video is.
    const auto source = checkedMediaSource(video, true);
    if (!source) return 3;
    if (!test::runTask(player.open(*source, true), 60000)) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(player.lastError()));
        return 4;
    }
    test::runUntil([&] { return !output->lastFrame().isNull() && player.positionUs() > 400000; }, 60000);
    test::processEventsFor(300);

    // What the display holds, not what the widgets would paint.
    const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
    shown.save(QDir(folder).filePath(QStringLiteral("video_output.png")));
    const QImage pixels = shown.convertToFormat(QImage::Format_RGB32);
    const int quarter = pixels.height() / 4;
    const int top = meanGrey(pixels, QRect(0, 0, pixels.width(), quarter));
    const int bottom = meanGrey(pixels, QRect(0, pixels.height() - quarter, pixels.width(), quarter));
    const auto kind = player.videoOutput();
    std::printf("output %s top %d bottom %d\n",
                kind == MediaPlayer::VideoOutput::openGl ? "openGl" : kind == MediaPlayer::VideoOutput::software ? "software" : "none",
                top, bottom);
    std::fflush(stdout);
    return 0;
}
