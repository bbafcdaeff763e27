// The yardstick of the start-up benchmark: a Qt Widgets program that shows one empty window of
// the main window's size and, once its first frame is out, appends "FIRST_FRAME" to the file it
// was given, as the real program appends its mark.

#include "first_frame_watch.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    QWidget window;
    window.resize(1200, 800);
    window.winId();
    window.windowHandle()->installEventFilter(new vontu::bench::FirstFrameWatch(QString::fromLocal8Bit(argv[1]), &app));
    window.show();
    return app.exec();
}
