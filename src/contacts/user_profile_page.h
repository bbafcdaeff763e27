#pragma once

#include "contacts/user_profile_controller.h"

#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace vontu {

class ContactButton;
class ProfileActionBar;
class ProfileHeaderCard;

// The profile of a user found by search, a QR code or a link: the header at once from the
// record, then, once the friend check answered, the actions for the relation: a friend request
// for a stranger, a call and a message for a friend, a message for the official account, and
// "这是你自己" for the signed-in user.
class UserProfilePage final : public QWidget {
    Q_OBJECT
public:
    explicit UserProfilePage(const QVariantMap& user, QWidget* parent = nullptr);

    UserProfileController* controller() const { return _controller; }
    ProfileHeaderCard* header() const { return _header; }
    ProfileActionBar* actionBar() const { return _bar; }

    QCoro::Task<> showFriendRequestDialog();
    QCoro::Task<> showCallTypeSheet();
    void openChat();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showBottom();

    UserProfileController* _controller;
    QScrollArea* _scroll;
    ProfileHeaderCard* _header;
    QWidget* _back;
    QVBoxLayout* _bottomHolder;
    QWidget* _bottom = nullptr;
    ProfileActionBar* _bar = nullptr;
};

// The white band at the bottom of the profile pages while they load: a small turning arc.
QWidget* profileLoadingBand(QWidget* parent);
// The white band with one wide button (the user's own profile).
QWidget* profileButtonBand(ContactButton* button, QWidget* parent);

}  // namespace vontu
