// Resident memory once signed in: the user's store holds 1,000 conversations and 100,000
// messages (seeded by the benchmark), the store is open for the user, the engine exists and the
// chats page is shown with every stored conversation in its list. Beside it, as the anchor from
// the same process: the application object with an empty shown window before any of it.
//
// The messages are seeded through a plain SQLite connection that is closed again, so that what
// the seeding allocated does not count as the signed-in client's. The link stays down: the
// figure is what the stored state and the page cost, not a server's answers.

#include "bench_drive.h"
#include "bench_home.h"
#include "chat_list/chat_list_controller.h"
#include "chat_list/chat_list_page.h"
#include "contacts/friend_api.h"
#include "diagnostics/print_hook.h"
#include "messaging/ws_service.h"
#include "store/local_database.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace vontu;

// Seeds a user's store, builds the client objects around it up to a shown chats page, and reads
// the process's memory at several points on the way. Conversations are written through the store,
// which is closed before a plain connection adds the messages. The page's list must hold every
// conversation before the signed-in figure is taken. The objects are then torn down in the reverse
// of their dependencies, the window first and the store last.
constexpr int kConversations = 1000;
constexpr int kMessages = 100000;
const QString kOwner = QStringLiteral("10001");

// A line of /proc/self/status ("VmRSS", "VmHWM") in MiB.
double statusMiB(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    // A zero stands for "not known", both here and when the key is not found; the ratio to the
    // anchor allows for it.
    if (!status.open(QIODevice::ReadOnly)) return 0;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith(prefix)) continue;
        // The value is given in kB: a line "VmRSS: 123456 kB" leaves "123456" as the first part,
        // which is 120.6 MiB.
        return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Stops the process on any failure, so no figure is reported for a half-seeded file.
void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::abort();
    }
}

// Needs a file that already has the schema, since it only inserts.
void seedMessages(const QString& path) {
    sqlite3* db = nullptr;
    check(sqlite3_open(path.toUtf8().constData(), &db), db, "open");
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO messages (id, conversation_id, sender_id, content, content_type, seq_id, "
                             "is_recalled, is_deleted, created_at, client_message_id) VALUES (?, ?, ?, ?, 0, ?, 0, 0, ?, ?)",
                             -1, &stmt, nullptr),
          db, "prepare");
    // Without the transaction each row would be a commit of its own, 100,000 of them.
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    for (int i = 0; i < kMessages; ++i) {
        // Messages go round the conversations in turn, 100 to each. Message 1234 goes to
        // "conv_234" from sender "20234", with sequence number 1234 / 1000 + 1 = 2.
        const int conversation = i % kConversations;
        const std::string id = "m" + std::to_string(i);
        const std::string conv = "conv_" + std::to_string(conversation);
        const std::string sender = i % 10 == 0 ? std::string("10001") : std::to_string(20000 + conversation);
        const std::string content = "message number " + std::to_string(i) + " with some ordinary chat text";
        const std::string clientId = "cm-" + id;
        // SQLITE_TRANSIENT makes SQLite copy the text, as these strings end with each pass while
        // the bindings stay on the statement.
        sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, conv.data(), static_cast<int>(conv.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, sender.data(), static_cast<int>(sender.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 4, content.data(), static_cast<int>(content.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 5, i / kConversations + 1);
        sqlite3_bind_int64(stmt, 6, 1700000000000LL + i);
        sqlite3_bind_text(stmt, 7, clientId.data(), static_cast<int>(clientId.size()), SQLITE_TRANSIENT);
        check(sqlite3_step(stmt), db, "insert");
        sqlite3_reset(stmt);
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    // The statement must be gone before sqlite3_close, which otherwise refuses to close the
    // connection.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// The store file of the user with its conversations (through the store) and messages.
void seedStore(const QString& folder) {
    LocalDatabase store(LocalDatabaseOptions{folder, 5000});
    bench::driveVoid(store.openForUser(kOwner));
    QVariantList conversations;
    for (int i = 0; i < kConversations; ++i) {
        const bool group = i % 4 == 0;
        // The index of the conversation's newest message: for i = 7 it is 99007, and 99007 % 1000
        // is 7 again. The last message's time therefore equals that row's created_at, and the
        // preview is the start of its text.
        const int last = kMessages - kConversations + i;
        conversations << QVariantMap{{"id", QStringLiteral("conv_%1").arg(i)},
                                     {"type", group ? 1 : 0},
                                     {"peerUserId", QString::number(20000 + i)},
                                     {"peerUserName", QStringLiteral("Peer %1").arg(i)},
                                     {"groupName", group ? QVariant(QStringLiteral("Group %1").arg(i)) : QVariant()},
                                     {"lastMessageTime", 1700000000000LL + last},
                                     {"lastMessageContent", QStringLiteral("message number %1").arg(last)},
                                     {"unreadCount", i % 7},
                                     {"pinned", i % 50 == 0}};
    }
    bench::driveVoid(store.upsertConversations(conversations));
    const QString path = store.filePathFor(kOwner);
    // The store lets go of the file before the plain connection opens it.
    bench::driveVoid(store.closeForLogout());
    seedMessages(path);
}

// Keeps the event loop turning for at least the given time, where a plain sleep would leave paints
// and timers waiting.
void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The reported time is set by hand and runs from opening the store to the filled list; the memory
// figures are counters beside it.
void BM_SignedInMemory_1000Conversations_100kMessages(benchmark::State& state) {
    for (auto _ : state) {
        double anchorMiB = 0;
        {
            // The window lives only in this block, so it is gone before the client is built.
            QWidget bare;
            bare.resize(480, 800);
            bare.show();
            settle(200);
            anchorMiB = statusMiB("VmRSS");
        }
        // Declared before the store, so the folder is removed after the store has closed its file.
        QTemporaryDir data;
        seedStore(data.path());
        // Read after the seeding, so memory the process kept from it is already in this figure and
        // not put down to signing in.
        const double beforeMiB = statusMiB("VmRSS");

        QElapsedTimer shown;
        shown.start();
        auto store = std::make_unique<LocalDatabase>(LocalDatabaseOptions{data.path(), 5000});
        bench::driveVoid(store->openForUser(kOwner));
        WsEnvironment environment = WsEnvironment::process();
        environment.store = store.get();
        auto link = std::make_unique<WsService>(environment);
        auto friends = std::make_unique<FriendApi>(nullptr, store.get());
        auto window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* page = new ChatListPage(ChatListServices{link.get(), store.get(), friends.get(), kOwner});
        // The layout gives the page to the window, which deletes it later.
        layout->addWidget(page);
        window->resize(480, 800);
        window->show();
        // Both conditions are needed: the page must have switched to its list, and the list must
        // hold all 1,000 rows. After 60 seconds the wait gives up and the check below reports it.
        while ((page->body() != ChatListPage::Body::list || page->controller()->list().size() != kConversations) &&
               shown.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        state.SetIterationTime(static_cast<double>(shown.nsecsElapsed()) / 1e9);
        if (page->controller()->list().size() != kConversations) state.SkipWithError("the list did not fill");
        // The rows painted, the avatars and timers of the page past their first turn.
        settle(500);

        state.counters["rss_mib_anchor_empty_window"] = anchorMiB;
        state.counters["rss_mib_before_sign_in"] = beforeMiB;
        state.counters["rss_mib_signed_in"] = statusMiB("VmRSS");
        // The peak covers the process's whole life, the seeding included.
        state.counters["peak_mib"] = statusMiB("VmHWM");
        state.counters["ratio_to_anchor"] = anchorMiB > 0 ? statusMiB("VmRSS") / anchorMiB : 0;

        // Takes the page with it while the link, the friends and the store it was given still
        // exist.
        window.reset();
        // Objects left to deleteLater go now, before those services are freed, instead of at some
        // later turn of the loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        friends.reset();
        link.reset();
        bench::driveVoid(store->closeForLogout());
        store.reset();
    }
}
// One iteration, because memory left over from a first would be counted in the anchor of a second.
BENCHMARK(BM_SignedInMemory_1000Conversations_100kMessages)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Declared before the application object, so the folder outlives it.
    QTemporaryDir home;
    vontu::bench::useHomeOf(home.path());
    QApplication app(argc, argv);
    vontu::bench::useTestPlatform();
    vontu::setPrintHook([](const QString&) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vontu::setPrintHook(nullptr);
    return 0;
}
