#pragma once

#include <QList>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace vontu {

// The bar of the conversation's pinned messages between the header and the list. For now it
// shows the first entry of the list: its title ("置顶消息", or the count and "条置顶消息"), the
// entry's one-line preview, a tap that jumps to it and, where the user may unpin, an unpin button.
class PinnedMessagesBar final : public QWidget {
    Q_OBJECT
public:
    explicit PinnedMessagesBar(QWidget* parent = nullptr);

    void setPinned(const QList<QVariantMap>& pinned, bool canUnpin);
    std::function<void(const QVariantMap& entry)> onTap;
    std::function<void(const QString& messageId)> onUnpin;

    QString title() const;
    QString preview() const;
    QPushButton* unpinButton() const { return _unpin; }
    QPushButton* entryButton() const { return _entry; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void elidePreview();

    QString _fullPreview;
    QList<QVariantMap> _pinned;
    QPushButton* _entry = nullptr;
    QLabel* _title = nullptr;
    QLabel* _preview = nullptr;
    QPushButton* _unpin = nullptr;
};

}  // namespace vontu
