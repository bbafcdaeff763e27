#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QSlider;

namespace vontu {

// One freehand stroke, kept in fractions of the shown picture so that it stays in place and
// scales with the picture when the window is resized: its points as fractions of the picture's
// width and height, its width as a fraction of the picture's width.
struct DoodleStroke {
    QColor color;
    QList<QPointF> points;
    double width = 0;
};

// The rectangle a w x h picture fills inside an area, whole and centred ("contain"); the whole
// area while no picture is known.
QRectF displayedPictureRect(const QSizeF& area, const QSize& picture);

// The strokes burnt into a copy of the picture at its full size, without anti-aliasing, each
// line clamped to 2..24 pixels. Pure: any thread.
QImage burnStrokes(QImage picture, const QList<DoodleStroke>& strokes);

class DoodleCanvas;

// Draws freehand strokes on a picture before it is sent: five pen colours, a pen width, undo and
// clear. Confirming burns the strokes in at full resolution on a worker and writes
// "chat_edit_<ms>.jpg" (JPEG 92, for a .jpg or .jpeg source) or ".png" into the private temporary
// folder; the page then closes with that path, with the source path when nothing was drawn, and
// with none when the user goes back.
class ImageEditorPage final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kJpegQuality = 92;
    static constexpr double kDefaultPenWidth = 6;

    ImageEditorPage(QString sourcePath, QString confirmLabel, QWidget* parent = nullptr);
    ~ImageEditorPage() override;

    // Opens the editor full-window over the root navigator and answers what it closed with.
    static QCoro::Task<std::optional<QString>> edit(const QWidget* context, QString sourcePath, QString confirmLabel);

    const QImage& picture() const { return _picture; }
    const QList<DoodleStroke>& strokes() const { return _strokes; }
    const std::optional<DoodleStroke>& currentStroke() const { return _current; }
    bool processing() const { return _processing; }
    QColor penColor() const { return _penColor; }
    double penWidth() const { return _penWidth; }
    DoodleCanvas* canvas() const { return _canvas; }
    // The path the page closed with (set just before it closes).
    std::optional<QString> result() const { return _result; }

    void commitStroke();
    void undo();
    void clear();
    void setPenColor(const QColor& color);
    void setPenWidth(double width);
    QCoro::Task<> exportEdited();

    // The canvas's drawing steps, positions in canvas coordinates.
    void beginStroke(const QPointF& position);
    void extendStroke(const QPointF& position);

signals:
    // The page is closing with result().
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QCoro::Task<> decode();
    void refreshControls();
    void close(std::optional<QString> result);
    std::optional<QPointF> fractionAt(const QPointF& position) const;

    QString _sourcePath;
    QString _confirmLabel;
    QImage _picture;
    QList<DoodleStroke> _strokes;
    std::optional<DoodleStroke> _current;
    bool _processing = false;
    QColor _penColor;
    double _penWidth = kDefaultPenWidth;
    std::optional<QString> _result;

    DoodleCanvas* _canvas;
    QPushButton* _confirm;
    QPushButton* _undo;
    QPushButton* _clear;
    QList<QPushButton*> _swatches;
    QSlider* _width;
    QLabel* _widthLabel;
};

// The picture and the strokes over it; forwards drags to the page.
class DoodleCanvas final : public QWidget {
    Q_OBJECT
public:
    explicit DoodleCanvas(ImageEditorPage* page);
    QRectF pictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ImageEditorPage* _page;
    bool _dragging = false;
};

}  // namespace vontu
