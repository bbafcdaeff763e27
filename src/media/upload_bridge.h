#pragma once

#include <QString>

namespace vontu {

// The hook of a system-level display of running uploads. The desktop has none: the start is
// logged, progress and end do nothing. The media, voice and file senders call it.
class UploadBridge final {
public:
    // status: "processing" for a video before its thumbnail, "uploading" otherwise.
    static void maybeStart(const QString& fileName, qint64 size, const QString& status);
    static void progress(const QString& fileName, double fraction);
    static void end(const QString& fileName, bool success);
};

}  // namespace vontu
