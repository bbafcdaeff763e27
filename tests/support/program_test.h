#pragma once

#include "support/program_fixture.h"
#include "support/run_task.h"
#include "support/seed_ids.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>

namespace vontu::test {

// One program against a test server of its own, each test afresh: the server started and the
// program pointed at it before the test, the program killed after it (its own process, not one it
// was told to follow), its output printed when the test failed. SetUp does not start the program.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string why() { return program.describe().toStdString(); }

    // Started and signed in as alice.
    void startAndSignIn();

    DevServerProcess server;
    ProgramFixture program;
};

// Alice's and bob's programs against a test server of their own, each test afresh: the server
// started and both programs pointed at it before the test, both killed after it, the output of
// those that ran printed when the test failed. SetUp starts neither program: each test starts and
// signs in whom it needs.
class TwoProgramTest : public ::testing::Test {
protected:
    // waitMs bounds every wait of the helpers below (a loaded machine answers slowly).
    explicit TwoProgramTest(int waitMs = 30000) : waitMs(waitMs) {}

    void SetUp() override;
    void TearDown() override;

    static std::string why(ProgramFixture& p) { return p.describe().toStdString(); }

    void startAndSignIn(ProgramFixture& p, const QString& user, const QString& password, const QStringList& arguments = {});
    // A new start: the saved session opens the home page again; a sign-in is asked for only when
    // the login page comes instead.
    void startAgain(ProgramFixture& p, const QString& user, const QString& password);

    bool toastShows(ProgramFixture& p, const QString& text) { return p.waitForToast(text, waitMs); }

    const int waitMs;
    DevServerProcess server;
    ProgramFixture alice;
    ProgramFixture bob;
};

}  // namespace vontu::test

// The names every real-program suite reads, taken in with one `using namespace test::e2e;`.
namespace vontu::test::e2e {

using test::AtspiInfo;
using test::AtspiNode;
using test::LinkPeer;
using test::ProgramFixture;
using test::ProgramTest;
using test::runUntil;
using test::TwoProgramTest;

using test::kAlice;
using test::kAliceName;
using test::kBob;
using test::kBobName;
using test::kDirect;
using test::kGroup;
using test::kGroupName;

}  // namespace vontu::test::e2e
