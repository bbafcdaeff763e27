#pragma once

#include "platform/async.h"

#include <QColor>
#include <QEasingCurve>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <memory>

namespace vontu {

class Navigator;

// How a route enters and leaves.
enum class RouteTransition {
    standard,     // ordinary page push
    fade,         // the whole content changes (login and home)
    slideUpFade,  // rises from below while fading in
    linearFade,   // a plain fade at an even pace both ways (full-screen viewers)
    dialog,       // modal dialog over a dimming barrier
};

// One entry of a navigator's stack: a page and how it is presented. A route has an identity (id,
// optional name) and a completion that carries the value it is popped with.
class Route final : public QObject {
    Q_OBJECT
public:
    Route(RouteTransition transition, QWidget* page, QString name = {});
    ~Route() override;

    quint64 id() const { return _id; }
    QString name() const { return _name; }
    RouteTransition transition() const { return _transition; }
    QWidget* page() const { return _page; }
    // Opaque routes hide the routes below them once they stand.
    bool isOpaque() const { return _transition != RouteTransition::dialog; }

    bool barrierDismissible() const { return _barrierDismissible; }
    void setBarrierDismissible(bool dismissible) { _barrierDismissible = dismissible; }
    QColor barrierColor() const { return _barrierColor; }

    int forwardMs() const;
    int reverseMs() const;
    QEasingCurve forwardCurve() const;
    QEasingCurve reverseCurve() const;

    // Completes once, with the pop value or with an invalid QVariant (none).
    Completion<QVariant> completion() const { return _completion; }
    Navigator* navigator() const { return _navigator; }
    bool isActive() const { return _navigator != nullptr; }

    // The route a widget is shown in, or nullptr.
    static Route* of(const QWidget* widget);

private:
    friend class Navigator;
    RouteTransition _transition;
    QPointer<QWidget> _page;
    QString _name;
    quint64 _id;
    bool _barrierDismissible = false;
    QColor _barrierColor;
    Completion<QVariant> _completion;
    QPointer<Navigator> _navigator;
    QPointer<QWidget> _focusBefore;
    // Routes to take away once this one stands (replacement pushes), and their pop value.
    QList<QPointer<Route>> _replaces;
    QVariant _replaceResult;
};

// The routes of ordinary page pushes and of the switch between login and home.
struct AppRoutes {
    static std::unique_ptr<Route> page(QWidget* page, const QString& name = {});
    static std::unique_ptr<Route> fade(QWidget* page, const QString& name = {});
    // A plain fade of 280 ms each way.
    static std::unique_ptr<Route> linearFade(QWidget* page, const QString& name = {});
};

// The page slides up from 15 % of its height below while fading in (call page and similar).
std::unique_ptr<Route> slideUpFadeRoute(QWidget* page, const QString& name = {});
// A modal dialog over a dimming barrier; a tap on the barrier closes it only when dismissible.
std::unique_ptr<Route> dialogRoute(QWidget* dialog, bool barrierDismissible);

}  // namespace vontu
