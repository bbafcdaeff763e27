/*
 * Wraps a scroll area and opens a strip above it when the user pulls down from the top by wheel or
 * mouse drag. The event filter turns that input into a pull distance, from which setPull picks
 * idle, pulling or armed and lays the widgets out. Letting go while armed starts a refresh; the
 * strip then stays open until complete is called, and a timer closes it shortly after. F5 and a
 * press on the strip start a refresh directly.
 */
#include "shell/pull_to_refresh.h"

#include "platform/clock.h"
#include "shell/app_colors.h"
#include "shell/app_text_styles.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace vontu {

namespace {
// A wheel pull counts as released when no further turn comes within this time.
constexpr int kWheelReleaseMs = 250;
}  // namespace

// The strip above the content: its text says what releasing does; pressing it (the accessible
// action of screen readers) refreshes.
class PullToRefresh::Indicator final : public QAbstractButton {
public:
    explicit Indicator(QWidget* parent) : QAbstractButton(parent) {
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(QStringLiteral("下拉刷新"));
    }
    // The text is repeated as the accessible description, so screen readers learn of the state
    // while the name stays fixed.
    void setLabel(const QString& text) {
        setText(text);
        setAccessibleDescription(text);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), AppColors::pageBackground());
        painter.setFont(AppTextStyles::regular13().font);
        painter.setPen(AppColors::textSecondary());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

PullToRefresh::PullToRefresh(QAbstractScrollArea* content, QWidget* parent)
    : QWidget(parent), _content(content), _indicator(new Indicator(this)), _wheelRelease(new Timer(this)), _closeTimer(new Timer(this)) {
    _content->setParent(this);
    _content->viewport()->installEventFilter(this);
    // Both filters are needed: wheel and mouse events arrive at the viewport, key presses at the
    // scroll area itself.
    _content->installEventFilter(this);
    _wheelRelease->setSingleShot(true);
    _wheelRelease->setInterval(kWheelReleaseMs);
    connect(_wheelRelease, &Timer::timeout, this, [this] { release(); });
    _closeTimer->setSingleShot(true);
    _closeTimer->setInterval(kCompletedMs);
    connect(_closeTimer, &Timer::timeout, this, [this] {
        // Idle has to come first: in the completed state setPull keeps the state, and arrange
        // would hold the strip open.
        setState(State::idle);
        setPull(0);
    });
    connect(_indicator, &QAbstractButton::clicked, this, &PullToRefresh::refresh);
    setFocusPolicy(Qt::NoFocus);
    setState(State::idle);
    arrange();
}

QAbstractButton* PullToRefresh::indicator() const {
    return _indicator;
}

QString PullToRefresh::indicatorText() const {
    switch (_state) {
    case State::idle:
    case State::pulling: return QStringLiteral("下拉刷新");
    case State::armed: return QStringLiteral("释放刷新");
    case State::refreshing: return QStringLiteral("加载中...");
    case State::completed: return QStringLiteral("刷新完成");
    }
    return {};
}

bool PullToRefresh::atTop() const {
    const QScrollBar* bar = _content->verticalScrollBar();
    // Content too short to scroll has its value at the minimum and so counts as being at the top.
    return !bar || bar->value() <= bar->minimum();
}

void PullToRefresh::refresh() {
    if (_state == State::refreshing) return;
    // A refresh may begin while the completed text still shows; the pending timer would otherwise
    // close the strip in the middle of it.
    _closeTimer->stop();
    setPull(kIndicatorHeight);
    setState(State::refreshing);
    // The callback runs last, with the state already set, so it may call complete at once.
    if (_onRefresh) _onRefresh();
}

void PullToRefresh::complete() {
    // A completion without a running refresh is ignored, so a late or repeated call does not open
    // the strip.
    if (_state != State::refreshing) return;
    setState(State::completed);
    _closeTimer->start();
}

void PullToRefresh::setState(State state) {
    _state = state;
    _indicator->setLabel(indicatorText());
}

// The distance is held between zero and twice the strip's height. Zero gives idle, anything below
// one height pulling, and one height or more armed. While refreshing or completed the state stays
// as it is.
void PullToRefresh::setPull(int distance) {
    _pull = std::clamp(distance, 0, kIndicatorHeight * 2);
    if (_state == State::idle || _state == State::pulling || _state == State::armed)
        setState(_pull == 0 ? State::idle : (_pull >= kIndicatorHeight ? State::armed : State::pulling));
    arrange();
}

// Serves both the end of a drag and the wheel timer. In the idle, refreshing and completed states
// it does nothing, so a timer that fires after a refresh has begun is harmless.
void PullToRefresh::release() {
    if (_state == State::armed) {
        refresh();
        return;
    }
    if (_state == State::pulling) setPull(0);
}

void PullToRefresh::arrange() {
    const int shown = (_state == State::refreshing || _state == State::completed) ? kIndicatorHeight : std::min(_pull, kIndicatorHeight * 2);
    // The strip's lower edge meets the content's top: pulled by half its height, it sits half
    // above the widget and the content starts at that half.
    _indicator->setGeometry(0, shown - kIndicatorHeight, width(), kIndicatorHeight);
    _indicator->setVisible(shown > 0);
    _content->setGeometry(0, shown, width(), std::max(0, height() - shown));
}

void PullToRefresh::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void PullToRefresh::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5) {
        refresh();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool PullToRefresh::eventFilter(QObject* watched, QEvent* event) {
    const bool busy = _state == State::refreshing || _state == State::completed;
    switch (event->type()) {
    case QEvent::KeyPress:
        if (watched == _content && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F5) {
            refresh();
            return true;
        }
        break;
    case QEvent::Wheel: {
        if (busy || watched != _content->viewport()) break;
        const int dy = static_cast<QWheelEvent*>(event)->angleDelta().y();
        // Turning up opens the strip when the content is at its top; turning down while it is open
        // closes it before the content scrolls again.
        if ((dy > 0 && atTop()) || (_pull > 0 && dy < 0)) {
            // A usual wheel notch of 120 moves the strip by 30. Each such turn restarts the timer,
            // as a wheel has no release of its own.
            setPull(_pull + dy / 4);
            _wheelRelease->start();
            return true;
        }
        break;
    }
    case QEvent::MouseButtonPress:
        if (watched == _content->viewport() && atTop() && !busy) {
            _dragStartY = static_cast<QMouseEvent*>(event)->position().toPoint().y();
            // Keeping the present pull lets a drag continue from a partly open strip instead of
            // jumping to zero.
            _dragStartPull = _pull;
        }
        break;
    case QEvent::MouseMove:
        if (watched == _content->viewport() && _dragStartY >= 0 && !busy) {
            const int dy = static_cast<QMouseEvent*>(event)->position().toPoint().y() - _dragStartY;
            if (dy > 0 || _pull > 0) {
                // The strip moves by half the measured distance, so 80 adds 40. The event is
                // consumed while the strip is open; otherwise the content receives it.
                setPull(_dragStartPull + dy / 2);
                return _pull > 0;
            }
        }
        break;
    case QEvent::MouseButtonRelease:
        if (watched == _content->viewport() && _dragStartY >= 0) {
            // The drag ends here even during a refresh, so later moves are not measured from a
            // stale start.
            _dragStartY = -1;
            if (_pull > 0 && !busy) {
                release();
                return true;
            }
        }
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vontu
