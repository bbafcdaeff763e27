// vontu-devserver --listen 127.0.0.1:PORT --data DIR [--seed FILE] [--test-control] [--tls-cert FILE --tls-key FILE]
//                 [--max-object-mib N]

#include "dev_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The two ends of the socket pair between the signal handler and the event loop: onSignal writes
// to [1], the notifier in main watches [0]. Both hold -1 until socketpair fills them.
int gSignalFd[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions, which write is and
// QCoreApplication::quit is not. So it sends one byte and leaves the quitting to the event loop.
void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] auto n = ::write(gSignalFd[1], &c, 1);
}

// Splits at the last colon, so a bracketed IPv6 address keeps its own colons: "[::1]:8080" gives
// host ::1 and port 8080. The two outputs are meant to be used only after a true return.
bool parseListen(const QString& text, QHostAddress* host, quint16* port) {
    const int colon = text.lastIndexOf(':');
    if (colon <= 0) return false;
    QString h = text.left(colon);
    if (h.startsWith('[') && h.endsWith(']')) h = h.mid(1, h.size() - 2);
    // setAddress takes numeric addresses and looks up no names, so the one host name accepted here
    // is mapped by hand.
    if (h == QLatin1String("localhost")) h = QStringLiteral("127.0.0.1");
    bool ok = false;
    const uint p = text.mid(colon + 1).toUInt(&ok);
    // The range check comes before the cast to 16 bits: 65536 would otherwise wrap to 0, which is
    // itself accepted and means any free port.
    if (!ok || p > 65535 || !host->setAddress(h)) return false;
    *port = static_cast<quint16>(p);
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vontu-devserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in for the Vontu IM server"));
    parser.addHelpOption();
    QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Loopback address and port (PORT 0: any free port)."),
                              QStringLiteral("host:port"), QStringLiteral("127.0.0.1:0"));
    QCommandLineOption data(QStringLiteral("data"), QStringLiteral("Folder of the server's state."), QStringLiteral("dir"));
    QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed file (default: seed.json beside the program)."),
                            QStringLiteral("file"));
    QCommandLineOption testControl(QStringLiteral("test-control"), QStringLiteral("Serve the /__test/ endpoints."));
    QCommandLineOption listAccounts(QStringLiteral("list-accounts"),
                                    QStringLiteral("Print the seed file's accounts and exit."));
    QCommandLineOption tlsCert(QStringLiteral("tls-cert"),
                               QStringLiteral("PEM certificate (and chain): serve everything over TLS."), QStringLiteral("file"));
    QCommandLineOption tlsKey(QStringLiteral("tls-key"), QStringLiteral("PEM private key of --tls-cert."), QStringLiteral("file"));
    QCommandLineOption maxObject(QStringLiteral("max-object-mib"),
                                 QStringLiteral("Largest object a signed upload may store, in MiB (default 600)."),
                                 QStringLiteral("mib"), QStringLiteral("600"));
    parser.addOptions({listen, data, seed, testControl, listAccounts, tlsCert, tlsKey, maxObject});
    // process() ends the program itself on --help or an unknown option, so nothing below runs in
    // those cases.
    parser.process(app);

    const QString seedPath = parser.isSet(seed)
                                 ? parser.value(seed)
                                 : QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("seed.json"));
    // Answered before --data is checked, so listing accounts needs no data folder. A seed file
    // that is not valid JSON yields an empty array: nothing is printed and the exit code is still
    // 0.
    if (parser.isSet(listAccounts)) {
        QFile file(seedPath);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "vontu-devserver: cannot read %s\n", qPrintable(seedPath));
            return 2;
        }
        for (const auto& v : QJsonDocument::fromJson(file.readAll()).object().value("users").toArray()) {
            const QJsonObject u = v.toObject();
            std::printf("  %-8s password %s\n", qPrintable(u.value("username").toString()),
                        qPrintable(u.value("password").toString()));
        }
        return 0;
    }

    devserver::ServerOptions options;
    if (!parseListen(parser.value(listen), &options.host, &options.port)) {
        std::fprintf(stderr, "vontu-devserver: bad --listen value: %s\n", qPrintable(parser.value(listen)));
        return 2;
    }
    if (!parser.isSet(data)) {
        std::fprintf(stderr, "vontu-devserver: --data DIR is required\n");
        return 2;
    }
    options.dataDir = parser.value(data);
    options.seedPath = seedPath;
    options.testControl = parser.isSet(testControl);
    options.tlsCertFile = parser.value(tlsCert);
    options.tlsKeyFile = parser.value(tlsKey);
    bool maxOk = false;
    // toInt reports text such as "12x" through maxOk; zero and negative sizes parse well and need
    // the second test.
    options.maxObjectMib = parser.value(maxObject).toInt(&maxOk);
    if (!maxOk || options.maxObjectMib <= 0) {
        std::fprintf(stderr, "vontu-devserver: bad --max-object-mib value: %s\n", qPrintable(parser.value(maxObject)));
        return 2;
    }

    devserver::DevServer server(options);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "vontu-devserver: %s\n", qPrintable(error));
        return 2;
    }

    // The pair must exist before the sigaction calls below, because the handler writes to
    // gSignalFd[1] at once. Until those calls SIGTERM and SIGINT keep their default action and
    // simply end the process.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalFd) != 0) return 1;
    QSocketNotifier notifier(gSignalFd[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    std::printf("vontu-devserver listening on %s\n", qPrintable(server.httpBase()));
    // Output to a pipe is block buffered, so without the flush a program waiting for this line
    // would see nothing while exec() runs.
    std::fflush(stdout);
    return QCoreApplication::exec();
}
