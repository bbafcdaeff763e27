/*
 * Shows a scrolling media grid in which every loaded item has a computed place but just the tiles
 * near the viewport exist as widgets. A change in the loader runs rebuild, then relayout, which
 * fills _placed, then syncTiles, which makes and deletes tiles to match the scroll position.
 * Scrolling runs syncTiles alone and starts a timer that reports the settled position to the
 * loader. A click goes to the installed viewer opener, whose callback leads to locateInChat. The
 * tile, viewer and chat page functions are shared by all gallery pages of the process.
 */
#include "chat/views/chat_media_gallery_page.h"

#include "chat/views/chat_setting_rows.h"
#include "diagnostics/app_log.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "shell/activity_indicator.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/navigator.h"
#include "shell/page_title_bar.h"
#include "shell/route.h"
#include "shell/scale_service.h"
#include "shell/view_scope.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace vontu {

using chatpages::sh;
using chatpages::sw;

namespace {

// A function-local static is built on first use, so a setter may run at any point of startup. The
// reference lets the setter assign through it; until then the function is empty, which callers
// test for.
ChatMediaGalleryPage::TileFactory& galleryTileFactory() {
    static ChatMediaGalleryPage::TileFactory factory;
    return factory;
}

ChatMediaGalleryPage::ViewerOpener& galleryViewerOpener() {
    static ChatMediaGalleryPage::ViewerOpener opener;
    return opener;
}

ChatMediaGalleryPage::ChatPageMaker& galleryChatPageMaker() {
    static ChatMediaGalleryPage::ChatPageMaker maker;
    return maker;
}

constexpr int kGalleryColumns = 4;
// A scroll is over once the position has stood still this long.
constexpr int kScrollSettleMs = 150;
constexpr double kBadgeOpacity = 0.54;

// The grey box of a picture that is loading, failed or has no picture view yet.
class MediaTilePlaceholder final : public QWidget {
public:
    explicit MediaTilePlaceholder(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), AppColors::imagePlaceholder());
        // The icon takes 30% of the shorter side: on a 100 by 100 tile it is 30 wide and starts at
        // (35, 35).
        const double icon = std::min(width(), height()) * 0.3;
        p.drawPixmap(QPointF((width() - icon) / 2, (height() - icon) / 2),
                     AppIcons::pixmap(AppIcon::photo, icon, AppColors::textSecondary(), devicePixelRatioF()));
    }
};

// The video's play badge or the live photo's LIVE badge, at the tile's bottom-left.
class MediaTileBadge final : public QWidget {
public:
    MediaTileBadge(bool live, QWidget* parent) : QWidget(parent), _live(live) {
        // Clicks on the badge must reach the tile button under it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont f = font();
        f.setPixelSize(qMax(1, qRound(scaledFontSize(8))));
        f.setWeight(QFont::DemiBold);
        setFont(f);
        // paintEvent works out the same icon size, gap and padding again, so the two must change
        // together. With sw(12) equal to 12 and a font height of 10, a video badge is 4 * 2 + 12 =
        // 20 wide and 2 * 2 + 12 = 16 high.
        const int icon = sw(_live ? 10 : 12);
        const int text = _live ? QFontMetrics(f).horizontalAdvance(QStringLiteral("LIVE")) + sw(2) : 0;
        setFixedSize(4 * 2 + icon + text, 2 * 2 + std::max(icon, QFontMetrics(f).height()));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppColors::withOpacity(AppColors::black(), kBadgeOpacity));
        p.drawRoundedRect(QRectF(rect()), 4, 4);
        const int icon = sw(_live ? 10 : 12);
        const double top = (height() - icon) / 2.0;
        if (_live) {
            // Two rings: the live photo's mark.
            p.setPen(QPen(AppColors::white(), 1.2));
            p.setBrush(Qt::NoBrush);
            // The inset of 0.6 is half the pen width, which keeps the stroke inside the icon's
            // box. The inner ring is inset by 30% on each side, so a 10 pixel icon gets a ring 4
            // pixels across.
            p.drawEllipse(QRectF(4, top, icon, icon).adjusted(0.6, 0.6, -0.6, -0.6));
            p.drawEllipse(QRectF(4, top, icon, icon).adjusted(icon * 0.3, icon * 0.3, -icon * 0.3, -icon * 0.3));
            p.setPen(AppColors::white());
            p.drawText(QRectF(4 + icon + sw(2), 0, width() - 4 - icon - sw(2), height()), Qt::AlignVCenter | Qt::AlignLeft,
                       QStringLiteral("LIVE"));
        } else {
            QPainterPath play;
            // The corners are fractions of the icon's box: with icon 12 and top 2 they are (6.4,
            // 3.2), (14.8, 8) and (6.4, 12.8).
            play.moveTo(4 + icon * 0.2, top + icon * 0.1);
            play.lineTo(4 + icon * 0.9, top + icon * 0.5);
            play.lineTo(4 + icon * 0.2, top + icon * 0.9);
            play.closeSubpath();
            p.fillPath(play, AppColors::white());
        }
    }

private:
    bool _live;
};

// Type 3 is named as a video, 19 as a live photo and any other value as a picture. Indexes start
// at 0 and names at 1, so a video at index 0 is "视频 1".
QString mediaTileName(int contentType, int index) {
    const QString kind = contentType == 3 ? QStringLiteral("视频") : contentType == 19 ? QStringLiteral("实况图") : QStringLiteral("图片");
    return QStringLiteral("%1 %2").arg(kind).arg(index + 1);
}

QVariantMap mediaTilePayload(const ConversationMediaItem& item) {
    QVariantMap payload{{QStringLiteral("url"), item.url}};
    // Optional values that are not set leave their key out, so the tile factory can tell an absent
    // value from an empty or false one.
    if (item.thumbnailUrl) payload.insert(QStringLiteral("thumbnailUrl"), *item.thumbnailUrl);
    if (item.encrypted) payload.insert(QStringLiteral("encrypted"), *item.encrypted);
    return payload;
}

}  // namespace

ChatMediaTile::ChatMediaTile(const ConversationMediaItem& item, int index, QWidget* picture, QWidget* parent)
    : QAbstractButton(parent), _index(index), _contentType(item.contentType), _picture(picture) {
    setAccessibleName(mediaTileName(item.contentType, index));
    setCursor(Qt::PointingHandCursor);
    if (!_picture) _picture = new MediaTilePlaceholder(this);
    // The tile adopts the picture whoever made it, so deleting the tile deletes the picture too.
    // Mouse events pass through it, or it would swallow the button's clicks.
    _picture->setParent(this);
    _picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (item.contentType == 3 || item.contentType == 19) {
        _badge = new MediaTileBadge(item.contentType == 19, this);
        _badge->setAccessibleName(item.contentType == 19 ? QStringLiteral("LIVE") : QStringLiteral("视频"));
    }
}

void ChatMediaTile::paintEvent(QPaintEvent*) {
    if (!hasFocus()) return;
    QPainter p(this);
    p.setPen(QPen(AppColors::primary(), 2));
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

void ChatMediaTile::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    _picture->setGeometry(rect());
    if (_badge) {
        // Keeps the badge 4 pixels from the left and bottom edges: a 16 pixel badge on a 100 pixel
        // tile sits at y = 80. It is a sibling of the picture and has to stay above it.
        _badge->move(4, height() - 4 - _badge->height());
        _badge->raise();
    }
}

// The factory is read when a tile is made, so a new one does not alter tiles that already exist.
void ChatMediaGalleryPage::setTileFactory(TileFactory factory) {
    galleryTileFactory() = std::move(factory);
}

// Read at the moment of a click, so an opener installed after the page was built is used as well.
void ChatMediaGalleryPage::setViewerOpener(ViewerOpener opener) {
    galleryViewerOpener() = std::move(opener);
}

void ChatMediaGalleryPage::setChatPageMaker(ChatPageMaker maker) {
    galleryChatPageMaker() = std::move(maker);
}

// The default loader is built from the member _conversationId, as the parameter has been moved
// from by then; this needs _conversationId declared before _loader.
ChatMediaGalleryPage::ChatMediaGalleryPage(QString conversationId, QString title, QVariantMap conversation, ConversationMediaLoader* loader,
                                           QWidget* parent)
    : QWidget(parent),
      _conversationId(std::move(conversationId)),
      _conversation(std::move(conversation)),
      _loader(loader ? loader : new ConversationMediaLoader(_conversationId)),
      _scope(new ViewScope(this)) {
    // The page owns the loader from here on, including one passed in by the caller, and deletes it
    // as its child.
    _loader->setParent(this);
    // Both openers pass "图片与视频"; the bar shows it whatever came.
    (void)title;
    setAccessibleName(QStringLiteral("图片与视频"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, AppColors::white());
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    PageTitleBar::Options bar;
    bar.title = QStringLiteral("图片与视频");
    bar.background = AppColors::white();
    column->addWidget(new PageTitleBar(std::move(bar), this));

    auto* body = new QWidget(this);
    auto* stack = new QStackedLayout(body);
    _empty = new QLabel(QStringLiteral("暂无图片或视频"), body);
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setAccessibleName(_empty->text());
    QFont emptyFont = _empty->font();
    emptyFont.setPixelSize(qMax(1, qRound(scaledFontSize(14))));
    _empty->setFont(emptyFont);
    QPalette emptyPalette = _empty->palette();
    emptyPalette.setColor(QPalette::WindowText, AppColors::textSecondary());
    _empty->setPalette(emptyPalette);
    _scroll = new QScrollArea(body);
    _scroll->setFrameShape(QFrame::NoFrame);
    // relayout sizes the canvas itself, since its height follows from the sections and not from
    // the viewport.
    _scroll->setWidgetResizable(false);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    _scroll->viewport()->installEventFilter(this);
    _canvas = new QWidget;
    _canvas->setAccessibleName(QStringLiteral("图片与视频列表"));
    _scroll->setWidget(_canvas);
    // As a child of the canvas the spinner scrolls with the grid, and relayout can place it below
    // the last section.
    _spinner = new ActivityIndicator(20, QColor(), _canvas);
    _spinner->setAccessibleName(QStringLiteral("加载中"));
    stack->addWidget(_scroll);
    stack->addWidget(_empty);
    column->addWidget(body, 1);

    _scrollEnd = _scope->addTimer();
    _scrollEnd->setSingleShot(true);
    connect(_scrollEnd, &Timer::timeout, this, [this] {
        _loader->onScrollEnded(_scroll->verticalScrollBar()->value(), _scroll->verticalScrollBar()->maximum());
    });
    // Tiles follow each scroll step at once, while the loader hears of the scroll after
    // kScrollSettleMs without movement.
    _scope->addSubscription(connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        syncTiles();
        _scrollEnd->start(kScrollSettleMs);
    }));
    _scope->addSubscription(connect(_loader, &ConversationMediaLoader::changed, this, &ChatMediaGalleryPage::rebuild));
    // The loader is a child of the page and may be gone when the release runs, hence the guarded
    // pointer.
    _scope->addRelease([loader = QPointer<ConversationMediaLoader>(_loader)] {
        if (loader) loader->close();
    });
    // Has to come last: it uses the stack, the canvas and the spinner created above.
    rebuild();
}

void ChatMediaGalleryPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Loading starts with the first show, not with construction; the flag keeps a later show from
    // asking for the first page again.
    if (_started) return;
    _started = true;
    fireAndForget(_loader->loadMedia(), QStringLiteral("[ChatMedia] first page"));
}

bool ChatMediaGalleryPage::eventFilter(QObject* watched, QEvent* event) {
    // The grid follows the viewport's width, whenever the scroll area gets it.
    if (watched == _scroll->viewport() && event->type() == QEvent::Resize) relayout();
    return QWidget::eventFilter(watched, event);
}

// Items take precedence over loading, so the state stays "grid" while a further page is read.
QString ChatMediaGalleryPage::bodyState() const {
    if (!_loader->items().empty()) return QStringLiteral("grid");
    return _loader->isLoading() ? QStringLiteral("loading") : QStringLiteral("empty");
}

QList<ChatMediaTile*> ChatMediaGalleryPage::tiles() const {
    QList<ChatMediaTile*> list;
    for (const auto& tile : _tiles) {
        if (tile) list.append(tile);
    }
    // The hash has no order of its own, so the tiles are sorted by item index.
    std::sort(list.begin(), list.end(), [](ChatMediaTile* a, ChatMediaTile* b) { return a->index() < b->index(); });
    return list;
}

QStringList ChatMediaGalleryPage::sectionLabels() const {
    QStringList labels;
    for (QLabel* header : _headers) labels << header->text();
    return labels;
}

void ChatMediaGalleryPage::rebuild() {
    // The cast relies on the constructor giving the label's parent a QStackedLayout. The "loading"
    // state shows the scroll area, because the spinner lives on its canvas.
    auto* stack = static_cast<QStackedLayout*>(_empty->parentWidget()->layout());
    stack->setCurrentWidget(bodyState() == QStringLiteral("empty") ? static_cast<QWidget*>(_empty) : _scroll);
    relayout();
}

// Computes the whole grid from top to bottom, with y as the running height. Headers are made anew
// on each call, while tiles are left to syncTiles, which reads the rectangles stored in _placed.
void ChatMediaGalleryPage::relayout() {
    const std::vector<ConversationMediaItem>& items = _loader->items();
    const int width = _scroll->viewport()->width();
    for (QLabel* header : _headers) header->deleteLater();
    _headers.clear();
    _placed.clear();
    const std::vector<MediaMonthSection> sections = mediaMonthSections(items, Clock::current().nowMs());
    const int inset = sw(2);
    const int gap = sw(2);
    // Two insets and three gaps come off the width before the division. With width 400 and inset
    // and gap of 2, a side is (400 - 4 - 6) / 4 = 97, and the last column starts at 2 + 3 * 99 =
    // 299. The lower bound of 1 covers a viewport that has no usable width yet.
    const int side = std::max(1, (width - 2 * inset - (kGalleryColumns - 1) * gap) / kGalleryColumns);
    QFont headerFont = font();
    headerFont.setPixelSize(qMax(1, qRound(scaledFontSize(13))));
    headerFont.setWeight(QFont::DemiBold);
    int y = 0;
    for (const MediaMonthSection& section : sections) {
        auto* header = new QLabel(section.label, _canvas);
        header->setFont(headerFont);
        QPalette pal = header->palette();
        pal.setColor(QPalette::WindowText, AppColors::textSecondary());
        header->setPalette(pal);
        header->setAccessibleName(section.label);
        const int headerHeight = sh(16) + QFontMetrics(headerFont).height() + sh(8);
        header->setGeometry(sw(16), y + sh(16), std::max(0, width - 2 * sw(16)), QFontMetrics(headerFont).height());
        header->show();
        _headers.push_back(header);
        y += headerHeight;
        for (size_t k = 0; k < section.indexes.size(); ++k) {
            // k counts within the section, so each month starts at the left edge: k = 5 lands in
            // row 1, column 1. y stays at the top of the section's grid until the loop ends.
            const int row = static_cast<int>(k) / kGalleryColumns;
            const int col = static_cast<int>(k) % kGalleryColumns;
            _placed.push_back({section.indexes[k], QRect(inset + col * (side + gap), y + row * (side + gap), side, side)});
        }
        // Rounds up to whole rows: 9 items give (9 + 3) / 4 = 3 rows, which take three sides and
        // two gaps.
        const int rows = (static_cast<int>(section.indexes.size()) + kGalleryColumns - 1) / kGalleryColumns;
        y += rows * side + std::max(0, rows - 1) * gap;
    }
    // The spinner's height and its padding are added to y, so the canvas is tall enough to scroll
    // it into view.
    if (_loader->isLoading()) {
        const int pad = 16;
        const QSize spin = _spinner->sizeHint();
        _spinner->setGeometry((width - spin.width()) / 2, y + pad, spin.width(), spin.height());
        _spinner->show();
        y += spin.height() + 2 * pad;
    } else {
        _spinner->hide();
    }
    // A smaller canvas can clamp the scroll bar and so run syncTiles from within this call;
    // _placed must be complete before it.
    _canvas->resize(width, std::max(y, 1));
    // A tile's place changes when the width or the sections change: build them anew.
    if (width != _laidOutWidth || items.size() < _laidOutItems) {
        for (const auto& tile : _tiles) delete tile.data();
        _tiles.clear();
    }
    _laidOutWidth = width;
    _laidOutItems = items.size();
    syncTiles();
}

// Brings the tiles in line with _placed: deletes those far from the viewport, moves the ones that
// exist and makes those that are lacking. It is cheap to repeat, as a tile already in place just
// gets its geometry set again.
void ChatMediaGalleryPage::syncTiles() {
    if (!_scope->isShown()) return;
    const std::vector<ConversationMediaItem>& items = _loader->items();
    const int top = _scroll->verticalScrollBar()->value();
    const int height = _scroll->viewport()->height();
    // Half a screen beyond each edge, so a short scroll finds its tiles made.
    const QRect wanted(0, top - height / 2, _canvas->width(), height * 2);
    for (const Placed& placed : _placed) {
        const bool near = placed.rect.intersects(wanted);
        auto found = _tiles.find(placed.index);
        if (!near) {
            if (found != _tiles.end()) {
                delete found->data();
                _tiles.erase(found);
            }
            continue;
        }
        // An entry whose tile was destroyed elsewhere holds a null pointer; it falls through, and
        // the insert below replaces it.
        if (found != _tiles.end() && *found) {
            (*found)->setGeometry(placed.rect);
            continue;
        }
        const ConversationMediaItem& item = items[static_cast<size_t>(placed.index)];
        // The picture is made without a parent and the tile's constructor adopts it. A null result
        // is fine: the tile then makes its own grey box.
        QWidget* picture = galleryTileFactory() ? galleryTileFactory()(mediaTilePayload(item), nullptr) : nullptr;
        auto* tile = new ChatMediaTile(item, placed.index, picture, _canvas);
        tile->setGeometry(placed.rect);
        const int index = placed.index;
        connect(tile, &QAbstractButton::clicked, this, [this, index] { openViewer(index); });
        // A child added to a parent that is already visible stays hidden until it is shown.
        tile->show();
        _tiles.insert(placed.index, tile);
    }
}

void ChatMediaGalleryPage::openViewer(int index) {
    const auto request = mediaViewerRequest(_loader->items(), index);
    if (!request) return;
    if (!galleryViewerOpener()) {
        appLog(QStringLiteral("[ChatMedia] no media viewer installed"));
        return;
    }
    // The viewer may keep the callback longer than this page lives, so it holds a guarded pointer
    // instead of this.
    QPointer<ChatMediaGalleryPage> self(this);
    galleryViewerOpener()(this, request->items, request->startIndex, [self](const QString& messageId) {
        if (self) fireAndForget(self->locateInChat(messageId), QStringLiteral("[ChatMedia] locate"));
    });
}

// The id is taken by value because the coroutine can suspend after the caller's string is gone.
QCoro::Task<> ChatMediaGalleryPage::locateInChat(QString messageId) {
    QPointer<ChatMediaGalleryPage> self(this);
    const std::optional<qint64> seq = co_await _loader->locate(std::move(messageId));
    // The page may be destroyed during the wait, so self must be tested before any member is read.
    if (!self || !seq || !_scope->isShown() || !galleryChatPageMaker()) co_return;
    Navigator* navigator = Navigator::of(this);
    if (!navigator) co_return;
    // The chat is made before any route is popped, so a null result leaves the navigation as it
    // was.
    QWidget* chat = galleryChatPageMaker()(_conversation, *seq);
    if (!chat) co_return;
    // Every page above the first goes (this one too), then the chat at the message.
    const QList<Route*> routes = navigator->routes();
    // Goes from the top route down to index 1: with four routes it pops 3, 2 and 1. The list is a
    // copy and navigator a local, so neither depends on this page once its own route is popped.
    for (int i = static_cast<int>(routes.size()) - 1; i >= 1; --i) navigator->popRoute(routes[i]);
    (void)navigator->push(AppRoutes::page(chat));
}

}  // namespace vontu
