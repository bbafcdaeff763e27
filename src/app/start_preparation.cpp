#include "app/start_preparation.h"

#include "platform/secret_store.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFontDatabase>
#include <QThread>

namespace vontu {

namespace {

// A bus that does not answer holds the thread in a D-Bus call; the quit waits this long for it
// rather than taking the application away under it at once.
constexpr int kQuitWaitMs = 2000;

}  // namespace

void prepareStartInBackground() {
    // The keyring first: its session then waits for the daemon while the fonts are read.
    QThread* thread = QThread::create([keyring = KeychainSecretStore::prepare()] {
        keyring();
        // Fills the database; its font engines would stay with this thread, so none is made here.
        QFontDatabase::families();
    });
    thread->setObjectName(QStringLiteral("start preparation"));
    QCoreApplication* app = QCoreApplication::instance();
    QObject::connect(thread, &QThread::finished, app, [thread] { thread->deleteLater(); });
    QObject::connect(app, &QCoreApplication::aboutToQuit, thread, [thread] { thread->wait(QDeadlineTimer(kQuitWaitMs)); });
    thread->start();
}

}  // namespace vontu
