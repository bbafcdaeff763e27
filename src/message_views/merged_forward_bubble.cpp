/*
 * Shows a merged forward as a painted, tappable card in the message row and as a page listing its
 * records. The card parses the message once when it is built and paints from that copy; a tap
 * hands the records to a new page. The page builds its rows in the constructor, where
 * recordContent picks the view for a record and adds its text to _texts. Pictures, the viewer and
 * the card page come from one shared set of makers, and the picture maker must be installed before
 * a page is built.
 */
#include "message_views/merged_forward_bubble.h"

#include "chat/chat_rules.h"
#include "message_views/message_colors.h"
#include "message_views/message_content_views.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_text_styles.h"
#include "shell/page_title_bar.h"
#include "shell/scale_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vontu {
namespace {

constexpr int kCardWidth = 220;

MergedForwardDetailPage::Makers& recordMakers() {
    static MergedForwardDetailPage::Makers makers;
    return makers;
}

QLabel* recordLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent, bool wrap = false) {
    auto* label = new QLabel(parent);
    // Record text comes from messages; the label's default format would guess, and render text
    // such as "<b>x</b>" as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(wrap);
    label->setText(text);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

// The small grey chip of kinds without a richer view.
QWidget* forwardedItemPlaceholder(AppIcon icon, const QString& text, QWidget* parent) {
    auto* chip = new QWidget(parent);
    chip->setObjectName(QStringLiteral("recordChip"));
    chip->setAttribute(Qt::WA_StyledBackground, true);
    // The id selector limits the rule to the chip; a bare rule would pass the background and
    // rounded corners on to the labels inside.
    chip->setStyleSheet(QStringLiteral("#recordChip { background: %1; border-radius: 8px; }").arg(AppColors::pageBackground().name()));
    auto* line = new QHBoxLayout(chip);
    line->setContentsMargins(8, 6, 10, 6);
    auto* glyph = new QLabel(chip);
    glyph->setPixmap(AppIcons::pixmap(icon, 16, AppColors::textSecondary(), chip->devicePixelRatioF()));
    line->addWidget(glyph, 0, Qt::AlignTop);
    auto* label = recordLabel(text, AppTextStyles::regular13().font, AppColors::textSecondary(), chip, true);
    // Room for two wrapped lines and 2 spare pixels; longer text is cut off.
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * 2 + 2);
    line->addWidget(label, 1);
    chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    return chip;
}

AppIcon chipIconOf(int type) {
    switch (type) {
    case 1:
    case 19:
    case 8: return AppIcon::photo;
    case 13:
    case 14: return AppIcon::person;
    case 3:
    case 16: return AppIcon::refresh;
    default: return AppIcon::info;
    }
}

// A grey box standing for a picture that did not come.
QWidget* pictureFailureBox(QSize size, QWidget* parent) {
    auto* box = new QLabel(parent);
    box->setFixedSize(size);
    box->setAlignment(Qt::AlignCenter);
    box->setPixmap(AppIcons::pixmap(AppIcon::photo, 28, AppColors::textSecondary(), box->devicePixelRatioF()));
    box->setAutoFillBackground(true);
    QPalette p = box->palette();
    p.setColor(QPalette::Window, AppColors::imagePlaceholder());
    box->setPalette(p);
    return box;
}

}  // namespace

MergedForwardBubble::MergedForwardBubble(const QVariantMap& message, bool own, QWidget* parent)
    : QAbstractButton(parent), _view(readMergedForward(message)), _own(own) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(_view.title);
    // The card is painted and has no labels, so the name and description are what a screen reader
    // can get of it.
    setAccessibleDescription(_view.summary.join(QLatin1Char('\n')));
    connect(this, &QAbstractButton::clicked, this, &MergedForwardBubble::openRecords);
}

void MergedForwardBubble::install() {
    MessageContentViews::setFactory(15, [](const QVariantMap& message, const ContentChoice&, const MessageContentContext& context,
                                           QWidget* parent) -> QWidget* { return new MergedForwardBubble(message, context.own, parent); });
}

QSize MergedForwardBubble::sizeHint() const {
    const QFontMetrics title(AppTextStyles::regular15().withWeight(QFont::DemiBold).font);
    const QFontMetrics small(AppTextStyles::regular13().withDesignSize(12).font);
    // These terms repeat the steps of paintEvent and must change with them: the 9 is its 4 before
    // the divider and 5 after. With a 20 pixel title, 16 pixel small text and three lines the
    // height is 12 + 20 + 4 + 54 + 9 + 16 + 10 = 125.
    const int h = 12 + title.height() + 4 + int(_view.summary.size()) * (small.height() + 2) + 9 + small.height() + 10;
    return QSize(int(scaledWidth(kCardWidth)), h);
}

void MergedForwardBubble::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill = _own ? MessageColors::ownBubble() : MessageColors::otherBubble();
    const QColor text = _own ? MessageColors::ownText() : MessageColors::otherText();
    const QColor secondary = _own ? AppColors::withOpacity(MessageColors::ownText(), 0.75) : AppColors::textSecondary();
    p.setPen(QPen(AppColors::withOpacity(secondary, 0.3), 1));
    p.setBrush(fill);
    // The half pixel inset centres the 1 pixel outline on whole pixels and keeps it inside the
    // widget, where its outer half would otherwise be clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    const int pad = 12;
    const int w = width() - 2 * pad;
    int y = 12;
    const QFont titleFont = AppTextStyles::regular15().withWeight(QFont::DemiBold).font;
    const QFont small = AppTextStyles::regular13().withDesignSize(12).font;
    p.setFont(titleFont);
    p.setPen(text);
    const QFontMetrics tm(titleFont);
    // Text is shortened to the inner width rather than wrapped, because sizeHint counts one line
    // for the title and one for each summary entry.
    p.drawText(QRect(pad, y, w, tm.height()), Qt::AlignLeft | Qt::AlignVCenter, tm.elidedText(_view.title, Qt::ElideRight, w));
    y += tm.height() + 4;
    p.setFont(small);
    p.setPen(secondary);
    const QFontMetrics sm(small);
    for (const QString& line : _view.summary) {
        p.drawText(QRect(pad, y, w, sm.height()), Qt::AlignLeft | Qt::AlignVCenter, sm.elidedText(line, Qt::ElideRight, w));
        y += sm.height() + 2;
    }
    y += 4;
    p.fillRect(QRect(pad, y, w, 1), AppColors::withOpacity(secondary, 0.3));
    y += 5;
    p.drawPixmap(pad, y + (sm.height() - 14) / 2, AppIcons::pixmap(AppIcon::chat, 14, secondary, devicePixelRatioF()));
    p.drawText(QRect(pad + 18, y, w - 18, sm.height()), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("聊天记录"));
}

void MergedForwardBubble::openRecords() {
    // The page gets its own copy of the list, so it stays complete when the row replaces or
    // deletes this bubble.
    AppNavigator::openPage(this, new MergedForwardDetailPage(_view.records));
}

// All three makers are replaced together; one left empty is switched off. A page already open
// keeps the pictures it built, but uses the new viewer and card makers at its next tap.
void MergedForwardDetailPage::setMakers(Makers makers) { recordMakers() = std::move(makers); }

// _gallery is built from the member and not from the parameter, which has been moved from by then.
// This relies on _records being declared before _gallery.
MergedForwardDetailPage::MergedForwardDetailPage(QList<QVariantMap> records, QWidget* parent)
    : QWidget(parent), _records(std::move(records)), _gallery(recordGalleryItems(_records)) {
    setAccessibleName(QStringLiteral("聊天记录"));
    setAutoFillBackground(true);
    QPalette bg = palette();
    bg.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(bg);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    PageTitleBar::Options title;
    title.title = QStringLiteral("聊天记录");
    title.cardBack = true;
    column->addWidget(new PageTitleBar(title, this));
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* host = new QWidget(scroll);
    auto* list = new QVBoxLayout(host);
    list->setContentsMargins(16, 8, 16, 16);
    list->setSpacing(10);
    // Rows are made in list order, and since recordContent adds one text per call, _texts ends up
    // with the entry of record i at index i.
    for (int i = 0; i < _records.size(); ++i) list->addWidget(recordRow(i, host));
    list->addStretch(1);
    scroll->setWidget(host);
    column->addWidget(scroll, 1);
}

QStringList MergedForwardDetailPage::recordTexts() const { return _texts; }

QWidget* MergedForwardDetailPage::recordRow(int index, QWidget* parent) {
    const QVariantMap& r = _records.at(index);
    auto* card = new QWidget(parent);
    card->setObjectName(QStringLiteral("recordCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("#recordCard { background: white; border-radius: 12px; }"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 10, 12, 12);
    column->setSpacing(8);
    auto* head = new QHBoxLayout;
    const QString name = valueText(r.value(QStringLiteral("senderName")));
    auto* circle = recordLabel(recordInitial(name), AppTextStyles::regular11().withWeight(QFont::DemiBold).font, AppColors::primary(), card);
    circle->setFixedSize(28, 28);
    circle->setAlignment(Qt::AlignCenter);
    circle->setStyleSheet(QStringLiteral("background: %1; border-radius: 14px;").arg(MessageColors::recordCircle().name()));
    head->addWidget(circle);
    auto* sender = recordLabel(name, AppTextStyles::regular13().withWeight(QFont::DemiBold).font, AppColors::primary(), card);
    head->addWidget(sender, 1);
    const QString time = recordTimeText(r.value(QStringLiteral("createdAt"))).value_or(QString());
    head->addWidget(recordLabel(time, AppTextStyles::regular11().font, AppColors::textSecondary(), card));
    column->addLayout(head);
    column->addWidget(recordContent(index, card));
    card->setAccessibleName(name);
    return card;
}

QWidget* MergedForwardDetailPage::recordContent(int index, QWidget* parent) {
    const QVariantMap& r = _records.at(index);
    const int type = int(asInteger(r.value(QStringLiteral("contentType")), 0));
    const QString content = valueText(r.value(QStringLiteral("content")));
    // Asked first, because it returns a chip for pictures, videos and stickers without a url and
    // for files without a name. The branches below can then count on that value being there.
    if (const auto chip = recordChipText(type, content)) {
        _texts << *chip;
        QWidget* w = forwardedItemPlaceholder(chipIconOf(type), *chip, parent);
        if (type == 13 || type == 14) {
            auto* button = new QPushButton(parent);
            button->setFlat(true);
            button->setAccessibleName(*chip);
            auto* l = new QVBoxLayout(button);
            l->setContentsMargins(0, 0, 0, 0);
            l->addWidget(w);
            // A push button takes its size hint from its own text and icon, not from the layout
            // inside it, so without this the chip could be squeezed.
            button->setMinimumHeight(w->sizeHint().height());
            const QVariantMap card = recordContentObject(content);
            // The card is captured by value because the local map is gone when the tap comes; the
            // maker is looked up then, so one installed later still works.
            connect(button, &QPushButton::clicked, this, [this, card] {
                if (recordMakers().openCard) recordMakers().openCard(this, card);
            });
            return button;
        }
        return w;
    }
    const QVariantMap c = recordContentObject(content);
    if (type == 1 || type == 19 || type == 3) {
        const QString url = valueText(c.value(QStringLiteral("url")));
        const QSize size = type == 3 ? QSize(180, 120) : QSize(180, 180);
        QVariantMap payload{{"url", url}};
        // "thumbnail" is read when the "thumbnailUrl" key is absent; a key that is present but
        // empty does not fall back, and the payload then carries no thumbnail.
        const QString thumb = valueText(c.value(QStringLiteral("thumbnailUrl"), c.value(QStringLiteral("thumbnail"))));
        if (!thumb.isEmpty()) payload.insert(QStringLiteral("thumbnailUrl"), thumb);
        if (c.value(QStringLiteral("encrypted")).typeId() == QMetaType::QVariantMap) payload.insert(QStringLiteral("encrypted"), c.value(QStringLiteral("encrypted")));
        auto* button = new QPushButton(parent);
        button->setFlat(true);
        button->setFixedSize(size);
        button->setAccessibleName(type == 3 ? QStringLiteral("[视频]") : QStringLiteral("[图片]"));
        auto* l = new QVBoxLayout(button);
        l->setContentsMargins(0, 0, 0, 0);
        QWidget* picture = recordMakers().picture ? recordMakers().picture(payload, size, button) : nullptr;
        // No maker and a maker returning nullptr end the same way; the box has the picture's size,
        // and the button stays tappable, so the viewer can still open.
        l->addWidget(picture ? picture : pictureFailureBox(size, button));
        _texts << button->accessibleName();
        const bool video = type == 3;
        connect(button, &QPushButton::clicked, this, [this, url, video, payload] {
            if (!recordMakers().openGallery) return;
            QList<QVariantMap> items = _gallery;
            // The list holds types 1 and 3, so a forward whose only picture is a live one (19)
            // leaves it empty, and the tapped picture becomes a single item at index 0. A video
            // needs no such item: with a url it is in the list already.
            if (items.isEmpty() && !video) {
                QVariantMap one = payload;
                one.insert(QStringLiteral("isVideo"), false);
                one.insert(QStringLiteral("isLivePhoto"), false);
                one.insert(QStringLiteral("id"), url);
                items << one;
            }
            recordMakers().openGallery(this, items, recordGalleryIndex(items, url, video));
        });
        return button;
    }
    if (type == 4) {
        const QString name = valueText(c.value(QStringLiteral("name")));
        const qint64 size = asInteger(c.value(QStringLiteral("size")), 0);
        auto* tile = new QWidget(parent);
        auto* l = new QVBoxLayout(tile);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(recordLabel(name, AppTextStyles::regular13().withWeight(QFont::Medium).font, AppColors::textPrimary(), tile, true));
        QString text = name;
        // A missing size reads as 0 and leaves the line out. For "a.pdf" of 1536 bytes the card
        // shows the name over "1.5 KB" and the text becomes "a.pdf 1.5 KB".
        if (size > 0) {
            l->addWidget(recordLabel(recordSizeText(size), AppTextStyles::regular11().font, AppColors::textSecondary(), tile));
            text += QLatin1Char(' ') + recordSizeText(size);
        }
        _texts << text;
        return tile;
    }
    if (type == 8) {
        auto* box = new QWidget(parent);
        box->setFixedSize(100, 100);
        QWidget* picture = recordMakers().picture ? recordMakers().picture(c, QSize(100, 100), box) : nullptr;
        _texts << QStringLiteral("[表情]");
        if (!picture) return forwardedItemPlaceholder(AppIcon::photo, QStringLiteral("[表情]"), parent);
        return picture;
    }
    // Everything else: the content as plain text, no links, no Markdown.
    _texts << content;
    // Records written by mergedForwardContent end here, as they have type 0: a forwarded picture
    // shows as the words "[图片]", without a chip or a preview.
    return recordLabel(content, AppTextStyles::regular15().font, AppColors::textPrimary(), parent, true);
}

}  // namespace vontu
