// The program as people run it: the Release build of bin/vontu in a process of its own, with a
// real keyring and an X display, against the test server in a process of its own, driven through
// its accessibility tree. Each test is a road a user takes: signing in, quitting, being killed,
// starting again, the server going away, a burst of messages, a typed binary frame, a log pull
// from the server.

#include "support/program_fixture.h"
#include "support/program_test.h"
#include "support/run_task.h"
#include "support/seed_ids.h"

#include "link.pb.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QDBusMessage>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <csignal>

namespace vontu {
namespace {

using namespace test::e2e;

// Written by the link after each authentication, right before the push-token clear request.
const QString kLinkAuthenticated = QStringLiteral("[Push] WS 连接建立，发送清除 PushKit token 指令");
const QString kVoipCleared = QStringLiteral("[Push] VoIP token cleared on server");

class ProgramEndToEnd : public ProgramTest {
protected:
    // The link authenticated (the times-th time in this run: behind the login page with the token
    // the keyring kept, after a sign-in, after a reconnect) and the request that follows each
    // authentication was answered.
    bool linkAuthenticated(int times = 1) {
        return runUntil([&] { return program.output().count(kVoipCleared) >= times || !program.running(); }, 30000) &&
               program.running();
    }
    qint64 storedCount(const QString& sql) {
        const auto rows = program.query(kAlice, sql);
        return rows.isEmpty() ? -1 : rows.first().value(0).toLongLong();
    }
    qint64 directMessages() {
        return storedCount(QStringLiteral("SELECT COUNT(*) FROM messages WHERE conversation_id = '%1'").arg(kDirect));
    }
    qint64 duplicateRows() {
        return storedCount(QStringLiteral("SELECT COUNT(*) FROM (SELECT seq_id FROM messages WHERE conversation_id = '%1' "
                                          "GROUP BY seq_id HAVING COUNT(*) > 1)").arg(kDirect));
    }
    // The program, still up, holds count messages of the direct conversation, each once.
    void expectStoredOnceEach(qint64 count, int limitMs) {
        ASSERT_TRUE(runUntil([&] { return directMessages() >= count || !program.running(); }, limitMs)) << directMessages();
        ASSERT_TRUE(program.running());
        EXPECT_EQ(directMessages(), count);
        EXPECT_EQ(duplicateRows(), 0);
    }
    bool bobSends(int count, const QString& prefix) {
        LinkPeer bob;
        if (!bob.connect(server.wsUrl(), server.login(QStringLiteral("bob"), QStringLiteral("bob-pass-2")))) {
            ADD_FAILURE() << bob.error().toStdString();
            return false;
        }
        for (int i = 0; i < count; ++i) {
            if (bob.sendText(kDirect, QStringLiteral("%1 %2").arg(prefix).arg(i)).isEmpty()) {
                ADD_FAILURE() << "message " << i << ": " << bob.error().toStdString();
                return false;
            }
        }
        return true;
    }
};

// A signed-in user quits with SIGTERM and comes back, five times: each quit ends with status 0
// and the day log's last lines written; each start authenticates the link with the stored token,
// gets the answer of the request that follows it, stays up and signs in to the home page. A
// crash here means a user who quit once can never use the program again.
TEST_F(ProgramEndToEnd, SignedInUserQuitsAndStartsAgain) {
    ASSERT_NO_FATAL_FAILURE(startAndSignIn());
    for (int run = 1; run <= 5; ++run) {
        program.signal(SIGTERM);
        ASSERT_TRUE(program.waitForExit(5000)) << "run " << run << " did not quit within 5 s";
        EXPECT_EQ(program.exitStatus(), 0) << "run " << run;
        EXPECT_TRUE(program.readDayLogs().contains(QStringLiteral("[App] quitting: SIGTERM received"))) << "run " << run;

        ASSERT_TRUE(program.start());
        ASSERT_TRUE(linkAuthenticated()) << "start " << run << ", exit status " << program.exitStatus();
        test::processEventsFor(1500);
        ASSERT_TRUE(program.running()) << "start " << run << " died after authenticating";
        ASSERT_TRUE(program.signIn(QStringLiteral("alice"), QStringLiteral("alice-pass-1"))) << program.describe().toStdString();
    }
}

// SIGINT (Ctrl+C) and SIGHUP (a closed terminal, a session's logout) quit the same way.
TEST_F(ProgramEndToEnd, InterruptAndHangUpQuitNormally) {
    ASSERT_NO_FATAL_FAILURE(startAndSignIn());
    for (const int signal : {SIGINT, SIGHUP}) {
        program.signal(signal);
        ASSERT_TRUE(program.waitForExit(5000)) << signal;
        EXPECT_EQ(program.exitStatus(), 0) << signal;
        ASSERT_TRUE(program.start());
        ASSERT_TRUE(linkAuthenticated()) << signal;
    }
    EXPECT_TRUE(program.readDayLogs().contains(QStringLiteral("[App] quitting: SIGINT received")));
    EXPECT_TRUE(program.readDayLogs().contains(QStringLiteral("[App] quitting: SIGHUP received")));
}

// Killed without any clean-up while a friend goes on writing: at the next start the catch-up
// brings every message, each stored once.
TEST_F(ProgramEndToEnd, KilledProgramCatchesUpAtNextStart) {
    ASSERT_NO_FATAL_FAILURE(startAndSignIn());
    ASSERT_TRUE(linkAuthenticated());
    program.kill();
    ASSERT_EQ(program.exitStatus(), -1);

    ASSERT_TRUE(bobSends(300, QStringLiteral("while away")));
    ASSERT_TRUE(program.start());
    expectStoredOnceEach(300, 60000);
}

// The server goes away and comes back on the same address under a signed-in program; then a
// friend sends 2,000 messages as fast as the server acknowledges them: the program
// re-authenticates, stores every one once and is still up.
TEST_F(ProgramEndToEnd, ServerRestartThenBurstOfMessages) {
    ASSERT_NO_FATAL_FAILURE(startAndSignIn());
    ASSERT_TRUE(linkAuthenticated());
    ASSERT_TRUE(server.restart()) << server.error().toStdString();
    ASSERT_TRUE(linkAuthenticated(2));

    ASSERT_TRUE(bobSends(2000, QStringLiteral("burst")));
    expectStoredOnceEach(2000, 120000);
}

// A binary frame with a typed payload is read by the envelope reader the program opens from its
// own folder at the first such frame: its type and payload are in the day log, and the link goes
// on with the next message stored. The same after a quit with SIGTERM and after a kill -9, each
// program opening the reader anew.
TEST_F(ProgramEndToEnd, TypedEnvelopeIsReadAndTheLinkGoesOn) {
    ASSERT_NO_FATAL_FAILURE(startAndSignIn());
    ASSERT_TRUE(linkAuthenticated());
    pelvaro::WsEnvelope typed;
    typed.set_type("e2e_typed_probe");
    typed.mutable_typingstatus()->set_conversationid("probe-conversation");
    const std::string bytes = typed.SerializeAsString();
    const QString base64 = QString::fromLatin1(QByteArray(bytes.data(), qsizetype(bytes.size())).toBase64());
    const QString probeRead = QStringLiteral("[WS 收到] type=e2e_typed_probe");

    for (int run = 1; run <= 3; ++run) {
        const QJsonValue pushed = server.control(QStringLiteral("/__test/link/push"), {{"userId", kAlice}, {"rawBase64", base64}});
        ASSERT_EQ(pushed.toObject().value("sent").toInt(), 1) << "run " << run;
        ASSERT_TRUE(runUntil([&] { return program.readDayLogs().count(probeRead) >= run || !program.running(); }, 30000))
            << "run " << run << ": the typed frame was never read";
        ASSERT_TRUE(program.running()) << "run " << run;
        const QString logs = program.readDayLogs();
        EXPECT_GE(logs.count(QStringLiteral("probe-conversation")), run) << "run " << run;
        EXPECT_FALSE(logs.contains(QStringLiteral("binary fallback also failed"))) << "run " << run;

        ASSERT_TRUE(bobSends(1, QStringLiteral("after the typed frame %1").arg(run)));
        ASSERT_NO_FATAL_FAILURE(expectStoredOnceEach(run, 30000));
        if (run == 3) break;
        if (run == 1) {
            program.signal(SIGTERM);
            ASSERT_TRUE(program.waitForExit(5000));
            EXPECT_EQ(program.exitStatus(), 0);
        } else {
            program.kill();
        }
        ASSERT_TRUE(program.start());
        ASSERT_TRUE(linkAuthenticated()) << "start " << run;
    }
}

// A log pull pushed by the server to the signed-in program ends with "pull_log_done", and the
// archive it names is in the object storage.
TEST_F(ProgramEndToEnd, PushedLogPullIsUploaded) {
    ASSERT_NO_FATAL_FAILURE(startAndSignIn());
    ASSERT_TRUE(linkAuthenticated());
    const QJsonValue pushed = server.control(QStringLiteral("/__test/pull-log/push"), {{"userId", kAlice}, {"requestId", "e2e-pull"}});
    ASSERT_EQ(pushed.toObject().value("sent").toInt(), 1);
    QJsonArray replies;
    const bool answered = runUntil([&] {
        replies = server.get(QStringLiteral("/__test/pull-log/replies?requestId=e2e-pull")).toArray();
        for (const auto& r : replies)
            if (r.toObject().value("type").toString() != QLatin1String("pull_log_ack")) return true;
        return false;
    }, 60000);
    ASSERT_TRUE(answered) << QJsonDocument(replies).toJson().toStdString();
    const QJsonObject last = replies.last().toObject();
    EXPECT_EQ(last.value("type").toString(), "pull_log_done") << QJsonDocument(last).toJson().toStdString();
    EXPECT_TRUE(last.value("objectExists").toBool());
    EXPECT_TRUE(program.running());
}

}  // namespace
}  // namespace vontu
