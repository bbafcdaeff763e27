// Test helper: store_crash_writer FOLDER USER BATCH_SIZE writes batches of BATCH_SIZE messages
// through the store, one transaction each, and prints "batch N" after each has committed, until
// it is killed.

#include "store/local_database.h"
#include "support/run_task.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) return 2;
    vontu::LocalDatabase store(vontu::LocalDatabaseOptions{QString::fromUtf8(argv[1]), 5000});
    vontu::test::runTask(store.openForUser(QString::fromUtf8(argv[2])));
    const int size = QString::fromUtf8(argv[3]).toInt();
    for (int batch = 0;; ++batch) {
        QVariantList messages;
        for (int i = 0; i < size; ++i) {
            messages << QVariantMap{{"id", QStringLiteral("b%1-%2").arg(batch).arg(i)},
                                    {"conversationId", QStringLiteral("c%1").arg(batch % 7)},
                                    {"senderId", "10002"},
                                    {"content", QStringLiteral("message %1 of batch %2").arg(i).arg(batch)},
                                    {"seqId", batch * size + i + 1},
                                    {"createdAt", 1700000000000LL + batch * size + i}};
        }
        vontu::test::runTask(store.upsertMessages(messages), 60000);
        std::printf("batch %d\n", batch);
        std::fflush(stdout);
    }
}
