/*
 * Drives the picture editor and the send preview as a user would, in an 800 by 700 test window:
 * pictures are written to a temporary home, a page is pushed on the navigator, buttons are found
 * by accessible name and pressed, and strokes are drawn with mouse events. Loading, exporting and
 * closing finish later, so the tests wait with a time limit before they look at a result. What
 * comes back is judged by its path and, for the full-size stroke test, by the format, size and
 * pixels of the exported file.
 */
#include "media/image_editor_page.h"
#include "media/send_images_preview.h"

#include "platform/standard_folders.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "support/view_harness.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QImageReader>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace vontu {
namespace {

// Answers the first match that is visible under root, or null. A hidden control counts as absent,
// which is what lets the single-picture test expect null for a strip button.
template <typename T = QWidget>
T* byName(QWidget* root, const QString& name) {
    for (T* w : root->findChildren<T*>())
        if (w->accessibleName() == name && w->isVisibleTo(root)) return w;
    return nullptr;
}

// Goes through the accessible press action, so no screen position is needed. A failed assertion
// leaves this helper only: the calling test is marked failed but runs on.
void press(QWidget* control) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(face, nullptr);
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

// The white ground keeps green and blue at 255, so redRunAt counts stroke pixels only. The suffix
// of name picks the file format, since save() is given none.
QString whitePicture(test::TempHome& home, const QString& name, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QString path = home.filePath(name);
    image.save(path);
    return path;
}

// The thickness of the red band crossing column x of the picture.
int redRunAt(const QImage& image, int x) {
    // Adds up all matching pixels in the column, not the longest run, so the number is a thickness
    // only while a single stroke crosses x. The limits leave room for JPEG noise; pure red blended
    // half with white has green near 127 and is not counted.
    int run = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 200 && c.green() < 120 && c.blue() < 120) ++run;
    }
    return run;
}

class ImageEditorTest : public ::testing::Test {
protected:
    void SetUp() override { StandardFolders::resetForTests(); }
    void TearDown() override { StandardFolders::resetForTests(); }

    // The picture arrives after the page is shown, so canvas geometry is worth reading only once
    // picture() is filled and the second settle has run. EXPECT is used because ASSERT cannot
    // leave a function that returns a value.
    ImageEditorPage* open(const QString& path, const QString& label) {
        auto* page = new ImageEditorPage(path, label);
        h.navigator->push(AppRoutes::page(page, "editor"));
        h.settle();
        EXPECT_TRUE(test::runUntil([page] { return !page->picture().isNull(); }, 30000));
        h.settle();
        return page;
    }
    // A drag across the canvas as a mouse makes it.
    void drag(QWidget* canvas, QPoint from, QPoint to) {
        QTest::mousePress(canvas, Qt::LeftButton, {}, from);
        // Multiplying before dividing matters: i / 8 alone is 0 in integers for i below 8. The
        // eighth step lands exactly on the end point.
        for (int i = 1; i <= 8; ++i) QTest::mouseMove(canvas, from + (to - from) * i / 8);
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
    }
    std::optional<QString> confirm(ImageEditorPage* page, const QString& label) {
        std::optional<QString> result;
        bool closed = false;
        // The result is read inside the signal, while the page still exists, so callers need not
        // care how long the closed page lives.
        QObject::connect(page, &ImageEditorPage::closed, [&] {
            closed = true;
            result = page->result();
        });
        press(byName<QPushButton>(page, label));
        EXPECT_TRUE(test::runUntil([&] { return closed; }, 30000));
        return result;
    }

    test::TempHome home;
    test::NavigatorHarness h{{800, 700}};
};

// A drag draws a stroke; the export keeps the source's size with the stroke at its width, which
// is clamped to 24 pixels on a large picture; a JPEG source gives a JPEG, whatever the case.
TEST_F(ImageEditorTest, StrokeBurntInAtFullSize) {
    struct Case {
        const char* name;
        QSize size;
        int pen;
        int minRun;
        int maxRun;
        const char* format;
    };
    // The canvas shows a wide picture about 800 px wide: pen 6 is 6/800 of the width.
    const Case cases[] = {
        {"small.PNG", {1200, 300}, 6, 7, 11, "png"},
        {"wide.JPEG", {8000, 2000}, 16, 22, 27, "jpeg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageEditorPage* page = open(whitePicture(home, c.name, c.size), "发送");
        page->setPenWidth(c.pen);
        QWidget* canvas = page->canvas();
        const QRectF shown = page->canvas()->pictureRect();
        const int y = int(shown.center().y());
        // From 20% to 80% of the shown width, so the centre column measured below lies well inside
        // the stroke, away from its ends.
        drag(canvas, QPoint(int(shown.left() + shown.width() * 0.2), y), QPoint(int(shown.left() + shown.width() * 0.8), y));
        ASSERT_EQ(page->strokes().size(), 1);
        EXPECT_GE(page->strokes().first().points.size(), 2);
        const std::optional<QString> out = confirm(page, "发送");
        ASSERT_TRUE(out);
        EXPECT_TRUE(QFileInfo(*out).fileName().startsWith("chat_edit_"));
        QImageReader reader(*out);
        EXPECT_EQ(QString(reader.format()), c.format);
        const QImage result = reader.read();
        EXPECT_EQ(result.size(), c.size);
        const int run = redRunAt(result, c.size.width() / 2);
        EXPECT_GE(run, c.minRun);
        EXPECT_LE(run, c.maxRun);
        // Lets the closed editor leave before the next case pushes its own.
        h.settle();
    }
}

// Confirming without drawing answers the source path and writes nothing; back answers none; undo
// and clear follow the strokes, a tap being a stroke of one point.
TEST_F(ImageEditorTest, NothingDrawn) {
    const QString source = whitePicture(home, "tall.png", {100, 1000});
    ImageEditorPage* page = open(source, "完成");
    const QRectF shown = page->canvas()->pictureRect();
    EXPECT_FALSE(byName<QPushButton>(page, "撤销")->isEnabled());
    QTest::mousePress(page->canvas(), Qt::LeftButton, {}, shown.center().toPoint());
    // With the button still down the stroke can already be cleared, but undo waits until it is
    // finished.
    EXPECT_TRUE(byName<QPushButton>(page, "清空")->isEnabled());
    EXPECT_FALSE(byName<QPushButton>(page, "撤销")->isEnabled());
    QTest::mouseRelease(page->canvas(), Qt::LeftButton, {}, shown.center().toPoint());
    EXPECT_EQ(page->strokes().size(), 1);  // a tap is a dot
    press(byName<QPushButton>(page, "撤销"));
    EXPECT_TRUE(test::runUntil([page] { return page->strokes().isEmpty(); }, 10000));
    // Compared before and after rather than with zero, so edits already in the folder do not
    // matter.
    const int before = QDir(StandardFolders::temporary()).entryList({"chat_edit_*"}).size();
    EXPECT_EQ(confirm(page, "完成"), std::optional<QString>(source));
    EXPECT_EQ(QDir(StandardFolders::temporary()).entryList({"chat_edit_*"}).size(), before);
    h.settle();

    ImageEditorPage* again = open(source, "完成");
    bool closed = false;
    QObject::connect(again, &ImageEditorPage::closed, [&] { closed = true; });
    press(byName<QPushButton>(again, "返回"));
    ASSERT_TRUE(test::runUntil([&] { return closed; }, 10000));
    EXPECT_FALSE(again->result());
}

// Three pictures: picture 2 edited through the editor, then 发送(3) answers all three in order
// with the second replaced; zooming locks swiping, the strip resets it.
TEST_F(ImageEditorTest, PreviewEditsAndSends) {
    const QStringList paths{whitePicture(home, "a.png", {300, 200}), whitePicture(home, "b.png", {300, 200}),
                            whitePicture(home, "c.png", {300, 200})};
    auto* preview = new SendImagesPreview(paths);
    h.navigator->push(AppRoutes::page(preview, "preview"));
    h.settle();
    EXPECT_EQ(preview->title(), "1 / 3");
    ASSERT_NE(byName<QPushButton>(preview, "发送(3)"), nullptr);
    press(byName<QPushButton>(preview, "第3张"));
    ASSERT_TRUE(test::runUntil([&] { return preview->currentIndex() == 2; }, 10000));
    EXPECT_EQ(preview->title(), "3 / 3");
    preview->currentView()->setZoom(2.0);
    EXPECT_TRUE(preview->zoomed());
    // From the last picture Left has somewhere to go, so an unchanged index shows the lock and not
    // the end of the list.
    QTest::keyClick(preview, Qt::Key_Left);
    EXPECT_EQ(preview->currentIndex(), 2);  // locked while zoomed
    press(byName<QPushButton>(preview, "第2张"));
    ASSERT_TRUE(test::runUntil([&] { return preview->currentIndex() == 1; }, 10000));
    EXPECT_FALSE(preview->zoomed());

    press(byName<QPushButton>(preview, "编辑"));
    ImageEditorPage* editor = nullptr;
    // The cast gives null until the editor is the top route, so this wait covers both the push and
    // the loading of its picture.
    ASSERT_TRUE(test::runUntil([&] {
        editor = qobject_cast<ImageEditorPage*>(h.navigator->currentRoute()->page());
        return editor && !editor->picture().isNull();
    }, 30000));
    h.settle();
    const QRectF shown = editor->canvas()->pictureRect();
    drag(editor->canvas(), shown.topLeft().toPoint() + QPoint(10, 10), shown.center().toPoint());
    press(byName<QPushButton>(editor, "完成"));
    // The changed path is the sign that the edit has reached the preview; sending before that
    // could still answer the old picture.
    ASSERT_TRUE(test::runUntil([&] { return preview->paths().at(1) != paths.at(1); }, 30000));
    h.settle();

    bool closed = false;
    QObject::connect(preview, &SendImagesPreview::closed, [&] { closed = true; });
    press(byName<QPushButton>(preview, "发送(3)"));
    ASSERT_TRUE(test::runUntil([&] { return closed; }, 10000));
    // A missing answer becomes an empty list, which the size check reports before at() is used
    // with an index that would not exist.
    const QStringList sent = preview->result().value_or(QStringList());
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent.at(0), paths.at(0));
    EXPECT_TRUE(QFileInfo(sent.at(1)).fileName().startsWith("chat_edit_"));
    EXPECT_EQ(sent.at(2), paths.at(2));
}

// One picture: no strip.
TEST_F(ImageEditorTest, SinglePictureHasNoStrip) {
    auto* preview = new SendImagesPreview({whitePicture(home, "only.png", {50, 50})});
    h.navigator->push(AppRoutes::page(preview, "preview"));
    h.settle();
    EXPECT_EQ(byName<QPushButton>(preview, "第1张"), nullptr);
    EXPECT_EQ(preview->title(), "1 / 1");
}

}  // namespace
}  // namespace vontu
