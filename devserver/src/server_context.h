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

    QString httpBase() const;  // http://127.0.0.1:PORT
    QString wsBase() const;    // ws://127.0.0.1:PORT
};

}  // namespace devserver
