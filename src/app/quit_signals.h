#pragma once

#include <QObject>

class QSocketNotifier;

namespace vontu {

// SIGTERM, SIGINT and SIGHUP (what a desktop session's logout, Ctrl+C and a closed terminal send)
// reach the main loop as the signal received() instead of ending the process on the spot. The
// handler itself only writes the signal's number into a pipe, the one thing that is safe inside
// it; the loop reads the pipe and emits.
class QuitSignals final : public QObject {
    Q_OBJECT
public:
    // Installs the handlers on the first call (main thread, after the application object exists);
    // later calls return the same object.
    static QuitSignals& install();
    // "SIGTERM", "SIGINT", "SIGHUP", or the number.
    static QString name(int signal);

signals:
    void received(int signal);

private:
    QuitSignals();
    void drain();

    QSocketNotifier* _notifier = nullptr;
};

}  // namespace vontu
