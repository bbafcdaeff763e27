#pragma once

#include <QPointer>
#include <QWidget>

namespace vontu {

// The program's one top-level window. It draws no system title bar: pages on wide layouts put a
// DesktopTitleBar at their top. Its edges stay grabbable for resizing, and while the close is
// intercepted a close request (system or caption button) only raises closeRequested.
class MainWindow final : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The root view; the window takes ownership and lets it fill the window.
    void setContent(QWidget* content);
    QWidget* content() const { return _content; }

    void setCloseIntercepted(bool intercepted) { _closeIntercepted = intercepted; }
    bool isCloseIntercepted() const { return _closeIntercepted; }

    void toggleMaximized();
    // Un-minimises (keeping a maximised state), shows, raises and focuses the window.
    void bringToFront();

    // Which edges a point (window coordinates) would resize from; none in the interior or while
    // maximised or full screen.
    Qt::Edges resizeEdgesAt(const QPoint& pos) const;

signals:
    void closeRequested();
    // Emitted first thing in the destructor, while the content is still intact.
    void destroying();
    // Maximised, minimised, full screen or normal.
    void windowStateChanged(Qt::WindowStates state);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchWindowHandle();

    QPointer<QWidget> _content;
    bool _closeIntercepted = false;
    bool _watchingHandle = false;
    bool _edgeCursor = false;
};

}  // namespace vontu
