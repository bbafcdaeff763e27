// Renders the image editor (with two strokes) and the send-images preview of three pictures in a
// window and saves them as PNG files, for the screenshots under docs/screenshots:
//   media_send_preview OUTPUT_FOLDER
// Runs offscreen or on a real display. It is not part of the test run.

#include "media/image_editor_page.h"
#include "media/send_images_preview.h"
#include "shell/navigator.h"
#include "shell/route.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

using namespace vontu;

namespace {

// Runs the event loop first, so that page transitions and queued repaints have happened by the
// time the window is grabbed. The result goes to stderr for whoever runs the tool and back to
// main, which turns it into the exit code.
bool save(QWidget& window, const QString& path) {
    test::processEventsFor(700);
    const bool ok = window.grab().save(path);
    fprintf(stderr, "%s %s\n", ok ? "wrote" : "failed", qPrintable(path));
    return ok;
}

// Paints a 1600 by 1200 picture and returns its full path; the suffix of the name selects the file
// format. The hill is an ellipse centred at y 1300 with a vertical radius of 500, so its top is at
// y 800 and the part below the image edge at 1200 is cut off.
QString landscape(test::TempHome& home, const QString& name, QColor top, QColor bottom) {
    QImage image(1600, 1200, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 1200);
    sky.setColorAt(0, top);
    sky.setColorAt(1, bottom);
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(40, 90, 50));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(500, 1300), 900, 500);
    painter.setBrush(QColor(255, 230, 120));
    painter.drawEllipse(QPoint(1250, 300), 110, 110);
    painter.end();
    const QString path = home.filePath(name);
    image.save(path);
    return path;
}

// Plays one stroke as left-button mouse events in the canvas's own coordinates, rounded to whole
// pixels. The list must not be empty, because its first and last points place the press and the
// release.
void drag(QWidget* canvas, const QList<QPointF>& points) {
    QTest::mousePress(canvas, Qt::LeftButton, {}, points.first().toPoint());
    for (const QPointF& p : points) QTest::mouseMove(canvas, p.toPoint());
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, points.last().toPoint());
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vontu"));
    if (argc < 2) {
        fprintf(stderr, "usage: media_send_preview OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);
    test::TempHome home;
    const QStringList pictures{landscape(home, "a.jpg", QColor(120, 170, 230), QColor(230, 200, 170)),
                               landscape(home, "b.jpg", QColor(250, 160, 110), QColor(120, 60, 120)),
                               landscape(home, "c.jpg", QColor(30, 40, 90), QColor(90, 120, 170))};

    QWidget window;
    window.resize(390, 844);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* navigator = new Navigator(&window);
    layout->addWidget(navigator);
    window.show();

    auto* editor = new ImageEditorPage(pictures.at(0), QStringLiteral("发送"));
    navigator->push(AppRoutes::page(editor, QStringLiteral("editor")));
    // The picture is not there as soon as the page is pushed, so events run until the editor has
    // it; the rectangle read below depends on it.
    test::runUntil([editor] { return !editor->picture().isNull(); }, 20000);
    test::processEventsFor(500);
    const QRectF r = editor->canvas()->pictureRect();
    // Turns fractions of the drawn picture into canvas points, so the strokes land on the picture
    // wherever the layout puts it. With a left edge at 0 and a width of 390, a horizontal fraction
    // of 0.2 gives x 78.
    const auto at = [&r](double fx, double fy) { return QPointF(r.left() + fx * r.width(), r.top() + fy * r.height()); };
    drag(editor->canvas(), {at(0.15, 0.3), at(0.3, 0.2), at(0.45, 0.35), at(0.6, 0.25), at(0.75, 0.4)});
    // The pen changes between the two drags, so the first stroke is drawn with the editor's
    // starting colour and width and only the second with these.
    editor->setPenColor(QColor(0x18, 0xFF, 0xFF));
    editor->setPenWidth(12);
    drag(editor->canvas(), {at(0.2, 0.7), at(0.4, 0.75), at(0.6, 0.7)});
    bool ok = save(window, out + QStringLiteral("/image_editor.png"));
    navigator->pop();
    test::processEventsFor(500);

    auto* preview = new SendImagesPreview(pictures);
    navigator->push(AppRoutes::page(preview, QStringLiteral("preview")));
    test::processEventsFor(1500);
    preview->goToPage(1);
    // The save stands left of the && so that it runs even when the first picture could not be
    // written.
    ok = save(window, out + QStringLiteral("/send_images_preview.png")) && ok;
    return ok ? 0 : 1;
}
