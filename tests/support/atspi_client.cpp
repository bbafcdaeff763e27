/*
 * Reads and drives another process's user interface through the AT-SPI accessibility bus, using
 * blocking D-Bus calls. The constructor asks the session bus for the accessibility bus address and
 * opens a private connection that every later call shares. A caller gets an application's root
 * node from its process id, then walks or searches the tree from there and reads or operates the
 * nodes it finds. Failed calls come back as empty, null or false results instead of exceptions.
 */
#include "support/atspi_client.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>

#include <atomic>

namespace {

// Wire form of a node reference, a string followed by an object path. The path keeps its D-Bus
// type because a plain QString would change the signature from (so) to (ss).
struct ObjectRef {
    QString service;
    QDBusObjectPath path;
};

// One entry of the GetActions reply, three strings in wire order; only the name is used
// afterwards.
struct ActionInfo {
    QString name;
    QString description;
    QString keyBinding;
};

}  // namespace

// The macro specialises a Qt template and must stand at global scope, which is why the unnamed
// namespace is closed before it and reopened after it.
Q_DECLARE_METATYPE(ObjectRef)
Q_DECLARE_METATYPE(QList<ObjectRef>)
Q_DECLARE_METATYPE(ActionInfo)
Q_DECLARE_METATYPE(QList<ActionInfo>)

namespace {

// Qt derives the D-Bus signature from this operator, so the field order here must match the
// reading operator below and the protocol.
QDBusArgument& operator<<(QDBusArgument& a, const ObjectRef& r) {
    a.beginStructure();
    a << r.service << r.path;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, ObjectRef& r) {
    a.beginStructure();
    a >> r.service >> r.path;
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const ActionInfo& r) {
    a.beginStructure();
    a << r.name << r.description << r.keyBinding;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, ActionInfo& r) {
    a.beginStructure();
    a >> r.name >> r.description >> r.keyBinding;
    a.endStructure();
    return a;
}

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kAction = QStringLiteral("org.a11y.atspi.Action");
const QString kText = QStringLiteral("org.a11y.atspi.Text");
const QString kEditable = QStringLiteral("org.a11y.atspi.EditableText");
const QString kComponent = QStringLiteral("org.a11y.atspi.Component");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
// Limit in milliseconds for each single call, not for a whole operation.
constexpr int kCallMs = 5000;

// The AT-SPI state numbers this client reads (AtspiStateType).
struct StateName {
    int bit;
    const char* name;
};
// Bit positions count from the lowest bit of the first 32-bit word. States without an entry here
// are dropped by states(), which reports names in this table's order.
constexpr StateName kStates[] = {{1, "active"},    {4, "checked"},    {7, "editable"},   {8, "enabled"},
                                 {11, "focusable"}, {12, "focused"},  {20, "pressed"},   {23, "selected"},
                                 {24, "sensitive"}, {25, "showing"},  {30, "visible"}};

void registerTypes() {
    // The static initialiser runs the registration once per process, even when several clients are
    // created on different threads.
    static const bool done = [] {
        qDBusRegisterMetaType<ObjectRef>();
        qDBusRegisterMetaType<QList<ObjectRef>>();
        qDBusRegisterMetaType<ActionInfo>();
        qDBusRegisterMetaType<QList<ActionInfo>>();
        return true;
    }();
    (void)done;
}

// Qt hands back the existing connection when a name is reused, so each client takes a fresh
// number. Otherwise, destroying one client would disconnect another.
QString connectionName() {
    static std::atomic<int> next{0};
    return QStringLiteral("vontu-atspi-%1").arg(next++);
}

}  // namespace

namespace vontu::test {

// The accessibility bus is separate from the session bus, which only serves here to look up its
// address. An empty result means failure, with the reason in error when the caller passed one.
QString AtspiClient::busAddress(QString* error) {
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected()) {
        if (error) *error = QStringLiteral("no session bus: ") + session.lastError().message();
        return {};
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusReply<QString> reply = session.call(call, QDBus::Block, kCallMs);
    if (!reply.isValid()) {
        if (error) *error = QStringLiteral("no accessibility bus: ") + reply.error().message();
        return {};
    }
    return reply.value();
}

// QDBusConnection has no default constructor, so _bus starts as an unconnected placeholder with an
// empty name. It stays that way when no address is found, and _error then holds the reason.
AtspiClient::AtspiClient() : _bus(QString()) {
    registerTypes();
    const QString address = busAddress(&_error);
    if (address.isEmpty()) return;
    _bus = QDBusConnection::connectToBus(address, connectionName());
    _connected = _bus.isConnected();
    if (!_connected) _error = QStringLiteral("cannot connect to the accessibility bus: ") + _bus.lastError().message();
}

AtspiClient::~AtspiClient() {
    // The empty name marks the placeholder, for which there is nothing to disconnect.
    if (!_bus.name().isEmpty()) QDBusConnection::disconnectFromBus(_bus.name());
}

// Finds the application by asking the bus which process owns each connection. Null can also mean
// that the process has not put its accessibility tree on the bus yet, so a caller that has just
// started it may need to try again.
std::optional<AtspiNode> AtspiClient::applicationOf(qint64 pid) {
    // Without a connection, interface() returns a null pointer, which the lines below would
    // dereference.
    if (!_connected) return std::nullopt;
    QDBusConnectionInterface* bus = _bus.interface();
    const QDBusReply<QStringList> names = bus->registeredServiceNames();
    if (!names.isValid()) return std::nullopt;
    for (const QString& name : names.value()) {
        // Names with a leading colon are the unique ones, one per connection; well-known names are
        // only aliases of these and would repeat the same owners.
        if (!name.startsWith(QLatin1Char(':'))) continue;
        const QDBusReply<uint> owner = bus->servicePid(name);
        // A connection may close between the listing and this query, so a failed lookup only skips
        // that name.
        if (!owner.isValid() || static_cast<qint64>(owner.value()) != pid) continue;
        const AtspiNode root{name, kRootPath};
        // The toolkit answers on its root once its bridge is up.
        if (!roleName(root).isEmpty()) return root;
    }
    return std::nullopt;
}

// An empty string stands both for a node without a name and for a failed call.
QString AtspiClient::name(const AtspiNode& node) {
    QDBusInterface props(node.service, node.path, QStringLiteral("org.freedesktop.DBus.Properties"), _bus);
    props.setTimeout(kCallMs);
    const QDBusReply<QDBusVariant> reply = props.call(QStringLiteral("Get"), kAccessible, QStringLiteral("Name"));
    return reply.isValid() ? reply.value().variant().toString() : QString();
}

QString AtspiClient::description(const AtspiNode& node) {
    QDBusInterface props(node.service, node.path, QStringLiteral("org.freedesktop.DBus.Properties"), _bus);
    props.setTimeout(kCallMs);
    const QDBusReply<QDBusVariant> reply = props.call(QStringLiteral("Get"), kAccessible, QStringLiteral("Description"));
    return reply.isValid() ? reply.value().variant().toString() : QString();
}

QString AtspiClient::roleName(const AtspiNode& node) {
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, kAccessible, QStringLiteral("GetRoleName"));
    const QDBusReply<QString> reply = _bus.call(call, QDBus::Block, kCallMs);
    return reply.isValid() ? reply.value() : QString();
}

// Returns the direct children in the order the application reports them, and an empty list for a
// leaf or a failed call alike.
QList<AtspiNode> AtspiClient::children(const AtspiNode& node) {
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, kAccessible, QStringLiteral("GetChildren"));
    const QDBusMessage reply = _bus.call(call, QDBus::Block, kCallMs);
    QList<AtspiNode> out;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
    const auto refs = qdbus_cast<QList<ObjectRef>>(reply.arguments().first().value<QDBusArgument>());
    for (const ObjectRef& r : refs) out.push_back({r.service, r.path.path()});
    return out;
}

QStringList AtspiClient::states(const AtspiNode& node) {
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, kAccessible, QStringLiteral("GetState"));
    const QDBusMessage reply = _bus.call(call, QDBus::Block, kCallMs);
    QStringList out;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
    const auto words = qdbus_cast<QList<uint>>(reply.arguments().first().value<QDBusArgument>());
    for (const StateName& s : kStates) {
        const int word = s.bit / 32;
        // The state set arrives as 32-bit words: bit 25, "showing", is word 0 shifted right by 25.
        // The size check comes first so that a short reply reads as unset bits.
        if (word < words.size() && (words[word] >> (s.bit % 32)) & 1u) out << QString::fromLatin1(s.name);
    }
    return out;
}

QString AtspiClient::text(const AtspiNode& node) {
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, kText, QStringLiteral("GetText"));
    // Start offset 0 and end offset -1 ask for the whole text.
    call << 0 << -1;
    const QDBusReply<QString> reply = _bus.call(call, QDBus::Block, kCallMs);
    return reply.isValid() ? reply.value() : QString();
}

QStringList AtspiClient::actions(const AtspiNode& node) {
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, kAction, QStringLiteral("GetActions"));
    const QDBusMessage reply = _bus.call(call, QDBus::Block, kCallMs);
    QStringList out;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
    for (const ActionInfo& a : qdbus_cast<QList<ActionInfo>>(reply.arguments().first().value<QDBusArgument>())) out << a.name;
    return out;
}

bool AtspiClient::doAction(const AtspiNode& node, const QString& action) {
    // DoAction takes a position in the action list, not a name, so the list is fetched anew for
    // each call. The match is exact and case-sensitive, and the first of several equal names is
    // used.
    const int index = actions(node).indexOf(action);
    if (index < 0) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, kAction, QStringLiteral("DoAction"));
    call << index;
    const QDBusReply<bool> reply = _bus.call(call, QDBus::Block, kCallMs);
    // True needs both a valid reply and the application's own report of success.
    return reply.isValid() && reply.value();
}

bool AtspiClient::setText(const AtspiNode& node, const QString& value) {
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, kEditable, QStringLiteral("SetTextContents"));
    call << value;
    const QDBusReply<bool> reply = _bus.call(call, QDBus::Block, kCallMs);
    return reply.isValid() && reply.value();
}

// A failed call gives a default QRect, which is null.
QRect AtspiClient::extents(const AtspiNode& node) {
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, kComponent, QStringLiteral("GetExtents"));
    call << uint(0);  // screen coordinates
    const QDBusMessage reply = _bus.call(call, QDBus::Block, kCallMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
    int x = 0, y = 0, w = 0, h = 0;
    // The four numbers arrive as one structure, so it has to be entered before they can be read.
    arg.beginStructure();
    arg >> x >> y >> w >> h;
    arg.endStructure();
    return QRect(x, y, w, h);
}

// Null separates a node without a readable number from one whose value really is 0.
std::optional<double> AtspiClient::value(const AtspiNode& node) {
    QDBusInterface props(node.service, node.path, QStringLiteral("org.freedesktop.DBus.Properties"), _bus);
    props.setTimeout(kCallMs);
    const QDBusReply<QDBusVariant> reply = props.call(QStringLiteral("Get"), QStringLiteral("org.a11y.atspi.Value"),
                                                      QStringLiteral("CurrentValue"));
    if (!reply.isValid()) return std::nullopt;
    bool ok = false;
    const double current = reply.value().variant().toDouble(&ok);
    return ok ? std::optional<double>(current) : std::nullopt;
}

// Walks the tree depth first, each parent before its children, and stops after maxNodes entries.
// Each node costs three blocking calls, or four when its text is read too, so large trees are slow
// and an unresponsive application can hold up one node for four timeouts.
QList<AtspiInfo> AtspiClient::describeTree(const AtspiNode& root, int maxNodes) {
    QList<AtspiInfo> out;
    QList<AtspiNode> stack{root};
    while (!stack.isEmpty() && out.size() < maxNodes) {
        const AtspiNode node = stack.takeLast();
        if (node.isNull()) continue;
        AtspiInfo info{node, name(node), roleName(node), {}};
        if (info.roleName == QLatin1String("text") || info.roleName == QLatin1String("label") ||
            info.roleName == QLatin1String("password text"))
            info.text = text(node);
        out.push_back(info);
        const QList<AtspiNode> kids = children(node);
        // The stack is last in, first out, so pushing the children backwards makes the first child
        // come out next. For children A, B and C, the visit order is A with its subtree, then B,
        // then C.
        for (auto it = kids.crbegin(); it != kids.crend(); ++it) stack.push_back(*it);
    }
    return out;
}

// The tree is read in full, up to describeTree's default limit, before match is first called. A
// hit near the root therefore saves no calls, and nodes beyond the limit are not found.
std::optional<AtspiNode> AtspiClient::find(const AtspiNode& root, const std::function<bool(const AtspiInfo&)>& match) {
    for (const AtspiInfo& info : describeTree(root))
        if (match(info)) return info.node;
    return std::nullopt;
}

// The name must match exactly, and an empty role accepts any role. With several matches, the first
// in tree order is returned.
std::optional<AtspiNode> AtspiClient::findByName(const AtspiNode& root, const QString& wanted, const QString& role) {
    return find(root, [&](const AtspiInfo& info) { return info.name == wanted && (role.isEmpty() || info.roleName == role); });
}

}  // namespace vontu::test
