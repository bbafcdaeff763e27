#pragma once

// Appends "FIRST_FRAME" to a file once the watched window is first exposed, as the program appends
// its start-up mark: the anchors of the start-up benchmark report their first frame with it.

#include <QEvent>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWindow>

#include <utility>

namespace vontu::bench {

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

}  // namespace vontu::bench
