/*
 * Runs the frameless top-level window: it holds one content widget, passes size and state changes
 * on, and does edge resizing itself. The first show that finds a native window handle installs
 * this object as an event filter on it, and from then on mouse moves and presses pass through
 * eventFilter before any page sees them. Both use resizeEdgesAt, so the cursor shown and the
 * resize started agree. Closing is either left to Qt or turned into a signal, depending on a flag.
 */
#include "shell/main_window.h"

#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/scale_service.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWindow>

namespace vontu {

namespace {
// Width of the invisible band along the edges that resizes the frameless window.
constexpr int kResizeBand = 6;
}  // namespace

MainWindow::MainWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setWindowTitle(QStringLiteral("Vontu"));
    setWindowIcon(AppIcons::logo());
    setAccessibleName(QStringLiteral("Vontu"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(p);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setMouseTracking(true);
}

// Child widgets are deleted by the QWidget base destructor, which runs after this body, so slots
// can still reach the pages.
MainWindow::~MainWindow() {
    emit destroying();
}

void MainWindow::setContent(QWidget* content) {
    // Without this return, setting the same widget again would schedule the current content for
    // deletion.
    if (content == _content) return;
    if (_content) {
        layout()->removeWidget(_content);
        // Deleted later, because the call may come from a handler inside the old content, which
        // still has to return.
        _content->deleteLater();
    }
    _content = content;
    if (content) {
        // Changing the parent hides a widget, hence the show() below.
        content->setParent(this);
        layout()->addWidget(content);
        content->show();
    }
}

void MainWindow::toggleMaximized() {
    if (isMaximized()) showNormal();
    else showMaximized();
}

void MainWindow::bringToFront() {
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

// In a window 800 wide, x from 0 to 5 is the left band and 794 to 799 the right one. The axes are
// tested apart, so a corner such as (2, 3) gives left and top together.
Qt::Edges MainWindow::resizeEdgesAt(const QPoint& pos) const {
    if (isMaximized() || isFullScreen()) return {};
    Qt::Edges edges;
    if (pos.x() < kResizeBand) edges |= Qt::LeftEdge;
    if (pos.x() >= width() - kResizeBand) edges |= Qt::RightEdge;
    if (pos.y() < kResizeBand) edges |= Qt::TopEdge;
    if (pos.y() >= height() - kResizeBand) edges |= Qt::BottomEdge;
    return edges;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!_closeIntercepted) {
        QWidget::closeEvent(event);
        return;
    }
    // An ignored close leaves the window open. Whoever handles the signal and wants it closed has
    // to lift the interception first, or the next close() ends here again.
    event->ignore();
    emit closeRequested();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ScaleService::instance().setWindowSize(QSizeF(size()));
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Font, palette and activation changes come through here too; windowState() already holds the
    // new state by now.
    if (event->type() == QEvent::WindowStateChange) emit windowStateChanged(windowState());
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchWindowHandle();
}

// The native handle may not exist before the window is shown, so this is tried at each show until
// it succeeds once.
void MainWindow::watchWindowHandle() {
    if (_watchingHandle || !windowHandle()) return;
    // The window sees the mouse before any child does, so the edges resize even where a page
    // covers them.
    windowHandle()->installEventFilter(this);
    _watchingHandle = true;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != windowHandle()) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // With a button held a drag is under way, and its cursor is left alone.
            if (mouse->buttons() != Qt::NoButton) break;
            const Qt::Edges edges = resizeEdgesAt(mouse->position().toPoint());
            if (edges) {
                // The corners come as opposite pairs: top left and bottom right share one diagonal
                // cursor, the other two share the other. What remains is a single edge, horizontal
                // or vertical.
                const bool diagonalA = edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
                const bool diagonalB = edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge);
                const Qt::CursorShape shape = diagonalA ? Qt::SizeFDiagCursor
                                              : diagonalB ? Qt::SizeBDiagCursor
                                              : (edges & (Qt::LeftEdge | Qt::RightEdge)) ? Qt::SizeHorCursor
                                                                                          : Qt::SizeVerCursor;
                windowHandle()->setCursor(shape);
                _edgeCursor = true;
            } else if (_edgeCursor) {
                // _edgeCursor records that the cursor was set here, so leaving the band undoes
                // that once and moves in the interior change nothing.
                windowHandle()->unsetCursor();
                _edgeCursor = false;
            }
            break;
        }
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) break;
            const Qt::Edges edges = resizeEdgesAt(mouse->position().toPoint());
            // The press is swallowed just when the system takes over the resize; if it declines,
            // the page below gets the click as usual.
            if (edges && windowHandle()->startSystemResize(edges)) return true;
            break;
        }
        default: break;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vontu
