#pragma once

#include "shell/app_colors.h"

#include <QColor>
#include <QLineEdit>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace vontu {

// The input box of a text field: drawn by the form's decoration, holding the line edit and an
// optional suffix view.
class TextFieldBox final : public QWidget {
    Q_OBJECT
public:
    struct Decoration {
        QColor fill = AppColors::white();
        QColor border = AppColors::fieldBorder();
        QColor focusBorder;  // invalid: the border does not change with focus
        double borderWidth = 1.0;
        double radius = -1;  // negative: AppRadius.md
    };
    explicit TextFieldBox(QWidget* parent = nullptr);
    void setDecoration(const Decoration& decoration);
    Decoration decoration() const { return _decoration; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Decoration _decoration;
};

// The labelled one-line text field of the forms (login, register, editing). The length limit
// counts user-perceived characters and holds for typed and pasted text alike.
class AppTextField final : public QWidget {
    Q_OBJECT
public:
    enum class Action { next, done, send };

    struct Options {
        QString placeholder;
        QString label;      // empty: no label above the box
        int maxLength = 0;  // 0: no limit
        bool obscureText = false;
        QWidget* suffix = nullptr;  // shown after the text, always visible
        Action action = Action::done;
        std::function<void(const QString&)> onSubmitted;
        TextFieldBox::Decoration decoration;
        QMargins contentInset{16, 0, 16, 0};
    };

    explicit AppTextField(Options options, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return _edit; }
    QString text() const { return _edit->text(); }
    void setText(const QString& text);
    QLabel* label() const { return _label; }
    TextFieldBox* box() const { return _box; }
    int maxLength() const { return _maxLength; }

    // An icon button for Options::suffix (the password's eye): flat, with a fill while it has
    // the keyboard focus, which the field's own focus border does not show.
    static QToolButton* makeSuffixButton();

    // The text cut to at most max user-perceived characters.
    static QString truncateToCharacters(const QString& text, int max);
    static int characterCount(const QString& text);

signals:
    void textChanged(const QString& text);
    void submitted(const QString& text);

private:
    void applyStyle();
    void enforceMaxLength();
    void onReturn();

    QLabel* _label = nullptr;
    TextFieldBox* _box;
    QLineEdit* _edit;
    QPointer<QWidget> _suffix;
    int _maxLength;
    Action _action;
    std::function<void(const QString&)> _onSubmitted;
    bool _enforcing = false;
    QString _accepted;  // the text as last accepted
};

}  // namespace vontu
