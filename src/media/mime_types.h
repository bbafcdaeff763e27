#pragma once

#include <QString>

#include <optional>

namespace vontu {

// The MIME types the client announces by file extension. The server signs an upload address for
// the exact type it was told, and the object storage refuses a body of any other type, so these
// tables are fixed rather than taken from the desktop's MIME database (whose answers differ from
// machine to machine).

// The type of a plain upload by lower-case extension without the dot; "application/octet-stream"
// for any other extension.
QString directUploadMimeType(const QString& extension);

// The type of an encrypted upload by lower-case extension, used when the caller names none;
// "application/octet-stream" for any other extension.
QString encryptedUploadMimeType(const QString& extension);

// The type of a picked image or video by the text after the last "." of its lower-cased path:
// for an unknown extension "video/mp4" for a video and none for an image.
std::optional<QString> pickedMediaMimeType(const QString& path, bool isVideo);

}  // namespace vontu
