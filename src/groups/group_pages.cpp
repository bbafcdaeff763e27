/*
 * Builds group pages through functions installed at run time, so callers need not know the page
 * classes. Each setter replaces one process-wide maker, and the matching make call runs it, or
 * logs and returns null, which callers must handle.
 */
#include "groups/group_pages.h"

#include "diagnostics/app_log.h"

namespace vontu {

namespace {
GroupPages::InviteDetailsMaker& inviteDetailsMaker() {
    static GroupPages::InviteDetailsMaker maker;
    return maker;
}
GroupPages::SavedGroupsMaker& savedGroupsMaker() {
    static GroupPages::SavedGroupsMaker maker;
    return maker;
}
}  // namespace

// Installing an empty function removes the maker, and later calls return null again.
void GroupPages::setInviteDetailsMaker(InviteDetailsMaker maker) {
    inviteDetailsMaker() = std::move(maker);
}

QWidget* GroupPages::makeGroupInviteDetailsPage(const QString& encryptedGroupId) {
    // An uninstalled maker is an empty std::function, which tests false and falls through to the
    // log.
    if (const auto& maker = inviteDetailsMaker()) return maker(encryptedGroupId);
    // The id is an opaque invitation token: only its length goes to the log.
    appLog(QStringLiteral("[GroupPages] no group invitation page yet; invitation of %1 characters not opened")
               .arg(encryptedGroupId.size()));
    return nullptr;
}

void GroupPages::setSavedGroupsMaker(SavedGroupsMaker maker) {
    savedGroupsMaker() = std::move(maker);
}

QWidget* GroupPages::makeSavedGroupsPage() {
    if (const auto& maker = savedGroupsMaker()) return maker();
    appLog(QStringLiteral("[GroupPages] no saved-groups page yet"));
    return nullptr;
}

}  // namespace vontu
