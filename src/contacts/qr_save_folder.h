#pragma once

#include <QString>

namespace vontu {

// Where the QR pages write their pictures: the user's downloads folder (made when it is missing),
// else a folder of this program in the temporary folder that only the user can enter.
struct QrSaveFolder {
    // Empty when neither can be made.
    static QString path();
    // The folder followed by "/" + prefix + the Unix time in milliseconds + ".png" ("vontu_my_qr_",
    // "vontu_invite_", "vontu_group_qr_"). Two saves in one millisecond share a name; the second
    // replaces the first.
    static QString filePathFor(const QString& folder, const QString& prefix, qint64 unixMs);
    // The private temporary folder that stands in for a missing downloads folder.
    static QString privateTemporaryFolder();
};

}  // namespace vontu
