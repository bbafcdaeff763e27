#pragma once

// A window with a root navigator for the widget tests.

#include "shell/navigator.h"
#include "shell/route.h"
#include "support/manual_clock.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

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

    ScopedManualClock clock;
    QWidget window;
    NavigatorKey key;
    Navigator* navigator = nullptr;
    QWidget* root = nullptr;
};

}  // namespace vontu::test
