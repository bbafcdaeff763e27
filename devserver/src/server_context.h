#pragma once

#include <QHostAddress>
#include <QString>

namespace devserver {

class ApiRouter;
class DevDb;
class FaultTable;
class LinkHub;
class MessagePeer;
class ObjectStore;

struct ServerOptions {
    QHostAddress host = QHostAddress::LocalHost;
    quint16 port = 0;
    QString dataDir;
    QString seedPath;
    bool testControl = false;
    // The largest object a signed upload may store (the send limits of videos need 500).
    int maxObjectMib = 600;
    // PEM files of the certificate (with its chain) and its private key. Both set: everything,
    // the link included, is served over TLS only.
    QString tlsCertFile;
    QString tlsKeyFile;
    bool tls() const { return !tlsCertFile.isEmpty(); }
};

// What the feature modules of the server share. Every module registers its routes and link
// message handlers through it.
struct ServerContext {
    ServerOptions options;
    quint16 port = 0;
    DevDb* db = nullptr;
    ApiRouter* router = nullptr;
    LinkHub* hub = nullptr;
    MessagePeer* messages = nullptr;
    ObjectStore* objects = nullptr;
    FaultTable* faults = nullptr;

    QString httpBase() const;  // http://127.0.0.1:PORT, https:// with TLS
    QString wsBase() const;    // ws://127.0.0.1:PORT, wss:// with TLS
};

}  // namespace devserver
