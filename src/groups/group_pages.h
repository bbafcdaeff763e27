#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace vontu {

// The pages of the groups that other subsystems open without linking the group pages: the
// groups' views install their makers from src/app/. Until a maker is installed the page is not
// made: the caller gets nullptr and one log line says what was asked for.
struct GroupPages {
    // GroupInviteDetailsPage: loads the invitation of the group with that encrypted id and lets
    // the user apply to join.
    using InviteDetailsMaker = std::function<QWidget*(const QString& encryptedGroupId)>;
    static void setInviteDetailsMaker(InviteDetailsMaker maker);
    static QWidget* makeGroupInviteDetailsPage(const QString& encryptedGroupId);

    // SavedGroupsPage: the groups saved to contacts (the contacts page's 群聊 entry).
    using SavedGroupsMaker = std::function<QWidget*()>;
    static void setSavedGroupsMaker(SavedGroupsMaker maker);
    static QWidget* makeSavedGroupsPage();
};

}  // namespace vontu
