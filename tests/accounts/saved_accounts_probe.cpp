// A second program on the saved-accounts files, for the tests that need another process:
//   saved_accounts_probe hold FOLDER USER_ID        saves the account, claims it, prints "ready", waits
//   saved_accounts_probe claim FOLDER USER_ID PID   writes the claim of another process id
//   saved_accounts_probe switchable FOLDER          prints the switchable user ids, one a line
//   saved_accounts_probe churn FOLDER               rewrites a large accounts file until killed

#include "accounts/saved_accounts_service.h"
#include "platform/async.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cstdio>

using namespace vontu;

namespace {

SavedAccount account(const QString& id, qint64 atUs) {
    SavedAccount a;
    a.userId = id;
    a.username = QStringLiteral("user") + id;
    a.displayName = QStringLiteral("名字 ") + id;
    a.lastLoginAtUs = atUs;
    return a;
}

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

QCoro::Task<> run(QStringList args) {
    auto& service = SavedAccountsService::instance();
    const QString mode = args.value(1);
    service.setFolderForTests(args.value(2));
    QDir().mkpath(args.value(2));
    if (mode == QLatin1String("hold")) {
        co_await service.saveAccount(account(QStringLiteral("10002"), 1'000));
        co_await service.saveAccount(account(args.value(3), 2'000));
        co_await service.markActiveSession(args.value(3));
        say("ready");
        co_return;  // the event loop keeps the process alive
    }
    if (mode == QLatin1String("claim")) {
        co_await service.saveAccount(account(args.value(3), 2'000));
        QFile f(service.activeSessionsFile());
        f.open(QIODevice::WriteOnly);
        f.write(QStringLiteral("{\"%1\":\"%2\"}").arg(args.value(3), args.value(4)).toUtf8());
        f.close();
        QCoreApplication::exit(0);
        co_return;
    }
    if (mode == QLatin1String("switchable")) {
        const QList<SavedAccount> accounts = co_await service.getSwitchableAccounts();
        for (const auto& a : accounts) say(a.userId.toUtf8().constData());
        QCoreApplication::exit(0);
        co_return;
    }
    if (mode == QLatin1String("churn")) {
        // A file large enough that each rewrite takes a while.
        nlohmann::ordered_json all = nlohmann::ordered_json::array();
        for (int i = 0; i < 400; ++i) {
            SavedAccount a = account(QString::number(i), i + 1);
            a.displayName = QString(200, QChar(0x540D));
            all.push_back(a.toJson());
        }
        QFile seed(service.accountsFile());
        seed.open(QIODevice::WriteOnly);
        seed.write(QByteArray::fromStdString(all.dump()));
        seed.close();
        bool announced = false;
        for (qint64 i = 0;; ++i) {
            SavedAccount a = account(QString::number(i % 400), 10'000 + i);
            a.displayName = QString(200, QChar(0x540D));
            co_await service.saveAccount(a);
            if (!announced) {
                say("writing");
                announced = true;
            }
        }
    }
    std::fprintf(stderr, "unknown mode\n");
    QCoreApplication::exit(2);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vontu"));
    QTimer::singleShot(0, [] { fireAndForget(run(QCoreApplication::arguments()), QStringLiteral("probe")); });
    return QCoreApplication::exec();
}
