/*
 * Carries process signals into the Qt event loop through a pipe: onSignal writes a byte, the
 * socket notifier wakes the loop, and drain emits received() for each byte read. The pipe is
 * file-scope because a signal handler gets no object to work on. The constructor creates it before
 * registering the handlers, so none runs without a descriptor to write to.
 */
#include "app/quit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vontu {

namespace {

int gPipe[2] = {-1, -1};

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Async-signal-safe only: write() and errno, nothing else.
void onSignal(int signal) {
    // write() may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &number, 1);
    errno = savedErrno;
}

}  // namespace

QuitSignals& QuitSignals::install() {
    static QuitSignals* const object = new QuitSignals();  // lives as long as the process
    return *object;
}

QString QuitSignals::name(int signal) {
    switch (signal) {
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGHUP: return QStringLiteral("SIGHUP");
    default: return QString::number(signal);
    }
}

QuitSignals::QuitSignals() : QObject(QCoreApplication::instance()) {
    // Non-blocking at both ends: a full pipe cannot stall the handler, and drain's read returns -1
    // once nothing is left.
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("QuitSignals: no pipe for the signal handlers (%s); signals end the process as before", strerror(errno));
        return;
    }
    _notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &QuitSignals::drain);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: the rest of the program does not expect EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

void QuitSignals::drain() {
    // With 20 bytes waiting, the reads return 16, then 4, then -1, which ends the loop.
    unsigned char buffer[16];
    for (;;) {
        const ssize_t n = ::read(gPipe[0], buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) emit received(buffer[i]);
    }
}

}  // namespace vontu
