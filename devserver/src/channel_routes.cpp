/*
 * Keeps the channels of official accounts: who owns one, who follows it, and what is posted to it.
 * The channel's id is derived from the account's id, so the lookups convert between the two
 * without a table. Start-up creates the tables and seeds them once, with posts going through
 * ctx.messages like other messages. The seed and the test control share the same follow and post
 * helpers, and the member list and the follow check read the rows these write.
 */
#include "channel_routes.h"

#include "dev_db.h"
#include "http_types.h"
#include "message_routes.h"
#include "password_hash.h"
#include "server_context.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace devserver {

namespace {

// Account "42" owns conversation "c_42"; taking the prefix off again gives the owner. The channels
// table holds the bare account id, channel_followers the prefixed one, so each query must bind the
// right form.
const QString kPrefix = QStringLiteral("c_");

// channels: one row per official account. channel_followers: who reads which channel; a channel's
// conversation row (type 2) has the account as user_a.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS channels (
  account_id TEXT PRIMARY KEY NOT NULL);
CREATE TABLE IF NOT EXISTS channel_followers (
  channel_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  followed_at INTEGER NOT NULL,
  PRIMARY KEY (channel_id, user_id));
)sql";

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Following twice succeeds and keeps the first followed_at, because the key is the channel and
// user pair. Neither id is checked for existence here.
bool follow(DevDb& db, const QString& channelId, const QString& userId) {
    return db.exec(QStringLiteral("INSERT OR IGNORE INTO channel_followers (channel_id, user_id, followed_at) VALUES (?, ?, ?)"),
                   {channelId, userId, nowMs()});
}

bool postToChannel(ServerContext& ctx, const QString& accountId, const QString& text) {
    return ctx.messages->post(accountId, kPrefix + accountId, text, 0, QString(), QString(), QJsonArray(), nullptr).has_value();
}

// Reads the seed's channels once per data folder.
void seedChannels(ServerContext& ctx) {
    DevDb& db = *ctx.db;
    if (db.meta(QStringLiteral("channels_seeded")) == QLatin1String("1")) return;
    QFile file(ctx.options.seedPath);
    // Returns without setting the mark, so a seed file that appears later is still read at the
    // next start.
    if (!file.open(QIODevice::ReadOnly)) return;
    const QJsonArray channels = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("channels")).toArray();
    const qint64 now = nowMs();
    for (const QJsonValue& v : channels) {
        const QJsonObject c = v.toObject();
        const QString id = c.value(QStringLiteral("id")).toString();
        if (id.isEmpty()) continue;
        // A random password nobody knows: nobody signs in as the account.
        db.exec(QStringLiteral("INSERT OR IGNORE INTO users (id, username, nickname, avatar, bio, password_hash, created_at) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                {id, c.value(QStringLiteral("username")).toString(), c.value(QStringLiteral("nickname")).toString(),
                 c.value(QStringLiteral("avatar")).toString(), c.value(QStringLiteral("bio")).toString(),
                 hashPassword(randomHex(16)), now});
        db.exec(QStringLiteral("INSERT OR IGNORE INTO channels (account_id) VALUES (?)"), {id});
        db.exec(QStringLiteral("INSERT OR IGNORE INTO conversations (id, type, user_a, created_at) VALUES (?, 2, ?, ?)"),
                {kPrefix + id, id, now});
        // Followers and posts come after the account, channel and conversation rows, so that a
        // post finds its sender, its conversation and its readers in place.
        for (const QJsonValue& f : c.value(QStringLiteral("followers")).toArray()) follow(db, kPrefix + id, f.toString());
        for (const QJsonValue& p : c.value(QStringLiteral("posts")).toArray()) postToChannel(ctx, id, p.toString());
    }
    // Set last, so a start that breaks off before this point seeds again next time; the OR IGNORE
    // inserts then leave the rows already there as they are.
    db.setMeta(QStringLiteral("channels_seeded"), QStringLiteral("1"));
}

}  // namespace

// Judges by the spelling alone: "c_42" passes whether or not such a channel exists, while a bare
// "c_" does not, as it names no account.
bool isChannelConversation(const QString& conversationId) {
    return conversationId.startsWith(kPrefix) && conversationId.size() > kPrefix.size();
}

QString channelOwnerOf(const QString& conversationId) {
    return isChannelConversation(conversationId) ? conversationId.mid(kPrefix.size()) : QString();
}

QStringList channelMembers(DevDb& db, const QString& conversationId) {
    const QString owner = channelOwnerOf(conversationId);
    // An empty list means there is no such channel. An existing one has at least its owner, even
    // without followers, and channelTestControl relies on this to tell the two apart.
    if (owner.isEmpty() || db.query(QStringLiteral("SELECT 1 FROM channels WHERE account_id = ?"), {owner}).isEmpty()) return {};
    QStringList out{owner};
    for (const auto& row : db.query(QStringLiteral("SELECT user_id FROM channel_followers WHERE channel_id = ? ORDER BY user_id"),
                                    {conversationId}))
        out << row.value(QStringLiteral("user_id")).toString();
    return out;
}

// The follower row is the whole proof: an ordinary account has no followers under its prefixed id,
// so it gives nullopt without a look at the channels table.
std::optional<QString> followedChannelOf(DevDb& db, const QString& userId, const QString& accountId) {
    const QString id = kPrefix + accountId;
    if (db.query(QStringLiteral("SELECT 1 FROM channel_followers WHERE channel_id = ? AND user_id = ?"), {id, userId}).isEmpty())
        return std::nullopt;
    return id;
}

// ctx.messages must be set before this call, because seeding posts through it, and the users and
// conversations tables must exist, as the schema here creates neither.
void registerChannelRoutes(ServerContext& ctx) {
    ctx.db->execScript(QString::fromUtf8(kSchema));
    seedChannels(ctx);
}

HttpReply channelTestControl(ServerContext& ctx, HttpRequest& request) {
    const QJsonObject body = request.json();
    const QString account = body.value(QStringLiteral("accountId")).toString();
    // A missing accountId makes the id a bare "c_", which has no members and so ends here as well.
    // A method other than POST gets the same 404.
    if (request.method != QLatin1String("POST") || channelMembers(*ctx.db, kPrefix + account).isEmpty())
        return HttpReply::error(404, QStringLiteral("no such channel"), "not_found");
    if (request.path == QLatin1String("/__test/channels/post")) {
        if (!postToChannel(ctx, account, body.value(QStringLiteral("text")).toString()))
            return HttpReply::error(500, QStringLiteral("store failed"), "store_failed");
        return HttpReply::ok();
    }
    if (request.path == QLatin1String("/__test/channels/follow")) {
        follow(*ctx.db, kPrefix + account, body.value(QStringLiteral("userId")).toString());
        return HttpReply::ok();
    }
    return HttpReply::error(404, QStringLiteral("not found: ") + request.path, "not_found");
}

}  // namespace devserver
