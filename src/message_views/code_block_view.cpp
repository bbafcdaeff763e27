#include "message_views/code_block_view.h"

#include "message_views/markdown_tree.h"
#include "message_views/message_text_view.h"
#include "platform/clock.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_text_styles.h"
#include "shell/app_toast.h"
#include "shell/plain_label.h"
#include "shell/scale_service.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextCursor>
#include <QTextLayout>

#include <deque>

namespace vontu {

namespace {

constexpr int kCopiedMs = 2000;
// Lines of a long block coloured per turn of the event loop (a millisecond or two of layout).
constexpr int kColourSliceLines = 40;
// The spaces a tab is drawn as (expandCodeTabs).
constexpr int kCodeTabWidth = 8;

QString copyText(bool copied) { return copied ? QStringLiteral("已复制") : QStringLiteral("复制"); }

// The copy control: an icon and its text, tappable across the row.
class CopyButton final : public QAbstractButton {
public:
    CopyButton(QColor idle, QWidget* parent) : QAbstractButton(parent), _idle(idle) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setCopied(false);
    }
    void setCopied(bool copied) {
        _copied = copied;
        setText(copyText(copied));
        setAccessibleName(text());
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {int(iconSide() + 4 + metrics.horizontalAdvance(text())), int(std::max<double>(iconSide(), metrics.height()))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor colour = _copied ? AppColors::Message::copied() : AppColors::withOpacity(_idle, 0.6);
        const double side = iconSide();
        const QPixmap icon = AppIcons::pixmap(_copied ? AppIcon::check : AppIcon::copy, side, colour, devicePixelRatioF());
        painter.drawPixmap(QPointF(0, (height() - side) / 2.0), icon);
        painter.setPen(colour);
        painter.setFont(font());
        painter.drawText(QRectF(side + 4, 0, width() - side - 4, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    double iconSide() const { return scaledFontSize(12); }
    QColor _idle;
    bool _copied = false;
};

QTextCharFormat formatOfClass(const QString& cls) {
    QTextCharFormat format;
    if (cls == QStringLiteral("comment")) {
        format.setForeground(AppColors::Code::comment());
        format.setFontItalic(true);
    } else if (cls == QStringLiteral("keyword")) {
        format.setForeground(AppColors::Code::root());
        format.setFontWeight(QFont::Bold);
    } else if (cls == QStringLiteral("number") || cls == QStringLiteral("variable")) {
        format.setForeground(AppColors::Code::number());
    } else if (cls == QStringLiteral("string")) {
        format.setForeground(AppColors::Code::string());
    } else if (cls == QStringLiteral("title")) {
        format.setForeground(AppColors::Code::title());
        format.setFontWeight(QFont::Bold);
    } else if (cls == QStringLiteral("type")) {
        format.setForeground(AppColors::Code::type());
        format.setFontWeight(QFont::Bold);
    } else if (cls == QStringLiteral("tag")) {
        format.setForeground(AppColors::Code::tag());
    } else if (cls == QStringLiteral("attr")) {
        format.setForeground(AppColors::Code::attr());
    } else if (cls == QStringLiteral("meta")) {
        format.setForeground(AppColors::Code::meta());
        format.setFontWeight(QFont::Bold);
    }
    return format;
}

// The format of a class, made once: every span of every block takes one of these few, and a
// span sharing its class's format is hashed and matched once by the layouts, not once per span.
const QTextCharFormat& classFormat(const QString& cls) {
    // A dozen classes at most: a scan of their names costs less than hashing each span's.
    static std::deque<std::pair<QString, QTextCharFormat>> known;
    for (const auto& [name, format] : known)
        if (name == cls) return format;
    known.emplace_back(cls, formatOfClass(cls));
    return known.back().second;
}

QFont monospace(double designSize, int weight = QFont::Normal) {
    QFont font = AppTextStyles::make(designSize, weight, 1.5).font;
    font.setFamilies({QStringLiteral("monospace"), QStringLiteral("DejaVu Sans Mono")});
    font.setStyleHint(QFont::Monospace);
    return font;
}

// The colours of one line of the code as formats over its block, from the spans of that line
// (next: the first span not yet taken, moved past the line's).
QList<QTextLayout::FormatRange> lineFormats(QStringView line, int lineNo, const std::vector<HighlightSpan>& spans, size_t& next) {
    // Columns of the code as written to columns of the document, whose tabs are spaces.
    const bool tabs = line.contains(QLatin1Char('\t'));
    const auto column = [&](int at) { return tabs ? at + int(line.left(at).count(QLatin1Char('\t'))) * (kCodeTabWidth - 1) : at; };
    QList<QTextLayout::FormatRange> ranges;
    int written = 0;
    for (; next < spans.size() && spans[next].line <= lineNo; ++next) {
        const HighlightSpan& span = spans[next];
        if (span.line < lineNo || span.start < written) continue;
        const int end = std::min<int>(int(line.size()), span.start + span.length);
        if (end <= span.start) continue;
        written = end;
        const QTextCharFormat& format = classFormat(span.cls);
        // Plain code (root) is the base format already.
        if (format.propertyCount() == 0) continue;
        ranges.append({column(span.start), column(end) - column(span.start), format});
    }
    return ranges;
}

// The code goes in whole, in the base format; the colours lie over its lines' layouts (which
// costs a fraction of writing each coloured piece).
void fillCodeFlow(TextFlow& flow, const QString& code, const HighlightSpans& spans) {
    const QFont font = monospace(13);
    flow.setDefaultFont(font);
    flow.setDocumentMargin(scaledWidth(12));
    flow.setOneLayout(true);
    QTextCharFormat base;
    base.setFont(font);
    base.setForeground(AppColors::Code::root());
    QTextBlockFormat block;
    block.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    FlowCursor cursor(&flow);
    cursor.setBlockFormat(block);
    cursor.insertText(expandCodeTabs(code), base);
    if (!spans || spans->empty()) return;
    const QList<QStringView> lines = QStringView(code).split(u'\n');
    size_t next = 0;
    for (int lineNo = 0; lineNo < flow.blockCount() && lineNo < lines.size(); ++lineNo)
        flow.setExtraFormats(lineNo, lineFormats(lines.at(lineNo), lineNo, *spans, next));
}

}  // namespace

std::shared_ptr<TextFlow> codeFlow(const QString& language, const QString& code, const HighlightSpans& spans) {
    const QString key = QStringLiteral("code|%1|%2|").arg(language).arg(spans ? 1 : 0) + code;
    return MessageTextCache::flow(key, [&] {
        auto flow = std::make_shared<TextFlow>();
        fillCodeFlow(*flow, code, spans);
        return flow;
    });
}

CodeBlockView::CodeBlockView(const QString& code, const QString& language, QColor background, QColor textColour,
                             QWidget* parent)
    : QWidget(parent), _code(trimCodeEnd(code)), _language(language), _background(background), _textColour(textColour) {
    setAccessibleName(_language.isEmpty() ? QStringLiteral("代码") : QStringLiteral("代码 ") + _language.toUpper());
    // The header's pieces and the body are placed by hand (resizeEvent): layouts cost more to
    // make and run than the few rectangles they would compute, on every row with code.
    if (!_language.isEmpty()) {
        _languageLabel = plainLabel(_language.toUpper(), monospace(11, QFont::Medium), AppColors::withOpacity(_textColour, 0.6), this);
        _languageLabel->setObjectName(QStringLiteral("codeLanguage"));
    }
    auto* copy = new CopyButton(_textColour, this);
    copy->setFont(AppTextStyles::make(11, QFont::Normal, 1.3).font);
    _copyButton = copy;
    connect(copy, &QAbstractButton::clicked, this, &CodeBlockView::copyCode);

    _body = new MessageTextView(true, this);
    _body->setObjectName(QStringLiteral("codeBody"));
    _body->setWraps(false);
    _body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    if (highlightsInBackground(_code)) {
        // A long block opens plain at once: its colours, from the cache or from the highlighter's
        // thread, are laid over the lines a slice at a time, so that no turn of the loop holds.
        applySpans(nullptr);
        if (auto hit = CodeHighlighter::instance().cached(_language, _code)) {
            colourInSlices(hit);
        } else {
            CodeHighlighter::instance().highlightLater(_language, _code, this, [this](HighlightSpans spans) { colourInSlices(spans); });
        }
    } else if (auto hit = CodeHighlighter::instance().cached(_language, _code)) {
        applySpans(hit);
    } else {
        applySpans(CodeHighlighter::instance().highlightNow(_language, _code));
    }
}

void CodeBlockView::applySpans(HighlightSpans spans) {
    _spans = spans;
    // The code is the body's name, not the document's text (tabs are drawn as spaces).
    _body->setFlow(codeFlow(_language, _code, spans), _code);
    if (spans) emit highlighted();
}

void CodeBlockView::colourInSlices(HighlightSpans spans) {
    // The plain text is shared through the text cache: another view may have coloured it.
    if (!spans || spans->empty() || _body->flow()->measures().coloured) {
        _spans = spans;
        if (spans) emit highlighted();
        return;
    }
    _pendingSpans = std::move(spans);
    _pendingLines = _code.split(QLatin1Char('\n'));
    _nextLine = 0;
    _nextSpan = 0;
    QMetaObject::invokeMethod(this, &CodeBlockView::colourSlice, Qt::QueuedConnection);
}

void CodeBlockView::colourSlice() {
    TextFlow* flow = _body->flow();
    const std::vector<HighlightSpan>& spans = *_pendingSpans;
    const int lines = std::min<int>(flow->blockCount(), int(_pendingLines.size()));
    if (_nextLine >= lines) return;
    const int from = _nextLine;
    for (int n = 0; n < kColourSliceLines && _nextLine < lines; ++n, ++_nextLine)
        flow->setExtraFormats(_nextLine, lineFormats(_pendingLines.at(_nextLine), _nextLine, spans, _nextSpan));
    // The slice's lines are laid out again, now, with their colours.
    flow->extraFormatsSet(from, _nextLine);
    _body->update();
    if (_nextLine < lines) {
        QMetaObject::invokeMethod(this, &CodeBlockView::colourSlice, Qt::QueuedConnection);
        return;
    }
    flow->measures().coloured = true;
    _spans = std::exchange(_pendingSpans, nullptr);
    _pendingLines.clear();
    _body->layoutChanged();
    updateGeometry();
    emit highlighted();
}

void CodeBlockView::copyCode() {
    QGuiApplication::clipboard()->setText(_code);
    showCopied(true);
    AppToast::show(this, QStringLiteral("已复制"));
    // Each tap starts its own timer; the first one to fire turns the control back. The timer
    // dies with the view, so leaving the chat leaves nothing to run.
    Timer::singleShot(kCopiedMs, this, [this] { showCopied(false); });
}

void CodeBlockView::showCopied(bool copied) {
    _copied = copied;
    static_cast<CopyButton*>(_copyButton)->setCopied(copied);
    placeChildren();
}

QMargins CodeBlockView::headerMargins() {
    return {int(scaledWidth(12)), int(scaledHeight(6)), int(scaledWidth(12)), int(scaledHeight(6))};
}

int CodeBlockView::headerHeight() const {
    // The row's height does not change with the copy control's text: measured once.
    if (_headerHeight >= 0) return _headerHeight;
    // Nor between cards of the same language and fonts: a label's first measure costs more than
    // the rest of the header.
    static QHash<QString, int> known;
    const QString key = (_languageLabel != nullptr ? _languageLabel->text() + _languageLabel->font().key() : QString()) +
                        QLatin1Char('|') + _copyButton->font().key();
    if (const auto it = known.constFind(key); it != known.cend()) return _headerHeight = *it;
    int row = _copyButton->sizeHint().height();
    if (_languageLabel != nullptr) row = std::max(row, _languageLabel->sizeHint().height());
    const QMargins m = headerMargins();
    _headerHeight = row + m.top() + m.bottom();
    if (known.size() >= 256) known.clear();
    known.insert(key, _headerHeight);
    return _headerHeight;
}

int CodeBlockView::heightForWidth(int width) const { return headerHeight() + _body->heightForWidth(width); }

QSize CodeBlockView::sizeHint() const {
    const QMargins m = headerMargins();
    int header = m.left() + _copyButton->sizeHint().width() + m.right();
    if (_languageLabel != nullptr) header += _languageLabel->sizeHint().width() + style()->layoutSpacing(QSizePolicy::Label, QSizePolicy::PushButton, Qt::Horizontal);
    const QSize body = _body->sizeHint();
    return {std::max(header, body.width()), headerHeight() + body.height()};
}

QSize CodeBlockView::minimumSizeHint() const { return {0, headerHeight()}; }

void CodeBlockView::resizeEvent(QResizeEvent*) { placeChildren(); }

bool CodeBlockView::event(QEvent* event) {
    // A piece's size changed (the copy control's text): placed again, and told upwards, as a
    // layout would.
    if (event->type() == QEvent::LayoutRequest) {
        placeChildren();
        updateGeometry();
    }
    return QWidget::event(event);
}

void CodeBlockView::placeChildren() {
    const QMargins m = headerMargins();
    const int header = headerHeight();
    const int row = header - m.top() - m.bottom();
    // As a row would: the language at the left, the copy control at the right, each as tall as
    // the row unless it cannot grow.
    const auto place = [&](QWidget* w, int x) {
        const QSize hint = w->sizeHint();
        const bool grows = w->sizePolicy().verticalPolicy() & QSizePolicy::GrowFlag;
        w->setGeometry(x, m.top(), hint.width(), grows ? row : std::min(row, hint.height()));
    };
    if (_languageLabel != nullptr) place(_languageLabel, m.left());
    place(_copyButton, width() - m.right() - _copyButton->sizeHint().width());
    _body->setGeometry(0, header, width(), std::max(0, height() - header));
}

void CodeBlockView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = scaledRadius(8);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(card, _background);
    // The header strip, a shade darker than the card.
    painter.setClipPath(card);
    painter.fillRect(QRect(0, 0, width(), headerHeight()), AppColors::withOpacity(AppColors::black(), 0.04));
}

}  // namespace vontu
