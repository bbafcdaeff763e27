/*
 * Builds and paints a reply bubble: a tappable box quoting the earlier message, above the new
 * message's own body. QuoteBlock settles the colours, creates the QuoteBox and passes its click on
 * with the quoted message's id, then adds the body under it. QuoteBox adds a timer to the button's
 * press and release handling: a short press ends as a normal click, while a long press runs the
 * long-press action and swallows the click that would follow.
 */
#include "message_views/quote_block.h"

#include "message_views/markdown_view.h"
#include "message_views/message_text_view.h"
#include "message_views/quote_preview.h"
#include "platform/clock.h"
#include "rtc/meeting_status_notifier.h"
#include "shell/app_colors.h"
#include "shell/app_text_styles.h"
#include "shell/elided_text.h"
#include "shell/scale_service.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vontu {

namespace {

// How long a press must last to count as a long press.
constexpr int kQuoteLongPressMs = 500;

QMargins boxPadding() { return {int(scaledWidth(10)), int(scaledHeight(6)), int(scaledWidth(10)), int(scaledHeight(6))}; }

}  // namespace

QuoteBox::QuoteBox(const QString& sender, const QString& preview, bool own, QWidget* parent)
    : QAbstractButton(parent), _sender(sender), _own(own) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // The button never draws this text, because paintEvent replaces the button's own painting; it
    // feeds the accessible name. Sender "Li" and preview "hi" give "Li: hi", and from it "引用 Li:
    // hi".
    setText(sender + QStringLiteral(": ") + preview);
    setAccessibleName(QStringLiteral("引用 ") + text());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(boxPadding());
    column->setSpacing(int(scaledHeight(2)));
    const QColor senderColour = own ? AppColors::white() : AppColors::Message::otherLink();
    const QColor previewColour = own ? AppColors::withOpacity(AppColors::white(), 0.85) : AppColors::textSecondary();
    _senderLine = new ElidedText(sender, AppTextStyles::make(11, QFont::DemiBold, 1.3).font, senderColour, 1000, this);
    _preview = new ElidedText(preview, AppTextStyles::make(12, QFont::Normal, 1.3).font, previewColour, 2, this);
    // The box takes the taps; the lines only show.
    _senderLine->setAttribute(Qt::WA_TransparentForMouseEvents);
    _preview->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(_senderLine);
    column->addWidget(_preview);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

int QuoteBox::heightForWidth(int width) const { return layout()->heightForWidth(width); }

QSize QuoteBox::sizeHint() const { return layout()->sizeHint(); }

void QuoteBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = scaledRadius(6);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), radius, radius);
    const QColor fill = _own ? AppColors::withOpacity(AppColors::white(), 0.12)
                             : AppColors::withOpacity(AppColors::black(), 0.05);
    painter.fillPath(box, fill);
    // Clipping to the rounded box cuts the side bar's left corners to the same curve; without it
    // the bar's square corners would stick out.
    painter.setClipPath(box);
    painter.fillRect(QRectF(0, 0, scaledWidth(3), height()), _own ? AppColors::white() : AppColors::Message::otherLink());
}

void QuoteBox::contextMenuEvent(QContextMenuEvent* event) {
    // Accepted even when no action is set, so the event does not travel on to the parent widgets.
    event->accept();
    if (_longPress) _longPress();
}

void QuoteBox::mousePressEvent(QMouseEvent* event) {
    _longPressed = false;
    if (event->button() == Qt::LeftButton) {
        // A timer left from an earlier press is dropped first, so each left press counts from
        // zero.
        delete _pressTimer;
        _pressTimer = new Timer(this);
        _pressTimer->setSingleShot(true);
        connect(_pressTimer, &Timer::timeout, this, [this] {
            // Set before the action runs, so that a release delivered during the action already
            // counts as the end of a long press.
            _longPressed = true;
            setDown(false);
            if (_longPress) _longPress();
        });
        _pressTimer->start(kQuoteLongPressMs);
    }
    QAbstractButton::mousePressEvent(event);
}

void QuoteBox::mouseReleaseEvent(QMouseEvent* event) {
    if (_pressTimer != nullptr) _pressTimer->stop();
    // setDown(false) in the timer is not enough: the base class presses the button again when the
    // mouse moves over it with the left button held, and the release would then click. A release
    // after 300 ms stops the timer and goes through as a tap; after 600 ms the timer has fired and
    // the release ends here.
    if (_longPressed) {
        // The long press already acted; the release is no tap.
        _longPressed = false;
        event->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

QuoteBlock::QuoteBlock(const QuoteBlockArgs& args, QWidget* parent) : QWidget(parent) {
    QColor textColour = args.textColour;
    _fill = args.bubbleColour;
    // The mention colours replace the caller's only on messages from others; an own message keeps
    // its bubble.
    if (args.mentionsMe && !args.own) {
        _fill = AppColors::Message::mentionBubble();
        textColour = AppColors::Message::mentionText();
    }
    const auto isEnded = [](const QString& id) { return MeetingStatusNotifier::instance().isEnded(id); };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(int(scaledWidth(12)), int(scaledHeight(9)), int(scaledWidth(12)), int(scaledHeight(9)));
    column->setSpacing(int(scaledHeight(6)));
    _box = new QuoteBox(quoteSenderLine(args.quote), quotePreviewLine(args.quote, isEnded), args.own, this);
    _box->setLongPressAction(args.onLongPress);
    const QString messageId = args.quote.value(QStringLiteral("messageId")).toString();
    const auto onTap = args.onQuoteTap;
    // The id and the handler are captured by value because args need not outlive the constructor.
    connect(_box, &QAbstractButton::clicked, this, [messageId, onTap] {
        if (!messageId.isEmpty() && onTap) onTap(messageId);
    });
    column->addWidget(_box);
    _body = buildMarkdownBody(args.text, textColour, args.own, this);
    if (_body == nullptr) _body = buildLinkifiedText(args.text, textColour, args.own, this);
    column->addWidget(_body);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    setAccessibleName(_box->accessibleName() + QLatin1Char('\n') + accessibleTextOf(_body));
}

void QuoteBlock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = 20;
    QPainterPath bubble;
    // The one-pixel inset leaves room for the shadow, drawn one pixel lower: in a view 60 high the
    // bubble spans 1 to 59 and the shadow 2 to 60.
    bubble.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    // A faint shadow under the bubble.
    painter.fillPath(bubble.translated(0, 1), AppColors::withOpacity(AppColors::black(), 0.03));
    painter.fillPath(bubble, _fill);
}

}  // namespace vontu
