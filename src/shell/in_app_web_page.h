#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace vontu {

// The page other parts open for a titled web link. The desktop shows no web content: when the
// page first shows it hands the address to the system's browser (http and https only; anything
// else, a local file or another program's scheme, shows "不支持的链接", goes nowhere and stays),
// says "正在跳转外部浏览器..." and, after its first frame, goes back by itself.
class InAppWebPage final : public QWidget {
    Q_OBJECT
public:
    InAppWebPage(const QString& title, const QString& address, QWidget* parent = nullptr);

    QString title() const { return _title; }
    QString address() const { return _address; }
    bool launched() const { return _launched; }
    QString statusText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString _title;
    QString _address;
    QLabel* _status;
    bool _launched = false;
    bool _closing = false;
};

// Opens the page for the address with AppNavigator::openPage (a route on narrow windows, the
// detail pane on wide ones).
void pushInAppWebPage(const QWidget* context, const QString& title, const QString& address);

}  // namespace vontu
