#pragma once

#include <QCoro/QCoroTask>
#include <QGraphicsView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QGraphicsPixmapItem;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace vontu {

// One picture of the preview, shown whole and zoomable by the wheel (or setZoom); a sideways drag
// while not zoomed asks for the neighbouring page.
class PreviewPictureView final : public QGraphicsView {
public:
    explicit PreviewPictureView(QWidget* parent = nullptr);
    void setPicture(const QImage& image);
    void setZoom(double scale);
    double zoom() const;
    void resetZoom() { setZoom(1.0); }
    std::function<void(double scale)> onZoomChanged;
    std::function<void(int direction)> onSwipe;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void fit();
    QGraphicsPixmapItem* _item;
    double _zoom = 1.0;
    std::optional<QPointF> _pressAt;
};

// Several picked pictures before they are sent: a pager with the counter, zoom, a strip of
// thumbnails, "编辑" (the image editor with "完成") and "发送(n)". Closes with the paths to send
// in the picked order (edited ones replaced), or none when the user goes back.
class SendImagesPreview final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kZoomLock = 1.05;

    explicit SendImagesPreview(QStringList paths, QWidget* parent = nullptr);

    // Opens the preview full-window over the root navigator and answers what it closed with.
    static QCoro::Task<std::optional<QStringList>> preview(const QWidget* context, QStringList paths);

    const QStringList& paths() const { return _paths; }
    int currentIndex() const { return _index; }
    bool zoomed() const { return _zoomed; }
    QString title() const;
    PreviewPictureView* currentView() const;
    QWidget* thumbnailStrip() const { return _strip; }
    std::optional<QStringList> result() const { return _result; }

    void goToPage(int index);
    QCoro::Task<> editCurrentImage();

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QCoro::Task<> loadPicture(int index);
    void refresh();
    void close(std::optional<QStringList> result);

    QStringList _paths;
    int _index = 0;
    bool _zoomed = false;
    std::optional<QStringList> _result;
    QLabel* _title;
    QPushButton* _send;
    QStackedWidget* _pages;
    QWidget* _strip;
    QList<QPushButton*> _thumbs;
};

}  // namespace vontu
