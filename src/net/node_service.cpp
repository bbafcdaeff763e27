/*
 * Chooses one server node and directs API traffic and the link to it. init() restores the last API
 * address, then loadConfig() parses the stored lists, downloads newer ones and fills _china,
 * _international and _staging; after that a stored override or the winner of race() becomes
 * _current. Chosen nodes take effect through applyNode(), while _current and _isManual are set by
 * its callers. Members can change while a coroutine is suspended, so coroutines that use them
 * afterwards first check a QPointer to the service.
 */
#include "net/node_service.h"

#include "diagnostics/app_log.h"
#include "net/api_client.h"
#include "net/api_helpers.h"
#include "net/reply_watchdog.h"
#include "platform/async.h"
#include "platform/build_settings.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "platform/tls_trust.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QUrlQuery>

#include <memory>

namespace vontu {

namespace {

// Text of the last download that parsed completely; loadConfig() reads it before going to the
// network.
const QString kConfigKey = QStringLiteral("cdn_config_json");
// API address of the node applied last, written by applyNode() and tried again at the next start.
const QString kFallbackKey = QStringLiteral("cdn_fallback_base_url");
// Id saved by persistStagingOverride(); it outlives restarts until resetToAutomatic() runs or the
// id is no longer in the lists.
const QString kOverrideKey = QStringLiteral("log_staging_override_node_id");
// Hosts of the API address that earlier builds had built in; a remembered fallback on them is
// stale and is forgotten.
const char* const kRetiredApiHosts[] = {"api-legacy.vontu.app", "imapi.vontu.app"};

void nodeLog(const QString& line) {
    appLog(QStringLiteral("[NodeService] ") + line);
}

// Either error is empty and status holds an HTTP code, or status is 0 and error says why. A 404
// therefore counts as an answer.
struct Fetched {
    int status = 0;
    QByteArray body;
    QString error;  // transport failure or time-out; empty when an answer came
};

// One GET with a client of its own: 5 s to open the connection, 5 s more for the answer's head.
QCoro::Task<Fetched> fetch(QUrl url) {
    // The TLS back ends load with the trust; a plain-http address (this machine's test server)
    // needs neither, and its fetch starts while the first frame is being drawn. A redirect from it
    // to https then goes out with the toolkit's own verification, without the extra authorities.
    if (url.scheme() == QLatin1String("https")) {
        if (const QString trust = ensureTlsTrust(); !trust.isEmpty()) appLog(trust);
    }
    // A new manager has no open connection to reuse, so a latency measured through fetch()
    // includes opening one.
    auto manager = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setRawHeader("Connection", "close");
    QNetworkReply* reply = manager->get(request);
    // A GET has no body, so the send limit of 0 goes unused. The watchdog is a child of the reply
    // and goes away with it.
    auto* watchdog = new ReplyWatchdog(reply, NodeService::kConnectLimitMs, 0, NodeService::kHeadLimitMs, false);
    Completion<> finished;
    QObject::connect(reply, &QNetworkReply::finished, reply, [finished] { finished.complete(); });
    co_await finished;
    Fetched out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    // Checked before the status, because a reply can time out after its head has arrived: status
    // would then read 200 with only part of the body. Setting it to 0 keeps that from passing as
    // an answer.
    if (watchdog->timedOut() != ReplyWatchdog::Limit::none) {
        out.status = 0;
        out.error = QStringLiteral("timed out");
    } else if (out.status == 0) {
        out.error = reply->errorString();
    }
    // This code can be running inside the reply's finished signal, so both objects are deleted
    // later from the event loop. release() takes the manager from the unique_ptr, which would
    // otherwise delete it on return.
    reply->deleteLater();
    manager.release()->deleteLater();
    co_return out;
}

// Lets measure() fail a malformed or host-less address without sending a request.
bool validUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty() && isHttpUrl(text);
}

}  // namespace

// Created on first use and not deleted, so no destructor runs at exit while a coroutine is still
// suspended in it.
NodeService& NodeService::instance() {
    static NodeService* service = new NodeService();
    return *service;
}

NodeService::NodeService() = default;

// The offsets 8 and 7 are the lengths of the two prefixes. The match is case-sensitive.
QString NodeService::linkAddressOf(const QString& websocketUrl) {
    if (websocketUrl.startsWith(QLatin1String("https://"))) return QStringLiteral("wss://") + websocketUrl.mid(8);
    if (websocketUrl.startsWith(QLatin1String("http://"))) return QStringLiteral("ws://") + websocketUrl.mid(7);
    return websocketUrl;
}

// Each output is cleared when its turn comes; a missing or null group leaves it empty. After an
// exception the outputs can be partly filled, so callers pass local vectors.
void NodeService::parseGroups(const QJsonObject& config, std::vector<ServerNode>* china,
                              std::vector<ServerNode>* international, std::vector<ServerNode>* staging) {
    const std::pair<const char*, std::vector<ServerNode>*> groups[] = {
        {"china", china}, {"international", international}, {"staging", staging}};
    for (const auto& [key, out] : groups) {
        out->clear();
        const QJsonValue v = config.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) continue;
        if (!v.isArray()) throw NodeConfigError(std::string("group \"") + key + "\" is not an array");
        for (const QJsonValue& e : v.toArray()) {
            if (!e.isObject()) throw NodeConfigError(std::string("an element of \"") + key + "\" is not an object");
            out->push_back(ServerNode::fromJson(e.toObject()));
        }
    }
}

std::vector<ServerNode> NodeService::usable(const std::vector<ServerNode>& nodes, const char* group) const {
    std::vector<ServerNode> out;
    for (const auto& n : nodes) {
        // Plain addresses would carry tokens and messages unencrypted over the network.
        if (n.hasPlainRemoteAddress()) {
            nodeLog(QStringLiteral("跳过节点 %1 (%2): 非本机地址必须使用 https/wss").arg(n.name, QString::fromLatin1(group)));
            continue;
        }
        out.push_back(n);
    }
    return out;
}

// Parses into locals first, so a malformed file throws before a member changes and the earlier
// lists stay in use.
void NodeService::parseConfig(const QJsonObject& config) {
    std::vector<ServerNode> china, international, staging;
    parseGroups(config, &china, &international, &staging);
    _china = usable(china, "china");
    _international = usable(international, "international");
    _staging = usable(staging, "staging");
    nodeLog(QStringLiteral("解析完成: 中国=%1, 国际=%2, 预发布=%3").arg(_china.size()).arg(_international.size()).arg(_staging.size()));
}

namespace {
// The regional groups may contain staging nodes too; filtering them out here keeps the automatic
// selection off them.
std::vector<ServerNode> productionOf(const std::vector<ServerNode>& nodes) {
    std::vector<ServerNode> out;
    for (const auto& n : nodes)
        if (!n.isStaging()) out.push_back(n);
    return out;
}
}  // namespace

std::vector<ServerNode> NodeService::productionNodes() const {
    auto out = productionOf(_china);
    const auto intl = productionOf(_international);
    out.insert(out.end(), intl.begin(), intl.end());
    return out;
}

// Merges by id, a later duplicate replacing the earlier one in its place. With s1 in _china and
// s1, s2 in _staging the result is the _staging version of s1, then s2.
std::vector<ServerNode> NodeService::allStagingNodes() const {
    std::vector<ServerNode> out;
    for (const auto* group : {&_china, &_international, &_staging}) {
        for (const auto& n : *group) {
            if (!n.isStaging()) continue;
            auto it = std::find_if(out.begin(), out.end(), [&](const ServerNode& o) { return o.id == n.id; });
            if (it != out.end()) {
                *it = n;
            } else {
                out.push_back(n);
            }
        }
    }
    return out;
}

// The region flag is read at each call, so a change takes effect at the next selection without
// reloading the lists.
std::vector<ServerNode> NodeService::preferredRegionNodes() const {
    return productionOf(RegionFlags::inChina() ? _china : _international);
}

std::vector<ServerNode> NodeService::otherRegionNodes() const {
    return productionOf(RegionFlags::inChina() ? _international : _china);
}

QCoro::Task<> NodeService::init() {
    // The flag is set before the first suspension, so a second call returns at once and does not
    // start a parallel run. It does not wait for the first run to finish.
    if (_initialized) co_return;
    _initialized = true;
    nodeLog(QStringLiteral("开始初始化..."));
    // Must be read before loadConfig(), because applyFirstCachedNode() looks at it there.
    _pendingOverrideId = Preferences::instance().getString(kOverrideKey);
    // Runs before the first co_await, so a usable stored address is in force while the
    // configuration downloads.
    applyFallbackBaseUrl();
    QPointer<NodeService> self(this);
    co_await loadConfig();
    if (!self) co_return;
    if (!_china.empty() || !_international.empty() || !_staging.empty()) {
        // An override may be found in any group, but the race needs a regional one: with only
        // _staging filled and no override applied, no node is switched to.
        if (!applyPersistedOverride() && (!_china.empty() || !_international.empty())) co_await selectFastestNode();
    } else {
        nodeLog(QStringLiteral("节点列表为空，使用兜底地址"));
    }
}

void NodeService::applyFallbackBaseUrl() {
    auto& prefs = Preferences::instance();
    const auto fallback = prefs.getString(kFallbackKey);
    if (!fallback || fallback->isEmpty()) return;
    const QUrl url(*fallback);
    // The stored configuration goes together with the address, since applying one of its nodes
    // could write the same address back.
    for (const char* host : kRetiredApiHosts) {
        if (fallback->contains(QLatin1String(host))) {
            nodeLog(QStringLiteral("检测到老 hardcoded 缓存 baseUrl=") + *fallback + QStringLiteral(",清理"));
            fireAndForget(prefs.remove(kFallbackKey).then([](bool) {}), QStringLiteral("NodeService.fallback"));
            fireAndForget(prefs.remove(kConfigKey).then([](bool) {}), QStringLiteral("NodeService.fallback"));
            return;
        }
    }
    if (isRemoteCleartext(url)) {
        nodeLog(QStringLiteral("忽略缓存兜底地址 (非本机地址必须使用 https): ") + *fallback);
        return;
    }
    // The client is asked first: if it throws on the address, setApiBaseUrl() is not given the
    // refused value.
    try {
        ApiClient::instance().setBaseUrl(*fallback);
        setApiBaseUrl(*fallback);
        nodeLog(QStringLiteral("应用缓存兜底地址: ") + *fallback);
    } catch (const std::exception& e) {
        nodeLog(QStringLiteral("缓存兜底地址无效: ") + QString::fromUtf8(e.what()));
    }
}

// The stored copy is parsed and applied before the first suspension; the download replaces it only
// if it reads completely. A refused address, a transport error or a status other than 200 is
// logged and leaves inHand as it was.
QCoro::Task<> NodeService::loadConfig() {
    auto& prefs = Preferences::instance();
    std::optional<QJsonObject> inHand;
    if (const auto cached = prefs.getString(kConfigKey)) {
        try {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(cached->toUtf8(), &error);
            if (error.error != QJsonParseError::NoError) throw NodeConfigError(error.errorString().toStdString());
            if (!doc.isObject()) throw NodeConfigError("the cached configuration is not a JSON object");
            inHand = doc.object();
            nodeLog(QStringLiteral("从缓存加载 cdn.json"));
            parseConfig(*inHand);
            applyFirstCachedNode();
        } catch (const std::exception& e) {
            nodeLog(QStringLiteral("缓存解析失败: ") + QString::fromUtf8(e.what()));
        }
    }

    QPointer<NodeService> self(this);
    QUrl url(build::nodeConfigUrl());
    QUrlQuery query(url);
    // The changing value makes each request address different, so a cache on the way cannot answer
    // with an older file.
    query.addQueryItem(QStringLiteral("t"), QString::number(Clock::instance().nowMs()));
    url.setQuery(query);
    // Plain http is accepted for a loopback host only, since this file decides where the app's
    // traffic goes.
    if (url.scheme().toLower() != QLatin1String("https") && !isLoopbackHost(url.host())) {
        nodeLog(QStringLiteral("获取 cdn.json 失败，使用缓存: 配置地址必须使用 https: ") + build::nodeConfigUrl());
    } else {
        const Fetched fetched = co_await fetch(url);
        if (!self) co_return;
        if (!fetched.error.isEmpty()) {
            nodeLog(QStringLiteral("获取 cdn.json 失败，使用缓存: ") + fetched.error);
        } else if (fetched.status != 200) {
            nodeLog(QStringLiteral("S3 返回 %1").arg(fetched.status));
        } else {
            try {
                QStringDecoder utf8(QStringDecoder::Utf8);
                // Decoding happens during the conversion to QString, so hasError() has a meaning
                // only after this line.
                const QString text = utf8(fetched.body);
                if (utf8.hasError()) throw NodeConfigError("the body is not valid UTF-8");
                QJsonParseError error{};
                const QJsonDocument doc = QJsonDocument::fromJson(fetched.body, &error);
                if (error.error != QJsonParseError::NoError) throw NodeConfigError(error.errorString().toStdString());
                if (!doc.isObject()) throw NodeConfigError("cdn.json is not a JSON object");
                // Only a configuration that reads completely is kept for later starts.
                std::vector<ServerNode> a, b, c;
                // Called for its exceptions alone; the vectors are dropped, and parseConfig()
                // fills the members at the end.
                parseGroups(doc.object(), &a, &b, &c);
                fireAndForget(prefs.setString(kConfigKey, text).then([](bool) {}), QStringLiteral("NodeService.store"));
                nodeLog(QStringLiteral("从 S3 获取最新 cdn.json 成功"));
                // Assigned last, so an exception above leaves the stored object in hand.
                inHand = doc.object();
            } catch (const std::exception& e) {
                nodeLog(QStringLiteral("获取 cdn.json 失败，使用缓存: ") + QString::fromUtf8(e.what()));
            }
        }
    }
    if (inHand) parseConfig(*inHand);
}

// Provides a node before anything has been measured. _current is left as it is; the override or
// the race that follows sets it.
void NodeService::applyFirstCachedNode() {
    // Without this check the app would talk to a production node until the override is applied.
    if (_pendingOverrideId && !_pendingOverrideId->isEmpty()) {
        nodeLog(QStringLiteral("跳过首个节点应用:有持久化预发布覆盖待处理"));
        return;
    }
    auto preferred = preferredRegionNodes();
    auto other = otherRegionNodes();
    // The pointer refers into the two local copies, so they must stay named variables that outlive
    // it.
    const ServerNode* node = !preferred.empty() ? &preferred.front() : (!other.empty() ? &other.front() : nullptr);
    if (!node) {
        nodeLog(QStringLiteral("warning: 缓存中无生产节点可立即应用"));
        return;
    }
    applyNode(*node);
    nodeLog(QStringLiteral("缓存立即应用节点: ") + node->name);
}

// Takes the first node with the stored id, searching _china, _international and then _staging.
// True tells init() to skip the race; the pending id is cleared either way, so it is used once.
bool NodeService::applyPersistedOverride() {
    if (!_pendingOverrideId || _pendingOverrideId->isEmpty()) return false;
    const QString id = *_pendingOverrideId;
    for (const auto* group : {&_china, &_international, &_staging}) {
        for (const auto& n : *group) {
            if (n.id != id) continue;
            _current = n;
            _isManual = true;
            applyNode(n);
            _pendingOverrideId.reset();
            nodeLog(QStringLiteral("应用持久化预发布节点: ") + n.name);
            return true;
        }
    }
    // The id is gone from the configuration. Forgetting it lets this start go on to the race and
    // later starts apply a cached node again.
    nodeLog(QStringLiteral("持久化覆盖节点 ") + id + QStringLiteral(" 不存在,清除并走正常流程"));
    fireAndForget(Preferences::instance().remove(kOverrideKey).then([](bool) {}), QStringLiteral("NodeService.override"));
    _pendingOverrideId.reset();
    return false;
}

// Races the regions one after the other: a silent preferred group costs up to 5000 ms before the
// other one starts, so 10000 ms at worst. An empty preferred group gives no winner at once.
QCoro::Task<> NodeService::selectFastestNode() {
    const auto preferred = preferredRegionNodes();
    const auto other = otherRegionNodes();
    nodeLog(QStringLiteral("地区: %1，优先组 %2 个节点(已排除预发布)")
            .arg(RegionFlags::inChina() ? QStringLiteral("中国") : QStringLiteral("国际"))
            .arg(preferred.size()));
    QPointer<NodeService> self(this);
    auto winner = co_await race(preferred);
    if (!self) co_return;
    if (!winner && !other.empty()) {
        nodeLog(QStringLiteral("优先组全超时，尝试备选组"));
        winner = co_await race(other);
        if (!self) co_return;
    }
    if (winner) {
        _current = *winner;
        applyNode(*winner);
        nodeLog(QStringLiteral("测速选择节点: ") + winner->name);
        co_return;
    }
    const auto all = productionNodes();
    if (all.empty()) {
        nodeLog(QStringLiteral("warning: 无可用生产节点(所有节点均为预发布),不自动切换"));
        co_return;
    }
    // productionNodes() lists China first, so the default is the first China production node or,
    // without one, the first international node.
    nodeLog(QStringLiteral("全部超时，使用默认节点: ") + all.front().name);
    _current = all.front();
    applyNode(all.front());
}

// Measures until the whole reply has finished, on the monotonic clock so that setting the system
// time does not distort it. An answer with any HTTP status counts as a success.
QCoro::Task<std::optional<int>> NodeService::measure(QString url) {
    if (!validUrl(url)) co_return std::nullopt;
    const qint64 start = Clock::instance().monotonicMs();
    const Fetched fetched = co_await fetch(QUrl(url));
    if (!fetched.error.isEmpty()) co_return std::nullopt;
    co_return static_cast<int>(Clock::instance().monotonicMs() - start);
}

// The node is taken by value, because the coroutine can go on after race() has returned and its
// vector is gone.
QCoro::Task<> NodeService::probe(ServerNode node, std::function<void(const ServerNode&, bool)> done) {
    const auto ms = co_await measure(node.speedTestUrl);
    if (ms) nodeLog(QStringLiteral("%1 延迟: %2ms").arg(node.name).arg(*ms));
    done(node, ms.has_value());
}

// The first successful probe wins. Without one the race ends at the limit, or earlier once every
// probe has failed: with 3 nodes the third failure makes failed equal total.
QCoro::Task<std::optional<ServerNode>> NodeService::race(std::vector<ServerNode> nodes) {
    if (nodes.empty()) co_return std::nullopt;
    struct RaceState {
        Completion<std::optional<ServerNode>> result;
        size_t failed = 0;
        size_t total = 0;
    };
    // Shared ownership, because probes that finish late still use the state after race() has
    // returned.
    auto state = std::make_shared<RaceState>();
    // Must be set before the probes start: one with an invalid address finishes inside the loop
    // and already compares failed with total.
    state->total = nodes.size();
    QPointer<Timer> limit = Timer::singleShot(kRaceLimitMs, nullptr, [state] { state->result.complete(std::nullopt); });
    for (const auto& node : nodes) {
        // Probes that are still running when the race ends go on and log their latency.
        std::function<void(const ServerNode&, bool)> done = [state](const ServerNode& n, bool ok) {
            if (ok) {
                state->result.complete(n);
            } else if (++state->failed == state->total) {
                state->result.complete(std::nullopt);
            }
        };
        fireAndForget(probe(node, std::move(done)), QStringLiteral("NodeService.probe"));
    }
    auto winner = co_await state->result;
    // If the timer object is already gone, the QPointer is null and the delete does nothing.
    delete limit.data();
    co_return winner;
}

// Stores the address for the next start as well. The hook is called only if it is already set, and
// an address applied earlier is not repeated to it, so set the hook before init().
void NodeService::applyNode(const ServerNode& node) {
    setApiBaseUrl(node.appServerUrl);
    ApiClient::instance().setBaseUrl(node.appServerUrl);
    fireAndForget(Preferences::instance().setString(kFallbackKey, node.appServerUrl).then([](bool) {}),
                  QStringLiteral("NodeService.fallback"));
    if (_linkAddress) _linkAddress(linkAddressOf(node.websocketUrl));
}

// Holds for this run: the choice itself is not saved, only the address that applyNode() stores, so
// the next start selects automatically again.
void NodeService::selectManually(const ServerNode& node) {
    _current = node;
    _isManual = true;
    applyNode(node);
    nodeLog(QStringLiteral("手动选择节点: ") + node.name);
}

// The node is in use before the id is saved. No member is touched after the co_await, so no
// QPointer is needed.
QCoro::Task<> NodeService::persistStagingOverride(ServerNode node) {
    _current = node;
    _isManual = true;
    applyNode(node);
    co_await Preferences::instance().setString(kOverrideKey, node.id);
    nodeLog(QStringLiteral("持久化预发布覆盖: ") + node.name);
}

QCoro::Task<> NodeService::resetToAutomatic() {
    _isManual = false;
    QPointer<NodeService> self(this);
    co_await Preferences::instance().remove(kOverrideKey);
    if (!self) co_return;
    // Cleared before loadConfig(), or applyFirstCachedNode() would still hold back the cached
    // production node.
    _pendingOverrideId.reset();
    co_await loadConfig();
    if (!self) co_return;
    if (!_china.empty() || !_international.empty()) co_await selectFastestNode();
}

QCoro::Task<QHash<QString, int>> NodeService::measureAllNodes(bool includeStaging) {
    auto nodes = productionNodes();
    if (includeStaging) {
        const auto staging = allStagingNodes();
        nodes.insert(nodes.end(), staging.begin(), staging.end());
    }
    std::vector<QCoro::Task<std::optional<int>>> running;
    running.reserve(nodes.size());
    // A QCoro task starts running when it is created, so the measurements overlap and the loop
    // below only collects them. Nodes of 80, 200 and 50 ms take about 200 ms together, not 330.
    for (const auto& n : nodes) running.push_back(measure(n.speedTestUrl));
    QHash<QString, int> out;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const auto ms = co_await std::move(running[i]);
        out.insert(nodes[i].id, ms.value_or(-1));
    }
    co_return out;
}

// Resets the state in memory only; stored preferences stay. inChina() returns a reference, so the
// last line writes the shared region flag.
void NodeService::resetForTests() {
    _china.clear();
    _international.clear();
    _staging.clear();
    _current.reset();
    _isManual = false;
    _initialized = false;
    _pendingOverrideId.reset();
    _linkAddress = nullptr;
    RegionFlags::inChina() = false;
}

}  // namespace vontu
