#pragma once

#include "contacts/channels_controller.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace vontu {

class ContactPicture;

// One followed channel: its avatar with the channel mark and the unread badge, its name and
// "频道". Named by the channel's name.
class ChannelRow final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChannelRow(const QVariantMap& channel, QWidget* parent = nullptr);
    const QVariantMap& channel() const { return _channel; }
    QString name() const;
    // The badge text, "" without unread messages.
    QString badgeText() const;
    bool showsDefaultAvatar() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QVariantMap _channel;
    ContactPicture* _avatar;
};

// "频道": the channels the user follows, newest first, from the store.
class ChannelsPage final : public QWidget {
    Q_OBJECT
public:
    explicit ChannelsPage(QWidget* parent = nullptr);

    ChannelsController* controller() const { return _controller; }
    QList<ChannelRow*> rows() const { return _rows; }
    QLabel* emptyLabel() const { return _empty; }

    QCoro::Task<> openChannel(QVariantMap channel);

private:
    void rebuild();

    ChannelsController* _controller;
    QWidget* _panel;
    QVBoxLayout* _panelColumn;
    QWidget* _content = nullptr;
    QList<ChannelRow*> _rows;
    QLabel* _empty = nullptr;
};

}  // namespace vontu
