#pragma once

#include "contacts/friend_settings_controller.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;

namespace vontu {

class ContactSettingRow;
class ContactSwitch;

// "好友设置": the remark, the two moments switches, sharing the card, deleting, blocking and
// unblocking one friend.
class FriendSettingsPage final : public QWidget {
    Q_OBJECT
public:
    explicit FriendSettingsPage(FriendSettingsController::Friend who, QWidget* parent = nullptr);

    FriendSettingsController* controller() const { return _controller; }

    // Opens the picker that sends the friend's card to a chat.
    using CardSharer = std::function<QWidget*(const FriendSettingsController::Friend& who)>;
    static void setCardSharer(CardSharer sharer);

    QCoro::Task<> editRemark();
    void shareCard();
    QCoro::Task<> confirmBlock();
    QCoro::Task<> confirmUnblock();
    QCoro::Task<> confirmDelete();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    QCoro::Task<> onSwitch(bool mine, bool on);
    using Action = std::function<QCoro::Task<std::optional<FriendSettingsController::Outcome>>()>;
    // Asks the question; when confirmed runs the action and shows its outcome (nullopt when not
    // confirmed or the page went away).
    QCoro::Task<std::optional<FriendSettingsController::Outcome>> confirmThen(QString title, QString body, QString confirmLabel,
                                                                              bool destructive, Action action);
    void showOutcome(const FriendSettingsController::Outcome& outcome);

    FriendSettingsController* _controller;
    QWidget* _list = nullptr;
    ContactSettingRow* _remarkRow;
    ContactSwitch* _hideMine;
    ContactSwitch* _hideHis;
    ContactSettingRow* _blockRow;
    ContactSettingRow* _unblockRow;
};

// Pops the routes of the view's nearest navigator until the predicate holds for the top one.
void popNavigatorUntil(const QWidget* view, const std::function<bool(int routeIndex)>& predicate);

}  // namespace vontu
