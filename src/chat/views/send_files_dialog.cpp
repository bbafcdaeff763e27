/*
 * Builds a card that lists files picked for sending, lets the user drop or add some, and closes
 * with the final list or without a result. The file list and the sizes live in the state object;
 * the dialog draws them and passes clicks on to it. A change there comes back as its changed
 * signal, which rebuilds all rows and the count, while emptied closes the dialog. The static show
 * awaits the closing and turns the result into a list that is never empty, or into nothing.
 */
#include "chat/views/send_files_dialog.h"

#include "chat/chat_file_sender.h"
#include "media/file_format.h"
#include "media/file_type_tile.h"
#include "platform/async.h"
#include "platform/pixels.h"
#include "shell/app_colors.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/plain_label.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace vontu {

namespace {

constexpr int kTileSide = 40;
constexpr int kRowIndent = 56;  // the rows' hairlines start after the tile

// The indent must already be scaled by the caller, as rebuildRows does with px(kRowIndent); the
// height of 1 is a plain widget unit and is not scaled.
QFrame* sendFilesHairline(QWidget* parent, int indent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; margin-left: %2px;").arg(AppColors::divider().name()).arg(indent));
    return line;
}

// Filled gives white text on the primary colour, used for the sending button; otherwise the
// background is transparent. Both share padding and radius, so the footer's buttons line up.
QPushButton* sendFilesButton(const QString& text, bool filled, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setFont(AppTextStyles::medium15().font);
    button->setCursor(Qt::PointingHandCursor);
    const QString colours = filled ? QStringLiteral("color: white; background: %1;").arg(AppColors::primary().name())
                                   : QStringLiteral("color: %1; background: transparent;").arg(AppColors::textPrimary().name());
    button->setStyleSheet(QStringLiteral("QPushButton { %1 border: none; padding: 6px 14px; border-radius: 6px; }").arg(colours));
    return button;
}

}  // namespace

// The state is made with the dialog as its parent, so it lives exactly as long as the dialog and
// needs no deletion of its own.
SendFilesDialog::SendFilesDialog(const QStringList& files, SendFilesDialogState::Picker picker, QWidget* parent)
    : DialogCard(kWidth, parent), _state(new SendFilesDialogState(files, std::move(picker), this)) {
    setAccessibleName(QStringLiteral("发送文件"));
    setMaximumHeight(px(kMaxHeight));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, px(AppSpacing::lg()), 0, px(AppSpacing::lg()));
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(px(AppSpacing::xl()), 0, px(AppSpacing::xl()), px(AppSpacing::md()));
    header->addWidget(plainLabel(QStringLiteral("发送文件"), AppTextStyles::semibold17().font, AppColors::textPrimary(), this));
    header->addStretch(1);
    _count = plainLabel(_state->countText(), AppTextStyles::regular14().font, AppColors::textSecondary(), this);
    header->addWidget(_count);
    column->addLayout(header);
    column->addWidget(sendFilesHairline(this, 0));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _rows = new QWidget(scroll);
    _rowsLayout = new QVBoxLayout(_rows);
    _rowsLayout->setContentsMargins(0, 0, 0, 0);
    _rowsLayout->setSpacing(0);
    scroll->setWidget(_rows);
    // The scroll area is the one stretching item of the column: with many files the rows scroll
    // inside the maximum height, while header and footer keep their places.
    column->addWidget(scroll, 1);
    column->addWidget(sendFilesHairline(this, 0));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(px(AppSpacing::xl()), px(AppSpacing::md()), px(AppSpacing::xl()), 0);
    QPushButton* add = sendFilesButton(QStringLiteral("添加"), false, this);
    footer->addWidget(add);
    footer->addStretch(1);
    QPushButton* cancel = sendFilesButton(QStringLiteral("取消"), false, this);
    QPushButton* send = sendFilesButton(QStringLiteral("发送"), true, this);
    footer->addWidget(cancel);
    footer->addWidget(send);
    column->addLayout(footer);

    connect(add, &QPushButton::clicked, this, [this] { fireAndForget(_state->addFiles(), QStringLiteral("[SendFilesDialog] addFiles")); });
    connect(cancel, &QPushButton::clicked, this, [this] { closeAppDialog(this); });
    // The list travels as a QVariant holding a QStringList, which show unpacks with toStringList.
    // Cancelling passes no list.
    connect(send, &QPushButton::clicked, this, [this] { closeAppDialog(this, QVariant(_state->files())); });
    connect(_state, &SendFilesDialogState::changed, this, [this] { rebuildRows(); });
    connect(_state, &SendFilesDialogState::emptied, this, [this] { closeAppDialog(this); });
    // The first rows are drawn before the sizes are asked for, so they can show "…" at once. The
    // changed connection already stands by then, so a change signalled by loadSizes is not missed.
    rebuildRows();
    fireAndForget(_state->loadSizes(), QStringLiteral("[SendFilesDialog] loadSizes"));
}

// Draws the whole list anew instead of patching single rows, because the remove buttons hold
// positions that shift with each removal.
void SendFilesDialog::rebuildRows() {
    // takeAt hands over the layout item but not its widget, so the two are released separately.
    // The closing stretch is an item without a widget, hence the check.
    while (QLayoutItem* item = _rowsLayout->takeAt(0)) {
        // Hidden at once: a stale row's remove button holds the index of the list before.
        if (item->widget()) {
            item->widget()->hide();
            // Deferred, because the rebuild may run inside the click of a remove button that
            // belongs to one of these rows.
            item->widget()->deleteLater();
        }
        delete item;
    }
    const QStringList& files = _state->files();
    for (int i = 0; i < files.size(); ++i) {
        const QString& path = files.at(i);
        const QString name = ChatFileSender::fileNameOf(path);
        auto* row = new QWidget(_rows);
        row->setAccessibleName(name);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(px(AppSpacing::lg()), px(AppSpacing::sm()), px(AppSpacing::lg()), px(AppSpacing::sm()));
        line->setSpacing(px(AppSpacing::md()));
        line->addWidget(new FileTypeTile(name, px(kTileSide), row));
        auto* text = new QVBoxLayout;
        text->setSpacing(px(2));
        QLabel* nameLabel = plainLabel(name, AppTextStyles::regular15().font, AppColors::textPrimary(), row);
        nameLabel->setMinimumWidth(0);
        // With the Ignored policy a long name no longer sets the row's width. Otherwise it could
        // push the remove button out of view, as the horizontal scroll bar is off.
        nameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        text->addWidget(nameLabel);
        // No size yet shows "…". A negative one is raised to 0 before formatting, so -1 reads like
        // an empty file.
        const std::optional<qint64> size = _state->sizeOf(path);
        text->addWidget(plainLabel(size ? formatFileSize(std::max<qint64>(0, *size)) : QStringLiteral("…"),
                                   AppTextStyles::regular13().font, AppColors::textSecondary(), row));
        line->addLayout(text, 1);
        auto* remove = new QPushButton(QStringLiteral("×"), row);
        remove->setAccessibleName(QStringLiteral("移除 ") + name);
        remove->setFlat(true);
        remove->setCursor(Qt::PointingHandCursor);
        // The index holds for this build of the rows alone: after removing 0 of three files, the
        // file that was at 1 is at 0, and its new row captures 0.
        connect(remove, &QPushButton::clicked, this, [this, i] { _state->removeAt(i); });
        line->addWidget(remove);
        _rowsLayout->addWidget(row);
        // Lines stand between rows, not after the last: three files get two.
        if (i + 1 < files.size()) _rowsLayout->addWidget(sendFilesHairline(_rows, px(kRowIndent)));
    }
    // Takes the spare height, so a few rows stay at the top instead of spreading out.
    _rowsLayout->addStretch(1);
    // The label is named by its text once, when made: a screen reader would keep the first count.
    _count->setText(_state->countText());
    _count->setAccessibleName(_count->text());
}

// Escape closes without a result, like the cancel button; other keys keep the card's own handling.
void SendFilesDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        closeAppDialog(this);
        return;
    }
    DialogCard::keyPressEvent(event);
}

// Files and picker are taken by value, since the coroutine outlives the caller's expression while
// the dialog is open. An invalid result and an empty list both become nullopt, so a caller holding
// a value has at least one file.
QCoro::Task<std::optional<QStringList>> SendFilesDialog::show(const QWidget* context, QStringList files,
                                                             SendFilesDialogState::Picker picker) {
    // A named builder: no temporary of the awaited call has to outlive the suspension.
    const DialogBuilder builder = [files, picker] { return new SendFilesDialog(files, picker); };
    const QVariant result = co_await showAppDialog(context, builder, true);
    if (!result.isValid()) co_return std::nullopt;
    const QStringList chosen = result.toStringList();
    if (chosen.isEmpty()) co_return std::nullopt;
    co_return chosen;
}

}  // namespace vontu
