#pragma once

// A window with a root navigator on the system clock, for the friend pages' widget tests against
// the in-process test server (whose answers need the real event loop), and the ways a person
// finds and uses the live controls: by their accessible names.

#include "shell/navigator.h"
#include "shell/route.h"
#include "support/run_task.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace vontu::test {

// An empty page with a name, standing in for pages other work owns.
inline QWidget* makeNamedPage(const QString& name) {
    auto* page = new QWidget;
    page->setObjectName(name);
    return page;
}

class PageHarness {
public:
    explicit PageHarness(QSize size = {480, 800}) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&window, &key);
        layout->addWidget(navigator);
        window.resize(size);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
    }
    ~PageHarness() {
        // Pages first: their replies still on the way find them gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Pushes the page and waits until it stands.
    template <typename Page>
    Page* open(Page* page) {
        navigator->push(AppRoutes::page(page));
        settle();
        return page;
    }
    void settle() {
        runUntil([this] { return !navigator->isAnimating(); }, 3000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    QWidget* currentPage() const {
        Route* route = navigator->currentRoute();
        return route ? route->page() : nullptr;
    }

    QWidget window;
    NavigatorKey key;
    Navigator* navigator = nullptr;
};

// The visible widgets under root whose accessible name is name.
template <typename T = QWidget>
QList<T*> allNamed(QWidget* root, const QString& name) {
    QList<T*> out;
    for (T* w : root->findChildren<T*>())
        if (w->accessibleName() == name && w->isVisibleTo(root->window())) out.append(w);
    return out;
}
template <typename T = QWidget>
T* named(QWidget* root, const QString& name) {
    const QList<T*> all = allNamed<T>(root, name);
    return all.isEmpty() ? nullptr : all.first();
}
// Clicks the visible button of that name; false when there is none.
inline bool clickNamed(QWidget* root, const QString& name) {
    auto* button = named<QAbstractButton>(root, name);
    if (!button) return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

}  // namespace vontu::test
