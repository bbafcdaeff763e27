/*
 * Supplies the dialogs and hooks through which a chat picks, confirms, edits and sends files. The
 * sending classes receive plain functions that take a controller, and pageOf turns that controller
 * into the widget a dialog opens over. The hooks start coroutines with fireAndForget and return
 * without a result. installChatMediaSending has to run before these dialogs and hooks can be used.
 */
#include "chat/views/chat_media_sending.h"

#include "chat/chat_file_sender.h"
#include "chat/chat_media_handler.h"
#include "chat/chat_page_state.h"
#include "chat/views/chat_page.h"
#include "chat/views/send_files_dialog.h"

#include "media/image_editor_page.h"
#include "media/send_images_preview.h"
#include "platform/async.h"

#include <QApplication>
#include <QFileDialog>
#include <QMimeDatabase>
#include <QPointer>

namespace vontu {

namespace {

// The chat page showing the controller: the dialogs open over its window.
QWidget* pageOf(const ChatController& controller) {
    // Controllers are compared by address, so with several chat pages open the dialog goes to the
    // right one. The fallback may be null, which gives a dialog without a parent.
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* page = qobject_cast<ChatPage*>(widget);
        if (page && &page->state().controller() == &controller) return page;
    }
    return QApplication::activeWindow();
}

QCoro::Task<QList<MediaFile>> pickWithFileDialog(ChatController& controller, int maxItems) {
    const QStringList paths = QFileDialog::getOpenFileNames(
        pageOf(controller), QStringLiteral("选择图片或视频"), QString(),
        QStringLiteral("图片和视频 (*.jpg *.jpeg *.png *.gif *.webp *.heic *.heif *.mp4 *.mov *.m4v *.avi *.mkv *.3gp);;"
                       "图片 (*.jpg *.jpeg *.png *.gif *.webp *.heic *.heif);;视频 (*.mp4 *.mov *.m4v *.avi *.mkv *.3gp)"));
    QList<MediaFile> picked;
    const QMimeDatabase types;
    // The limit applies after the choice: with maxItems 9 and 12 chosen files, the first 9 are
    // kept.
    for (const QString& path : paths.mid(0, maxItems)) {
        const QMimeType type = types.mimeTypeForFile(path);
        // The default type means that nothing was recognised, so it is passed on as no type at
        // all.
        picked << MediaFile{path, type.isValid() && !type.isDefault() ? std::optional<QString>(type.name()) : std::nullopt};
    }
    co_return picked;
}

// Files of any type; a coroutine of plain values so that its caller's closures need not outlive it.
QCoro::Task<QStringList> pickFilesIn(QPointer<QWidget> parent, bool several) {
    const QString title = QStringLiteral("选择文件");
    if (several) co_return QFileDialog::getOpenFileNames(parent, title);
    const QString one = QFileDialog::getOpenFileName(parent, title);
    // Built in a named list: this compiler releases the temporaries of a braced list in a
    // co_return twice.
    QStringList picked;
    // A cancelled dialog returns an empty string; skipping it makes a cancel an empty list, as in
    // the multiple choice above.
    if (!one.isEmpty()) picked << one;
    co_return picked;
}

QCoro::Task<QStringList> pickFilesWithFileDialog(ChatController& controller, bool several) {
    // Not a coroutine itself: the page is looked up at once, and the task holds a guarded pointer
    // instead of the controller reference.
    return pickFilesIn(pageOf(controller), several);
}

QCoro::Task<std::optional<QStringList>> confirmWithSendFilesDialog(ChatController& controller, QStringList files) {
    const QPointer<QWidget> page(pageOf(controller));
    // The picker may run while the dialog is open, so it captures the guarded page and not the
    // controller.
    const SendFilesDialogState::Picker picker = [page] { return pickFilesIn(page, true); };
    return SendFilesDialog::show(page, std::move(files), picker);
}

}  // namespace

void installChatMediaSending() {
    // Entries are matched by position, so their order must follow the fields of the dialogs type.
    ChatFileSender::setDialogs({&pickFilesWithFileDialog, &confirmWithSendFilesDialog});
    ChatMediaHandler::setDialogs({
        &pickWithFileDialog,
        [](ChatController& controller, QString path, QString label) -> QCoro::Task<std::optional<QString>> {
            // The lambda captures nothing, and the strings are parameters by value kept in the
            // coroutine's frame, so they last through the wait.
            co_return co_await ImageEditorPage::edit(pageOf(controller), std::move(path), std::move(label));
        },
        [](ChatController& controller, QStringList paths) -> QCoro::Task<std::optional<QStringList>> {
            co_return co_await SendImagesPreview::preview(pageOf(controller), std::move(paths));
        },
    });
    // The hooks are changed in place: the four set here are replaced and any others keep their
    // value.
    ChatPageState::updateSendingHooks([](ChatSendingHooks& hooks) {
        hooks.sendMediaFile = [](ChatController& controller, const QString& path, const QString& mime, const QString& source) {
            // An empty mime string stands for an unknown type and is passed on as nullopt.
            fireAndForget(ChatMediaHandler::sendMedia(controller, {path, mime.isEmpty() ? std::nullopt : std::optional<QString>(mime)},
                                                      false, source),
                          QStringLiteral("[ChatMediaHandler] sendMedia"));
        };
        hooks.confirmAndSendFiles = [](ChatController& controller, const QStringList& paths) {
            fireAndForget(ChatFileSender::confirmAndSendFiles(controller, paths), QStringLiteral("[DROP] confirmAndSendFiles"));
        };
        hooks.pickAndSendFile = [](ChatController& controller) {
            fireAndForget(ChatFileSender::sendPickedFile(controller), QStringLiteral("[FILE DEBUG] sendPickedFile"));
        };
        hooks.pickAndSendMedia = [](ChatController& controller) {
            fireAndForget(ChatMediaHandler::pickAndSendMedia(controller), QStringLiteral("[ChatMediaHandler] pickAndSendMedia"));
        };
    });
}

}  // namespace vontu
