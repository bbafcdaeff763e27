/*
 * Shows the report sheet and carries a report from the choice of a reason to the final notice. The
 * constructor builds the reason rows, the optional description and the submit button; selectReason
 * and submit change the state, and updateRows turns it into what the widgets show. submit sends
 * the report through ReportApi, ends the sheet and then shows a thank-you dialog or a failure
 * toast on the host widget, because the sheet itself is finished by then. The page and the host
 * may both vanish during the request, so each is checked again through a QPointer.
 */
#include "message_views/report_page.h"

#include "message_views/message_colors.h"
#include "platform/async.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_text_styles.h"
#include "shell/app_toast.h"
#include "shell/choice_dialog.h"
#include "shell/navigator.h"
#include "shell/route.h"
#include "shell/scale_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextCursor>
#include <QVBoxLayout>

namespace vontu {
namespace {

constexpr int kMaxDescriptionCharacters = 200;

// The text cut to at most n characters, a surrogate pair counting as one and never split.
QString firstCharacters(const QString& text, int n) {
    // i counts UTF-16 units and count counts characters. For "a😀b" and n = 2, i goes 0, 1, 3, and
    // left(3) keeps the emoji whole. An unpaired surrogate counts as one character.
    qsizetype i = 0;
    int count = 0;
    while (i < text.size() && count < n) {
        i += (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
        ++count;
    }
    return text.left(i);
}

}  // namespace

ReportPage::ReportPage(QString targetId, QString targetType, QPointer<QWidget> host, QWidget* parent)
    : SheetFrame(Placement::edgeToEdge, parent), _targetId(std::move(targetId)), _targetType(std::move(targetType)), _host(std::move(host)) {
    setAccessibleName(QStringLiteral("举报"));
    auto* surface = new QWidget(panel());
    surface->setObjectName(QStringLiteral("reportSurface"));
    surface->setAttribute(Qt::WA_StyledBackground, true);
    surface->setStyleSheet(QStringLiteral("#reportSurface { background: white; border-top-left-radius: 16px; border-top-right-radius: 16px; }"));
    auto* outer = new QVBoxLayout(panel());
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(surface);
    auto* column = new QVBoxLayout(surface);
    column->setContentsMargins(int(scaledWidth(16)), int(scaledHeight(8)), int(scaledWidth(16)), int(scaledHeight(16)));
    column->setSpacing(int(scaledHeight(6)));

    auto* grabber = new QWidget(surface);
    grabber->setFixedSize(36, 4);
    grabber->setAutoFillBackground(true);
    QPalette gp = grabber->palette();
    gp.setColor(QPalette::Window, AppColors::divider());
    grabber->setPalette(gp);
    column->addWidget(grabber, 0, Qt::AlignHCenter);

    auto* titleRow = new QHBoxLayout;
    auto* icon = new QLabel(surface);
    icon->setPixmap(AppIcons::pixmap(AppIcon::warning, 20, MessageColors::menuDanger(), devicePixelRatioF()));
    titleRow->addWidget(icon);
    auto* title = new QLabel(QStringLiteral("举报"), surface);
    title->setTextFormat(Qt::PlainText);
    title->setFont(AppTextStyles::semibold17().withDesignSize(18).font);
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);

    // The accessible name holds the bare reason for good, since updateRows adds a tick to the
    // visible text and compares against the name.
    for (const QString& reason : reportReasons()) {
        auto* row = new QPushButton(reason, surface);
        row->setAccessibleName(reason);
        row->setCheckable(true);
        row->setFlat(true);
        row->setCursor(Qt::PointingHandCursor);
        row->setFont(AppTextStyles::regular15().withDesignSize(16).font);
        row->setMinimumHeight(int(scaledHeight(44)));
        connect(row, &QPushButton::clicked, this, [this, reason] { selectReason(reason); });
        column->addWidget(row);
        _reasonRows << row;
    }
    column->addWidget(divider(surface));

    _description = new QPlainTextEdit(surface);
    _description->setPlaceholderText(QStringLiteral("补充说明（选填）"));
    _description->setAccessibleName(QStringLiteral("补充说明（选填）"));
    // Tab moves on to the submit button instead of typing a tab character, so the keyboard can
    // leave the field.
    _description->setTabChangesFocus(true);
    _description->setFixedHeight(_description->fontMetrics().lineSpacing() * 3 + 16);
    connect(_description, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = _description->toPlainText();
        const QString cut = firstCharacters(text, kMaxDescriptionCharacters);
        // cut is always a prefix of text, so equal sizes mean nothing was removed. Returning here
        // leaves the cursor and the undo history alone while the text is within the limit.
        if (cut.size() == text.size()) return;
        // setPlainText would emit textChanged again and re-enter this handler. It also puts the
        // cursor at the start, which is why the cursor is moved to the end afterwards.
        QSignalBlocker block(_description);
        _description->setPlainText(cut);
        QTextCursor c = _description->textCursor();
        c.movePosition(QTextCursor::End);
        _description->setTextCursor(c);
    });
    column->addWidget(_description);

    _submit = new QPushButton(QStringLiteral("提交举报"), surface);
    _submit->setAccessibleName(QStringLiteral("提交举报"));
    _submit->setMinimumHeight(int(scaledHeight(48)));
    _submit->setCursor(Qt::PointingHandCursor);
    _submit->setFont(AppTextStyles::medium16().withWeight(QFont::DemiBold).font);
    _submit->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 12px; }"
                                          "QPushButton:disabled { background: %2; }")
                               .arg(MessageColors::menuDanger().name(), AppColors::textSecondary().name()));
    // A click handler cannot await, so the task is handed to fireAndForget.
    connect(_submit, &QPushButton::clicked, this, [this] { fireAndForget(submit(), QStringLiteral("report submit")); });
    column->addWidget(_submit);
    // Comes last because it touches the rows and the submit button, which must exist by now; it
    // gives them their first look.
    updateRows();
}

QWidget* ReportPage::firstFocus() const { return _reasonRows.isEmpty() ? nullptr : _reasonRows.first(); }

void ReportPage::selectReason(const QString& reason) {
    // Choosing a reason takes the keyboard away from the description.
    _description->clearFocus();
    _selected = reason;
    updateRows();
}

// Derives every row and the submit button from _selected and _submitting, so at most one reason is
// ever shown as chosen.
void ReportPage::updateRows() {
    for (QPushButton* row : std::as_const(_reasonRows)) {
        const bool on = _selected && row->accessibleName() == *_selected;
        // A click on a checkable button toggles it by itself, so tapping the chosen row again
        // would uncheck it; setting the state here keeps it checked.
        row->setChecked(on);
        row->setText(on ? row->accessibleName() + QStringLiteral("  ✓") : row->accessibleName());
        row->setStyleSheet(on ? QStringLiteral("QPushButton { text-align: left; padding-left: 8px; background: %1; border-radius: 8px; }")
                                    .arg(AppColors::pageBackground().name())
                              : QStringLiteral("QPushButton { text-align: left; padding-left: 8px; background: transparent; }"));
    }
    _submit->setEnabled(!_submitting);
    _submit->setText(_submitting ? QStringLiteral("提交中...") : QStringLiteral("提交举报"));
}

QCoro::Task<> ReportPage::submit() {
    // Stops a second report while one is under way, in addition to the disabled button. The flag
    // is set before the first co_await, so no other call can slip in between.
    if (_submitting) co_return;
    if (!_selected) {
        AppToast::show(this, QStringLiteral("请选择举报原因"), AppToastType::error);
        co_return;
    }
    _submitting = true;
    updateRows();
    QPointer<ReportPage> self(this);
    // Copied out of the page because the code after choose still needs the host, and the page may
    // be gone by then.
    const QPointer<QWidget> host = _host;
    ReportApi api;
    // The description may be empty. The reason must be set, which the check above ensures before
    // it is dereferenced.
    const QVariantMap result = co_await api.submitReport(*_selected, _description->toPlainText(), _targetId, _targetType);
    // A sheet closed meanwhile shows nothing (the report was still sent).
    if (!self) co_return;
    Route* route = Route::of(self);
    if (!route || !route->isActive()) co_return;
    self->_submitting = false;
    // From here on only the locals host and result are used, never a member of the page.
    self->choose(std::nullopt);
    // With the host gone there is nothing to show a dialog or a toast on, so the outcome is
    // dropped.
    if (!host) co_return;
    if (reportAccepted(result)) {
        // The builder and the task are named: temporaries of an awaited expression may be destroyed
        // twice.
        const DialogBuilder thanks = [] {
            return new ChoiceDialog(QStringLiteral("举报已提交"),
                                    QStringLiteral("感谢您的反馈，我们将在3个工作日内处理，结果将通过「Vontu团队」消息通知您。"),
                                    {{QStringLiteral("知道了"), true}});
        };
        QCoro::Task<QVariant> shown = showAppDialog(host, thanks);
        co_await shown;
        co_return;
    }
    AppToast::show(host, reportFailureText(result), AppToastType::error);
}

// The context serves twice: the sheet opens over it, and the page keeps it as the host for the
// notice that follows. The task finishes once the sheet has closed.
QCoro::Task<> ReportPage::show(QPointer<QWidget> context, QString targetId, QString targetType) {
    if (!context) co_return;
    // The builder and the task are named: a temporary of the awaited expression was destroyed twice,
    // and with it the captured guard of the context (a sheet still open when its window went).
    DialogBuilder builder = [context, targetId, targetType] { return new ReportPage(targetId, targetType, context); };
    QCoro::Task<std::optional<int>> shown = showSheet(context, std::move(builder));
    co_await shown;
}

}  // namespace vontu
