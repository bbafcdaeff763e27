#pragma once

// A window with a root navigator for the widget tests.

#include "shell/navigator.h"
#include "shell/route.h"
#include "support/manual_clock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <memory>

namespace vontu::test {

// A plain page with a name, so tests can tell pages apart.
inline QWidget* makePage(const QString& name) {
    auto* page = new QWidget;
    page->setObjectName(name);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(name, page));
    return page;
}

class NavigatorHarness {
public:
    explicit NavigatorHarness(QSize size = {1000, 700}) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&window, &key);
        layout->addWidget(navigator);
        window.resize(size);
        window.show();
        root = makePage(QStringLiteral("root"));
        navigator->push(AppRoutes::page(root, QStringLiteral("root")));
        settle();
    }

    // Lets every running transition finish and releases what was let go.
    void settle(int ms = 400) {
        clock.clock.advance(ms);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // Waits up to limitMs of real time for work the manual clock does not drive (the test server,
    // the network's own thread, workers), moving the clock only as far as real time has gone. A
    // fixed step per turn of the loop would not do: a turn takes microseconds, so the client's
    // network time limits, which run on this clock, would expire while a request is on its way.
    bool waitFor(const std::function<bool()>& done, int limitMs = 30000) {
        QElapsedTimer real;
        real.start();
        qint64 followed = 0;
        while (!done()) {
            const qint64 now = real.elapsed();
            if (now > limitMs) return done();
            if (now - followed >= 10) {
                clock.clock.advance(now - followed);
                followed = now;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return true;
    }

    ScopedManualClock clock;
    QWidget window;
    NavigatorKey key;
    Navigator* navigator = nullptr;
    QWidget* root = nullptr;
};

}  // namespace vontu::test
