#pragma once

// A bare client of the test server for its own tests: login over HTTP and a raw /v3 socket that
// keeps every frame it receives, decoded.

#include "support/dev_server_fixture.h"
#include "support/run_task.h"

#include "link.pb.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace devserver::test {

inline QByteArray jsonBytes(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

inline vontu::test::HttpResponse login(const QString& httpBase, const QJsonObject& body) {
    return vontu::test::httpRequest(QStringLiteral("POST"), QUrl(httpBase + QStringLiteral("/api/auth/login")), jsonBytes(body));
}
inline vontu::test::HttpResponse login(vontu::test::DevServerFixture& server, const QJsonObject& body) {
    return login(server.httpBase(), body);
}

inline QString tokenFor(vontu::test::DevServerFixture& server, const QString& user, const QString& password) {
    return login(server, {{"username", user}, {"password", password}, {"deviceId", "d-1"}}).json().value("token").toString();
}

struct RawClient {
    struct Frame {
        bool binary;
        QJsonObject message;
    };
    QWebSocket socket;
    std::vector<Frame> frames;

    explicit RawClient(vontu::test::DevServerFixture& server) : RawClient(server.wsBase()) {}
    explicit RawClient(const QString& wsBase) {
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
        socket.open(QUrl(wsBase + QStringLiteral("/v3")));
        EXPECT_TRUE(vontu::test::runUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000));
    }
    void sendText(const QJsonObject& o) { socket.sendTextMessage(QString::fromUtf8(jsonBytes(o))); }
    const Frame& waitFor(size_t count) {
        EXPECT_TRUE(vontu::test::runUntil([&] { return frames.size() >= count; }, 5000));
        static const Frame none{false, {}};
        return frames.size() >= count ? frames[count - 1] : none;
    }
    // Sends "auth" with the token (JSON framing) and waits for the answer.
    const Frame& authenticate(const QString& token) {
        sendText({{"type", "auth"}, {"token", token}, {"deviceId", "d-raw"}});
        return waitFor(frames.size() + 1);
    }
    // authenticate, true when the server said "auth_success".
    bool authenticates(const QString& token) {
        return authenticate(token).message.value("type").toString() == QLatin1String("auth_success");
    }
    // Frames of one type received so far.
    std::vector<QJsonObject> ofType(const QString& type) const {
        std::vector<QJsonObject> out;
        for (const Frame& f : frames)
            if (f.message.value("type").toString() == type) out.push_back(f.message);
        return out;
    }
    // The message of the first frame from index `from` on whose type is `type`, waiting for it;
    // nullopt when none comes.
    std::optional<QJsonObject> next(const QString& type, size_t from = 0) {
        std::optional<QJsonObject> found;
        vontu::test::runUntil([&] {
            for (size_t i = from; i < frames.size(); ++i) {
                if (frames[i].message.value("type").toString() == type) {
                    found = frames[i].message;
                    return true;
                }
            }
            return false;
        }, 5000);
        return found;
    }
};

// An authenticated raw socket of a seed user.
struct Signed {
    RawClient client;
    Signed(vontu::test::DevServerFixture& server, const char* user, const char* password) : client(server) {
        const auto answer = client.authenticate(tokenFor(server, QString::fromLatin1(user), QString::fromLatin1(password)));
        EXPECT_EQ(answer.message.value("type").toString(), QStringLiteral("auth_success"));
    }
    // Sends one frame and returns the first answer of one of the types, or an empty object.
    QJsonObject ask(const QJsonObject& frame, const QStringList& answerTypes) {
        const size_t from = client.frames.size();
        client.sendText(frame);
        QJsonObject found;
        vontu::test::runUntil([&] {
            for (size_t i = from; i < client.frames.size(); ++i) {
                if (answerTypes.contains(client.frames[i].message.value("type").toString())) {
                    found = client.frames[i].message;
                    return true;
                }
            }
            return false;
        }, 5000);
        return found;
    }
    // Posts a text; the stored message's id, or "" when it was refused.
    QString post(const QString& conversationId, const QString& content, const QString& clientId) {
        const QJsonObject answer = ask({{"type", "chat_message"}, {"conversationId", conversationId}, {"content", content},
                                        {"contentType", 0}, {"clientMessageId", clientId}},
                                       {"message_sent_ack", "message_send_failed"});
        return answer.value("type").toString() == QLatin1String("message_sent_ack")
                   ? answer.value("data").toObject().value("id").toString()
                   : QString();
    }
};

}  // namespace devserver::test
