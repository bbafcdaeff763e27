#pragma once

// The real programs as separate processes, for end-to-end tests: the test server
// (vontu-devserver) on a loopback port with its state in a folder, a peer on the link, and the
// client program (vontu) with a home, XDG folders and keyring service of its own, on an X display
// of its own, driven from outside through its accessibility tree (AT-SPI) and, where a user would
// use the mouse, through xdotool.
//
// The programs are taken from the folder VONTU_E2E_BIN_DIR names (default: the Release build's
// bin/). The session bus must be one with an unlocked keyring (scripts/with-keyring.sh).

#include "support/atspi_client.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointF>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace vontu::test {

// The folder of the programs under test; empty text and a reason when one is missing.
QString programFolder(QString* missing = nullptr);

// An Xvfb display of its own.
class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;
    bool ok() const { return !_name.isEmpty(); }
    QString name() const { return _name; }  // ":N"
    QString error() const { return _error; }

private:
    QProcess _process;
    QString _name;
    QString _error;
};

// vontu-devserver in a process of its own, test control on.
class DevServerProcess {
public:
    DevServerProcess();
    ~DevServerProcess();
    // Starts on a free port the first time, on the same port (and data) after stop().
    bool start();
    // SIGTERM and wait.
    void stop();
    bool restart() {
        stop();
        return start();
    }
    bool running() const;
    QString error() const { return _error; }

    quint16 port() const { return _port; }
    QString httpBase() const;
    QString wsUrl() const;  // the link's address, ws://127.0.0.1:PORT/v3
    QString nodeConfigUrl() const { return httpBase() + QStringLiteral("/config/cdn.json"); }

    // Test control and plain API calls; each waits for the answer. "data" of the answer.
    QJsonValue control(const QString& path, const QJsonObject& body = {}) const;
    QJsonValue get(const QString& path) const;
    // POST /api/auth/login; the session token or empty.
    QString login(const QString& username, const QString& password) const;

private:
    QTemporaryDir _data;
    std::unique_ptr<QProcess> _process;
    quint16 _port = 0;
    QString _error;
};

// A user on the link, as a second client would be: authenticates with a token and sends chat
// messages, each waiting for the server's acknowledgement.
class LinkPeer {
public:
    LinkPeer();
    ~LinkPeer();
    bool connect(const QString& wsUrl, const QString& token, int limitMs = 15000);
    // The acknowledged message's id, or empty when no acknowledgement came within the limit.
    // extra members go into the message too ({"mentions": [...]}).
    QString sendText(const QString& conversationId, const QString& text, int limitMs = 15000, const QJsonObject& extra = {});
    // Any other frame, without waiting for an answer.
    void sendFrame(const QJsonObject& frame);
    // The first frame of that type the server sent since the last connect (taken out of the inbox),
    // waited for; none when none came within the limit.
    std::optional<QJsonObject> waitForFrame(const QString& type, int limitMs = 15000);
    QString error() const { return _error; }

private:
    std::unique_ptr<QWebSocket> _socket;
    QList<QJsonObject> _inbox;
    QString _error;
};

// Another program on a display owning its clipboard (clipboard_owner) with a picture, files or text,
// as the program a user copied from would; it lets go when destroyed.
class ClipboardOwner {
public:
    // arguments as clipboard_owner takes them ("--image", path, "--files", "a,b", "--text", text).
    ClipboardOwner(const QString& display, const QStringList& arguments);
    ~ClipboardOwner();
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;
    bool ready() const { return _ready; }
    QString error() const { return _error; }

private:
    QProcess _process;
    bool _ready = false;
    QString _error;
};

// The client program. Its folder (home, XDG folders, temporary folder) lasts as long as the
// fixture, so a second start finds what the first one stored.
class ProgramFixture {
public:
    ProgramFixture();
    ~ProgramFixture();
    ProgramFixture(const ProgramFixture&) = delete;
    ProgramFixture& operator=(const ProgramFixture&) = delete;

    bool ready() const { return _display.ok() && !_bin.isEmpty(); }
    QString error() const;

    void setNodeConfigUrl(const QString& url) { _nodeConfigUrl = url; }
    void setEnvironment(const QString& name, const QString& value) { _extraEnv.insert(name, value); }

    bool start(const QStringList& arguments = {});
    // The window driven below (and what running() and pid() tell of) becomes that of another
    // process of the program on this display, one the program started itself (多开); 0 goes back
    // to the fixture's own process. The fixture does not end a followed process.
    void follow(qint64 pid);
    // Processes of the program on this fixture's display, other than the fixture's own.
    QList<qint64> otherInstances() const;
    bool running() const;
    qint64 pid() const;
    // Sends the signal (SIGTERM, SIGINT, SIGHUP, SIGKILL ...).
    void signal(int signal);
    void kill();
    // Waits for the process to end; false when it still runs after limitMs.
    bool waitForExit(int limitMs);
    // How the last run ended: the exit code, or -N for death by signal N.
    int exitStatus() const { return _lastStatus; }
    // Standard output and error of the current (or last) run, and of every run so far.
    QString output() const;
    QString allOutput() const;

    QString home() const { return _home.path(); }
    // The X display the program is shown on (":N").
    QString displayName() const { return _sharedDisplay.isEmpty() ? _display.name() : _sharedDisplay; }
    // Shows the program on the other fixture's display instead (call before start()), so that two
    // programs' windows take the focus from each other.
    void shareDisplayOf(const ProgramFixture& other) { _sharedDisplay = other.displayName(); }
    // The program's shown top-level window raised and given the keyboard focus on its display
    // (there is no window manager to ask).
    bool focusWindow();
    // The service name the program keeps its credentials under in the session's keyring.
    QString keyringService() const { return _keyringService; }
    // The daily application log files, sorted.
    QStringList dayLogs() const;
    QString readDayLogs() const;
    // The user's store file, or empty while there is none.
    QString storeFile(const QString& userId) const;
    // Rows of a query on the user's store (opened read-only while the program may still write).
    QList<QVariantList> query(const QString& userId, const QString& sql) const;
    // Runs statements on the user's store while the program is stopped; false when it runs or a
    // statement fails.
    bool execute(const QString& userId, const QString& sql) const;

    // ---- Driving the window from outside ----
    AtspiClient& a11y() { return *_atspi; }
    // The program's root on the accessibility bus, waited for.
    std::optional<AtspiNode> root(int limitMs = 20000);
    // The first showing node that matches, waited for.
    std::optional<AtspiNode> waitFor(const std::function<bool(const AtspiInfo&)>& match, int limitMs = 20000);
    std::optional<AtspiNode> waitForName(const QString& name, const QString& role = {}, int limitMs = 20000);
    // A toast of that text, waited for. A toast shows for two seconds, which a walk of the whole
    // tree can outlast on a loaded machine: it is looked for breadth first from the window down, a
    // few levels deep.
    bool waitForToast(const QString& text, int limitMs = 20000);
    // Whether a showing node's name or text contains the text now.
    bool shows(const QString& text);

    // ---- The chat pages, as the roads reach them ----
    // The chats list's row of that conversation (its name is the title, then its other texts).
    std::optional<AtspiNode> conversationRow(const QString& title, int limitMs = 20000);
    // The chat page's input ("发送消息..."), editable, waited for.
    std::optional<AtspiNode> chatInput(int limitMs = 20000);
    // Opens the conversation by its row's own action and waits for the chat page's input.
    bool openConversation(const QString& title, int limitMs = 20000);
    // The message list ("消息") of the chat page that is showing.
    std::optional<AtspiNode> shownMessageList();
    // The showing nodes of that list, whose names are their visible texts, read once.
    QList<AtspiInfo> shownMessageNodes();
    // Runs the accessibility action on the showing node of that name.
    bool act(const QString& name, const QString& action, int limitMs = 20000);
    // Replaces the text of the editable node of that name; true once it reads back.
    bool setText(const QString& name, const QString& text, int limitMs = 20000);
    // Answers the program's own file dialog of that title once it shows, as a user does: the paths
    // written into its name field (several quoted), its open button pressed; true once it closed.
    bool answerFileDialog(const QString& title, const QStringList& paths, int limitMs = 20000);
    // A left click with the mouse in the middle of the showing node of that name.
    bool click(const QString& name, int limitMs = 20000);
    // A click with that mouse button (1 left, 3 right) in the middle of the node.
    bool clickNode(const AtspiNode& node, int button = 1);
    // A click at that point of the screen (the part of a node a list shows, where its middle is
    // scrolled out of sight).
    bool clickAt(QPoint point, int button = 1);
    // A drag with the left button across the node, between two points given as fractions of its
    // box, through a few steps so that the program sees the motion.
    bool drag(const AtspiNode& node, QPointF from, QPointF to);
    // Local files dragged from another program on the display (xdnd_source, as from a file
    // manager) and dropped in the middle of the node; true once the program took the drop.
    bool dropFiles(const AtspiNode& node, const QStringList& paths);
    // Turns the mouse wheel over the middle of the node: notches up (positive) or down.
    bool wheel(const AtspiNode& node, int notches);
    // Keys pressed one after another on the display, named as xdotool names them ("Return",
    // "shift+Return", "KP_Enter", "ctrl+a"); they go to the window under the mouse.
    bool pressKeys(const QStringList& keys);
    // Text typed key by key on the display.
    bool typeKeys(const QString& text);
    // The text on the display's clipboard, read by another application; none when it cannot be read.
    std::optional<QString> clipboardText();
    // The whole screen of the display as another program grabs it (ImageMagick's import), in the
    // coordinates of the nodes' extents; a null picture when it cannot be grabbed.
    QImage screenshot();
    // What failed last in a road below, and a listing of the named nodes that are showing, for
    // failure messages.
    QString describe();

    // Signs in on the login page: user name and password typed into their fields, the agreement
    // ticked with the mouse, 登录 pressed; true once the home page shows.
    bool signIn(const QString& username, const QString& password, int limitMs = 30000);
    bool waitForHomePage(int limitMs = 30000);
    // After a start: the login page (a start shows it even with a stored session) is signed in
    // on, the home page is taken as it is; true once the home page shows.
    bool reachHomePage(const QString& username, const QString& password, int limitMs = 30000);

private:
    QProcessEnvironment environment() const;
    bool xdotool(const QStringList& arguments);
    void collectExit();

    QTemporaryDir _home;
    QString _bin;
    QString _binMissing;
    XvfbDisplay _display;
    std::unique_ptr<AtspiClient> _atspi;
    std::unique_ptr<QProcess> _process;
    std::optional<AtspiNode> _root;
    QString _nodeConfigUrl;
    QString _sharedDisplay;
    QHash<QString, QString> _extraEnv;
    QString _keyringService;
    QString _failure;
    int _runs = 0;
    int _lastStatus = 0;
    qint64 _followed = 0;
};

}  // namespace vontu::test
