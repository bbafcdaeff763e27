#pragma once

#include <QList>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vontu {

// The bar of the conversation's pinned messages between the header and the list. Collapsed it
// shows the first entry: "置顶消息" and a tap that jumps to it (with an unpin button where the
// user may unpin), or for several pins the count and a tap that opens the list of all of them.
// The open list (at most 40 % of the message area, scrolling beyond) jumps on a tap and closes;
// its unpin buttons unpin without closing it. Changes of the pins keep it open or closed.
class PinnedMessagesBar final : public QWidget {
    Q_OBJECT
public:
    explicit PinnedMessagesBar(QWidget* parent = nullptr);

    void setPinned(const QList<QVariantMap>& pinned, bool canUnpin);
    std::function<void(const QVariantMap& entry)> onTap;
    std::function<void(const QString& messageId)> onUnpin;

    bool isExpanded() const { return _expanded; }
    void setExpanded(bool expanded);
    QString title() const;
    QString preview() const;
    QPushButton* unpinButton() const { return _unpin; }
    QPushButton* entryButton() const { return _entry; }
    QPushButton* headerButton() const { return _header; }
    // The open list's entries and their unpin buttons, in list order.
    const QList<QPushButton*>& entryRows() const { return _rows; }
    const QList<QPushButton*>& entryUnpinButtons() const { return _rowUnpins; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void elidePreview();
    void limitListHeight();

    QString _fullPreview;
    QList<QVariantMap> _pinned;
    bool _canUnpin = false;
    bool _expanded = false;
    QWidget* _collapsed = nullptr;
    QPushButton* _entry = nullptr;
    QLabel* _title = nullptr;
    QLabel* _preview = nullptr;
    QLabel* _arrow = nullptr;
    QPushButton* _unpin = nullptr;
    QWidget* _open = nullptr;
    QPushButton* _header = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _listHost = nullptr;
    QVBoxLayout* _list = nullptr;
    QList<QPushButton*> _rows;
    QList<QPushButton*> _rowUnpins;
    // The open list's previews and their whole texts, cut again to the bar's width on a resize.
    QList<QLabel*> _rowPreviews;
    QStringList _rowTexts;
};

}  // namespace vontu
