#pragma once

// A small client of the accessibility bus (AT-SPI over D-Bus), for tests that drive a running
// program from outside the way a screen reader does: find controls by accessible name and role,
// read what they show, run their actions and set the text of editable fields.

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vontu::test {

// One accessible object of the program: its bus name and object path.
struct AtspiNode {
    QString service;
    QString path;
    bool isNull() const { return service.isEmpty() || path.isEmpty() || path == QLatin1String("/org/a11y/atspi/null"); }
};

// What a node says about itself, read in one go.
struct AtspiInfo {
    AtspiNode node;
    QString name;
    QString roleName;  // "push button", "check box", "text", "label" ...
    QString text;      // the Text interface's content, where there is one
};

class AtspiClient {
public:
    // The accessibility bus of the session bus in force (DBUS_SESSION_BUS_ADDRESS). Starting the
    // bus launcher is left to the session bus (activation).
    AtspiClient();
    ~AtspiClient();
    AtspiClient(const AtspiClient&) = delete;
    AtspiClient& operator=(const AtspiClient&) = delete;

    bool connected() const { return _connected; }
    QString error() const { return _error; }
    // The session bus's accessibility bus address, asked for (and so started) without a client.
    static QString busAddress(QString* error = nullptr);

    // The root of the program with this process id, once it has come onto the bus.
    std::optional<AtspiNode> applicationOf(qint64 pid);

    QString name(const AtspiNode& node);
    // The accessible description (where a badge or a toast's kind is told).
    QString description(const AtspiNode& node);
    QString roleName(const AtspiNode& node);
    QList<AtspiNode> children(const AtspiNode& node);
    QStringList states(const AtspiNode& node);  // "enabled", "checked", "showing", "focused" ...
    bool hasState(const AtspiNode& node, const QString& state) { return states(node).contains(state); }
    QString text(const AtspiNode& node);  // empty without the Text interface
    QStringList actions(const AtspiNode& node);
    // Runs the named action ("Press", "Toggle", "SetFocus" ...); false when it has none such.
    bool doAction(const AtspiNode& node, const QString& action);
    bool setText(const AtspiNode& node, const QString& text);
    // On-screen rectangle in screen coordinates.
    QRect extents(const AtspiNode& node);
    // The Value interface's current value (a slider's or a progress bar's); none without it.
    std::optional<double> value(const AtspiNode& node);

    // Every node under root, depth first, with name, role and text.
    QList<AtspiInfo> describeTree(const AtspiNode& root, int maxNodes = 4000);
    // The first node under root that matches; role empty matches any role.
    std::optional<AtspiNode> find(const AtspiNode& root, const std::function<bool(const AtspiInfo&)>& match);
    std::optional<AtspiNode> findByName(const AtspiNode& root, const QString& name, const QString& role = {});

private:
    QDBusConnection _bus;
    bool _connected = false;
    QString _error;
};

}  // namespace vontu::test
