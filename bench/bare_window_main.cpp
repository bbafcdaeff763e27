// The yardstick of the start-up benchmark: a Qt Widgets program that shows one empty window of
// the main window's size and, once its first frame is out, appends "FIRST_FRAME" to the file it
// was given, as the real program appends its mark.

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

class FirstFrameWatch final : public QObject {
public:
    FirstFrameWatch(QString path, QObject* parent) : QObject(parent), _path(std::move(path)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWindow*>(watched);
        if (!_done && window && event->type() == QEvent::Expose && window->isExposed()) {
            _done = true;
            const QString path = _path;
            QTimer::singleShot(0, this, [path] {
                QFile file(path);
                if (file.open(QIODevice::Append)) file.write("FIRST_FRAME\n");
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QString _path;
    bool _done = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    QWidget window;
    window.resize(1200, 800);
    window.winId();
    window.windowHandle()->installEventFilter(new FirstFrameWatch(QString::fromLocal8Bit(argv[1]), &app));
    window.show();
    return app.exec();
}
