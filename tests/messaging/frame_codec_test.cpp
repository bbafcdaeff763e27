#include "messaging/frame_codec.h"
#include "messaging/json_reader.h"
#include "messaging/payload_log.h"

#include "link.pb.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>

#include <functional>

namespace vontu {
namespace {

QByteArray bytesOf(const pelvaro::WsEnvelope& envelope) {
    const std::string s = envelope.SerializeAsString();
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// What the client sends in protobuf mode is read back by the same decoder as the map it came from.
TEST(FrameCodec, JsonEnvelopeRoundTrip) {
    const QVariantMap message{{"type", "chat_message"},
                              {"conversationId", "c_1"},
                              {"content", "你好 👍"},
                              {"contentType", 0},
                              {"mentions", QVariantList{"10002"}}};
    const QByteArray bytes = encodeJsonEnvelope(message);
    pelvaro::WsEnvelope envelope;
    ASSERT_TRUE(envelope.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())));
    EXPECT_EQ(envelope.type(), "chat_message");
    EXPECT_EQ(envelope.payload_case(), pelvaro::WsEnvelope::kJsonFallback);
    EXPECT_TRUE(envelope.requestid().empty());
    const QVariantMap decoded = decodeEnvelope(bytes);
    EXPECT_EQ(decoded.value("content").toString(), QStringLiteral("你好 👍"));
    EXPECT_EQ(decoded.value("mentions").toList(), QVariantList{"10002"});
    EXPECT_EQ(decoded.value("contentType").toLongLong(), 0);

    // A message without "type" travels with an empty envelope type.
    pelvaro::WsEnvelope untyped;
    const QByteArray noType = encodeJsonEnvelope(QVariantMap{{"a", 1}});
    ASSERT_TRUE(untyped.ParseFromArray(noType.constData(), static_cast<int>(noType.size())));
    EXPECT_EQ(untyped.type(), "");
}

// The envelope the codec writes itself is byte for byte the one the protobuf runtime writes for
// the same two fields: an empty type left out, an empty JSON text still written, lengths past one
// and two bytes of their varint, and text that is not ASCII.
TEST(FrameCodec, JsonEnvelopeBytesAreTheRuntimes) {
    struct Case {
        const char* name;
        QString type;
        QByteArray json;
    };
    const Case cases[] = {
        {"typed", QStringLiteral("chat_message"), R"({"type":"chat_message"})"},
        {"no type", QString(), R"({"a":1})"},
        {"empty text", QStringLiteral("ping"), QByteArray()},
        {"neither", QString(), QByteArray()},
        {"not ASCII", QStringLiteral("消息_👍"), QStringLiteral(R"({"content":"你好 👍"})").toUtf8()},
        {"text of 127 bytes", QStringLiteral("t"), QByteArray(127, 'x')},
        {"text of 128 bytes", QStringLiteral("t"), QByteArray(128, 'x')},
        {"text of 20,000 bytes", QStringLiteral("t"), QByteArray(20000, 'y')},
        {"type of 200 bytes", QString(200, QLatin1Char('k')), R"({})"},
    };
    for (const Case& c : cases) {
        pelvaro::WsEnvelope envelope;
        envelope.set_type(c.type.toStdString());
        envelope.set_jsonfallback(c.json.constData(), static_cast<size_t>(c.json.size()));
        EXPECT_EQ(encodeJsonEnvelope(c.type, c.json).toHex(), bytesOf(envelope).toHex()) << c.name;
    }
}

// The envelope's type wins over the one inside the JSON, and an empty envelope type leaves the
// JSON's own; an envelope without payload is its type alone.
TEST(FrameCodec, EnvelopeTypeAndEmptyPayload) {
    struct Case {
        std::string envelopeType;
        std::optional<std::string> json;
        QString expectedType;
    };
    const Case cases[] = {
        {"new_message", R"({"type":"old","data":{}})", "new_message"},
        {"", R"({"type":"inner","data":{}})", "inner"},
        {"pong", std::nullopt, "pong"},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        pelvaro::WsEnvelope envelope;
        envelope.set_type(c.envelopeType);
        if (c.json) envelope.set_jsonfallback(*c.json);
        const QVariantMap map = decodeEnvelope(bytesOf(envelope));
        EXPECT_EQ(map.value("type").toString(), c.expectedType) << c.envelopeType;
        if (!c.json) {
            EXPECT_EQ(map.size(), 1);
        }
    }
    EXPECT_EQ(decodeEnvelope(QByteArray()).value("type").toString(), QString());  // zero bytes: empty envelope
}

// Typed payloads reach the dispatcher only as field-number maps; the conversion decides what the
// subscribers could ever read of them.
TEST(FrameCodec, TypedPayloadBecomesFieldNumberMap) {
    struct Case {
        const char* name;
        std::function<void(pelvaro::WsEnvelope&)> build;
        QVariantMap expected;
    };
    const Case cases[] = {
        {"new message: int64 as text, repeated, nested",
         [](pelvaro::WsEnvelope& e) {
             e.set_type("new_message");
             auto* m = e.mutable_newmessage();
             m->set_id("m1");
             m->set_seqid(9007199254740993LL);
             m->set_contenttype(3);
             m->add_mentions("10001");
             m->add_mentions("10002");
             m->mutable_replyto()->set_messageid("m0");
             m->set_isrecalled(false);  // a zero value is absent on the wire
         },
         QVariantMap{{"1", "new_message"},
                     {"type", "new_message"},
                     {"21", QVariantMap{{"1", "m1"},
                                        {"6", 3},
                                        {"8", "9007199254740993"},
                                        {"10", QVariantList{"10001", "10002"}},
                                        {"13", QVariantMap{{"1", "m0"}}}}}}},
        {"map field: entries with key and value, zero value kept",
         [](pelvaro::WsEnvelope& e) {
             auto* g = e.mutable_groupreadupdate();
             g->set_conversationid("g1");
             (*g->mutable_readmap())["10001"] = 0;
         },
         QVariantMap{{"64", QVariantMap{{"1", "g1"}, {"2", QVariantList{QVariantMap{{"1", "10001"}, {"2", "0"}}}}}}}},
        {"enumeration as its number",
         [](pelvaro::WsEnvelope& e) {
             e.mutable_callevent()->mutable_incomingcall()->set_calltype(pelvaro::CALL_TYPE_VIDEO);
         },
         QVariantMap{{"111", QVariantMap{{"2", QVariantMap{{"2", 1}}}}}}},
        {"empty message still selects its member",
         [](pelvaro::WsEnvelope& e) {
             e.set_requestid("r-1");
             e.mutable_frienddeletesuccessresponse();
         },
         QVariantMap{{"2", "r-1"}, {"79", QVariantMap{}}}},
        {"present but empty wrapper list differs from absent",
         [](pelvaro::WsEnvelope& e) { e.mutable_groupevent()->mutable_groupsettingsupdated()->mutable_adminids(); },
         QVariantMap{{"92", QVariantMap{{"5", QVariantMap{{"3", QVariantMap{}}}}}}}},
    };
    for (const auto& c : cases) {
        pelvaro::WsEnvelope envelope;
        c.build(envelope);
        EXPECT_EQ(decodeEnvelope(bytesOf(envelope)), c.expected) << c.name;
    }
}

// Bytes that carry two payload members yield the one that comes last.
TEST(FrameCodec, LastPayloadMemberWins) {
    pelvaro::WsEnvelope typed;
    typed.mutable_typingstatus()->set_conversationid("c1");
    pelvaro::WsEnvelope json;
    json.set_jsonfallback(R"({"type":"typing_status","data":{"conversationId":"c2"}})");
    EXPECT_EQ(decodeEnvelope(bytesOf(typed) + bytesOf(json)).value("data").toMap().value("conversationId"),
              QVariant("c2"));
    EXPECT_TRUE(decodeEnvelope(bytesOf(json) + bytesOf(typed)).contains("132"));
}

// Envelopes of type and JSON text are read without the runtime's parser; every one, plain or odd,
// reads as the runtime has it: fields in either order, a request id, an empty type, a field twice
// (the last counts), a type other than the JSON's (also one whose bytes read as Latin-1 would be the
// JSON's), another field, text that is no UTF-8, a length past the end, JSON that is no object, no
// JSON at all; and JSON texts of every kind of UTF-8 sequence, well-formed or not.
TEST(FrameCodec, PlainEnvelopesReadAsTheRuntimeReadsThem) {
    auto varint = [](quint64 v) {
        QByteArray out;
        do {
            out += char((v & 0x7f) | (v > 0x7f ? 0x80 : 0));
            v >>= 7;
        } while (v);
        return out;
    };
    auto field = [&varint](int number, const QByteArray& value) { return varint(quint64(number) << 3 | 2) + varint(value.size()) + value; };
    const QByteArray json = R"({"type":"new_message","data":{"id":"m1","content":"é👍"}})";
    const QByteArray type = field(1, "new_message");
    const QByteArray cases[] = {
        type + field(255, json),
        field(255, json) + type,
        type + field(2, "r-1") + field(255, json),
        field(255, json),
        field(1, "") + field(255, json),
        field(1, "first") + type + field(255, json),
        type + field(255, R"({"type":"a"})") + field(255, json),
        field(1, "other") + field(255, json),
        field(1, "\xc3\xa9") + field(255, "{\"type\":\"\xc3\xa9\",\"x\":1}"),
        field(1, "\xc3\xa9") + field(255, "{\"type\":\"\xc3\x83\xc2\xa9\"}"),
        field(1, "7") + field(255, R"({"type":7})"),
        type + field(255, json) + varint(3 << 3) + varint(7),
        type + field(255, json) + field(9, "unknown"),
        field(1, "bad\xff") + field(255, json),
        type + field(2, "\xc0\x80") + field(255, json),
        type + field(255, "{\"a\":\"\xed\xa0\x80\"}"),
        type + field(255, json).chopped(3),
        type + field(255, "[1]"),
        type + field(255, "{\"a\":"),
        type + field(255, ""),
        type,
    };
    // Texts of every UTF-8 length, well-formed or not, and a run of ASCII before them that ends on
    // either side of each block of sixteen bytes.
    const QByteArray texts[] = {
        "\xc3\xa9", "\xe4\xbd\xa0", "\xf0\x9f\x91\x8d", "\xef\xbf\xbf", "\xef\xb7\x90", "\xf4\x8f\xbf\xbf",
        "\xef\xbb\xbfx", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xe4\xb8", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80",
        "\x80", "\xc3", "\xc3\x28",
    };
    std::vector<QByteArray> all(std::begin(cases), std::end(cases));
    for (const QByteArray& text : texts) {
        for (int run = 12; run <= 20; ++run) {
            all.push_back(type + field(255, "{\"a\":\"" + QByteArray(run, 'x') + text + "\",\"b\":\"" + text + "\"}"));
        }
    }
    all.push_back(type + field(255, "\xef\xbb\xbf" + json));
    for (const QByteArray& bytes : all) {
        pelvaro::WsEnvelope envelope;
        std::optional<QVariantMap> expected;
        if (envelope.ParseFromArray(bytes.constData(), int(bytes.size()))) {
            if (envelope.payload_case() == pelvaro::WsEnvelope::kJsonFallback) {
                try {
                    expected = parseJsonObject(QString::fromStdString(envelope.jsonfallback()));
                } catch (const FrameDecodeError&) {
                }
                if (expected && !envelope.type().empty()) expected->insert("type", QString::fromStdString(envelope.type()));
            } else {
                expected = QVariantMap{{"type", QString::fromStdString(envelope.type())}};
            }
        }
        if (expected) {
            EXPECT_EQ(decodeEnvelope(bytes), *expected) << bytes.toHex().toStdString();
        } else {
            EXPECT_THROW(decodeEnvelope(bytes), FrameDecodeError) << bytes.toHex().toStdString();
        }
    }
}

// Bytes that are no envelope, and envelopes whose JSON is no object, are errors for the caller to
// log; they never turn into an empty message.
TEST(FrameCodec, MalformedFramesThrow) {
    pelvaro::WsEnvelope arrayJson;
    arrayJson.set_jsonfallback("[1,2]");
    pelvaro::WsEnvelope brokenJson;
    brokenJson.set_jsonfallback("{\"type\":");
    const QByteArray inputs[] = {QByteArray("\xff\xff\xff", 3), QByteArray(R"({"type":"x"})"), bytesOf(arrayJson),
                                 bytesOf(brokenJson)};
    for (const auto& bytes : inputs) EXPECT_THROW(decodeEnvelope(bytes), FrameDecodeError) << bytes.toHex().toStdString();
}

TEST(FrameCodec, JsonTextParsing) {
    EXPECT_FALSE(parseJsonObject(QStringLiteral("[1]")).has_value());
    EXPECT_FALSE(parseJsonObject(QStringLiteral("\"text\"")).has_value());
    EXPECT_THROW(parseJsonObject(QStringLiteral("{nope")), FrameDecodeError);
    const auto map = parseJsonObject(QStringLiteral(R"({"seqId":48213,"data":{"x":[1,{"y":null}]}})"));
    ASSERT_TRUE(map);
    EXPECT_EQ(map->value("seqId").toLongLong(), 48213);
    EXPECT_EQ(map->value("data").typeId(), QMetaType::QVariantMap);
    EXPECT_EQ(map->value("data").toMap().value("x").typeId(), QMetaType::QVariantList);
    EXPECT_FALSE(decodeUtf8Strict(QByteArray("\xc3\x28", 2)).has_value());
    EXPECT_EQ(decodeUtf8Strict(QByteArray("h\xc3\xa9")), QStringLiteral("hé"));
}

// The reader every frame goes through agrees with QJsonDocument on what is JSON and on what it
// means, including the corners: escapes and surrogates, integer range, duplicate keys, sloppy
// numbers and trailing garbage.
TEST(JsonReader, AgreesWithQtDocument) {
    const char* const inputs[] = {
        R"({"a":1,"b":-2,"c":1.5,"d":1e3,"e":"x\"y\\\/\u00e9\ud83d\ude00\b\f\n\r\t","f":[true,false,null],"g":{}})",
        R"({"big":9223372036854775807,"min":-9223372036854775808})",
        R"({"bigger":9223372036854775808})",
        R"({"neg0":-0,"frac0":1.0,"exp":2E+2,"tiny":5e-324})",
        R"({"dup":1,"dup":2})",
        " \t\n{ } \r\n",
        "[]",
        "[1,[2,[3]]]",
        R"({"a":"\ud800"})",
        R"({"a":"\udc00x"})",
        R"({"a":"\u12"})",
        R"({"a":"\x\q\'"})",
        "{\"a\":\"\t\"}",
        R"({"a":01})",
        R"({"a":1.})",
        R"({"a":.5})",
        R"({"a":-.5,"b":[.0]})",
        R"({"a":.})",
        R"({"a":-0.0e-0})",
        R"({"a":-})",
        R"({"a":+1})",
        R"({"a":1e})",
        R"({"a":1e999})",
        R"({"a":1,})",
        R"([1,])",
        R"({"a" 1})",
        R"({a:1})",
        R"({"a":1} x)",
        R"({"a":tru})",
        R"({"a":nul})",
        R"({"a":"unterminated)",
        "",
        "{",
    };
    for (const char* input : inputs) {
        const QByteArray utf8(input);
        QJsonParseError qtError{};
        const QJsonDocument qt = QJsonDocument::fromJson(utf8, &qtError);
        const bool qtOk = qtError.error == QJsonParseError::NoError;
        QString error;
        const auto mine = JsonReader::read(QStringView(QString::fromUtf8(utf8)), &error);
        // The document reader refuses lone scalars at the top; compare containers only.
        const bool mineOk = mine && (mine->typeId() == QMetaType::QVariantMap || mine->typeId() == QMetaType::QVariantList);
        EXPECT_EQ(mineOk, qtOk) << input << " | " << error.toStdString() << " | " << qtError.errorString().toStdString();
        if (mineOk && qtOk) {
            EXPECT_EQ(toIndentedJson(*mine).toStdString(), toIndentedJson(qt.toVariant()).toStdString()) << input;
        }
    }
    // Deep nesting is refused instead of exhausting the stack.
    const QString deep = QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']'));
    EXPECT_FALSE(JsonReader::read(QStringView(deep), nullptr).has_value());
    const QString nested = QString(500, QLatin1Char('[')) + QString(500, QLatin1Char(']'));
    EXPECT_TRUE(JsonReader::read(QStringView(nested), nullptr).has_value());
}

// Objects of one kind read again and again come out as the document reader has them, every time:
// the same keys in the same or another order, keys too long to be shared or written with
// escapes, repeated keys, objects wider than the reader remembers, keys that share a hash bucket
// ("senderName" and "isRecalled"), and texts whose quote or escape falls on either side of each
// block of eight characters.
TEST(JsonReader, RepeatedObjectsReadTheSame) {
    QStringList inputs = {
        QStringLiteral(R"({"id":"m1","senderName":"a","isRecalled":false,"seqId":1,"extra":{"platform":"w"}})"),
        QStringLiteral(R"({"id":"m2","senderName":"b","isRecalled":true,"seqId":2,"extra":{"platform":"x"}})"),
        QStringLiteral(R"({"seqId":3,"isRecalled":false,"senderName":"c","id":"m3","extra":{"platform":"y"}})"),
        QStringLiteral(R"({"id":"m4","seqId":4})"),
        QStringLiteral(R"({"id":"m5","seqId":5,"seqId":6,"id":"m6"})"),
        QStringLiteral(R"({"a\u0062":1,"ab":2})"),
        QStringLiteral(R"({"ab":3,"a\u0062":4})"),
        QStringLiteral(R"({"%1":1,"%2":2})").arg(QString(41, QLatin1Char('k')), QString(42, QLatin1Char('k'))),
    };
    QString wide = QStringLiteral("{");
    for (int i = 99; i >= 0; --i) wide += QStringLiteral("\"k%1\":%1%2").arg(i).arg(i > 0 ? "," : "");
    inputs << wide + QLatin1Char('}');
    for (int n = 0; n < 20; ++n) {
        const QString run(n, QLatin1Char('x'));
        inputs << QStringLiteral(R"({"q":"%1\"%1","b":"%1\\%1","u":"%1\u00e9"})").arg(run);
    }
    for (int round = 0; round < 3; ++round) {
        for (const QString& input : inputs) {
            QJsonParseError qtError{};
            const QJsonDocument qt = QJsonDocument::fromJson(input.toUtf8(), &qtError);
            ASSERT_EQ(qtError.error, QJsonParseError::NoError) << input.toStdString();
            QString error;
            const auto mine = JsonReader::read(QStringView(input), &error);
            ASSERT_TRUE(mine) << input.toStdString() << " | " << error.toStdString();
            EXPECT_EQ(toIndentedJson(*mine).toStdString(), toIndentedJson(qt.toVariant()).toStdString()) << input.toStdString();
        }
    }
}

// A map of a shape read before is the reader's own no more: what its holder changes in it, or in
// a copy of its nested maps, is not in the next object of that shape.
TEST(JsonReader, ChangesToAReadMapStayInIt) {
    const QString text = QStringLiteral(R"({"id":"m1","seqId":1,"extra":{"platform":"w"}})");
    for (int round = 0; round < 3; ++round) {
        auto first = JsonReader::read(QStringView(text), nullptr);
        ASSERT_TRUE(first);
        QVariantMap map = first->toMap();
        EXPECT_EQ(map.value("id"), QVariant("m1"));
        EXPECT_EQ(map.value("extra").toMap().value("platform"), QVariant("w"));
        EXPECT_FALSE(map.contains("added"));
        map.insert("id", "changed");
        map.insert("added", true);
        QVariantMap extra = map.value("extra").toMap();
        extra.insert("platform", "changed");
        map.insert("extra", extra);
        map.remove("seqId");
        first.reset();
        const auto second = JsonReader::read(QStringView(text), nullptr);
        ASSERT_TRUE(second);
        EXPECT_EQ(toIndentedJson(*second), toIndentedJson(QJsonDocument::fromJson(text.toUtf8()).toVariant()));
    }
}

// The JSON of an envelope reads as the same text would: a byte-order mark at its start is no part
// of the text, and a small and a large one give the same maps as their text frames.
TEST(FrameCodec, EnvelopeJsonReadsAsItsText) {
    const QByteArray json = R"({"type":"typing_status","data":{"userId":"é👍"}})";
    const QByteArray withMark = QByteArray("\xEF\xBB\xBF") + json;
    EXPECT_EQ(decodeEnvelope(encodeJsonEnvelope(QString(), withMark)), *parseJsonObject(QString::fromUtf8(json)));
    QString large = QStringLiteral(R"({"type":"typing_status","data":{"pad":")");
    large += QString(20000, QLatin1Char('p'));
    large += QStringLiteral(R"("}})");
    EXPECT_EQ(decodeEnvelope(encodeJsonEnvelope(QString(), large.toUtf8())), *parseJsonObject(large));
}

TEST(FrameCodec, PayloadCaseNames) {
    EXPECT_EQ(payloadCaseName(0), QStringLiteral("WsEnvelope_Payload.notSet"));
    EXPECT_EQ(payloadCaseName(21), QStringLiteral("WsEnvelope_Payload.newMessage"));
    EXPECT_EQ(payloadCaseName(48), QStringLiteral("WsEnvelope_Payload.setConversationPin"));
    EXPECT_EQ(payloadCaseName(255), QStringLiteral("WsEnvelope_Payload.jsonFallback"));
    EXPECT_EQ(payloadCaseName(1), QString());  // "type" is no payload member
}

// Secrets and key material never reach a log line, at any depth, and no prefix of them either.
TEST(PayloadLog, MasksSecretsByKey) {
    const QVariantMap message{
        {"type", "auth"},
        {"token", "eyJhbGciOiJIUzI1NiJ9.secret-part"},
        {"deviceId", "d-1"},
        {"data", QVariantMap{{"userSig", "sig-value"},
                             {"nested", QVariantList{QVariantMap{{"paymentPassword", "123456"}, {"amount", "5"}}}},
                             {"Authorization", "Bearer abc"},
                             {"refreshToken", "rt"},
                             {"cookie", "c=1"},
                             {"sig", "s"},
                             {"author", "Alice"}}},
        {"password", ""},
        // Key material of a media key push, of a call and of an end-to-end session.
        {"keys", QVariantList{QVariantMap{{"keyId", "k-1"}, {"keyB64", "q83vEjRWeJASNFZ4kBI0Vng="}}}},
        {"encrypted", QVariantMap{{"aesKey", "aes-value"}, {"iv", "iv-value"}, {"key", "key-value"}}},
        {"privateKey", "pk-value"},
    };
    const QString text = describePayload(message);
    for (const char* secret : {"eyJhbG", "secret-part", "sig-value", "123456", "Bearer", "\"rt\"", "c=1", "\"s\"",
                               "q83vEjRW", "aes-value", "iv-value", "key-value", "pk-value"})
        EXPECT_FALSE(text.contains(QLatin1String(secret))) << secret << "\n" << text.toStdString();
    for (const char* kept : {"\"d-1\"", "\"Alice\"", "\"5\"", "\"password\": \"\"", "\"keyId\": \"k-1\""})
        EXPECT_TRUE(text.contains(QLatin1String(kept))) << kept << "\n" << text.toStdString();
    // The keys of a received frame are the reader's kept strings, whose verdicts are remembered:
    // read again and again, the frame is described as the same map built here.
    const QString frame = QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(message)).toJson(QJsonDocument::Compact));
    for (int round = 0; round < 3; ++round) {
        const auto read = parseJsonObject(frame);
        ASSERT_TRUE(read);
        EXPECT_EQ(describePayload(*read).toStdString(), text.toStdString()) << round;
    }
}

// Two spaces per level, like every payload in the log.
TEST(PayloadLog, IndentsByTwoSpaces) {
    const QVariantMap message{{"type", "x"}, {"data", QVariantMap{{"list", QVariantList{1, true}}, {"empty", QVariantMap{}}}},
                              {"q", "a\"b\n"}};
    EXPECT_EQ(toIndentedJson(message),
              QStringLiteral("{\n  \"data\": {\n    \"empty\": {},\n    \"list\": [\n      1,\n      true\n    ]\n  },\n"
                             "  \"q\": \"a\\\"b\\n\",\n  \"type\": \"x\"\n}"));
}

// Control characters are written as escapes, the others as they are.
TEST(PayloadLog, EscapesControlCharacters) {
    const QVariantMap message{{"c", QString(QChar(0x1f)) + QStringLiteral("é\r\t\b\f\\/") + QChar(0x01)}};
    EXPECT_EQ(toIndentedJson(message), QStringLiteral("{\n  \"c\": \"\\u001fé\\r\\t\\b\\f\\\\/\\u0001\"\n}"));
}

// A payload of exactly 1000 characters is logged whole; one more is cut with the full length.
TEST(PayloadLog, CutsAfterOneThousandCharacters) {
    const QString shell = toIndentedJson(QVariantMap{{"k", QString()}});  // {\n  "k": ""\n}
    const qsizetype fill = 1000 - shell.size();
    const QVariantMap exact{{"k", QString(fill, QLatin1Char('x'))}};
    ASSERT_EQ(toIndentedJson(exact).size(), 1000);
    EXPECT_EQ(describePayload(exact), toIndentedJson(exact));
    const QVariantMap longer{{"k", QString(fill + 1, QLatin1Char('x'))}};
    const QString described = describePayload(longer);
    EXPECT_TRUE(described.startsWith(toIndentedJson(longer).left(1000)));
    EXPECT_TRUE(described.endsWith(QStringLiteral("... (已截断，总长 1001 字符)"))) << described.right(40).toStdString();
}

// The text stops being built at the cut, but what is kept and the full length it names are those
// of the whole dump: escapes, masked secrets, numbers and nesting after the cut all count.
TEST(PayloadLog, CutTextAndLengthMatchTheWholeDump) {
    QVariantList messages;
    for (int i = 0; i < 60; ++i)
        messages << QVariantMap{{"seqId", 1000000 + i * 7919},
                                {"content", QStringLiteral("line %1\n\"quoted\" \\ tab\t \x01 end").arg(i)},
                                {"token", QStringLiteral("tok-%1").arg(i)},
                                {"score", i * 0.25},
                                {"flags", QVariantList{true, QVariant(), -i}},
                                {"tags", QStringList{"a", "b"}}};
    const QVariantMap big{{"type", "sync"}, {"data", QVariantMap{{"messages", messages}}}};
    for (const QVariantMap& message : {big, QVariantMap{{"k", QString(3000, QLatin1Char('"'))}},
                                       QVariantMap{{"k", QString(999, QLatin1Char('x')) + QChar(0x1f)}},
                                       QVariantMap{{"n", std::numeric_limits<qlonglong>::min()}, {"p", QString(990, 'y')}}}) {
        const QString whole = toIndentedJson(message, true);
        const QString expected = whole.size() <= 1000 ? whole
                                                      : whole.left(1000) + QStringLiteral("... (已截断，总长 ") +
                                                            QString::number(whole.size()) + QStringLiteral(" 字符)");
        EXPECT_EQ(describePayload(message).toStdString(), expected.toStdString());
    }
}

}  // namespace
}  // namespace vontu
