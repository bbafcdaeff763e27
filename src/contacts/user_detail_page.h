#pragma once

#include "contacts/user_detail_controller.h"

#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace vontu {

class ProfileActionBar;
class ProfileHeaderCard;

// The profile of a user met inside the app: the header with remark and cover, the newest moments
// of a friend, the actions for the relation and, for a friend, the way to the friend settings.
class UserDetailPage final : public QWidget {
    Q_OBJECT
public:
    explicit UserDetailPage(UserDetailController::Inputs inputs, QWidget* parent = nullptr);

    // The moments row of a friend: (moments, user id, name, avatar) to a view; the moments pages
    // fill it. Without one the page shows no row.
    using MomentsRowFactory = std::function<QWidget*(const QVariantList& moments, const QString& userId, const QString& name,
                                                     const QString& avatar)>;
    static void setMomentsRowFactory(MomentsRowFactory factory);

    UserDetailController* controller() const { return _controller; }
    ProfileHeaderCard* header() const { return _header; }
    ProfileActionBar* actionBar() const { return _bar; }
    QWidget* backButton() const { return _back; }
    QWidget* moreButton() const { return _more; }

    QCoro::Task<> showFriendRequestDialog();
    QCoro::Task<> showCallTypeSheet();
    void openChat();
    void openFriendSettings();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void placeTopBar();

    UserDetailController* _controller;
    QVBoxLayout* _column;
    QWidget* _body = nullptr;
    QWidget* _spinner = nullptr;
    QScrollArea* _scroll = nullptr;
    ProfileHeaderCard* _header = nullptr;
    QWidget* _momentsRow = nullptr;
    QVBoxLayout* _momentsHolder = nullptr;
    ProfileActionBar* _bar = nullptr;
    QWidget* _back = nullptr;
    QWidget* _more = nullptr;
};

}  // namespace vontu
