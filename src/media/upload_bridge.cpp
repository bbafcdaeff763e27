/*
 * Writes one log line for each announced start; progress and end leave their arguments unnamed and
 * discard them, so no upload state is kept.
 */
#include "media/upload_bridge.h"

#include "diagnostics/print_hook.h"

namespace vontu {

void UploadBridge::maybeStart(const QString& fileName, qint64 size, const QString& status) {
    printHook(QStringLiteral("[UploadBridge] maybeStart: file=%1 size=%2 status=%3 supportsLA=false iosMajor=0")
                  .arg(fileName)
                  .arg(size)
                  .arg(status));
}

void UploadBridge::progress(const QString&, double) {}

void UploadBridge::end(const QString&, bool) {}

}  // namespace vontu
