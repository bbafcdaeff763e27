// A picture of the real window: the Release program on its own Xvfb display, signed in as alice
// against the test server after her friends wrote to her (unread, a mention) and she pinned and
// muted conversations from another device of hers; the whole screen saved as a PNG.
//
//   scripts/with-keyring.sh build/test/tests/e2e/home_window_shot docs/screenshots/home_program_xvfb.png

#include "support/program_fixture.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QProcess>

#include <cstdio>

using namespace vontu::test;

namespace {

int fail(const QString& why, ProgramFixture* program = nullptr) {
    std::fprintf(stderr, "home_window_shot: %s\n%s\n", qPrintable(why), program ? qPrintable(program->describe()) : "");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return fail(QStringLiteral("usage: home_window_shot OUT.png"));
    const QString out = QString::fromLocal8Bit(argv[1]);
    DevServerProcess server;
    if (!server.start()) return fail(server.error());

    const QString direct = QStringLiteral("d_10001_10002");
    const QString group = QStringLiteral("g_20001");
    LinkPeer bob;
    if (!bob.connect(server.wsUrl(), server.login(QStringLiteral("bob"), QStringLiteral("bob-pass-2")))) return fail(bob.error());
    for (const QString& text : {QStringLiteral("在吗？"), QStringLiteral("周末去爬山吗"), QStringLiteral("我买了新的登山杖")})
        if (bob.sendText(direct, text).isEmpty()) return fail(bob.error());
    if (bob.sendText(group, QStringLiteral("@Alice 爱丽丝 明天的评审你来主持"), 15000, {{"mentions", QJsonArray{"10001"}}}).isEmpty())
        return fail(bob.error());
    LinkPeer phone;  // alice's other device
    if (!phone.connect(server.wsUrl(), server.login(QStringLiteral("alice"), QStringLiteral("alice-pass-1")))) return fail(phone.error());
    phone.sendFrame({{"type", "set_conversation_pin"}, {"conversationId", group}, {"pinned", true}});
    phone.sendFrame({{"type", "set_conversation_mute"}, {"conversationId", QStringLiteral("c_10000")}, {"muted", true}});
    processEventsFor(1000);

    ProgramFixture program;
    if (!program.ready()) return fail(program.error());
    program.setNodeConfigUrl(server.nodeConfigUrl());
    if (!program.start()) return fail(QStringLiteral("no start"));
    if (!program.signIn(QStringLiteral("alice"), QStringLiteral("alice-pass-1"))) return fail(QStringLiteral("no sign-in"), &program);
    if (!program.waitForName(QStringLiteral("会话列表"))) return fail(QStringLiteral("no list"), &program);
    processEventsFor(3000);

    QProcess shot;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), program.displayName());
    shot.setProcessEnvironment(env);
    shot.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), out});
    if (!shot.waitForFinished(20000) || shot.exitCode() != 0) return fail(QStringLiteral("import failed: ") + shot.readAllStandardError());
    std::printf("%s\n", qPrintable(program.describe()));
    program.kill();
    return 0;
}
