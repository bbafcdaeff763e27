#pragma once

#include <QWidget>

namespace vontu {

// In place of the message list of a conversation without messages: a round badge with a chat
// icon, "暂无消息" and "发送一条消息开始聊天吧".
class ChatEmptyState final : public QWidget {
    Q_OBJECT
public:
    explicit ChatEmptyState(QWidget* parent = nullptr);
};

// In place of the input area where nothing can be written: a light grey pill with one centred
// row. It reacts to no tap.
class InputNotice : public QWidget {
    Q_OBJECT
public:
    QString text() const { return _text; }

protected:
    enum class Mark { muted, officialDot };
    InputNotice(Mark mark, const QString& text, QWidget* parent);

private:
    QString _text;
};

// A group in which the user may not speak: "您已被禁言" for the user muted personally, else
// "全员禁言中，仅管理员可发言".
class MutedInputNotice final : public InputNotice {
    Q_OBJECT
public:
    explicit MutedInputNotice(bool isSelfMuted, QWidget* parent = nullptr);
};

// A channel: a small green dot and "官方公众号".
class OfficialAccountNotice final : public InputNotice {
    Q_OBJECT
public:
    explicit OfficialAccountNotice(QWidget* parent = nullptr);
};

}  // namespace vontu
