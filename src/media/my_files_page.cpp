/*
 * Shows the controller's files as a list with a sort chip, a count, a pull to refresh and a menu
 * for each row. The state lives in MyFilesController: its changed signal leads to refresh, which
 * reads the controller and rebuilds the rows, so sorting, deleting and reloading only have to call
 * the controller. Menus and dialogs run as coroutines started through fireAndForget. Each holds
 * the page through a QPointer and tests it before using the page after a wait, because the page
 * can be destroyed meanwhile.
 */
#include "media/my_files_page.h"

#include "media/file_detail_page.h"
#include "media/file_download.h"
#include "media/file_format.h"
#include "media/file_type_tile.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/pixels.h"
#include "shell/action_sheet.h"
#include "shell/activity_indicator.h"
#include "shell/app_colors.h"
#include "shell/app_navigator.h"
#include "shell/choice_dialog.h"
#include "shell/page_title_bar.h"
#include "shell/pull_to_refresh.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vontu {

namespace {

// One row: the type tile, the name, size · age, and the more control.
class ListedFileRow final : public QAbstractButton {
public:
    ListedFileRow(const ListedFile& file, QWidget* parent) : QAbstractButton(parent) {
        setAccessibleName(file.name);
        setCursor(Qt::PointingHandCursor);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(px(16), px(10), px(8), px(10));
        layout->setSpacing(px(12));
        layout->addWidget(new FileTypeTile(file.name, px(44), this));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(px(2));
        auto* name = new QLabel(this);
        name->setTextFormat(Qt::PlainText);
        // Shortened to a fixed width because a QLabel does not elide by itself; the full name
        // remains the row's accessible name.
        name->setText(name->fontMetrics().elidedText(file.name, Qt::ElideRight, px(260)));
        name->setStyleSheet(QStringLiteral("color: %1; font-size: 15px;").arg(AppColors::textPrimary().name()));
        texts->addWidget(name);
        // The age is worked out once, when the row is built, and stays as it is until refresh
        // builds new rows.
        auto* meta = new QLabel(formatFileSize(file.size) + QStringLiteral("  ·  ") +
                                    formatRelativeTime(file.modifiedMs, Clock::instance().nowMs()),
                                this);
        meta->setTextFormat(Qt::PlainText);
        meta->setAccessibleName(meta->text());
        meta->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(AppColors::textSecondary().name()));
        texts->addWidget(meta);
        layout->addLayout(texts, 1);
        more = new QToolButton(this);
        more->setText(QStringLiteral("⋯"));
        more->setAccessibleName(QStringLiteral("更多"));
        more->setAutoRaise(true);
        more->setCursor(Qt::PointingHandCursor);
        layout->addWidget(more);
    }
    // Public so that refresh can connect the menu; the button takes its own clicks, so pressing it
    // does not also open the row.
    QToolButton* more = nullptr;

protected:
    // Paints only the background for the pressed, hovered and plain states; the tile, labels and
    // button are child widgets and draw themselves on top.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), isDown() ? AppColors::pressedFill() : (underMouse() ? AppColors::hoverFill() : AppColors::white()));
    }
};

}  // namespace

MyFilesPage::MyFilesPage(QWidget* parent) : QWidget(parent), _controller(new MyFilesController(this)) {
    setAccessibleName(QStringLiteral("我的文件"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(pal);

    _sortChip = new QPushButton(this);
    _sortChip->setCursor(Qt::PointingHandCursor);
    _sortChip->setStyleSheet(QStringLiteral("QPushButton { background: white; color: %1; border: 1px solid %2; border-radius: 13px; "
                                            "padding: 4px 12px; font-size: 13px; }")
                                 .arg(AppColors::textPrimary().name(), AppColors::buttonBorder().name()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    PageTitleBar::Options header;
    header.title = QStringLiteral("我的文件");
    header.trailing = _sortChip;
    layout->addWidget(new PageTitleBar(header, this));
    _count = new QLabel(this);
    _count->setTextFormat(Qt::PlainText);
    _count->setContentsMargins(px(16), px(8), px(16), px(4));
    _count->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(AppColors::textSecondary().name()));
    layout->addWidget(_count);

    _body = new QStackedWidget(this);
    auto* loading = new QWidget(_body);
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(new ActivityIndicator(px(28), AppColors::primary(), loading), 0, Qt::AlignCenter);
    // The order in which pages are added to _body matters, because refresh selects them by number:
    // 0 is loading, 1 is empty and 2 is the list.
    _body->addWidget(loading);
    auto* empty = new QWidget(_body);
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch(1);
    auto* emptyTile = new FileTypeTile(QString(), px(84), empty);
    emptyLayout->addWidget(emptyTile, 0, Qt::AlignHCenter);
    auto* emptyTitle = new QLabel(QStringLiteral("暂无缓存文件"), empty);
    emptyTitle->setAlignment(Qt::AlignHCenter);
    emptyTitle->setStyleSheet(QStringLiteral("color: %1; font-size: 16px;").arg(AppColors::textPrimary().name()));
    emptyLayout->addWidget(emptyTitle);
    auto* emptyHint = new QLabel(QStringLiteral("聊天中下载的文件会显示在这里"), empty);
    emptyHint->setAlignment(Qt::AlignHCenter);
    emptyHint->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(AppColors::textSecondary().name()));
    emptyLayout->addWidget(emptyHint);
    emptyLayout->addStretch(2);
    _body->addWidget(empty);
    _scroll = new QScrollArea;
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setAccessibleName(QStringLiteral("文件列表"));
    _rows = new QWidget;
    _rowsLayout = new QVBoxLayout(_rows);
    _rowsLayout->setContentsMargins(0, 0, 0, 0);
    _rowsLayout->setSpacing(1);
    // This stretch stays the last item of the layout and pushes a short list to the top. refresh
    // counts on it being there when it clears and inserts rows.
    _rowsLayout->addStretch(1);
    _scroll->setWidget(_rows);
    _pull = new PullToRefresh(_scroll, _body);
    _pull->setOnRefresh([this] {
        // The lambda captures nothing and takes the page as a parameter. Parameters are kept in
        // the coroutine frame, while captures would vanish with the temporary lambda at the first
        // wait.
        fireAndForget([](QPointer<MyFilesPage> self) -> QCoro::Task<> {
            co_await self->_controller->loadFiles();
            // Completed only after the load has ended, so the pull still counts as refreshing when
            // the load's first changed signal arrives and the list stays visible.
            if (self) self->_pull->complete();
        }(this), QStringLiteral("MyFilesPage.refresh"));
    });
    _body->addWidget(_pull);
    layout->addWidget(_body, 1);

    connect(_sortChip, &QPushButton::clicked, this, &MyFilesPage::chooseSort);
    connect(_controller, &MyFilesController::changed, this, &MyFilesPage::refresh);
    // The controller starts out as loading, so this first call shows the indicator. It comes after
    // all widgets exist, since refresh uses the chip, the count, the stack and the pull.
    refresh();
    // Started after the connection above, because loadFiles emits changed before its first wait.
    fireAndForget(_controller->loadFiles(), QStringLiteral("MyFilesPage.loadFiles"));
}

void MyFilesPage::refresh() {
    _sortChip->setText(QStringLiteral("⇅ ") + _controller->sortLabel());
    _sortChip->setAccessibleName(_controller->sortLabel());
    const QList<ListedFile>& files = _controller->files();
    const bool loading = _controller->loading();
    _count->setVisible(!loading && !files.isEmpty());
    _count->setText(QString::number(files.size()) + QStringLiteral(" 个文件"));
    // While a pull refreshes, the list stays where it is under its indicator.
    if (loading && _pull->state() != PullToRefresh::State::refreshing) {
        _body->setCurrentIndex(0);
        return;
    }
    // During a pull the old rows are left alone; the changed signal at the end of the load
    // rebuilds them.
    if (loading) return;
    _body->setCurrentIndex(files.isEmpty() ? 1 : 2);
    // Stops at one item to spare the closing stretch. takeAt only detaches the layout item, so the
    // row widget and the item are deleted separately, the widget first because it is reached
    // through the item.
    while (_rowsLayout->count() > 1) {
        QLayoutItem* item = _rowsLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < files.size(); ++i) {
        // Copied for the handlers below, which outlive this call; a reference into the
        // controller's list would dangle once a load or sort replaces it.
        const ListedFile file = files.at(i);
        auto* row = new ListedFileRow(file, _rows);
        // Inserting at the file's index keeps the controller's order and leaves the stretch behind
        // the last row.
        _rowsLayout->insertWidget(i, row);
        connect(row, &QAbstractButton::clicked, this, [this, file] {
            FileDetailPage::open(this, new FileDetailPage(file.path, file.name, file.size, std::nullopt));
        });
        connect(row->more, &QToolButton::clicked, this, [this, file] { showFileMenu(file); });
    }
}

void MyFilesPage::chooseSort() {
    fireAndForget([](QPointer<MyFilesPage> self) -> QCoro::Task<> {
        // Must stay in the same order as the actions below, since the picked index selects the
        // key: 0 is "date", 1 "name", 2 "size".
        static const char* const kKeys[] = {"date", "name", "size"};
        ActionSheetOptions options;
        options.title = QStringLiteral("排序方式");
        options.actions = {{QStringLiteral("按时间排序")}, {QStringLiteral("按名称排序")}, {QStringLiteral("按大小排序")}};
        const QString current = self->_controller->sortBy();
        // A QCoro::Task starts running when it is called, so the sheet can be up before it is
        // awaited. Holding the task leaves room to restyle the buttons first.
        QCoro::Task<std::optional<int>> shown = showActionSheet(self, options);
        if (ActionSheet* sheet = ActionSheet::current()) {
            // Matches the order of kKeys: "size" gives 2, so the third button turns bold, and any
            // key other than "name" or "size" gives 0.
            const int currentIndex = current == QLatin1String("name") ? 1 : current == QLatin1String("size") ? 2 : 0;
            for (int i = 0; i < sheet->actionButtons().size(); ++i) {
                QFont f = sheet->actionButtons().at(i)->font();
                f.setBold(i == currentIndex);
                sheet->actionButtons().at(i)->setFont(f);
            }
        }
        const std::optional<int> picked = co_await std::move(shown);
        // The index is checked against the three keys before it is used, and no pick leaves the
        // order unchanged.
        if (self && picked && *picked >= 0 && *picked < 3) self->_controller->changeSort(QLatin1String(kKeys[*picked]));
    }(this), QStringLiteral("MyFilesPage.chooseSort"));
}

void MyFilesPage::showFileMenu(const ListedFile& file) {
    // The file is passed by value because the reference comes from a row's click handler, and a
    // refresh while the sheet is open deletes that row.
    fireAndForget([](QPointer<MyFilesPage> self, ListedFile file) -> QCoro::Task<> {
        ActionSheetOptions options;
        options.title = file.name;
        options.actions = {{QStringLiteral("用其他应用打开")}, {QStringLiteral("删除"), true}};
        const std::optional<int> picked = co_await showActionSheet(self, options);
        if (!self || !picked) co_return;
        // The numbers follow the order of the actions above, so a new action has to go at the end
        // or these tests must change with it.
        if (*picked == 0) openFileWithSystem(file.path);
        if (*picked == 1) self->confirmDelete(file);
    }(this, file), QStringLiteral("MyFilesPage.showFileMenu"));
}

void MyFilesPage::confirmDelete(const ListedFile& file) {
    fireAndForget([](QPointer<MyFilesPage> self, ListedFile file) -> QCoro::Task<> {
        // The name is copied into the builder, so the builder does not depend on the coroutine's
        // variables whenever it is called.
        DialogBuilder builder = [name = file.name] {
            return new ChoiceDialog(QStringLiteral("删除文件"), QStringLiteral("确定删除「") + name + QStringLiteral("」吗？"),
                                    {{QStringLiteral("取消"), false, false}, {QStringLiteral("删除"), true, true}});
        };
        QCoro::Task<QVariant> shown = showAppDialog(self, std::move(builder));
        const QVariant answer = co_await std::move(shown);
        // An invalid QVariant converts to false, so a dialog that ends without an answer deletes
        // nothing.
        if (!self || !answer.toBool()) co_return;
        // No refresh is needed here: a successful delete reloads the files, and the changed signal
        // rebuilds the rows.
        co_await self->_controller->deleteFile(file.path);
    }(this, file), QStringLiteral("MyFilesPage.confirmDelete"));
}

void MyFilesPage::open(const QWidget* context) {
    AppNavigator::openDetail(context, new MyFilesPage);
}

}  // namespace vontu
