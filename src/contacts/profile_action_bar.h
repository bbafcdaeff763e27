#pragma once

#include <QWidget>

#include <functional>

class QGraphicsOpacityEffect;

namespace vontu {

class ClockAnimation;
class ContactButton;

// The panel at the bottom of the profile pages with the actions that fit the shown user: "添加好友"
// for a stranger; "通话" and "发消息" for a friend; only "发消息" for the official account. It rises
// and fades in once, when first shown.
class ProfileActionBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kEntranceMs = 500;

    struct Inputs {
        bool isFriend = false;
        bool isOfficial = false;
        bool isSending = false;
        std::function<void()> onSendMessage;
        std::function<void()> onCall;
        std::function<void()> onAddFriend;
    };

    explicit ProfileActionBar(Inputs inputs, QWidget* parent = nullptr);
    // New inputs keep the entrance where it is.
    void setInputs(Inputs inputs);

    ClockAnimation* entrance() const { return _entrance; }
    ContactButton* addFriendButton() const { return _add; }
    ContactButton* callButton() const { return _call; }
    ContactButton* messageButton() const { return _message; }
    bool showsSpinner() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void place();

    Inputs _inputs;
    ClockAnimation* _entrance;
    QWidget* _panel = nullptr;
    QGraphicsOpacityEffect* _opacity = nullptr;
    ContactButton* _add = nullptr;
    ContactButton* _call = nullptr;
    ContactButton* _message = nullptr;
    bool _started = false;
};

}  // namespace vontu
