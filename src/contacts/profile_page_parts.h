#pragma once

// Pieces the profile pages share: the glyph buttons of their top bars and the call-type sheet.

#include "contacts/contact_style.h"
#include "contacts/profile_actions.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QPointer>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace vontu {

// A square or round button with a glyph on a fill: translucent black over the profile covers, a
// light tint elsewhere.
class GlyphButton final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Shape { circle, roundedSquare };
    GlyphButton(QPixmap glyph, double side, Shape shape, const QColor& fill, const QString& accessibleName,
                QWidget* parent = nullptr);
    // The translucent black of the buttons laid over a cover.
    static QColor overCover() { return QColor(0, 0, 0, 77); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap _glyph;
    double _side;
    Shape _shape;
    QColor _fill;
};

// "选择通话方式" with "语音通话" and "视频通话": 0 for voice, 1 for video, nullopt for "取消".
QCoro::Task<std::optional<int>> askCallType(const QWidget* context);
// Asks for the call type and, while the page still stands, starts the call of that type.
QCoro::Task<> askCallTypeThenCall(QPointer<QWidget> page, std::function<void(int callType)> start);

// Asks for the verification text (at most maxCharacters), sends it with send and, while the page
// still stands, shows the outcome; true when the request went out and the page still stands.
using FriendRequestSender = std::function<QCoro::Task<std::optional<FriendRequestOutcome>>(QString text)>;
QCoro::Task<bool> askAndSendFriendRequest(QPointer<QWidget> page, int maxCharacters, bool cancelIsDefault,
                                          FriendRequestSender send);

// The scrolling area of a profile page and the column its content goes into.
QScrollArea* profileScrollArea(QWidget* parent, QVBoxLayout** column);

}  // namespace vontu
