/*
 * Shows a file dialog without blocking the event loop and turns its signals into one awaited
 * result. The two handlers only complete the shared Completion, and the coroutine suspended on it
 * then returns the path or nothing.
 */
#include "groups/image_picker.h"

#include "platform/async.h"

#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

namespace vontu {

QCoro::Task<std::optional<QString>> pickImageFromGallery(QWidget* context, std::optional<int> imageQuality) {
    Q_UNUSED(imageQuality);
    if (!context) co_return std::nullopt;
    QPointer<QFileDialog> dialog = new QFileDialog(context, QStringLiteral("选择图片"),
                                                   QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAccessibleName(QStringLiteral("选择图片"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters({QStringLiteral("图片 (*.png *.jpg *.jpeg *.gif *.webp *.bmp *.heic)"),
                            QStringLiteral("所有文件 (*)")});
    // Ends with the chosen file, or with nothing when the dialog is cancelled or goes away with
    // its context.
    Completion<std::optional<QString>> done;
    // The path is read while the dialog still exists, since closing also deletes it.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [done, d = dialog.data()](int result) {
        const QStringList files = d->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty()) {
            done.complete(files.first());
        } else {
            done.complete(std::nullopt);
        }
    });
    // Also fires after an ordinary finish, as the dialog deletes itself on close, so the first
    // completion has to be the one that counts.
    QObject::connect(dialog, &QObject::destroyed, [done] { done.complete(std::nullopt); });
    dialog->open();
    co_return co_await done;
}

}  // namespace vontu
