#pragma once

#include "contacts/contact_card_controller.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace vontu {

class ContactButton;
class ContactPicture;

// A contact card received in a chat: the card's avatar, name and ID with its copy button, and
// one action: "添加好友" for a stranger, "发送消息" for a friend or the official account, or the
// note "这是你自己的名片" on the user's own card.
class ContactCardPage final : public QWidget {
    Q_OBJECT
public:
    ContactCardPage(QVariantMap card, std::optional<QString> messageId, QWidget* parent = nullptr);

    ContactCardController* controller() const { return _controller; }
    QLabel* titleLabel() const { return _title; }
    QLabel* nameLabel() const { return _name; }
    QLabel* idLabel() const { return _id; }
    ContactPicture* avatar() const { return _avatar; }

    void copyId();
    QCoro::Task<> showFriendRequestDialog();
    void openChat();

private:
    void showAction();

    ContactCardController* _controller;
    QLabel* _title;
    ContactPicture* _avatar;
    QLabel* _name;
    QLabel* _id;
    QVBoxLayout* _actionHolder;
    QWidget* _action = nullptr;
    ContactButton* _addButton = nullptr;
};

}  // namespace vontu
