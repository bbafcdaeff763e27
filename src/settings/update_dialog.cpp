/*
 * Turns an AppUpdateInfo into one of two dialogs and waits for it to close. A forced update hands
 * the download address to ForceUpdateDialog; otherwise a ChoiceDialog asks first, and the address
 * is opened here after a yes.
 */
#include "settings/update_dialog.h"

#include "shell/app_navigator.h"
#include "shell/choice_dialog.h"
#include "shell/external_links.h"
#include "shell/force_update_dialog.h"

#include <QPointer>
#include <QUrl>

namespace vontu {

QCoro::Task<> showUpdateDialog(const QWidget* context, AppUpdateInfo info) {
    QPointer<QWidget> guard(const_cast<QWidget*>(context));
    if (!guard) co_return;
    const QString url = info.downloadUrl.value_or(QString());
    if (info.forceUpdate) {
        const QString notes = info.releaseNotes.value_or(QString());
        DialogBuilder builder = [notes, url] { return new ForceUpdateDialog(notes.isEmpty() ? QStringLiteral("请更新客户端") : notes, url); };
        QCoro::Task<QVariant> shown = showAppDialog(guard, std::move(builder), false);
        co_await std::move(shown);
        co_return;
    }
    // Version 1.2.0 with build 34 reads 最新版本：1.2.0(34), with the notes starting on the next line;
    // a missing build or empty notes add nothing.
    QString text = QStringLiteral("最新版本：") + info.latestVersion.value_or(QString());
    if (info.buildNumber) text += QLatin1Char('(') + QString::number(*info.buildNumber) + QLatin1Char(')');
    if (info.releaseNotes && !info.releaseNotes->isEmpty()) text += QLatin1Char('\n') + *info.releaseNotes;
    DialogBuilder builder = [text] {
        return new ChoiceDialog(QStringLiteral("发现新版本"), text, {{QStringLiteral("稍后"), false, false}, {QStringLiteral("立即更新"), true, false}});
    };
    // Built before the await: temporaries inside an awaited expression are not safe here.
    QCoro::Task<QVariant> shown = showAppDialog(guard, std::move(builder), true);
    const QVariant answer = co_await std::move(shown);
    // An invalid QVariant converts to false, so an empty answer opens nothing; neither does a
    // blank address.
    if (answer.toBool() && !url.trimmed().isEmpty()) openExternalUrl(QUrl(url.trimmed()));
}

}  // namespace vontu
