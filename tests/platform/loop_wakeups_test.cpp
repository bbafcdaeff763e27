#include "platform/loop_wakeups.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vontu {
namespace {

bool glibLoop() { return qEnvironmentVariableIsEmpty("QT_NO_GLIB"); }

// Quits a loop from another thread (whose wake-up is a real one) when the test's own way of
// ending it never came, so that a lost wake-up fails the test instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(QEventLoop& loop) : _thread([this, &loop] {
        std::unique_lock lock(_mutex);
        if (!_done.wait_for(lock, std::chrono::seconds(20), [this] { return _finished; })) {
            _fired = true;
            QMetaObject::invokeMethod(&loop, [&loop] { loop.exit(1); }, Qt::QueuedConnection);
        }
    }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(_mutex);
            _finished = true;
        }
        _done.notify_all();
        _thread.join();
    }
    bool fired() const { return _fired; }

private:
    std::mutex _mutex;
    std::condition_variable _done;
    bool _finished = false;
    std::atomic<bool> _fired = false;
    std::thread _thread;
};

// Counts the events it gets and posts itself the next one until it has had `last`.
class Chain final : public QObject {
public:
    Chain(int last, QEventLoop* loop) : _last(last), _loop(loop) {}
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User) return QObject::event(event);
        if (++received == _last) {
            _loop->quit();
        } else {
            QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        }
        return true;
    }
    int received = 0;

private:
    const int _last;
    QEventLoop* _loop;
};

// The libraries' calls reach the stand-in: the program's own posted events are spared their
// system call (without it every widget made and every stream delivery wrote to the descriptor).
TEST(LoopWakeups, TheProgramSparesItsOwnWakeups) {
    if (!glibLoop()) GTEST_SKIP() << "Qt runs its own event loop here";
    EXPECT_TRUE(ownLoopWakeupsSkipped());
}

// A loop about to wait for more events still takes every event its thread posted to itself: a
// chain of events, each posted from the handler of the one before, runs to its end.
TEST(LoopWakeups, EventsAThreadPostsItselfAreDelivered) {
    QEventLoop loop;
    Chain chain(2000, &loop);
    QTimer::singleShot(0, &chain, [&] { QCoreApplication::postEvent(&chain, new QEvent(QEvent::User)); });
    Watchdog watchdog(loop);
    EXPECT_EQ(loop.exec(), 0);
    EXPECT_FALSE(watchdog.fired());
    EXPECT_EQ(chain.received, 2000);
}

// Events posted from another thread still wake a waiting loop, both ways.
TEST(LoopWakeups, EventsFromOtherThreadsWakeTheLoop) {
    QThread worker;
    worker.start();
    QObject onWorker;
    onWorker.moveToThread(&worker);
    QEventLoop loop;
    int hops = 0;
    // main → worker → main, a hundred times, each hop a post to a loop that is waiting.
    std::function<void()> hop = [&] {
        if (++hops == 200) {
            loop.quit();
            return;
        }
        QObject* target = hops % 2 == 1 ? &onWorker : static_cast<QObject*>(&loop);
        QMetaObject::invokeMethod(target, hop, Qt::QueuedConnection);
    };
    QTimer::singleShot(0, &loop, hop);
    Watchdog watchdog(loop);
    EXPECT_EQ(loop.exec(), 0);
    EXPECT_FALSE(watchdog.fired());
    EXPECT_EQ(hops, 200);
    worker.quit();
    worker.wait();
}

// A worker's own loop takes the events the worker posts to itself, and quits when it asks itself.
TEST(LoopWakeups, AWorkerLoopTakesItsOwnEvents) {
    std::atomic<int> received = 0;
    QThread* worker = QThread::create([&] {
        QEventLoop loop;
        Chain chain(500, &loop);
        QCoreApplication::postEvent(&chain, new QEvent(QEvent::User));
        loop.exec();
        received = chain.received;
    });
    worker->start();
    EXPECT_TRUE(worker->wait(QDeadlineTimer(20000)));
    EXPECT_EQ(received.load(), 500);
    delete worker;
}

qint64 writeCalls() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("syscw:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}

// What the stand-in is for: a thousand events the running loop posts itself cost no write each.
TEST(LoopWakeups, PostingToOwnLoopWritesNothing) {
    if (!glibLoop()) GTEST_SKIP() << "Qt runs its own event loop here";
    QEventLoop loop;
    QObject receiver;
    qint64 writes = -1;
    QTimer::singleShot(0, &loop, [&] {
        const qint64 before = writeCalls();
        for (int i = 0; i < 1000; ++i) QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        writes = before < 0 ? -1 : writeCalls() - before;
        loop.quit();
    });
    Watchdog watchdog(loop);
    loop.exec();
    if (writes < 0) GTEST_SKIP() << "no /proc/self/io";
    // Other threads of the process may write meanwhile; a write per event would be a thousand.
    EXPECT_LT(writes, 100);
}

}  // namespace
}  // namespace vontu
