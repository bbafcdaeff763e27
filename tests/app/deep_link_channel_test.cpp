// The hand-over of desktop links to the main instance: what counts as a link on the command
// line, the order links arrive in, who may reach the socket, and the real program as a second
// process and behind xdg-open.

#include "app/deep_link_channel.h"
#include "support/run_task.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;
using test::runUntil;

// A runtime folder of the test's own (as the session gives one: private to the user).
class RuntimeFolder {
public:
    RuntimeFolder() : _saved(qgetenv("XDG_RUNTIME_DIR")) {
        QFile::setPermissions(_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", _dir.path().toUtf8());
    }
    ~RuntimeFolder() { qputenv("XDG_RUNTIME_DIR", _saved); }
    QString path() const { return _dir.path(); }

private:
    QTemporaryDir _dir;
    QByteArray _saved;
};

class DeepLinkChannelTest : public ::testing::Test {
protected:
    void TearDown() override { DeepLinkChannel::instance().resetForTests(); }
    // handOver blocks until the receipt: it runs on a worker while this loop answers.
    static bool handOverFromAnotherProcessLike(const QString& link) {
        auto future = QtConcurrent::run([link] { return DeepLinkChannel::handOver(link); });
        EXPECT_TRUE(runUntil([&] { return future.isFinished(); }, 10000));
        return future.result();
    }
    RuntimeFolder runtime;
};

TEST(DeepLinkArguments, TheFirstLinkAmongTheArguments) {
    struct Case {
        QStringList arguments;
        std::optional<QString> link;
    } cases[] = {
        {{"vontu"}, std::nullopt},
        {{"vontu", "--multi-instance"}, std::nullopt},
        {{"vontu", "vontu://invite?=10002"}, QStringLiteral("vontu://invite?=10002")},
        {{"vontu", "--multi-instance", "https://vontu.example/invitegroup?=a&b"}, QStringLiteral("https://vontu.example/invitegroup?=a&b")},
        {{"vontu", "plainword", "vontu://invite?=1"}, QStringLiteral("vontu://invite?=1")},
    };
    for (const Case& c : cases) EXPECT_EQ(DeepLinkChannel::linkInArguments(c.arguments), c.link) << c.arguments.join(' ').toStdString();
}

// The start link comes first, then the links handed over before anyone listened, then the later
// ones, each whole and in the order they came.
TEST_F(DeepLinkChannelTest, LinksArriveInOrder) {
    auto& channel = DeepLinkChannel::instance();
    ASSERT_FALSE(channel.startForProcess({"vontu", "vontu://invite?=start"}));
    ASSERT_TRUE(channel.isListening());
    const QString odd = QStringLiteral("vontu://invite?=../a&b=c\n第二行");
    ASSERT_TRUE(handOverFromAnotherProcessLike(QStringLiteral("vontu://invite?=1")));
    ASSERT_TRUE(handOverFromAnotherProcessLike(odd));
    QStringList received;
    QObject receiver;
    channel.attach(&receiver, [&received](const QString& link) { received.append(link); });
    EXPECT_EQ(received, (QStringList{"vontu://invite?=start", "vontu://invite?=1", odd}));
    ASSERT_TRUE(handOverFromAnotherProcessLike(QStringLiteral("https://h.example/invite?=2")));
    EXPECT_EQ(received.size(), 4);
    EXPECT_EQ(received.last(), QStringLiteral("https://h.example/invite?=2"));
}

// Only the user reaches the socket; a live main instance keeps it, a left-over file does not.
TEST_F(DeepLinkChannelTest, TheSocketIsTheUsersAndTheMainInstances) {
    auto& channel = DeepLinkChannel::instance();
    ASSERT_TRUE(channel.listen());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(DeepLinkChannel::socketPath()).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & (S_IRWXG | S_IRWXO), 0u);
    EXPECT_EQ(info.st_uid, ::getuid());

    // A second main instance finds the first one alive and does not take over.
    QLocalServer other;
    EXPECT_FALSE(other.listen(DeepLinkChannel::socketPath()));
    channel.close();
    // What a crashed instance leaves behind is taken over.
    QFile stale(DeepLinkChannel::socketPath());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    EXPECT_TRUE(channel.listen());
    EXPECT_TRUE(handOverFromAnotherProcessLike(QStringLiteral("vontu://invite?=x")));
    // "--multi-instance" never listens, and a hand-over to nobody fails.
    channel.close();
    EXPECT_FALSE(channel.startForProcess({"vontu", "--multi-instance", "vontu://invite?=y"}));
    EXPECT_FALSE(channel.isListening());
    EXPECT_FALSE(DeepLinkChannel::handOver(QStringLiteral("vontu://invite?=z"), 500));
}

// The real program: a second start with a link hands it to the running one and ends with 0
// before starting anything of its own; so does the desktop's xdg-open once the desktop entry is
// installed (into the test's own data folder).
TEST_F(DeepLinkChannelTest, SecondStartAndXdgOpenHandOver) {
    QTemporaryDir home;
    QDir(home.path()).mkpath("tmp");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("TMPDIR", home.filePath("tmp"));
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    env.insert("XDG_DATA_DIRS", home.filePath("no-system-entries"));
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VONTU_NODE_CONFIG_URL", "http://127.0.0.1:9/config/cdn.json");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "BROWSER"}) env.remove(name);

    QProcess main;
    main.setProcessEnvironment(env);
    main.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    main.setStandardOutputFile(QProcess::nullDevice());
    main.start(VONTU_BIN, {});
    ASSERT_TRUE(main.waitForStarted());
    const QString socket = QDir(runtime.path()).filePath("vontu-links");
    ASSERT_TRUE(runUntil([&] { return QFileInfo(socket).exists(); }, 60000));

    const QString marks = home.filePath("tmp/Vontu/logs/startup.log");
    const auto starts = [&] {
        QFile f(marks);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).count("MAIN_ENTER") : -1;
    };
    ASSERT_TRUE(runUntil([&] { return starts() == 1; }, 60000));

    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(VONTU_BIN, {"vontu://invite?=10002"});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    QProcess install;
    install.setProcessEnvironment(env);
    install.setProcessChannelMode(QProcess::ForwardedChannels);
    install.start(QStringLiteral(VONTU_SOURCE_DIR "/scripts/install-desktop-entry.sh"), {VONTU_BIN});
    ASSERT_TRUE(install.waitForFinished(30000));
    ASSERT_EQ(install.exitCode(), 0);
    QProcess open;
    // xdg-open asks the desktop entries only where there is a display; the program itself stays
    // offscreen.
    QProcessEnvironment withDisplay = env;
    withDisplay.insert("DISPLAY", ":0");
    open.setProcessEnvironment(withDisplay);
    open.setProcessChannelMode(QProcess::ForwardedChannels);
    open.start(QStringLiteral("xdg-open"), {"vontu://invite?=10002"});
    ASSERT_TRUE(open.waitForFinished(30000));
    EXPECT_EQ(open.exitCode(), 0);

    // The running program received both links; neither start went past the hand-over.
    const auto received = [&] {
        int n = 0;
        for (const QString& name : QDir(home.filePath("Documents/logs")).entryList({"im_*.log"})) {
            QFile f(home.filePath("Documents/logs/" + name));
            if (f.open(QIODevice::ReadOnly)) n += QString::fromUtf8(f.readAll()).count("[DeepLink] link received: vontu");
        }
        return n;
    };
    EXPECT_TRUE(runUntil([&] { return received() == 2; }, 20000)) << received();
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(main.state(), QProcess::Running);
    main.terminate();
    if (!main.waitForFinished(10000)) main.kill();
}

// The desktop entry is valid and names the link scheme and the "%u" the desktop fills in.
TEST(DesktopEntry, IsValid) {
    const QString entry = QStringLiteral(VONTU_SOURCE_DIR "/src/app/vontu.desktop");
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {entry});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains("\nMimeType=x-scheme-handler/vontu;\n"));
    EXPECT_TRUE(text.contains("\nExec=vontu %u\n"));
}

}  // namespace
}  // namespace vontu
