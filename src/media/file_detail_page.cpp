/*
 * Builds the page for one file: a card with its type tile, name and size, above a stack of three
 * action panels. The buttons call the controller, which does the work and emits changed();
 * refresh() then copies the controller's whole state into the widgets. The page keeps no download
 * or save state of its own, so whatever it shows can be redrawn from the controller at any time.
 */
#include "media/file_detail_page.h"

#include "media/file_format.h"
#include "media/file_type_tile.h"
#include "media/pdf_preview_page.h"
#include "platform/async.h"
#include "platform/pixels.h"
#include "shell/activity_indicator.h"
#include "shell/app_colors.h"
#include "shell/app_navigator.h"
#include "shell/app_toast.h"
#include "shell/elided_text.h"
#include "shell/page_title_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vontu {

namespace {

// HexArgb is needed for the disabled colour, since name() without it drops the alpha and the
// button would look enabled.
QString filledButtonStyle() {
    return QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 10px; padding: 11px; font-size: 15px; }"
                          "QPushButton:disabled { background: %2; }")
        .arg(AppColors::primary().name(), AppColors::withOpacity(AppColors::primary(), 0.55).name(QColor::HexArgb));
}

QString outlinedButtonStyle() {
    // The padding is one pixel less than the filled style's 11, and the 1px border makes up for
    // it, so both kinds of button come out the same height.
    return QStringLiteral("QPushButton { background: white; color: %1; border: 1px solid %1; border-radius: 10px; padding: 10px; "
                          "font-size: 15px; }")
        .arg(AppColors::primary().name());
}

QPushButton* actionButton(const QString& text, bool filled, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(filled ? filledButtonStyle() : outlinedButtonStyle());
    return button;
}

}  // namespace

// The arguments are moved into the controller, so the body reads the name and size back from it;
// the parameters are no longer usable there. The controller is a child of the page and is deleted
// with it, while a coroutine still in flight notices this through its own guarded pointer.
FileDetailPage::FileDetailPage(QString url, QString name, qint64 size, std::optional<QVariantMap> encrypted, QWidget* parent)
    : QWidget(parent), _controller(new FileDetailController(std::move(url), std::move(name), size, std::move(encrypted), this)) {
    setAccessibleName(QStringLiteral("文件详情"));
    // A plain child widget paints no background of its own; this makes it fill itself with the
    // palette's Window colour set below.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageTitleBar::Options header;
    header.title = QStringLiteral("文件详情");
    header.backInDetailPane = true;
    layout->addWidget(new PageTitleBar(header, this));

    auto* card = new QWidget(this);
    // The style sheet selects by this name, so the white rounded background applies to the card
    // and is not inherited by the widgets inside it.
    card->setObjectName(QStringLiteral("fileCard"));
    card->setStyleSheet(QStringLiteral("#fileCard { background: white; border-radius: 16px; }"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(px(24), px(28), px(24), px(24));
    cardLayout->setSpacing(px(12));
    auto* tile = new FileTypeTile(_controller->name(), px(88), card);
    cardLayout->addWidget(tile, 0, Qt::AlignHCenter);
    QFont nameFont = font();
    nameFont.setPixelSize(17);
    nameFont.setWeight(QFont::DemiBold);
    auto* nameText = new ElidedText(_controller->name(), nameFont, AppColors::textPrimary(), 3, card);
    nameText->setAlignment(Qt::AlignHCenter);
    nameText->setAccessibleName(_controller->name());
    cardLayout->addWidget(nameText);
    auto* sizeLabel = new QLabel(formatSize(_controller->size()), card);
    // The default format guesses whether a text is rich text; plain text is shown as it stands.
    sizeLabel->setTextFormat(Qt::PlainText);
    sizeLabel->setAlignment(Qt::AlignHCenter);
    sizeLabel->setAccessibleName(sizeLabel->text());
    sizeLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(AppColors::textSecondary().name()));
    cardLayout->addWidget(sizeLabel);
    cardLayout->addSpacing(px(8));

    // refresh() picks a panel by index, so the order of the addWidget() calls matters: 0 is
    // remote, 1 downloading, 2 local.
    _actions = new QStackedWidget(card);
    // Remote: the download button.
    auto* remote = new QWidget(_actions);
    auto* remoteLayout = new QVBoxLayout(remote);
    remoteLayout->setContentsMargins(0, 0, 0, 0);
    auto* download = actionButton(QStringLiteral("下载文件"), true, remote);
    remoteLayout->addWidget(download);
    remoteLayout->addStretch(1);
    _actions->addWidget(remote);
    // Downloading: the bar, the percentage and 取消下载.
    auto* progress = new QWidget(_actions);
    auto* progressLayout = new QVBoxLayout(progress);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    _bar = new QProgressBar(progress);
    // A thousand steps let the bar move by a tenth of a percent, the same precision as the text
    // beneath it: progress 0.25 is step 250 and "25.0%".
    _bar->setRange(0, 1000);
    _bar->setTextVisible(false);
    _bar->setFixedHeight(px(6));
    _bar->setAccessibleName(QStringLiteral("下载进度"));
    _bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                       "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                            .arg(AppColors::divider().name(), AppColors::primary().name()));
    progressLayout->addWidget(_bar);
    _percent = new QLabel(progress);
    _percent->setAlignment(Qt::AlignHCenter);
    _percent->setTextFormat(Qt::PlainText);
    progressLayout->addWidget(_percent);
    auto* cancel = new QPushButton(QStringLiteral("取消下载"), progress);
    cancel->setAccessibleName(cancel->text());
    cancel->setFlat(true);
    cancel->setCursor(Qt::PointingHandCursor);
    cancel->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 6px; }").arg(AppColors::textSecondary().name()));
    progressLayout->addWidget(cancel, 0, Qt::AlignHCenter);
    _actions->addWidget(progress);
    // Local: the file actions.
    auto* local = new QWidget(_actions);
    auto* localLayout = new QVBoxLayout(local);
    localLayout->setContentsMargins(0, 0, 0, 0);
    localLayout->setSpacing(px(10));
    _pdf = actionButton(QStringLiteral("预览 PDF"), false, local);
    // Decided once here, since the name the answer depends on does not change during the page's
    // life.
    _pdf->setVisible(_controller->offersPdfPreview());
    localLayout->addWidget(_pdf);
    auto* saveRow = new QWidget(local);
    auto* saveLayout = new QHBoxLayout(saveRow);
    saveLayout->setContentsMargins(0, 0, 0, 0);
    _save = actionButton(QStringLiteral("保存到文件"), true, saveRow);
    saveLayout->addWidget(_save, 1);
    // A child of the button but in no layout, so refresh() has to place it by hand.
    _saveSpinner = new ActivityIndicator(px(16), AppColors::white(), _save);
    _saveSpinner->hide();
    localLayout->addWidget(saveRow);
    auto* open = actionButton(QStringLiteral("用其他应用打开"), false, local);
    localLayout->addWidget(open);
    _actions->addWidget(local);
    cardLayout->addWidget(_actions);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(px(16), px(16), px(16), px(16));
    body->addWidget(card);
    body->addStretch(1);
    layout->addLayout(body, 1);

    // The slot cannot await the coroutine, so the task is handed to fireAndForget with a label
    // naming its origin. The outcome comes back through the controller's signals.
    connect(download, &QPushButton::clicked, this, [this] {
        fireAndForget(_controller->downloadAndDecrypt(), QStringLiteral("FileDetailPage.downloadAndDecrypt"));
    });
    // Harmless when nothing is running, because the controller drops its token at the end of each
    // download.
    connect(cancel, &QPushButton::clicked, _controller, &FileDetailController::cancelDownload);
    connect(_save, &QPushButton::clicked, this, [this] {
        fireAndForget(_controller->saveToDownloads(), QStringLiteral("FileDetailPage.saveToDownloads"));
    });
    connect(open, &QPushButton::clicked, _controller, &FileDetailController::openWithSystem);
    connect(_pdf, &QPushButton::clicked, this, [this] {
        // The path is optional, so it is tested even though this button sits in the panel shown
        // for local files.
        if (const auto path = _controller->localPath()) AppNavigator::openPage(this, new PdfPreviewPage(*path, _controller->name()));
    });
    connect(_controller, &FileDetailController::changed, this, &FileDetailPage::refresh);
    connect(_controller, &FileDetailController::toastRequested, this, [this](const QString& text, bool error) {
        AppToast::show(this, text, error ? AppToastType::error : AppToastType::info);
    });
    // Comes last because it emits changed() before returning: the connection must exist and the
    // widgets refresh() touches must be built. Called earlier, the signal would be lost and the
    // page would stay on the download panel even for a local file.
    _controller->checkDownloaded();
}

// Runs on each changed() and sets everything, including widgets in panels not on show, so no panel
// is stale when the stack switches to it.
void FileDetailPage::refresh() {
    switch (_controller->area()) {
    case FileDetailController::Area::remote: _actions->setCurrentIndex(0); break;
    case FileDetailController::Area::downloading: _actions->setCurrentIndex(1); break;
    case FileDetailController::Area::local: _actions->setCurrentIndex(2); break;
    }
    // The cast cuts off the fraction, so 0.9996 gives 999 and the bar is full only at 1.
    _bar->setValue(static_cast<int>(_controller->progress() * 1000));
    _percent->setText(_controller->percentText());
    _percent->setAccessibleName(_percent->text());
    const bool saving = _controller->saving();
    // Matches the controller, which ignores a second save while one is running.
    _save->setEnabled(!saving);
    _save->setText(saving ? QStringLiteral("保存中...") : QStringLiteral("保存到文件"));
    _save->setAccessibleName(_save->text());
    _saveSpinner->setVisible(saving);
    // Worked out again each time because the button's height is settled by the layout, after
    // construction. A 44-pixel button and a 16-pixel spinner give a top edge of 14.
    _saveSpinner->move(px(14), (_save->height() - _saveSpinner->height()) / 2);
}

void FileDetailPage::open(const QWidget* context, FileDetailPage* page) {
    AppNavigator::openPage(context, page);
}

}  // namespace vontu
