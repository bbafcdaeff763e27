// Anchors of the start-up benchmark beside the bare window, to tell what of the program's start is
// the toolkit's and the machine's. first_frame_text_window: the bare window with two lines of the
// login page's text in its fonts (the families the program asks for, regular and bold), so that
// the font set-up, the two CJK faces and the shaping of the first text are in it.
// first_frame_floor_window (built with VONTU_FLOOR_WINDOW): the same, linked with the shared
// libraries the program links, and reading one credential through the keyring library before the
// window shows, as the program's start does, and appending "KEYRING_READ_MS" with the read's length.
// Both append "FIRST_FRAME" to the file they were given once their first frame is out, as the bare
// window does.

#include "first_frame_watch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#ifdef VONTU_FLOOR_WINDOW
#include <qt6keychain/keychain.h>
#endif

namespace {

// The program's text families, in its order (the platform's default family first).
QFont loginFont(int pixelSize, QFont::Weight weight) {
    QFont font;
    font.setFamilies({QFontDatabase::systemFont(QFontDatabase::GeneralFont).family(), QStringLiteral("PingFang SC"), QStringLiteral("Microsoft YaHei UI"),
                      QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Segoe UI"),
                      QStringLiteral("sans-serif"), QStringLiteral("Segoe UI Emoji"), QStringLiteral("Apple Color Emoji"),
                      QStringLiteral("Noto Color Emoji")});
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

void showWindow(QWidget* window, const QString& markFile) {
    window->resize(1200, 800);
    auto* column = new QVBoxLayout(window);
    auto* title = new QLabel(QStringLiteral("VONTU 欢迎登录"), window);
    title->setFont(loginFont(24, QFont::Bold));
    auto* line = new QLabel(QStringLiteral("用户名登录 请输入6-14位英文加数字用户名"), window);
    line->setFont(loginFont(15, QFont::Normal));
    column->addWidget(title);
    column->addWidget(line);
    column->addStretch(1);
    window->winId();
    window->windowHandle()->installEventFilter(new vontu::bench::FirstFrameWatch(markFile, qApp));
    window->show();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    const QString markFile = QString::fromLocal8Bit(argv[1]);
    QWidget window;
#ifdef VONTU_FLOOR_WINDOW
    auto* job = new QKeychain::ReadPasswordJob(QStringLiteral("VontuFloorWindow"));
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(QStringLiteral("first_frame_floor"));
    // The read's length is the anchor of the program's first keyring read.
    QElapsedTimer read;
    read.start();
    QObject::connect(job, &QKeychain::Job::finished, &app, [&window, markFile, read] {
        QFile file(markFile);
        if (file.open(QIODevice::Append)) file.write("KEYRING_READ_MS " + QByteArray::number(read.nsecsElapsed() / 1e6, 'f', 2) + '\n');
        showWindow(&window, markFile);
    });
    job->start();
#else
    showWindow(&window, markFile);
#endif
    return app.exec();
}
