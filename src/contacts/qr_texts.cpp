/*
 * Writes the invitation texts of our own QR codes and sorts incoming texts by the matching
 * patterns. The two classifiers share four compiled expressions and firstCapture, and both test
 * user invitations before group ones. classifyQrText goes on to web pages and a result dialog,
 * while classifyDeepLink ends in none.
 */
#include "contacts/qr_texts.h"

#include "platform/build_settings.h"

#include <QUrl>

namespace vontu {

namespace {

// The patterns' defaults are what the grammar wants: case-sensitive, and "." stops at a line
// break, so a capture ends with its line.
const QRegularExpression& userWebPattern() {
    // The first ".+" is greedy, so the last "/invite?=" of a line counts: behind a web address,
    // "/invite?=1/invite?=2" captures "2". A group text can't match, because "?=" must follow
    // "/invite" directly.
    static const QRegularExpression re(QStringLiteral("https?://.+/invite\\?=(.+)"));
    return re;
}
const QRegularExpression& userAppPattern() {
    static const QRegularExpression re(QStringLiteral("vontu://invite\\?=(.+)"));
    return re;
}
const QRegularExpression& groupWebPattern() {
    static const QRegularExpression re(QStringLiteral("https?://.+/invitegroup\\?=(.+)"));
    return re;
}
const QRegularExpression& groupAppPattern() {
    static const QRegularExpression re(QStringLiteral("vontu://invitegroup\\?=(.+)"));
    return re;
}

}  // namespace

const std::array<QRegularExpression, 2>& QrTexts::userInvitePatterns() {
    static const std::array<QRegularExpression, 2> patterns{userWebPattern(), userAppPattern()};
    return patterns;
}

const std::array<QRegularExpression, 2>& QrTexts::groupInvitePatterns() {
    static const std::array<QRegularExpression, 2> patterns{groupWebPattern(), groupAppPattern()};
    return patterns;
}

QString QrTexts::ownCardText(const QString& userId) {
    // The part added here is what userWebPattern searches for, so both must change together. With
    // an http or https base, user id "42" gives a text ending in "/invite?=42", and the capture
    // returns "42".
    return build::inviteWebBase() + QStringLiteral("/invite?=") + userId;
}

QString QrTexts::groupInviteText(const QString& encryptedGroupId) {
    return build::inviteWebBase() + QStringLiteral("/invitegroup?=") + encryptedGroupId;
}

QString QrTexts::firstCapture(const QString& text, const QRegularExpression& first, const QRegularExpression& second) {
    for (const QRegularExpression* re : {&first, &second}) {
        const QRegularExpressionMatch match = re->match(text);
        if (match.hasMatch()) return match.captured(1);
    }
    return {};
}

QrTextTarget classifyQrText(const QString& text) {
    const auto& users = QrTexts::userInvitePatterns();
    if (QString id = QrTexts::firstCapture(text, users[0], users[1]); !id.isEmpty())
        return {QrTextTarget::Kind::userInvite, id};
    const auto& groups = QrTexts::groupInvitePatterns();
    if (QString id = QrTexts::firstCapture(text, groups[0], groups[1]); !id.isEmpty())
        return {QrTextTarget::Kind::groupInvite, id};
    // Plain words such as "hello" parse as a relative URL without a scheme and so fall through to
    // the dialog. For a web page only the host is returned; the caller needs the text itself for
    // the full address.
    const QUrl url(text, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        return {QrTextTarget::Kind::webPage, url.host()};
    return {QrTextTarget::Kind::resultDialog, {}};
}

DeepLinkTarget classifyDeepLink(const QString& link) {
    DeepLinkTarget target;
    if (QString id = QrTexts::firstCapture(link, userAppPattern(), userWebPattern()); !id.isEmpty()) {
        target.kind = DeepLinkTarget::Kind::userInvite;
        target.value = id;
    } else if (QString group = QrTexts::firstCapture(link, groupAppPattern(), groupWebPattern()); !group.isEmpty()) {
        target.kind = DeepLinkTarget::Kind::groupInvite;
        target.value = group;
    }
    return target;
}

}  // namespace vontu
