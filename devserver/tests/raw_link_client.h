#pragma once

// A bare client of the test server's link for its own tests: a socket that keeps every frame it
// receives, decoded, and the sign-in that gets it a token.

#include "support/dev_server_fixture.h"
#include "support/run_task.h"

#include "link.pb.h"

#include <QJsonDocument>
#include <QWebSocket>

#include <gtest/gtest.h>

namespace devserver::test {

inline QByteArray jsonBytes(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

inline QString tokenFor(vontu::test::DevServerFixture& server, const QString& user, const QString& password) {
    return vontu::test::httpRequest(QStringLiteral("POST"), server.url(QStringLiteral("/api/auth/login")),
                                    jsonBytes({{"username", user}, {"password", password}, {"deviceId", "d-1"}}))
        .json()
        .value("token")
        .toString();
}

// A raw client socket that keeps every frame it receives, decoded.
struct RawClient {
    struct Frame {
        bool binary;
        QJsonObject message;
    };
    QWebSocket socket;
    std::vector<Frame> frames;

    explicit RawClient(vontu::test::DevServerFixture& server) {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            frames.push_back({false, QJsonDocument::fromJson(text.toUtf8()).object()});
        });
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, [this](const QByteArray& bytes) {
            pelvaro::WsEnvelope envelope;
            EXPECT_TRUE(envelope.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())));
            EXPECT_EQ(envelope.payload_case(), pelvaro::WsEnvelope::kJsonFallback);
            QJsonObject message = QJsonDocument::fromJson(QByteArray::fromStdString(envelope.jsonfallback())).object();
            EXPECT_EQ(message.value("type").toString().toStdString(), envelope.type());
            frames.push_back({true, message});
        });
        socket.open(QUrl(server.wsBase() + QStringLiteral("/v3")));
        EXPECT_TRUE(vontu::test::runUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000));
    }
    // Opens the socket and authenticates it as the seed account.
    RawClient(vontu::test::DevServerFixture& server, const QString& user, const QString& password) : RawClient(server) {
        sendText({{"type", "auth"}, {"token", tokenFor(server, user, password)}});
        EXPECT_EQ(waitFor(1).message.value("type").toString(), QStringLiteral("auth_success"));
    }
    void sendText(const QJsonObject& o) { socket.sendTextMessage(QString::fromUtf8(jsonBytes(o))); }
    const Frame& waitFor(size_t count) {
        EXPECT_TRUE(vontu::test::runUntil([&] { return frames.size() >= count; }, 5000));
        static const Frame none{false, {}};
        return frames.size() >= count ? frames[count - 1] : none;
    }
    // The first frame of the type received after the first skip frames, waiting for it.
    QJsonObject waitForType(const QString& type, size_t skip = 0) {
        auto find = [&]() -> const Frame* {
            for (size_t i = skip; i < frames.size(); ++i)
                if (frames[i].message.value("type").toString() == type) return &frames[i];
            return nullptr;
        };
        EXPECT_TRUE(vontu::test::runUntil([&] { return find() != nullptr; }, 5000)) << type.toStdString();
        const Frame* f = find();
        return f ? f->message : QJsonObject();
    }
};

}  // namespace devserver::test
