/*
 * Draws a file message as a card: an icon, the file's name, a line with its size or upload
 * progress, and a thin bar while it uploads. The constructor reads the upload state once, and the
 * icon box and bar take their own copies of the progress from it. A left click and the Enter or
 * Space key both go through one opening step, which asks whether the file may be opened before it
 * makes the detail page. The card paints its own background behind the child widgets.
 */
#include "message_views/file_bubble.h"

#include "media/file_detail_page.h"
#include "media/file_format.h"
#include "message_views/media_glyphs.h"
#include "message_views/status_mark.h"
#include "platform/pixels.h"
#include "shell/app_colors.h"
#include "shell/app_text_styles.h"
#include "shell/elided_text.h"
#include "shell/plain_label.h"
#include "shell/scale_service.h"

#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace vontu {

namespace {

constexpr double kFileCardWidth = 240;
constexpr double kFileIconBox = 48;

// The document glyph in its rounded box, or, while uploading, a ring showing the progress around
// a smaller glyph.
class FileIconBox final : public QWidget {
public:
    // An empty uploading value selects the document glyph in its box; a value, even 0, selects the
    // ring.
    FileIconBox(bool own, std::optional<double> uploading, QWidget* parent)
        : QWidget(parent), _own(own), _uploading(uploading) {
        setFixedSize(px(scaledWidth(kFileIconBox)), px(scaledWidth(kFileIconBox)));
        // Mouse events fall through to the bubble below, which handles the click for the whole
        // card.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor glyph = _own ? AppColors::white() : AppColors::orange();
        const QRectF r = rect();
        if (!_uploading) {
            p.setPen(Qt::NoPen);
            p.setBrush(AppColors::withOpacity(glyph, _own ? 0.18 : 0.12));
            p.drawRoundedRect(r, scaledRadius(10), scaledRadius(10));
            paintMediaGlyph(p, r.adjusted(r.width() * 0.2, r.height() * 0.2, -r.width() * 0.2, -r.height() * 0.2),
                            MediaGlyph::document, glyph);
            return;
        }
        // The pen is centred on the ellipse's outline, so half the stroke lies outside it.
        // Insetting by a whole stroke keeps the ring inside the widget: a 48-pixel box with a
        // stroke of 3 gives an ellipse 42 wide, painted out to 45.
        const double stroke = std::max(2.0, scaledWidth(3));
        const QRectF ring = r.adjusted(stroke, stroke, -stroke, -stroke);
        const QColor track = _own ? AppColors::withOpacity(AppColors::white(), 0.3) : AppColors::fieldBorder();
        const QColor value = _own ? AppColors::white() : AppColors::primary();
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(track, stroke));
        p.drawEllipse(ring);
        p.setPen(QPen(value, stroke, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. 90 *
        // 16 starts at the top and the minus sign runs clockwise: a progress of 0.25 spans -1440,
        // a quarter turn ending at three o'clock.
        p.drawArc(ring, 90 * 16, -int(std::lround(*_uploading * 360 * 16)));
        paintMediaGlyph(p, r.adjusted(r.width() * 0.32, r.height() * 0.32, -r.width() * 0.32, -r.height() * 0.32),
                        MediaGlyph::document, glyph);
    }

private:
    bool _own;
    std::optional<double> _uploading;
};

// The thin bar under an uploading file's row.
class FileUploadBar final : public QWidget {
public:
    FileUploadBar(bool own, double progress, QWidget* parent) : QWidget(parent), _own(own), _progress(progress) {
        // At small scales the bar would round away, so it keeps at least two pixels.
        setFixedHeight(std::max(2, px(scaledHeight(3))));
        setAccessibleName(QString::number(uploadPercent(progress)) + QLatin1Char('%'));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QColor value = _own ? AppColors::white() : AppColors::primary();
        p.setBrush(AppColors::withOpacity(value, 0.25));
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.setBrush(value);
        p.drawRoundedRect(QRectF(0, 0, width() * _progress, height()), height() / 2.0, height() / 2.0);
    }

private:
    bool _own;
    double _progress;
};

bool isWebAddress(const QString& url) {
    return url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

}  // namespace

QWidget* makeFileBubble(const QVariantMap& message, const ContentChoice& choice, const MessageContentContext& context,
                        QWidget* parent) {
    return new FileMessageBubble(message, choice, context, parent);
}

FileMessageBubble::FileMessageBubble(const QVariantMap& message, const ContentChoice& choice,
                                     const MessageContentContext& context, QWidget* parent)
    : QWidget(parent),
      _own(context.own),
      _ownPending(mayReadLocalMedia(message, context.own)),
      _url(choice.url),
      _name(choice.name),
      _size(choice.size),
      _encrypted(choice.encrypted),
      _state(fileUploadStateOf(message)),
      _onLongPress(context.onLongPress) {
    setFixedWidth(px(scaledWidth(kFileCardWidth)));
    // Focus comes by the Tab key and not by a click; the key handler needs it to receive Enter and
    // Space.
    setFocusPolicy(Qt::TabFocus);
    const QColor nameColour = _own ? AppColors::white() : AppColors::textPrimary();
    const QColor subColour = _own ? AppColors::withOpacity(AppColors::white(), 0.75) : AppColors::textSecondary();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(px(scaledWidth(12)), px(scaledHeight(12)), px(scaledWidth(12)), px(scaledHeight(12)));
    outer->setSpacing(px(scaledHeight(8)));
    auto* row = new QHBoxLayout;
    row->setSpacing(px(scaledWidth(10)));
    row->addWidget(new FileIconBox(_own, _state.uploading ? _state.progress : std::nullopt, this), 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(px(scaledHeight(3)));
    _nameView = new ElidedText(_name, AppTextStyles::make(15, QFont::Medium, 1.3).font, nameColour, 2, this);
    _subtitle = plainLabel(subtitleText(), AppTextStyles::make(12, QFont::Normal, 1.3).font, subColour, this);
    column->addWidget(_nameView);
    column->addWidget(_subtitle);
    // The text column takes the width the icon leaves: at scale 1, 240 less 24 of margins, 48 of
    // icon and 10 of spacing is 158.
    row->addLayout(column, 1);
    outer->addLayout(row);
    if (_state.uploading) {
        // Relies on progress holding a value whenever uploading is set, as subtitleText() does
        // too.
        _bar = new FileUploadBar(_own, *_state.progress, this);
        outer->addWidget(_bar);
    }
    setAccessibleName(_name + QLatin1Char(' ') + subtitleText());
}

QString FileMessageBubble::nameText() const { return _nameView->text(); }

QString FileMessageBubble::subtitleText() const {
    return _state.uploading ? fileUploadLine(*_state.progress) : formatFileSize(_size);
}

// An upload under way refuses first, whatever the address. After that an own pending file passes
// without its address being looked at.
bool FileMessageBubble::opensDetail() const {
    if (_state.uploading) return false;
    // The user's own pending file names the picked local file; anything else must be a download.
    return isWebAddress(_url) || _ownPending;
}

void FileMessageBubble::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(MediaBubbleColors::fileCardBorder(), 1));
    p.setBrush(_own ? AppColors::primary() : AppColors::Message::otherBubble());
    const double radius = scaledRadius(12);
    // The half-pixel inset puts the one-pixel border on whole pixels inside the widget; on the
    // bare rectangle half of it would be cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

void FileMessageBubble::mouseReleaseEvent(QMouseEvent* event) {
    // Dragging off the card before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        _open();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void FileMessageBubble::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        _open();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FileMessageBubble::contextMenuEvent(QContextMenuEvent* event) {
    // Without a callback the base class ignores the event, so it travels on to the parent widget;
    // accepting it below stops it here.
    if (!_onLongPress) return QWidget::contextMenuEvent(event);
    _onLongPress();
    event->accept();
}

void FileMessageBubble::_open() {
    if (!opensDetail()) return;
    FileDetailPage::open(this, new FileDetailPage(_url, _name, _size, _encrypted));
}

}  // namespace vontu
