#pragma once

#include "chat/chat_scroll_position.h"
#include "chat/row_height_index.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace vontu {

class ClockAnimation;

// What a MessageListView shows: rows by index, 0 the newest (drawn at the bottom). Keys identify
// a row across changes of the list; the layout key names what the row's height depends on (its
// text, flags that add a line) so that a changed row is measured again.
class MessageListSource {
public:
    virtual ~MessageListSource() = default;
    virtual int count() const = 0;
    virtual QString key(int index) const = 0;
    virtual QString layoutKey(int index) const = 0;
    // Rows of one kind share recycled widgets.
    virtual int kind(int) const { return 0; }
    virtual QWidget* createRow(int kind, QWidget* parent) = 0;
    virtual void bindRow(QWidget* row, int index) = 0;
    // The height to assume until the row has been measured at this width.
    virtual int estimateHeight(int index, int width) const = 0;
};

// A reversed, virtualised list: offset 0 is the newest end, the offset grows towards the oldest
// row. Only the rows in view plus a viewport each way exist as widgets, recycled by kind; a row's
// height is measured (heightForWidth) once per key, width and layout key and estimated until
// then; a Fenwick tree of the heights maps offsets and rows both ways.
//
// Stillness: reload() keeps the row at the bottom edge of the viewport where it was (older rows
// added beyond the oldest end, or newer rows added below while the view is away from 0, move
// nothing on screen); at offset 0 the view stays at 0 and so shows a new newest row. A measured
// height that corrects an estimate below that bottom row shifts the offset by the difference.
class MessageListView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit MessageListView(MessageListSource* source, QWidget* parent = nullptr);
    ~MessageListView() override;

    // The source's rows changed (added, removed, re-ordered or edited).
    void reload();
    // Every size changed (the scale): the rows are made anew and measured again, the row at the
    // bottom edge staying where it is.
    void rebuildRows();

    qint64 offset() const { return _offset; }
    qint64 maxExtent() const;
    bool hasLayout() const { return _laidOut; }
    // Stops a running animation and moves at once (clamped to 0..maxExtent).
    void jumpTo(qint64 offset);
    // Moves along an ease-out curve on the injectable clock.
    void animateTo(qint64 offset, int durationMs);

    int rowCount() const { return _index.size(); }
    int indexOfKey(const QString& key) const;
    // The distance of a row's newer edge from the newest end, and its current (measured or
    // estimated) height.
    qint64 rowOffset(int index) const { return _index.offsetOf(index); }
    int rowHeight(int index) const { return _index.height(index); }
    bool isMeasured(int index) const;
    // The offset that puts the row's centre at `alignment` of the viewport's height from its
    // top (0.5: centred), clamped.
    qint64 offsetToReveal(int index, double alignment) const;
    // The built widget of a key, nullptr when it is not built now.
    QWidget* rowWidget(const QString& key) const;
    // The widgets built now (in view and a viewport each way), by key.
    QStringList builtKeys() const;

    ChatScrollPosition* scrollPosition() const;

signals:
    void offsetChanged();

protected:
    // Tab and Shift+Tab from a row go to the next older and newer row, in the order on screen,
    // brought into view first; past the oldest or newest row they go on out of the list.
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Measured {
        int width = 0;
        QString layout;
        int height = 0;
    };
    struct Built {
        QWidget* widget = nullptr;
        int kind = 0;
        bool fresh = false;  // bound since the last reload
    };

    void layoutRows();
    void layoutPass();
    void syncScrollBar();
    void setOffsetClamped(qint64 offset);
    int heightFor(int index, const QString& key, int width) const;
    void releaseRow(const QString& key);
    int rowIndexOf(const QWidget* widget) const;
    void reveal(int index);
    void placeFocusRing();

    MessageListSource* _source;
    std::vector<QString> _keys;
    RowHeightIndex _index;
    QHash<QString, Measured> _measured;
    QHash<QString, Built> _built;
    QHash<int, QList<QWidget*>> _pool;
    qint64 _offset = 0;
    int _width = 0;
    bool _laidOut = false;
    bool _inLayout = false;
    bool _syncingBar = false;
    bool _reloadPending = false;
    bool _remeasure = false;
    ClockAnimation* _animation = nullptr;
    // Drawn around a control inside a row that has the keyboard focus, unless the control draws
    // its own (the property "drawsOwnFocus").
    QWidget* _focusRing = nullptr;
    QMetaObject::Connection _focusWatch;
    qint64 _animationFrom = 0;
    qint64 _animationTo = 0;
    qint64 _lastEmittedOffset = -1;
    qint64 _lastEmittedExtent = -1;

    class Position;
    std::unique_ptr<Position> _position;
};

}  // namespace vontu
