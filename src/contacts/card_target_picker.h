#pragma once

#include "contacts/card_share_controller.h"

#include <QWidget>

class QStackedWidget;

namespace vontu {

// 分享名片: a preview of the card and the user's conversations from the local store; tapping one
// sends the card there (content type 13) and closes the picker with a success toast.
class CardTargetPicker final : public QWidget {
    Q_OBJECT
public:
    explicit CardTargetPicker(ContactCard card, QWidget* parent = nullptr);

    CardShareController* controller() const { return _controller; }
    enum class Showing { loading, conversations, empty };
    Showing showing() const;

private:
    void rebuild();

    CardShareController* _controller;
    QStackedWidget* _area;
};

}  // namespace vontu
