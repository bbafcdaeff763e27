#pragma once

#include "chat/chat_message_callbacks.h"

#include <QColor>
#include <QWidget>

#include <functional>

class QLabel;

namespace vontu {

// Paints the widget's own background in one colour.
void fillChatBackground(QWidget* w, const QColor& colour);

class ClockAnimation;
class ElidedText;

// The strip under the header with the latest group announcement: a tap opens the announcements,
// the close icon hides it (without opening them).
class GroupAnnouncementBanner final : public QWidget {
    Q_OBJECT
public:
    GroupAnnouncementBanner(std::function<void()> onTap, std::function<void()> onClose, QWidget* parent = nullptr);
    void setValues(bool visible, const QString& text);
    QString text() const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> _onTap;
    std::function<void()> _onClose;
    ElidedText* _text = nullptr;
};

// Six shimmering placeholder rows while the first messages load: own rows (0 and 3) on the
// right without an avatar, the others on the left after a round avatar.
class ChatLoadingSkeleton final : public QWidget {
    Q_OBJECT
public:
    explicit ChatLoadingSkeleton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    ClockAnimation* _shimmer;
};

}  // namespace vontu
