// Renders the send-files dialog over a window for the screenshot under docs/screenshots (not a
// test):
//   send_files_dialog_preview OUTPUT_FOLDER
// Four dropped files of different kinds, their sizes read. Run it offscreen or on a real display.

#include "chat/views/send_files_dialog.h"

#include "platform/async.h"
#include "shell/navigator.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QVBoxLayout>

using namespace vontu;

namespace {

// The parameters are taken by value so that they live in the coroutine's frame across the
// co_await; references to the caller's temporaries would dangle. The picker is left empty and the
// result is dropped, as only the dialog's looks matter.
QCoro::Task<> showFor(QPointer<QWidget> context, QStringList files) {
    const SendFilesDialogState::Picker none;
    const std::optional<QStringList> chosen = co_await SendFilesDialog::show(context, std::move(files), none);
    (void)chosen;
}

}  // namespace

// Returns 0 when the picture was written, 1 when saving failed and 2 when the folder argument is
// missing.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: send_files_dialog_preview OUTPUT_FOLDER\n");
        return 2;
    }
    // The folder must already exist, because saving a pixmap does not create directories.
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    test::TempHome home;
    QStringList files;
    const std::pair<const char*, qint64> made[] = {
        {"季度报告.pdf", 1536000}, {"design-assets.zip", 48211}, {"notes.txt", 812}, {"budget.xlsx", 23900}};
    for (const auto& [name, size] : made) {
        const QString path = home.filePath(QString::fromUtf8(name));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        // Sets the length without writing content, so notes.txt reports 812 bytes.
        f.resize(size);
        files << path;
    }
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    NavigatorKey key;
    auto* navigator = new Navigator(&window, &key);
    layout->addWidget(navigator);
    window.resize(480, 720);
    window.show();
    // Not awaited: nobody answers the dialog, so waiting for its result would never reach the grab
    // below.
    fireAndForget(showFor(navigator, files), QStringLiteral("preview"));
    // Lets the dialog open and its sizes arrive before the window is drawn.
    test::processEventsFor(1200);
    const QString path = QDir(out).filePath("send_files_dialog.png");
    const bool ok = window.grab().save(path);
    fprintf(stderr, "%s %s\n", ok ? "wrote" : "failed", qPrintable(path));
    return ok ? 0 : 1;
}
