#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>
#include <QVariantMap>

namespace vontu {

// What copying the picture of a message gave: the picture, or the text to show instead.
struct CopiedImage {
    QImage image;
    QString error;  // empty on success
    bool ok() const { return error.isEmpty(); }
};

// The message menu's copy-image action: the picture of an image message (its content's "url";
// an encrypted picture is fetched and decrypted through the media download cache with its own
// extension rule), put on the clipboard when a GUI application runs. Addresses of the server's
// media proxy are refused with "proxy 下载已禁用".
QCoro::Task<CopiedImage> copyImage(QVariantMap message);

}  // namespace vontu
