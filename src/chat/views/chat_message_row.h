#pragma once

#include "chat/chat_message_row_props.h"

#include <QWidget>

class QLabel;

namespace vontu {

class MessageBubble;

// One item of the message list: the day label (a grey text on a light chip, centred) and the
// new-messages divider above the message's view when the row has them. Recycled: bind() puts
// another message in.
class ChatMessageRow final : public QWidget {
    Q_OBJECT
public:
    explicit ChatMessageRow(QWidget* parent = nullptr);

    void bind(MessageRowProps props, const QString& dayLabel, bool divider);
    MessageBubble* bubble() const { return _bubble; }
    QString dayLabel() const;
    bool hasDivider() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {width(), heightForWidth(width())}; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int headerHeight() const;
    void layoutChildren();

    QLabel* _day = nullptr;
    QLabel* _divider = nullptr;
    MessageBubble* _bubble = nullptr;
};

// The list's oldest item while older messages remain: "上滑加载更多", or a spinner while they load.
class LoadMoreFooter final : public QWidget {
    Q_OBJECT
public:
    explicit LoadMoreFooter(QWidget* parent = nullptr);
    void setLoading(bool loading);
    bool isLoading() const { return _loading; }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutChildren();

    QLabel* _text = nullptr;
    QWidget* _spinner = nullptr;
    bool _loading = false;
};

}  // namespace vontu
