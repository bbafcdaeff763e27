/*
 * Supplies the profile pages with a painted glyph button, a scroll area, and dialogs written as
 * coroutines. Each dialog flow waits for the user first and then for the work that follows. The
 * page can be closed during any such wait, so it is passed as a guarded pointer and checked after
 * each one before anything touches it.
 */
#include "contacts/profile_page_parts.h"

#include "contacts/contact_dialogs.h"
#include "shell/action_sheet.h"
#include "shell/app_spacing.h"
#include "shell/app_toast.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vontu {

GlyphButton::GlyphButton(QPixmap glyph, double side, Shape shape, const QColor& fill, const QString& accessibleName,
                         QWidget* parent)
    : QAbstractButton(parent), _glyph(std::move(glyph)), _side(side), _shape(shape), _fill(fill) {
    setAccessibleName(accessibleName);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
}

QSize GlyphButton::sizeHint() const {
    const int side = static_cast<int>(std::lround(_side));
    return {side, side};
}

void GlyphButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    if (_shape == Shape::circle) {
        path.addEllipse(QRectF(rect()));
    } else {
        path.addRoundedRect(QRectF(rect()), AppRadius::md(), AppRadius::md());
    }
    QColor fill = _fill;
    // A clear button shows a faint box while pressed or focused; the others deepen their fill.
    if (isDown() || hasFocus()) {
        // A press or focus changes the fill by its alpha: the black over a cover goes from 77 to
        // 107, capped at 255, and an opaque fill becomes darker instead, since its alpha cannot
        // rise.
        fill = fill.alpha() == 0 ? QColor(0, 0, 0, isDown() ? 24 : 10)
               : fill.alpha() < 255 ? QColor(fill.red(), fill.green(), fill.blue(), std::min(255, fill.alpha() + 30))
                                    : fill.darker(110);
    }
    painter.fillPath(path, fill);
    // The pixmap's size is in device pixels. Dividing by its ratio gives the logical size for
    // centring: 96 pixels at a ratio of 2 take up 48.
    const QSizeF glyph = QSizeF(_glyph.size()) / _glyph.devicePixelRatio();
    painter.drawPixmap(QRectF((width() - glyph.width()) / 2, (height() - glyph.height()) / 2, glyph.width(), glyph.height()), _glyph,
                       _glyph.rect());
}

QCoro::Task<std::optional<int>> askCallType(const QWidget* context) {
    ActionSheetOptions options;
    options.title = QStringLiteral("选择通话方式");
    // The order matters: the index of the chosen entry is returned unchanged and serves as the
    // call type.
    options.actions = {{QStringLiteral("语音通话")}, {QStringLiteral("视频通话")}};
    QCoro::Task<std::optional<int>> sheet = showActionSheet(context, std::move(options));
    const std::optional<int> choice = co_await sheet;
    co_return choice;
}

QCoro::Task<> askCallTypeThenCall(QPointer<QWidget> page, std::function<void(int callType)> start) {
    const std::optional<int> type = co_await askCallType(page);
    if (!page || !type) co_return;
    start(*type);
}

QCoro::Task<bool> askAndSendFriendRequest(QPointer<QWidget> page, int maxCharacters, bool cancelIsDefault,
                                          FriendRequestSender send) {
    const std::optional<QString> text = co_await askFriendRequestText(page, maxCharacters, cancelIsDefault);
    // No text means that nothing is sent.
    if (!page || !text) co_return false;
    QCoro::Task<std::optional<FriendRequestOutcome>> sending = send(*text);
    const std::optional<FriendRequestOutcome> outcome = co_await std::move(sending);
    // Without an outcome there is no toast, and the caller gets false as for a failed request.
    if (!page || !outcome) co_return false;
    AppToast::show(page, outcome->toast, outcome->sent ? AppToastType::success : AppToastType::error);
    co_return outcome->sent;
}

QScrollArea* profileScrollArea(QWidget* parent, QVBoxLayout** column) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* contentColumn = new QVBoxLayout(content);
    // No margins, so that a cover can reach the edges of the page.
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(0);
    // The layout has to be installed before this call, or the content would not become visible.
    // The scroll area now owns the content.
    scroll->setWidget(content);
    *column = contentColumn;
    return scroll;
}

}  // namespace vontu
