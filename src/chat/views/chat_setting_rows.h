#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

class QLabel;

namespace vontu {

namespace chatpages {
// Design units scaled to the window's width and height, as whole pixels.
int sw(double n);
int sh(double n);
}  // namespace chatpages

// An on/off switch in the chat pages' accent colour; its accessible name is the row's label.
class ChatSettingSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChatSettingSwitch(const QString& accessibleName, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One settings row: the label taking the free width, an optional value text, an optional trailing
// control and the chevron; a divider under it unless turned off. Reacts to taps only when it has
// a tap action (tappable); the value is part of its accessible description.
class ChatSettingRow final : public QAbstractButton {
    Q_OBJECT
public:
    struct Options {
        QString label;
        QString value;
        QWidget* trailing = nullptr;
        bool chevron = true;
        bool divider = true;
        bool tappable = true;
    };
    explicit ChatSettingRow(Options options, QWidget* parent = nullptr);
    // A tappable row with the chevron and the divider.
    static ChatSettingRow* link(const QString& label, bool divider = true);
    // A row that only holds its control: no chevron, no tap.
    static ChatSettingRow* holding(const QString& label, QWidget* control, bool divider);

    void setValue(const QString& value);
    QString value() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Options _options;
    QLabel* _value = nullptr;
};

// The forward chevron at a side of size × size.
QLabel* chatChevron(double size, QWidget* parent = nullptr);

}  // namespace vontu
