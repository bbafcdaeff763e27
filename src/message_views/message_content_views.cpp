#include "message_views/message_content_views.h"

#include "message_views/live_photo_bubble.h"
#include "message_views/markdown_view.h"
#include "message_views/message_text_view.h"
#include "message_views/quote_block.h"
#include "message_views/quote_preview.h"
#include "rtc/meeting_status_notifier.h"
#include "shell/app_colors.h"
#include "shell/scale_service.h"

#include <QContextMenuEvent>
#include <QHash>
#include <QPainter>

namespace vontu {

namespace {

QHash<int, MessageContentFactory>& factories() {
    static QHash<int, MessageContentFactory> table{{19, &makeLivePhotoBubble}};
    return table;
}

QMargins bubblePadding() { return textBubblePadding(); }

}  // namespace

QColor MessageContentContext::bubbleColour() const {
    return own ? AppColors::primary() : AppColors::Message::otherBubble();
}

QColor MessageContentContext::textColour() const { return own ? AppColors::white() : AppColors::textPrimary(); }

void MessageContentViews::setFactory(int contentType, MessageContentFactory factory) {
    if (factory) {
        factories().insert(contentType, std::move(factory));
    } else {
        factories().remove(contentType);
    }
}

bool MessageContentViews::hasFactory(int contentType) { return factories().contains(contentType); }

TextBubble::TextBubble(QColor fill, bool own, QWidget* parent) : QWidget(parent), _fill(fill), _own(own) {}

void TextBubble::setBody(QWidget* body) {
    _body = body;
    if (body->parentWidget() != this) body->setParent(this);
    const bool expands = body->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag;
    setSizePolicy(expands ? QSizePolicy::Expanding : QSizePolicy::Maximum, QSizePolicy::Preferred);
    setAccessibleName(accessibleTextOf(body));
}

int TextBubble::heightForWidth(int width) const {
    const QMargins m = bubblePadding();
    const int inner = width - m.left() - m.right();
    const int body = _body->hasHeightForWidth() ? _body->heightForWidth(inner) : _body->sizeHint().height();
    return body + m.top() + m.bottom();
}

QSize TextBubble::sizeHint() const {
    const QMargins m = bubblePadding();
    const int width = _body->sizeHint().width() + m.left() + m.right();
    return {width, heightForWidth(width)};
}

void TextBubble::resizeEvent(QResizeEvent*) {
    // Placed by hand: a layout would ask the body for its height a second time.
    _body->setGeometry(rect().marginsRemoved(bubblePadding()));
}

void TextBubble::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintTextBubble(painter, rect(), _fill, _own);
}

void TextBubble::contextMenuEvent(QContextMenuEvent* event) {
    if (_onLongPress) {
        _onLongPress();
        event->accept();
        return;
    }
    QWidget::contextMenuEvent(event);
}

QWidget* buildMessageContent(const QVariantMap& message, const MessageContentContext& context, QWidget* parent) {
    const ContentChoice choice = chooseContentView(message);
    const bool own = context.own;
    QColor bubble = context.bubbleColour();
    QColor text = context.textColour();
    // The bubble is made first and its body inside it: a widget made without a parent is set up
    // as a window, and set up again as a child when it is put in the bubble.
    const auto frame = [&](const auto& makeBody) {
        auto* bubbleView = new TextBubble(bubble, own, parent);
        bubbleView->_onLongPress = context.onLongPress;
        bubbleView->setBody(makeBody(bubbleView));
        return bubbleView;
    };
    // Text alone is one view that draws its bubble: most rows are text, and each widget less is
    // one less to make, lay out and name.
    const auto flat = [&](MessageTextView* view) {
        view->setBubble(bubble, own, context.onLongPress);
        view->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        return view;
    };

    if (choice.view == ContentView::structured) {
        if (const auto factory = factories().value(choice.type)) return factory(message, choice, context, parent);
        // Not built yet: the label, never the raw JSON (it may hold the encryption descriptor).
        const auto isEnded = [](const QString& id) { return MeetingStatusNotifier::instance().isEnded(id); };
        return flat(buildLinkifiedText(messageContentLabel(message, isEnded), text, own, parent));
    }
    if (choice.view == ContentView::quote) {
        QuoteBlockArgs args;
        args.quote = *messageReplyTo(message);
        args.text = messageText(message);
        args.own = own;
        args.mentionsMe = context.mentionsMe;
        args.bubbleColour = bubble;
        args.textColour = text;
        args.onLongPress = context.onLongPress;
        args.onQuoteTap = context.onQuoteTap;
        return new QuoteBlock(args, parent);
    }
    if (context.mentionsMe && !own) {
        text = AppColors::Message::mentionText();
        bubble = AppColors::Message::mentionBubble();
    }
    const QString body = messageText(message);
    // The choice holds whether the text looks like Markdown.
    if (choice.view == ContentView::markdownForced || choice.view == ContentView::markdown) {
        if (auto flow = markdownTextFlow(body, text, own)) return flat(new MessageTextView(std::move(flow), false, parent));
        return frame([&](QWidget* in) { return new MarkdownBody(body, text, own, in); });
    }
    return flat(buildLinkifiedText(body, text, own, parent));
}

}  // namespace vontu
