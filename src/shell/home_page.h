#pragma once

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class QLabel;

namespace vontu {

class DesktopTitleBar;

// The page after sign-in. For now it greets the signed-in user by name; the tabs, the layouts and
// the badges come with the home screen itself. It already ends the session when the server
// forces a logout: a forced update shows the update notice, any other reason releases this
// instance's claim on the account, shows the reason and returns to the login page.
class HomePage final : public QWidget {
    Q_OBJECT
public:
    // user: the sign-in answer's "user" ({id, username, displayName, avatarUrl}).
    explicit HomePage(const QVariantMap& user, QWidget* parent = nullptr);
    ~HomePage() override;

    QString userId() const { return _userId; }
    QString shownName() const;
    QLabel* nameLabel() const { return _name; }

    // The login page the forced logout returns to; the root view installs it.
    using PageFactory = std::function<QWidget*()>;
    static void setLoginPageFactory(PageFactory factory);

    // The name shown: the display name, else the username, else the id.
    static QString nameOf(const QVariantMap& user);

    void onForceLogout(const QString& reason);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateTitleBar();

    QString _userId;
    QVariantMap _user;
    DesktopTitleBar* _titleBar;
    QLabel* _greeting;
    QLabel* _name;
    bool _ending = false;
};

}  // namespace vontu
