#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace vontu {

class PageTitleBar;

// The page of a titled web address. The desktop shows web pages in the browser: when the page
// first shows it hands the address over and says "正在跳转外部浏览器..."; an address the browser
// may not open (anything but http and https with a host) shows "不支持的链接".
class WebViewPage final : public QWidget {
    Q_OBJECT
public:
    WebViewPage(const QString& title, const QString& address, QWidget* parent = nullptr);

    QString title() const { return _titleText; }
    QString address() const { return _address; }
    QLabel* statusLabel() const { return _status; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString _titleText;
    QString _address;
    PageTitleBar* _titleBar;
    QLabel* _status;
    bool _opened = false;
};

}  // namespace vontu
