#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

namespace vontu {

// Turns the text of a recognised QR code into what it invites to: a user invitation opens the
// inviter's profile, a group invitation the group's invitation page, any other web address the
// web page, and anything else a dialog with the text. The view is the page recognition was asked
// from: pages open on its navigator, and nothing is shown once it has gone.
struct QrLinkHandler {
    static QCoro::Task<> handle(QPointer<QWidget> view, QString text);
    static QCoro::Task<> openUserByCode(QPointer<QWidget> view, QString userId);
    static QCoro::Task<> openGroupInvite(QPointer<QWidget> view, QString encryptedGroupId);
    // "扫码结果": the whole text, selectable, and 关闭. A tap beside it closes it too.
    static void showResultDialog(QWidget* view, const QString& text);

    // The profile page of a user map (UserProfilePage); src/app/ installs it. Until then no
    // profile opens and one line is logged.
    using ProfilePageMaker = std::function<QWidget*(const QVariantMap& user)>;
    static void setProfilePageMaker(ProfilePageMaker maker);
    static QWidget* makeUserProfilePage(const QVariantMap& user);

    // The user lookup (GET /api/user/<id>, the id as one path segment): a result map that never
    // throws. src/app/ installs the friend API's; without one every lookup fails.
    using UserLookup = std::function<QCoro::Task<QVariantMap>(QString userId)>;
    static void setUserLookup(UserLookup lookup);
    static QCoro::Task<QVariantMap> lookUpUser(QString userId);
    // The user map of a successful lookup's result, or nullopt.
    static std::optional<QVariantMap> userOf(const QVariantMap& result);
};

// The body of the 扫码结果 dialog.
class QrResultDialog final : public QWidget {
    Q_OBJECT
public:
    explicit QrResultDialog(const QString& text, QWidget* parent = nullptr);
    QString text() const { return _text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
};

}  // namespace vontu
