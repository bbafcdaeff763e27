#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <map>

class QLabel;
class QPushButton;
class QToolButton;

namespace vontu {

class ZoomPanView;

// Network pictures full window, one page each (the moments' pictures): each fitted into its page
// and zoomable from 0.9 to 3 times, a counter "i / n" when there are two or more, a close button,
// and at the bottom 保存 and 识别 for the current page. A tap closes the viewer; a long press or a
// secondary click offers 识别图中二维码, 保存图片 and 取消 for that page. Left and Right page,
// Escape closes. Only the current page and its neighbours exist as views.
class ImageViewer final : public QWidget {
    Q_OBJECT
public:
    ImageViewer(QStringList images, int initialIndex, QWidget* parent = nullptr);

    static void open(const QWidget* context, QStringList images, int initialIndex);

    int currentIndex() const { return _current; }
    void goToPage(int index);
    QString counterText() const;
    bool counterShown() const;
    QWidget* pageView(int index) const;

    // Fetches the picture's bytes over a plain client and stores them as "image_<ms>" in the album.
    QCoro::Task<> saveImageToAlbum(QString url);
    QCoro::Task<> recognizeQrCode(QString url);
    void showSheet(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _buildPagesAround(int index);
    void _close();
    static QCoro::Task<> _runSheet(QPointer<ImageViewer> self, QString url);

    QStringList _images;
    int _current;
    std::map<int, ZoomPanView*> _pages;
    QWidget* _pageArea;
    QPushButton* _closeButton;
    QLabel* _counter;
    QWidget* _bottom;
    QToolButton* _save;
    QToolButton* _qr;
};

}  // namespace vontu
