// Renders the media bubbles offscreen into PNG files for the screenshots under docs/screenshots:
//   media_bubbles_preview OUTPUT_FOLDER
// Pictures (with and without a size, uploading, refused path), videos, stickers, files (sizes and
// an upload), cards and chains, received and own. It is not part of the test run.

#include "chat/pending_seq_id.h"
#include "message_views/media_bubble_install.h"
#include "message_views/message_content_views.h"
#include "shell/app_colors.h"
#include "shell/app_text_styles.h"
#include "support/run_task.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace vontu;

namespace {

QString compactJson(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Returns false when the PNG could not be written. The waits are fixed times rather than
// conditions: pictures load through the event loop, and one that needs longer than the first wait
// is missing from the grab.
bool savePreview(QWidget& window, const QString& path) {
    window.show();
    window.adjustSize();
    test::processEventsFor(1500);
    // Views replaced while the pictures came in go now, as the event loop would let them go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A bubble whose content names no size changes its box once its picture is in, so the window
    // is fitted a second time before the grab.
    window.adjustSize();
    test::processEventsFor(300);
    const bool ok = window.grab().save(path);
    fprintf(stderr, "%s %s\n", ok ? "wrote" : "failed", qPrintable(path));
    return ok;
}

// The width is fixed, so adjustSize() in savePreview() can change the height alone. The background
// has to be filled from the palette for the grab to show the page colour behind the bubbles.
QWidget* previewPage(int width) {
    auto* w = new QWidget;
    w->setFixedWidth(width);
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, AppColors::pageBackground());
    w->setPalette(p);
    auto* layout = new QVBoxLayout(w);
    layout->setSpacing(12);
    return w;
}

// The stretch goes on the side away from the sender: own bubbles end up right, received ones left.
// The host must come from previewPage(), because its layout is cast to QVBoxLayout unchecked.
void addBubble(QWidget* host, const QVariantMap& message, bool own) {
    MessageContentContext context;
    context.own = own;
    QWidget* bubble = buildMessageContent(message, context, host);
    auto* row = new QHBoxLayout;
    if (own) row->addStretch(1);
    row->addWidget(bubble);
    if (!own) row->addStretch(1);
    static_cast<QVBoxLayout*>(host->layout())->addLayout(row);
}

// Takes extra by value and fills it up, so the fields set here win over entries of the same name
// in extra.
QVariantMap row(int type, const QJsonObject& content, bool pending = false, QVariantMap extra = {}) {
    extra.insert("contentType", type);
    extra.insert("content", compactJson(content));
    // Hashes the content inserted just above, so this line has to follow it. Two rows with equal
    // content get the same id.
    extra.insert("id", QStringLiteral("m%1").arg(qHash(extra.value("content").toString())));
    // A pending number together with an own context is what lets a bubble read a local file; 42
    // makes the row look numbered by the server.
    extra.insert("seqId", pending ? double(kPendingSeqId) : 42.0);
    return extra;
}

// Returns the path of the written file. The circle's radius is a fifth of the width, so 540 gives
// 108, and a stretched picture shows up as an oval.
QString writePicture(const QString& folder, const QString& name, QSize size, QColor a, QColor b) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillRect(image.rect(), g);
    p.setPen(QPen(Qt::white, 6));
    p.drawEllipse(QPoint(size.width() / 2, size.height() / 2), size.width() / 5, size.width() / 5);
    p.end();
    const QString path = QDir(folder).filePath(name);
    image.save(path);
    return path;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setFont(AppTextStyles::defaultFont());
    if (argc < 2) {
        fprintf(stderr, "usage: media_bubbles_preview OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    installMediaBubbles();
    // Removed with its files when main() returns, so the pictures stay on disk while the pages
    // load them.
    QTemporaryDir folder;
    const QString tall = writePicture(folder.path(), "tall.png", {540, 960}, QColor(0x4F, 0x8C, 0xFF), QColor(0x9B, 0x5C, 0xFF));
    const QString wide = writePicture(folder.path(), "wide.png", {600, 300}, QColor(0xFF, 0x9F, 0x43), QColor(0xFF, 0x5C, 0x9A));
    const QString face = writePicture(folder.path(), "sticker.png", {240, 240}, QColor(0xFF, 0xD9, 0x3D), QColor(0xF9, 0x73, 0x16));
    bool ok = true;
    {
        QWidget* w = previewPage(420);
        // The declared 1080 by 1920 has the same ratio as the 540 by 960 file, so the box fixed
        // beforehand fits the picture.
        addBubble(w, row(1, {{"url", tall}, {"width", 1080}, {"height", 1920}}, true), true);
        addBubble(w, row(1, {{"url", wide}}, true), true);
        addBubble(w, row(1, {{"url", wide}, {"width", 600}, {"height", 300}}, true, {{"uploadProgress", 0.42}}), true);
        // A received row naming a local path: the file is not read and the error view is drawn.
        addBubble(w, row(1, {{"url", "/etc/hostname"}}), false);
        // The &= does not short-circuit, so a page that fails to save still lets the later ones be
        // drawn.
        ok &= savePreview(*w, out + QStringLiteral("/media_image_bubbles.png"));
    }
    {
        QWidget* w = previewPage(420);
        addBubble(w, row(3, {{"url", "https://v.example/a.mp4"}, {"thumbnail", wide}, {"width", 1280}, {"height", 720}}, true), true);
        // Without a thumbnail there is no picture to load, and the bubble shows its icon alone.
        addBubble(w, row(3, {{"url", "https://v.example/b.mp4"}}), false);
        addBubble(w, row(3, {{"url", "https://v.example/c.mp4"}, {"thumbnail", tall}}, true, {{"uploadProgress", 0.7}}), true);
        ok &= savePreview(*w, out + QStringLiteral("/media_video_bubbles.png"));
    }
    {
        QWidget* w = previewPage(420);
        addBubble(w, row(8, {{"url", face}}, true), true);
        addBubble(w, row(8, {{"url", ""}}), false);
        addBubble(w, row(8, {{"url", "/etc/hostname"}}), false);
        ok &= savePreview(*w, out + QStringLiteral("/media_sticker_bubbles.png"));
    }
    {
        QWidget* w = previewPage(420);
        addBubble(w, row(4, {{"url", "https://f.example/a"}, {"name", "季度报告-最终版-修订第三稿-请勿外传.pdf"}, {"size", 1048576}}), false);
        // One byte below 1024, so the size is still written in bytes.
        addBubble(w, row(4, {{"url", "https://f.example/b"}, {"name", "notes.txt"}, {"size", 1023}}), true);
        // While the upload runs, the line under the name shows 42% in place of the size.
        addBubble(w, row(4, {{"url", "/tmp/clip.mp4"}, {"name", "clip.mp4"}, {"size", 1073741824LL}}, true,
                         {{"uploadProgress", 0.42}}),
                  true);
        ok &= savePreview(*w, out + QStringLiteral("/media_file_bubbles.png"));
    }
    {
        QWidget* w = previewPage(420);
        addBubble(w, row(13, {{"name", "Carol 卡罗尔"}, {"title", "CTO"}, {"company", "Acme 科技"}}), false);
        addBubble(w, row(14, {{"name", "Vontu 开发群"}, {"isGroup", true}}), true);
        const QJsonArray entries{QJsonObject{{"seq", 1}, {"userName", "Alice"}, {"text", "我去，带两个人"}},
                                 QJsonObject{{"seq", 2}, {"userName", "Bob"}, {"text", "+1"}},
                                 QJsonObject{{"seq", 3}, {"userName", "C"}, {"text", "x"}}};
        // The count of 5 comes from "entryCount", not from the three entries passed, of which two
        // are drawn.
        addBubble(w, row(18, {{"title", "周末爬山报名"}, {"entryCount", 5}, {"entries", entries}, {"chainId", "c1"}}), false);
        addBubble(w, row(18, {{"title", "已截止的接龙"}, {"status", "closed"}, {"entryCount", 12}, {"entries", QJsonArray{}}}),
                  true);
        ok &= savePreview(*w, out + QStringLiteral("/media_card_chain_bubbles.png"));
    }
    // Exit codes: 0 when the pages were written, 1 when one failed, 2 for a missing argument.
    return ok ? 0 : 1;
}
