#pragma once

#include <QVariantMap>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QStackedWidget;

namespace vontu {

class AddFriendController;

// 添加朋友: the user's own ID with the shortcut to the own QR code, the search box (at least 2
// characters, searched by the server) and the results; a result opens the user's profile page.
class AddFriendPage final : public QWidget {
    Q_OBJECT
public:
    // The profile page of a user map and the own QR code page (its wide-layout flag); installed
    // by the pages that own them. Without the first a result opens nothing; without the second
    // the QR glyph is hidden.
    using UserProfileFactory = std::function<QWidget*(const QVariantMap& user)>;
    using MyQrCodeFactory = std::function<QWidget*(bool openedInWideLayout)>;
    static void setUserProfilePageFactory(UserProfileFactory factory);
    static void setMyQrCodePageFactory(MyQrCodeFactory factory);

    explicit AddFriendPage(QWidget* parent = nullptr);

    AddFriendController* controller() const { return _controller; }
    QLineEdit* searchField() const { return _field; }
    QAbstractButton* searchButton() const { return _button; }
    QAbstractButton* qrButton() const { return _qr; }
    QLabel* ownIdLabel() const { return _ownId; }
    // Which of the idle, searching, results and no-results views shows.
    enum class Showing { idle, searching, results, noResults };
    Showing showing() const;

    void openUser(const QVariantMap& user);
    void openMyQrCode();

private:
    void rebuild();
    void runSearch();

    AddFriendController* _controller;
    QLineEdit* _field;
    QAbstractButton* _button;
    QAbstractButton* _qr;
    QLabel* _ownId;
    QStackedWidget* _results;
};

}  // namespace vontu
