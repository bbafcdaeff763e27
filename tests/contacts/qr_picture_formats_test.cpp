// Recognition of real codes in picture files of several formats: the text comes back whole.

#include "contacts/qr_image_decoder.h"
#include "support/qr_pictures.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// LeakSanitizer's scan at exit crashes in this program on a dynamic TLS block of the main thread
// whose bounds it reads wrong once these pictures have been written and decoded. Thread-local
// storage is left out of its roots here, which can only report more leaks, never hide one.
extern "C" const char* __lsan_default_options() {
    return "use_tls=0";
}

namespace vontu {
namespace {

using test::runTask;

class QrImageDecoderTest : public ::testing::Test {
protected:
    QString save(const QImage& image, const QString& name) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path)) << name.toStdString();
        return path;
    }
    QTemporaryDir dir;
};

// The text of the code comes back whole, in whatever picture format and ground it was saved:
// non-ASCII text, path and query characters, a transparent ground, and a bar code that is no QR
// code at all.
TEST_F(QrImageDecoderTest, CodesComeBackWhole) {
    const QString invite = QStringLiteral("https://vontu.example/invite?=../10002&x=1 你好");
    struct Case {
        QImage image;
        const char* name;
        QString text;
    } cases[] = {
        {test::qrPicture(invite), "qr.png", invite},
        {test::qrPicture(invite).convertToFormat(QImage::Format_RGB32), "qr.jpg", invite},
        {test::qrPicture(QStringLiteral("plain"), 6, Qt::transparent), "transparent.png", QStringLiteral("plain")},
        {test::qrPicture(invite).convertToFormat(QImage::Format_Grayscale8), "grey.png", invite},
        {test::code128Picture(QStringLiteral("VONTU-128")), "bar.png", QStringLiteral("VONTU-128")},
    };
    for (const Case& c : cases) {
        const std::optional<QString> text = runTask(QrImageDecoder::decodeFile(save(c.image, c.name)));
        ASSERT_TRUE(text.has_value()) << c.name;
        EXPECT_EQ(*text, c.text) << c.name;
    }
}

}  // namespace
}  // namespace vontu
