#pragma once

#include <QRegularExpression>
#include <QString>

#include <array>

namespace vontu {

// The grammar of the texts that can open something inside the program: the text of a QR code
// recognised in a picture and a link the desktop hands over. Every pattern is searched anywhere
// in the text, case-sensitively, and its capture runs from just behind "?=" to the end of that
// line, so further query parameters or words belong to the captured value.
struct QrTexts {
    // The two user-invitation patterns, web form first, then the app scheme.
    static const std::array<QRegularExpression, 2>& userInvitePatterns();
    // The two group-invitation patterns in the same order.
    static const std::array<QRegularExpression, 2>& groupInvitePatterns();

    // What our own QR codes hold.
    static QString ownCardText(const QString& userId);
    static QString groupInviteText(const QString& encryptedGroupId);

    // Group 1 of the first of the patterns that matches, or an empty text.
    static QString firstCapture(const QString& text, const QRegularExpression& first, const QRegularExpression& second);
};

// What a recognised QR text opens.
struct QrTextTarget {
    enum class Kind { userInvite, groupInvite, webPage, resultDialog };
    Kind kind = Kind::resultDialog;
    QString value;  // the user id, the encrypted group id, or the web page's title (its host)
};
QrTextTarget classifyQrText(const QString& text);

// Which invitation a link handed over by the desktop holds; the app scheme is tried before the
// web form. Its push binding is read apart (PushBindingService).
struct DeepLinkTarget {
    enum class Kind { userInvite, groupInvite, none };
    Kind kind = Kind::none;
    QString value;
};
DeepLinkTarget classifyDeepLink(const QString& link);

}  // namespace vontu
