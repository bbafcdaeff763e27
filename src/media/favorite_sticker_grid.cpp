/*
 * Shows the emoji and the favourite stickers as two stacked pages above a tab bar, with the state
 * kept in a controller. A click calls the controller or a host callback; the controller emits
 * changed, and refresh reads the tab, the loading flag and the rows back into the widgets.
 * Picking, confirming and the progress dialog run as coroutines that may outlast the panel, so
 * they reach it through a QPointer. The signals must be connected before the first load, because
 * loading emits changed at once.
 */
#include "media/favorite_sticker_grid.h"

#include "media/network_image.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/pixels.h"
#include "shell/activity_indicator.h"
#include "shell/app_colors.h"
#include "shell/app_navigator.h"
#include "shell/app_toast.h"
#include "shell/choice_dialog.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vontu {

namespace {

// A cell's row and column come from dividing its index by these. The add tile takes a sticker
// place, which leaves four favourites in the first row.
constexpr int kEmojiColumns = 8;
constexpr int kStickerColumns = 5;
constexpr int kLongPressMs = 500;
// Below this height the panel shows only its current tab.
constexpr int kTabBarMinPanelHeight = 50;

// Opens the dialog without blocking and waits for one of three signals: a chosen file, a cancel,
// or the dialog's destruction. The last covers a parent deleted while the dialog is open, which
// would otherwise leave the coroutine suspended for good.
QCoro::Task<std::optional<QString>> pickWithFileDialog(QWidget* parent) {
    QPointer<QFileDialog> dialog = new QFileDialog(parent, QStringLiteral("选择图片"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("图片 (*.png *.jpg *.jpeg *.gif *.webp *.bmp)"));
    const Completion<std::optional<QString>> picked;
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [picked](const QString& path) { picked.complete(path); });
    QObject::connect(dialog, &QDialog::rejected, dialog, [picked] { picked.complete(std::nullopt); });
    // The dialog is deleted on close, so this fires after a choice or a cancel as well. The result
    // relies on the first completion being the one that counts.
    QObject::connect(dialog, &QObject::destroyed, [picked] { picked.complete(std::nullopt); });
    dialog->open();
    co_return co_await picked;
}

FavoriteStickerGrid::ImagePicker& imagePicker() {
    static FavoriteStickerGrid::ImagePicker picker = &pickWithFileDialog;
    return picker;
}

// A favourite: its picture filling the cell (from the local copy when it is there, else from its
// address); a tap chooses it, a long press or a right click asks to remove it.
class StickerCell final : public QAbstractButton {
public:
    // Falls back to the network when the local path is empty, the file is gone or it does not
    // decode. A local picture is read right here, so the first paint already has it.
    StickerCell(const QVariantMap& row, int side, QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(side, side);
        setAccessibleName(QStringLiteral("收藏表情"));
        setCursor(Qt::PointingHandCursor);
        const QString local = row.value(QStringLiteral("local_path")).toString();
        if (!local.isEmpty() && QFileInfo(local).isFile()) {
            const QImage image(local);
            if (!image.isNull()) _picture = image;
        }
        if (_picture.isNull()) {
            const auto failed = [](QWidget* p) {
                auto* label = new QLabel(QStringLiteral("🖼"), p);
                label->setAlignment(Qt::AlignCenter);
                return label;
            };
            auto* net = new NetworkImage(row.value(QStringLiteral("original_url")).toString(), QSize(side, side), px(8), failed, this);
            // The picture is a child widget lying over the button; without this it would take the
            // presses meant for the cell.
            net->setAttribute(Qt::WA_TransparentForMouseEvents);
            net->setGeometry(0, 0, side, side);
        }
        _press = new Timer(this);
        _press->setSingleShot(true);
        _press->setInterval(kLongPressMs);
        connect(_press, &Timer::timeout, this, [this] {
            _longPressed = true;
            if (onRemove) onRemove();
        });
    }
    std::function<void()> onRemove;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), px(8), px(8));
        p.setClipPath(clip);
        p.fillRect(rect(), AppColors::white());
        if (!_picture.isNull()) {
            // Covers the cell without distortion and centres the overflow, which the clip cuts
            // off: a 300 by 200 picture in a 60 pixel cell scales to 90 by 60 and is drawn from x
            // = -15.
            const QSize scaled = _picture.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
            const QRect target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(), scaled.height());
            p.drawImage(target, _picture);
        }
        if (hasFocus()) {
            p.setClipping(false);
            p.setPen(QPen(AppColors::primary(), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), px(8), px(8));
        }
    }
    void mousePressEvent(QMouseEvent* event) override {
        _longPressed = false;
        if (event->button() == Qt::LeftButton) _press->start();
        QAbstractButton::mousePressEvent(event);
    }
    // After a long press the base handler is skipped, because it would emit clicked and choose the
    // sticker the user asked to remove. The button must then be raised by hand, which the base
    // handler would have done.
    void mouseReleaseEvent(QMouseEvent* event) override {
        _press->stop();
        if (_longPressed) {
            setDown(false);
            event->accept();
            return;
        }
        QAbstractButton::mouseReleaseEvent(event);
    }
    // Accepting keeps the event from the parent widgets. The keyboard's menu key sends it too, so
    // a focused cell needs no mouse.
    void contextMenuEvent(QContextMenuEvent* event) override {
        event->accept();
        if (onRemove) onRemove();
    }

private:
    // Stays null when the local file could not be used; a NetworkImage child then shows the
    // picture instead.
    QImage _picture;
    Timer* _press = nullptr;
    bool _longPressed = false;
};

// The first favourites cell: a light box with a thin border and a plus.
class AddStickerTile final : public QAbstractButton {
public:
    AddStickerTile(int side, QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(side, side);
        setAccessibleName(QStringLiteral("添加表情"));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(AppColors::Files::tileBorder(), 1));
        p.setBrush(isDown() ? AppColors::pressedFill() : hasFocus() ? AppColors::focusFill() : AppColors::Files::panel());
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), px(8), px(8));
        p.setPen(QPen(AppColors::textSecondary(), 2));
        const QPointF c = QRectF(rect()).center();
        const double arm = width() * 0.18;
        p.drawLine(QPointF(c.x() - arm, c.y()), QPointF(c.x() + arm, c.y()));
        p.drawLine(QPointF(c.x(), c.y() - arm), QPointF(c.x(), c.y() + arm));
    }
};

QScrollArea* scrollOf(QWidget* content) {
    auto* scroll = new QScrollArea;
    // No Tab stop of its own, where the focus would show nowhere: Tab goes through the cells, and
    // the area scrolls to the one with the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    return scroll;
}

}  // namespace

// An empty function restores the file dialog, so the stored picker is never empty. It is shared by
// the panels, which read it at each tap on the add tile.
void FavoriteStickerGrid::setImagePicker(ImagePicker picker) {
    imagePicker() = picker ? std::move(picker) : ImagePicker(&pickWithFileDialog);
}

// The pages are added in the order of the controller's tab numbers, emoji at 0 and favourites at
// 1. Within the favourites the spinner is page 0 and the cells are page 1, which refresh selects
// by the loading flag.
FavoriteStickerGrid::FavoriteStickerGrid(EmojiSelected onEmoji, StickerSelected onSticker, QWidget* parent)
    : QWidget(parent), _controller(new FavoriteStickerGridController(this)), _onEmoji(std::move(onEmoji)),
      _onSticker(std::move(onSticker)) {
    setAccessibleName(QStringLiteral("表情面板"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, AppColors::Files::panel());
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _pages = new QStackedWidget(this);
    // Emoji.
    auto* emojiCells = new QWidget;
    auto* emojiGrid = new QGridLayout(emojiCells);
    emojiGrid->setContentsMargins(px(8), px(8), px(8), px(8));
    emojiGrid->setSpacing(px(2));
    const QStringList& emoji = FavoriteStickerGridController::emoji();
    for (int i = 0; i < emoji.size(); ++i) {
        auto* cell = new QToolButton(emojiCells);
        cell->setText(emoji.at(i));
        cell->setAccessibleName(emoji.at(i));
        cell->setAutoRaise(true);
        cell->setMinimumSize(px(36), px(36));
        cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QFont f = cell->font();
        f.setPixelSize(px(22));
        cell->setFont(f);
        connect(cell, &QToolButton::clicked, this, [this, e = emoji.at(i)] {
            if (_onEmoji) _onEmoji(e);
        });
        emojiGrid->addWidget(cell, i / kEmojiColumns, i % kEmojiColumns);
        // Ends as the last emoji cell, from which rebuildStickers threads the sticker cells into
        // the Tab chain.
        _lastEmojiCell = cell;
    }
    _pages->addWidget(scrollOf(emojiCells));
    // Favourites: a spinner while the table is read, then the cells.
    _stickerPages = new QStackedWidget;
    auto* spinnerPage = new QWidget;
    auto* spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addWidget(new ActivityIndicator(px(24), AppColors::primary(), spinnerPage), 0, Qt::AlignCenter);
    _stickerPages->addWidget(spinnerPage);
    _stickerCells = new QWidget;
    _stickerGrid = new QGridLayout(_stickerCells);
    _stickerGrid->setContentsMargins(px(10), px(10), px(10), px(10));
    _stickerGrid->setSpacing(px(8));
    _stickerGrid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    _stickerPages->addWidget(scrollOf(_stickerCells));
    _pages->addWidget(_stickerPages);
    layout->addWidget(_pages, 1);

    _tabBar = new QWidget(this);
    auto* tabs = new QHBoxLayout(_tabBar);
    tabs->setContentsMargins(px(8), px(2), px(8), px(2));
    const auto makeTab = [this](const QString& symbol, const QString& name, int index) {
        auto* tab = new QToolButton(_tabBar);
        tab->setText(symbol);
        tab->setAccessibleName(name);
        tab->setCheckable(true);
        tab->setAutoRaise(true);
        tab->setMinimumSize(px(44), px(32));
        connect(tab, &QToolButton::clicked, this, [this, index] { _controller->setTab(index); });
        return tab;
    };
    _emojiTab = makeTab(QStringLiteral("😀"), QStringLiteral("表情"), 0);
    _stickerTab = makeTab(QStringLiteral("☆"), QStringLiteral("收藏"), 1);
    tabs->addWidget(_emojiTab);
    tabs->addWidget(_stickerTab);
    tabs->addStretch(1);
    layout->addWidget(_tabBar);

    connect(_controller, &FavoriteStickerGridController::changed, this, &FavoriteStickerGrid::refresh);
    connect(_controller, &FavoriteStickerGridController::toastRequested, this, [this](const QString& text, bool error) {
        AppToast::show(this, text, error ? AppToastType::error : AppToastType::info);
    });
    connect(_controller, &FavoriteStickerGridController::processingChanged, this, &FavoriteStickerGrid::setProcessing);
    refresh();
    _controller->loadStickers();
}

FavoriteStickerGrid::~FavoriteStickerGrid() {
    // Needed when the panel closes during the preparation: the controller goes with it, so no
    // processingChanged(false) would come to close the dialog.
    setProcessing(false);
}

// The modal progress of a picked picture; a tap beside it does not close it. It goes with the
// panel, so a panel closed meanwhile leaves no dialog behind.
void FavoriteStickerGrid::setProcessing(bool processing) {
    if (!processing) {
        if (_processing) closeAppDialog(_processing);
        return;
    }
    // A second start keeps the dialog already shown. The builder sets this pointer, and it clears
    // itself when the box is destroyed, so nothing resets it by hand.
    if (_processing) return;
    DialogBuilder builder = [self = QPointer<FavoriteStickerGrid>(this)] {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("stickerProcessing"));
        box->setStyleSheet(QStringLiteral("#stickerProcessing { background: white; border-radius: 12px; }"));
        auto* l = new QHBoxLayout(box);
        l->setContentsMargins(px(20), px(16), px(20), px(16));
        l->addWidget(new ActivityIndicator(px(20), AppColors::primary(), box));
        l->addWidget(new QLabel(QStringLiteral("正在处理并添加..."), box));
        if (self) self->_processing = box;
        return box;
    };
    // The task is passed as a parameter, not captured: parameters live in the coroutine's frame,
    // while the lambda object and its captures are gone after this statement. The other coroutine
    // lambdas here keep to the same rule.
    fireAndForget([](QCoro::Task<QVariant> shown) -> QCoro::Task<> { co_await std::move(shown); }(showAppDialog(this, std::move(builder))),
                  QStringLiteral("FavoriteStickerGrid.processing"));
}

void FavoriteStickerGrid::refresh() {
    _pages->setCurrentIndex(_controller->tab());
    _emojiTab->setChecked(_controller->tab() == 0);
    _stickerTab->setChecked(_controller->tab() == 1);
    _stickerPages->setCurrentIndex(_controller->loading() ? 0 : 1);
    if (!_controller->loading()) rebuildStickers();
}

void FavoriteStickerGrid::rebuildStickers() {
    // takeAt hands over the layout item but not its widget, so both are deleted, the widget first
    // because it is reached through the item. Cells go at once, so this must not run inside a
    // cell's own event handler.
    while (QLayoutItem* item = _stickerGrid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const int side = cellSide();
    _builtSide = side;
    auto* add = new AddStickerTile(side, _stickerCells);
    connect(add, &QAbstractButton::clicked, this, &FavoriteStickerGrid::addFromPickedImage);
    _stickerGrid->addWidget(add, 0, 0);
    const QList<QVariantMap>& rows = _controller->stickers();
    for (int i = 0; i < rows.size(); ++i) {
        // Copied, because the handlers outlive this loop and the controller replaces its list on
        // the next load.
        const QVariantMap row = rows.at(i);
        auto* cell = new StickerCell(row, side, _stickerCells);
        connect(cell, &QAbstractButton::clicked, this, [this, row] {
            if (_onSticker) _onSticker(row);
        });
        cell->onRemove = [this, row] { confirmRemove(row); };
        // Shifted by one for the add tile: favourite 0 goes to row 0, column 1, and favourite 4 to
        // row 1, column 0.
        _stickerGrid->addWidget(cell, (i + 1) / kStickerColumns, (i + 1) % kStickerColumns);
    }
    // Cells made anew come last in the window's Tab chain; they belong in their page, after the
    // emoji of the other page and before the tabs below.
    QWidget* previous = _lastEmojiCell;
    for (int i = 0; previous != nullptr && i < _stickerGrid->count(); ++i) {
        QWidget* cell = _stickerGrid->itemAt(i)->widget();
        if (cell == nullptr) continue;
        QWidget::setTabOrder(previous, cell);
        previous = cell;
    }
}

// Shares what is left after px(36) and the four gaps among five cells, but gives no less than
// px(48). With px taken as one to one, a width of 400 gives (400 - 36 - 32) / 5 = 66, while 200
// would give 26 and becomes 48.
int FavoriteStickerGrid::cellSide() const {
    return std::max(px(48), (width() - px(36) - px(8) * (kStickerColumns - 1)) / kStickerColumns);
}

void FavoriteStickerGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _tabBar->setVisible(height() > kTabBarMinPanelHeight);
    // The division often leaves the side unchanged (widths 398 to 402 give 66), and the cells are
    // then kept. During a load nothing is built; the refresh after it uses the new width.
    if (!_controller->loading() && cellSide() != _builtSide) rebuildStickers();
}

void FavoriteStickerGrid::addFromPickedImage() {
    fireAndForget([](QPointer<FavoriteStickerGrid> self) -> QCoro::Task<> {
        QCoro::Task<std::optional<QString>> picking = imagePicker()(self);
        const std::optional<QString> picked = co_await std::move(picking);
        // The picker may stay open longer than the panel, so the panel is tested before use. No
        // path means a cancel and ends quietly.
        if (!self || !picked) co_return;
        co_await self->_controller->addPickedImage(*picked);
    }(this), QStringLiteral("FavoriteStickerGrid.addFromPickedImage"));
}

// The row is copied into the coroutine, since the reference may belong to a cell that a reload
// deletes while the question is open.
void FavoriteStickerGrid::confirmRemove(const QVariantMap& row) {
    fireAndForget([](QPointer<FavoriteStickerGrid> self, QVariantMap row) -> QCoro::Task<> {
        DialogBuilder builder = [] {
            return new ChoiceDialog(QStringLiteral("移除表情"), QStringLiteral("确定要移除这个收藏的表情吗？"),
                                    {{QStringLiteral("取消"), false, false}, {QStringLiteral("移除"), true, true}});
        };
        QCoro::Task<QVariant> shown = showAppDialog(self, std::move(builder));
        const QVariant answer = co_await std::move(shown);
        // An empty answer also reads as false, so nothing is removed without a clear yes.
        if (!self || !answer.toBool()) co_return;
        co_await self->_controller->remove(row);
    }(this, row), QStringLiteral("FavoriteStickerGrid.confirmRemove"));
}

}  // namespace vontu
