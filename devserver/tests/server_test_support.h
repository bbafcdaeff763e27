#pragma once

// Small tools of the test server's own tests: signed-in API calls and a raw client socket of the
// link.

#include "support/dev_server_fixture.h"
#include "support/run_task.h"

#include "link.pb.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <vector>

namespace devserver::test {

using vontu::test::DevServerFixture;
using vontu::test::HttpResponse;
using vontu::test::runUntil;

// POST /api/auth/login of a seed account; the session token, or "" when it failed.
inline QString tokenOf(DevServerFixture& server, const QString& username, const QString& password) {
    const QJsonObject body{{"username", username}, {"password", password}, {"deviceId", "d-test"}, {"clientVersion", "1.0.3+103"}};
    return vontu::test::httpRequest(QStringLiteral("POST"), server.url(QStringLiteral("/api/auth/login")),
                                    QJsonDocument(body).toJson(QJsonDocument::Compact), {{"Content-Type", "application/json"}})
        .json()
        .value("token")
        .toString();
}

// One API request with the token (none when empty) and a JSON body (none when empty). path may
// carry a query.
inline HttpResponse apiCall(DevServerFixture& server, const QString& method, const QString& path, const QString& token,
                            const QJsonObject& body = {}) {
    QHash<QByteArray, QByteArray> headers{{"Content-Type", "application/json"}};
    if (!token.isEmpty()) headers.insert("Authorization", "Bearer " + token.toUtf8());
    return vontu::test::httpRequest(method, QUrl(server.url(path)), body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact),
                                    headers);
}

// A raw client socket that keeps every frame it receives, decoded.
struct RawClient {
    struct Frame {
        bool binary;
        QJsonObject message;
    };
    QWebSocket socket;
    std::vector<Frame> frames;

    explicit RawClient(DevServerFixture& server) {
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
        EXPECT_TRUE(runUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000));
    }
    void sendText(const QJsonObject& o) {
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    }
    // Authenticates with a session token and waits for the answer.
    bool authenticate(const QString& token) {
        const size_t before = frames.size();
        sendText({{"type", "auth"}, {"token", token}, {"deviceId", "raw"}});
        return waitFor(before + 1).message.value("type").toString() == QLatin1String("auth_success");
    }
    // Frames of one type received so far.
    std::vector<QJsonObject> ofType(const QString& type) const {
        std::vector<QJsonObject> out;
        for (const Frame& f : frames)
            if (f.message.value("type").toString() == type) out.push_back(f.message);
        return out;
    }
    const Frame& waitFor(size_t count) {
        EXPECT_TRUE(runUntil([&] { return frames.size() >= count; }, 5000));
        static const Frame none{false, {}};
        return frames.size() >= count ? frames[count - 1] : none;
    }
};

}  // namespace devserver::test
