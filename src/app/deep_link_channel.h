#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace vontu {

// The links the desktop hands to this program: the one it was started with (on its command
// line, as the desktop entry's "%u" gives it) and those of later starts. A start with a link
// while the main instance runs hands the link over through a local socket in the user's runtime
// folder (only the user can reach it) and ends; the main instance delivers every link it gets,
// in the order they came, to the one receiver the root view attaches. Links that come before a
// receiver is attached wait for it.
class DeepLinkChannel final : public QObject {
    Q_OBJECT
public:
    static DeepLinkChannel& instance();

    // The process's entry: with a link among the arguments and a main instance running, hands
    // the link over and answers true (the caller ends with status 0). Otherwise keeps the link
    // as the start link and, unless "--multi-instance" was given, becomes the main instance's
    // receiver (when no other main instance holds the socket).
    bool startForProcess(const QStringList& arguments);

    // The first argument that is a link (not an option and with a scheme), or nullopt.
    static std::optional<QString> linkInArguments(const QStringList& arguments);
    // Where the main instance listens: the runtime folder's "vontu-links"; empty when there is no
    // runtime folder.
    static QString socketPath();
    // Gives the link to the main instance; true once it confirmed receipt within the limit.
    static bool handOver(const QString& link, int limitMs = 3000);

    // Listens on socketPath() with access for the user alone; false when another live instance
    // holds it or the socket cannot be made.
    bool listen();
    bool isListening() const;
    void close();

    void setStartLink(std::optional<QString> link) { _startLink = std::move(link); }
    // Delivers the start link (once), then the links that waited, then every later link, to fn
    // until context goes away.
    void attach(QObject* context, std::function<void(const QString&)> fn);

    // Tests: no listener, no start link, no waiting links, no receiver.
    void resetForTests();

private:
    DeepLinkChannel() = default;
    void onConnection();
    void onReadable(QLocalSocket* socket);
    void deliver(const QString& link);

    QLocalServer* _server = nullptr;
    std::optional<QString> _startLink;
    std::deque<QString> _waiting;
    QPointer<QObject> _receiverContext;
    std::function<void(const QString&)> _receiver;
};

}  // namespace vontu
