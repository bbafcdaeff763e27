#pragma once

#include "accounts/saved_account.h"

#include <QAbstractButton>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace vontu {

class Timer;

// The faint shadow of the saved-accounts box and the login card: black at 3 %, blur 5, no offset,
// around a box with corners of the given radius.
void addFaintShadow(QWidget* box, double radius);

// A label that cuts its one line with an ellipsis to the width it gets. Plain text only.
class ElidedLabel final : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    QString fullText() const { return _full; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refit();
    QString _full;
};

// The round box of the agreement: filled violet with a white check when ticked, white with a grey
// ring when not. Toggled with a click, Space or Enter.
class AgreementCircle final : public QAbstractButton {
    Q_OBJECT
public:
    explicit AgreementCircle(double diameter, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    static QColor accent();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double _diameter;
};

// 已阅读并同意 用户协议 和 隐私政策: only the circle toggles; the two names open their pages.
class AgreementCheckbox final : public QWidget {
    Q_OBJECT
public:
    AgreementCheckbox(bool ticked, std::function<void(bool)> onChange, double scale, QWidget* parent = nullptr);
    AgreementCircle* circle() const { return _circle; }
    QLabel* text() const { return _text; }
    void setTicked(bool ticked);

signals:
    // "agreement" or "privacy".
    void documentRequested(const QString& which);

private:
    AgreementCircle* _circle;
    QLabel* _text;
    std::function<void(bool)> _onChange;
};

// One saved account: avatar placeholder, name (and the username under a display name), a chevron,
// or a remove button while the pointer is over the row (or it has the focus).
class SavedAccountTile final : public QAbstractButton {
    Q_OBJECT
public:
    SavedAccountTile(SavedAccount account, std::function<void(const SavedAccount&)> onTap,
                     std::function<void(const SavedAccount&)> onRemove, QWidget* parent = nullptr);
    const SavedAccount& account() const { return _account; }
    QAbstractButton* removeButton() const { return _remove; }
    bool isHovered() const { return _hovered; }
    static QString shownName(const SavedAccount& account);
    // The account's picture has loaded (else the placeholder is shown).
    bool showsPicture() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setHovered(bool hovered);
    void updateEnd();

    SavedAccount _account;
    std::function<void(const SavedAccount&)> _onRemove;
    QWidget* _avatar;
    ElidedLabel* _name;
    ElidedLabel* _username = nullptr;
    QLabel* _chevron;
    QAbstractButton* _remove;
    bool _hovered = false;
};

// 已保存的账号 and the box of tiles, newest first; nothing at all for an empty list.
class SavedAccountsList final : public QWidget {
    Q_OBJECT
public:
    SavedAccountsList(const QList<SavedAccount>& accounts, std::function<void(const SavedAccount&)> onSelect,
                      std::function<void(const SavedAccount&)> onRemove, QWidget* parent = nullptr);
    QList<SavedAccountTile*> tiles() const { return _tiles; }

private:
    QList<SavedAccountTile*> _tiles;
};

// 登录: a full-width pill, dark, at 40 % opacity while disabled; a small white spinner in place of
// the text while a request is in flight.
class LoginButton final : public QAbstractButton {
    Q_OBJECT
public:
    // label: the button's text (登录, or 注册 on the register page); busyText: its description while
    // loading.
    LoginButton(double height, double fontPx, QWidget* parent = nullptr, const QString& label = QStringLiteral("登录"),
                const QString& busyText = QStringLiteral("正在登录"));
    void setLoading(bool loading);
    bool isLoading() const { return _loading; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double _height;
    double _fontPx;
    QString _busyText;
    bool _loading = false;
    int _angle = 0;
    Timer* _spin = nullptr;
};

}  // namespace vontu
