// The chat page's drop and paste: the drag state, dropped files, and what one paste hands on
// (files, image bytes or text).
#include "chat/chat_input_rules.h"
#include "chat/chat_page_state.h"
#include "chat/clipboard_reader.h"

#include "diagnostics/print_hook.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/standard_folders.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>

namespace vontu {

void ChatPageState::onDropEnter() {
    // Further enter events during the same drag emit nothing, so listeners hear only of a real
    // change of state.
    if (_isDragging) return;
    _isDragging = true;
    emit changed();
}

void ChatPageState::onDropLeave() {
    if (!_isDragging) return;
    _isDragging = false;
    emit changed();
}

// The drag flag is cleared first, even for a drop without paths; such a drop is logged and goes no
// further.
void ChatPageState::onDragDone(const QStringList& paths) {
    _isDragging = false;
    emit changed();
    printHook(QStringLiteral("[DROP] onDragDone files=[") + paths.join(QStringLiteral(", ")) + QLatin1Char(']'));
    if (!paths.isEmpty()) confirmAndSendFiles(paths);
}

// Each of the first two reads has its own catch, so a failed file read leaves the list empty and
// the image is still tried. The outer catch covers the text read and the sending steps, so their
// exceptions end in the log.
void ChatPageState::handlePaste(const ClipboardReader& clipboard) {
    try {
        QStringList files;
        try {
            files = clipboard.files();
        } catch (...) {
            printHook(QStringLiteral("[PASTE] failed to read clipboard files: ") + currentExceptionText());
        }
        printHook(QStringLiteral("[PASTE] clipboard files count=%1 platform=%2").arg(files.size()).arg(QSysInfo::kernelType()));
        std::optional<ClipboardImage> image;
        try {
            image = clipboard.image();
        } catch (...) {
            printHook(QStringLiteral("[PASTE] failed to read clipboard image bytes: ") + currentExceptionText());
        }
        printHook(QStringLiteral("[PASTE] clipboard image bytes=%1").arg(image ? image->bytes.size() : 0));
        // One kind wins per paste: files, then image bytes, then text. With two files and an image
        // on the clipboard, the files are handed on and the image is dropped; an image of zero
        // bytes falls through to the text.
        if (!files.isEmpty()) {
            confirmAndSendFiles(files);
        } else if (image && !image->bytes.isEmpty()) {
            sendPastedImageBytes(image->bytes);
        } else {
            const QString text = clipboard.text();
            if (!text.isEmpty()) insertTextAtCursor(text);
        }
    } catch (...) {
        printHook(QStringLiteral("[PASTE] Error handling paste: ") + currentExceptionText());
    }
}

// Shared by drop and paste. The hook is looked up on each call, so one installed after the page
// was created still takes effect; without it the paths are only counted in the log.
void ChatPageState::confirmAndSendFiles(const QStringList& paths) {
    if (sendingHooks().confirmAndSendFiles) {
        sendingHooks().confirmAndSendFiles(*_controller, paths);
    } else {
        printHook(QStringLiteral("[DROP] confirmAndSendFiles: sending files is not available yet, files=%1").arg(paths.size()));
    }
}

// The bytes go through a temporary file because the sending hook takes a path. Without a folder or
// a complete write, the paste ends with a log line.
void ChatPageState::sendPastedImageBytes(const QByteArray& bytes) {
    // The name and type follow the bytes: a PNG named .bmp would go out as a bitmap.
    const auto format = imageFormatOf(bytes);
    const QString folder = StandardFolders::temporary();
    if (folder.isEmpty()) {
        printHook(QStringLiteral("[PASTE] processAndSendMediaFromDesktop error: no private temporary folder"));
        return;
    }
    // At clock time 1700000000000, bytes recognised with the extension png give
    // paste_1700000000000.png; unrecognised bytes get .bin and the generic MIME type.
    const QString path = QDir(folder).filePath(QStringLiteral("paste_%1.%2").arg(_clock->nowMs()).arg(format ? format->extension : QStringLiteral("bin")));
    const QString mime = format ? format->mimeType : QStringLiteral("application/octet-stream");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        printHook(QStringLiteral("[PASTE] processAndSendMediaFromDesktop error: cannot write ") + path);
        return;
    }
    // Closing flushes buffered bytes, so the hook can read the file by its path.
    file.close();
    printHook(QStringLiteral("[PASTE] image-bytes -> temp file path=%1 bytes=%2 mime=%3").arg(path).arg(bytes.size()).arg(mime));
    try {
        if (sendingHooks().sendMediaFile) {
            sendingHooks().sendMediaFile(*_controller, path, mime, QStringLiteral("paste.image_bytes"));
        } else {
            printHook(QStringLiteral("[PASTE] processAndSendMediaFromDesktop: sending media is not available yet"));
        }
    } catch (...) {
        printHook(QStringLiteral("[PASTE] processAndSendMediaFromDesktop error: ") + currentExceptionText());
    }
}

}  // namespace vontu
