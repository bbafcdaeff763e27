/*
 * Brings up a test server, points one or two client programs at it and kills them again
 * afterwards. Each SetUp gives a program its address before any start, so a test can start it
 * whenever it likes. The helpers use fatal assertions, which end only the helper itself, so a
 * calling test runs on unless it checks HasFatalFailure().
 */
#include "support/program_test.h"

#include "support/run_task.h"

#include <iostream>

namespace vontu::test {

void ProgramTest::SetUp() {
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    ASSERT_TRUE(program.ready()) << program.error().toStdString();
    ASSERT_TRUE(program.error().isEmpty()) << program.error().toStdString();
    program.setNodeConfigUrl(server.nodeConfigUrl());
}

void ProgramTest::TearDown() {
    // Letting go of a followed process first makes running() and kill() act on the program's own
    // process.
    program.follow(0);
    if (program.running()) program.kill();
    if (HasFailure()) std::cerr << program.allOutput().toStdString() << std::endl;
}

void ProgramTest::startAndSignIn() {
    ASSERT_TRUE(program.start()) << program.error().toStdString();
    ASSERT_TRUE(program.signIn(QStringLiteral("alice"), QStringLiteral("alice-pass-1"))) << why();
}

void TwoProgramTest::SetUp() {
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    for (ProgramFixture* p : {&alice, &bob}) {
        ASSERT_TRUE(p->ready()) << p->error().toStdString();
        p->setNodeConfigUrl(server.nodeConfigUrl());
    }
}

void TwoProgramTest::TearDown() {
    for (ProgramFixture* p : {&alice, &bob}) {
        if (p->running()) p->kill();
        if (HasFailure() && !p->allOutput().isEmpty()) std::cerr << p->allOutput().toStdString() << std::endl;
    }
}

void TwoProgramTest::startAndSignIn(ProgramFixture& p, const QString& user, const QString& password, const QStringList& arguments) {
    ASSERT_TRUE(p.start(arguments)) << p.error().toStdString();
    ASSERT_TRUE(p.signIn(user, password, waitMs)) << why(p);
}

void TwoProgramTest::startAgain(ProgramFixture& p, const QString& user, const QString& password) {
    ASSERT_TRUE(p.start()) << p.error().toStdString();
    QString page;
    // Either page ends the wait, and page remembers which one came. If neither comes, the
    // assertion returns here, so page is never empty below.
    ASSERT_TRUE(p.waitFor([&](const AtspiInfo& info) {
        const bool known = info.name == QStringLiteral("首页") || info.name == QStringLiteral("登录");
        if (known) page = info.name;
        return known;
    }, waitMs)) << why(p);
    if (page == QStringLiteral("登录")) {
        ASSERT_TRUE(p.signIn(user, password, waitMs)) << why(p);
    }
}

}  // namespace vontu::test
