#include "chat/views/message_list_view.h"

#include "shell/app_colors.h"
#include "shell/clock_animation.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSet>

#include <algorithm>
#include <climits>
#include <cmath>

namespace vontu {
namespace {

// How many layout passes may follow each other while measured heights still change the rows in
// the window; each pass measures only rows never measured at this width, so two normally suffice.
constexpr int kMaxPasses = 4;

bool takesTab(const QWidget* w) {
    return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isVisible() && w->isEnabled();
}

// A row's Tab stops in the order of its widgets, the row first, each before what it holds.
QList<QWidget*> tabStopsIn(QWidget* row) {
    QList<QWidget*> stops;
    if (takesTab(row)) stops << row;
    for (QWidget* w : row->findChildren<QWidget*>())
        if (takesTab(w)) stops << w;
    return stops;
}

// A rounded frame in the primary colour, a little outside the control it marks.
class FocusRing final : public QWidget {
public:
    explicit FocusRing(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }
    static constexpr int kOutset = 3;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(AppColors::primary(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
};

}  // namespace

// The list's offset as the chat controller reads it.
class MessageListView::Position final : public ChatScrollPosition {
public:
    explicit Position(MessageListView* view) : _view(view) {}
    std::optional<double> offset() const override {
        if (!_view || !_view->hasLayout()) return std::nullopt;
        return double(_view->offset());
    }
    double maxExtent() const override { return _view ? double(_view->maxExtent()) : 0.0; }
    void jumpTo(double offset) override {
        if (_view) _view->jumpTo(qint64(std::llround(offset)));
    }
    void animateTo(double offset, int durationMs) override {
        if (_view) _view->animateTo(qint64(std::llround(offset)), durationMs);
    }
    void notify() { emit changed(); }

private:
    QPointer<MessageListView> _view;
};

MessageListView::MessageListView(MessageListSource* source, QWidget* parent)
    : QAbstractScrollArea(parent), _source(source), _position(std::make_unique<Position>(this)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(40);
    _animation = new ClockAnimation(280, this);
    _animation->setCurve(cubicCurve(0.215, 0.61, 0.355, 1.0));
    connect(_animation, &ClockAnimation::valueChanged, this, [this] {
        const double t = _animation->curvedValue();
        setOffsetClamped(_animationFrom + qint64(std::llround(double(_animationTo - _animationFrom) * t)));
        layoutRows();
    });
    // A row that gets the keyboard focus is brought into view: rows are built a screen beyond
    // the window's edges, where the focus would otherwise go unseen.
    _focusRing = new FocusRing(viewport());
    _focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now != nullptr && viewport()->isAncestorOf(now))
            if (const int index = rowIndexOf(now); index >= 0) reveal(index);
        placeFocusRing();
    });
}

// The rows go after this object's own part, and the focus moves as they go.
MessageListView::~MessageListView() { disconnect(_focusWatch); }

ChatScrollPosition* MessageListView::scrollPosition() const { return _position.get(); }

qint64 MessageListView::maxExtent() const {
    return std::max<qint64>(0, _index.total() - viewport()->height());
}

bool MessageListView::isMeasured(int index) const {
    if (index < 0 || index >= int(_keys.size())) return false;
    const auto it = _measured.constFind(_keys[size_t(index)]);
    return it != _measured.cend() && it->width == _width;
}

int MessageListView::indexOfKey(const QString& key) const {
    const auto it = std::find(_keys.begin(), _keys.end(), key);
    return it == _keys.end() ? -1 : int(it - _keys.begin());
}

QWidget* MessageListView::rowWidget(const QString& key) const {
    const auto it = _built.constFind(key);
    return it == _built.cend() ? nullptr : it->widget;
}

QStringList MessageListView::builtKeys() const { return _built.keys(); }

qint64 MessageListView::offsetToReveal(int index, double alignment) const {
    if (index < 0 || index >= _index.size()) return _offset;
    const qint64 vh = viewport()->height();
    // The row's centre sits `alignment` of the height below the viewport's top edge, i.e. at
    // (1 - alignment) of it above the bottom edge, where the offset is measured.
    const double centre = double(_index.offsetOf(index)) + _index.height(index) / 2.0;
    const qint64 target = qint64(std::llround(centre - (1.0 - alignment) * double(vh)));
    return std::clamp<qint64>(target, 0, maxExtent());
}

int MessageListView::heightFor(int index, const QString& key, int width) const {
    const auto it = _measured.constFind(key);
    // A height measured at another width still beats a guess until the row is measured again.
    if (it != _measured.cend()) return it->height;
    return _source->estimateHeight(index, width);
}

void MessageListView::reload() {
    if (_inLayout) {
        _reloadPending = true;
        return;
    }
    const int oldCount = int(_keys.size());
    // The anchor: the row at the bottom edge and how far into it the edge lies.
    QString anchorKey;
    qint64 anchorInto = 0;
    if (_offset > 0 && oldCount > 0) {
        const int a = _index.rowAt(_offset);
        anchorKey = _keys[size_t(a)];
        anchorInto = _offset - _index.offsetOf(a);
    }

    const int count = _source->count();
    std::vector<QString> keys;
    keys.reserve(size_t(count));
    for (int i = 0; i < count; ++i) keys.push_back(_source->key(i));

    // Most changes keep the old rows as one block: older rows come after it, new ones before it;
    // a last item that follows the oldest row (the load-more footer) may stand apart.
    int shift = -1;
    int block = 0;
    for (int length : {oldCount, oldCount - 1}) {
        if (length <= 0 || shift >= 0) continue;
        for (int s = 0; s <= std::min(count - length, 64) && shift < 0; ++s)
            if (keys[size_t(s)] == _keys[0] && std::equal(_keys.begin(), _keys.begin() + length, keys.begin() + s)) {
                shift = s;
                block = length;
            }
    }
    std::vector<int> heights(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (!_remeasure && shift >= 0 && i >= shift && i < shift + block) heights[size_t(i)] = _index.height(i - shift);
        else heights[size_t(i)] = heightFor(i, keys[size_t(i)], _width);
    }

    int anchorIndex = -1;
    if (!anchorKey.isEmpty()) {
        const int oldAnchor = _index.rowAt(_offset);
        if (shift >= 0 && oldAnchor < block) anchorIndex = oldAnchor + shift;
        else {
            const auto it = std::find(keys.begin(), keys.end(), anchorKey);
            if (it != keys.end()) anchorIndex = int(it - keys.begin());
        }
    }
    _keys = std::move(keys);
    _index.reset(std::move(heights));
    if (anchorIndex >= 0) _offset = _index.offsetOf(anchorIndex) + anchorInto;
    for (Built& b : _built) b.fresh = false;
    layoutRows();
}

void MessageListView::rebuildRows() {
    if (_inLayout) {
        QMetaObject::invokeMethod(this, [this] { rebuildRows(); }, Qt::QueuedConnection);
        return;
    }
    for (const Built& b : std::as_const(_built)) {
        b.widget->hide();
        b.widget->deleteLater();
    }
    _built.clear();
    for (const QList<QWidget*>& pooled : std::as_const(_pool))
        for (QWidget* w : pooled) w->deleteLater();
    _pool.clear();
    _measured.clear();
    _remeasure = true;
    reload();
    _remeasure = false;
}

void MessageListView::setOffsetClamped(qint64 offset) {
    _offset = std::clamp<qint64>(offset, 0, maxExtent());
}

void MessageListView::jumpTo(qint64 offset) {
    _animation->stop();
    setOffsetClamped(offset);
    layoutRows();
}

void MessageListView::animateTo(qint64 offset, int durationMs) {
    _animation->stop();
    _animationFrom = _offset;
    _animationTo = std::clamp<qint64>(offset, 0, maxExtent());
    if (durationMs <= 0 || _animationFrom == _animationTo) {
        jumpTo(_animationTo);
        return;
    }
    _animation->setDuration(durationMs);
    _animation->setValue(0);
    _animation->forward();
}

void MessageListView::releaseRow(const QString& key) {
    const auto it = _built.find(key);
    if (it == _built.end()) return;
    // A row scrolled away with the focus lets it go; hidden with it, it would pass it on along
    // the chain, to another row that may be just as far away.
    if (QWidget* focus = QApplication::focusWidget(); focus != nullptr && (focus == it->widget || it->widget->isAncestorOf(focus)))
        focus->clearFocus();
    it->widget->hide();
    _pool[it->kind].append(it->widget);
    _built.erase(it);
}

int MessageListView::rowIndexOf(const QWidget* widget) const {
    for (auto it = _built.cbegin(); it != _built.cend(); ++it)
        if (it->widget == widget || it->widget->isAncestorOf(widget)) return indexOfKey(it.key());
    return -1;
}

void MessageListView::reveal(int index) {
    if (_inLayout || index < 0 || index >= _index.size()) return;
    const qint64 vh = viewport()->height();
    // The row spans [newer, older] measured from the newest end; the window spans
    // [offset, offset + vh].
    const qint64 newer = _index.offsetOf(index);
    const qint64 older = newer + _index.height(index);
    qint64 target = _offset;
    if (older - newer > vh || older > _offset + vh) target = older - vh;  // its top edge in view
    else if (newer < _offset) target = newer;
    if (target != _offset) jumpTo(target);
}

void MessageListView::placeFocusRing() {
    QWidget* focus = QApplication::focusWidget();
    const bool marked = focus != nullptr && focus != _focusRing && viewport()->isAncestorOf(focus) &&
                        !focus->property("drawsOwnFocus").toBool() && focus->isVisible();
    if (!marked) {
        _focusRing->hide();
        return;
    }
    const QRect target(focus->mapTo(viewport(), QPoint(0, 0)), focus->size());
    _focusRing->setGeometry(target.adjusted(-FocusRing::kOutset, -FocusRing::kOutset, FocusRing::kOutset, FocusRing::kOutset));
    _focusRing->raise();
    _focusRing->show();
    _focusRing->update();
}

bool MessageListView::focusNextPrevChild(bool next) {
    QWidget* focus = QApplication::focusWidget();
    const int index = focus != nullptr && !_inLayout ? rowIndexOf(focus) : -1;
    if (index < 0) return QAbstractScrollArea::focusNextPrevChild(next);
    const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    // The row's next control first.
    const QList<QWidget*> own = tabStopsIn(_built.value(_keys[size_t(index)]).widget);
    qsizetype at = own.indexOf(focus);
    if (at < 0)
        for (qsizetype i = 0; i < own.size(); ++i)
            if (own.at(i)->isAncestorOf(focus)) at = i;
    const qsizetype then = next ? at + 1 : at - 1;
    if (at >= 0 && then >= 0 && then < own.size()) {
        own.at(then)->setFocus(reason);
        return true;
    }
    // Then the next row: older rows lie up the screen, and Tab goes up from the newest, as it
    // comes from the input below the list. Shift+Tab lands on a row's last control.
    for (int to = next ? index + 1 : index - 1; to >= 0 && to < _index.size(); to += next ? 1 : -1) {
        reveal(to);
        QWidget* row = rowWidget(_keys[size_t(to)]);
        if (row == nullptr) break;
        const QList<QWidget*> stops = tabStopsIn(row);
        if (!stops.isEmpty()) {
            (next ? stops.first() : stops.last())->setFocus(reason);
            return true;
        }
    }
    // Past the last row, on out of the list.
    const auto step = [next](QWidget* w) { return next ? w->nextInFocusChain() : w->previousInFocusChain(); };
    for (QWidget* w = step(focus); w != focus; w = step(w)) {
        if (takesTab(w) && !viewport()->isAncestorOf(w)) {
            w->setFocus(reason);
            return true;
        }
    }
    return false;
}

void MessageListView::layoutRows() {
    // Hidden, the viewport has no size of its own yet: rows measured now would be measured at a
    // width they are never shown at. The show lays them out.
    if (_inLayout || !isVisible()) return;
    _inLayout = true;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        _reloadPending = false;
        layoutPass();
        if (!_reloadPending) break;
        _inLayout = false;
        reload();
        return;
    }
    _inLayout = false;
    syncScrollBar();
    if (_focusRing->isVisible()) placeFocusRing();
    const qint64 extent = maxExtent();
    if (_offset != _lastEmittedOffset || extent != _lastEmittedExtent) {
        _lastEmittedOffset = _offset;
        _lastEmittedExtent = extent;
        emit offsetChanged();
        _position->notify();
    }
}

void MessageListView::layoutPass() {
    const int width = viewport()->width();
    const qint64 vh = viewport()->height();
    _width = width;
    _laidOut = true;
    const int count = _index.size();
    if (count == 0) {
        for (const QString& key : _built.keys()) releaseRow(key);
        _offset = 0;
        return;
    }
    if (_offset > maxExtent()) _offset = maxExtent();

    // Measure what enters the window until nothing changes; corrections below the bottom row
    // shift the offset so that what is on screen stays.
    int first = 0;
    int last = 0;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        const int anchor = _index.rowAt(_offset);
        first = _index.rowAt(std::max<qint64>(0, _offset - vh));
        last = _index.rowAt(_offset + 2 * vh);
        bool changed = false;
        for (int i = first; i <= last; ++i) {
            const QString& key = _keys[size_t(i)];
            auto built = _built.find(key);
            if (built == _built.end()) {
                const int kind = _source->kind(i);
                QList<QWidget*>& pool = _pool[kind];
                QWidget* w = pool.isEmpty() ? _source->createRow(kind, viewport()) : pool.takeLast();
                built = _built.insert(key, Built{w, kind, false});
            }
            if (!built->fresh) {
                _source->bindRow(built->widget, i);
                built->fresh = true;
            }
            const QString layout = _source->layoutKey(i);
            Measured& m = _measured[key];
            if (m.width != width || m.layout != layout || m.height <= 0) {
                QWidget* w = built->widget;
                const int h = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
                m = Measured{width, layout, std::max(h, 1)};
            }
            const int delta = m.height - _index.height(i);
            if (delta != 0) {
                _index.setHeight(i, m.height);
                if (i < anchor && _offset > 0) _offset += delta;
                changed = true;
            }
        }
        if (!changed) break;
        if (_offset > maxExtent()) _offset = maxExtent();
    }

    // Release what left the window, then place the rest: row i's newer edge lies offsetOf(i)
    // above the newest end, which lies `offset` below the viewport's bottom edge.
    QSet<QString> inWindow;
    for (int i = first; i <= last; ++i) inWindow.insert(_keys[size_t(i)]);
    for (const QString& key : _built.keys())
        if (!inWindow.contains(key)) releaseRow(key);
    for (int i = first; i <= last; ++i) {
        const Built& b = _built[_keys[size_t(i)]];
        const int h = _index.height(i);
        const qint64 bottom = vh - (_index.offsetOf(i) - _offset);
        b.widget->setGeometry(0, int(bottom - h), width, h);
        if (!b.widget->isVisible()) b.widget->show();
    }
}

void MessageListView::syncScrollBar() {
    _syncingBar = true;
    QScrollBar* bar = verticalScrollBar();
    const qint64 extent = maxExtent();
    bar->setRange(0, int(std::min<qint64>(extent, INT_MAX)));
    bar->setPageStep(viewport()->height());
    bar->setValue(int(extent - _offset));
    _syncingBar = false;
}

void MessageListView::scrollContentsBy(int, int) {
    if (_syncingBar) return;
    _animation->stop();
    setOffsetClamped(maxExtent() - verticalScrollBar()->value());
    layoutRows();
}

void MessageListView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    layoutRows();
}

void MessageListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    layoutRows();
}

}  // namespace vontu
