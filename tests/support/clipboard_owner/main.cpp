// Owns the clipboard of the X display it runs on (DISPLAY) with what its arguments name, until it
// is ended, as another program the user copied from would:
//   --image FILE   the picture, offered as an image (the toolkit offers "image/png" and others)
//   --files A,B    local files, offered as their file addresses ("text/uri-list")
//   --text TEXT    plain text
// Prints "ready" once the clipboard is its own.
#include <QClipboard>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption image(QStringLiteral("image"), QStringLiteral("picture file"), QStringLiteral("file"));
    const QCommandLineOption files(QStringLiteral("files"), QStringLiteral("comma-separated local files"), QStringLiteral("files"));
    const QCommandLineOption text(QStringLiteral("text"), QStringLiteral("plain text"), QStringLiteral("text"));
    parser.addOptions({image, files, text});
    parser.process(app);

    auto* data = new QMimeData;
    if (parser.isSet(image)) {
        const QImage picture(parser.value(image));
        if (picture.isNull()) {
            std::fprintf(stderr, "cannot read the picture\n");
            return 2;
        }
        data->setImageData(picture);
    }
    if (parser.isSet(files)) {
        QList<QUrl> urls;
        for (const QString& path : parser.value(files).split(QLatin1Char(','), Qt::SkipEmptyParts)) urls << QUrl::fromLocalFile(path);
        data->setUrls(urls);
    }
    if (parser.isSet(text)) data->setText(parser.value(text));
    QGuiApplication::clipboard()->setMimeData(data);
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
