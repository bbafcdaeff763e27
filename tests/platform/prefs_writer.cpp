// Test helper: prefs_writer FILE PREFIX COUNT writes COUNT integer keys under PREFIX, one write
// at a time, and exits 0 when all of them reached the file.

#include "platform/preferences.h"
#include "support/run_task.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) return 2;
    auto& prefs = vontu::Preferences::instance();
    prefs.setPrefix(QString::fromUtf8(argv[2]));
    if (!prefs.open(QString::fromUtf8(argv[1]))) return 3;
    const int count = QString::fromUtf8(argv[3]).toInt();
    for (int i = 0; i < count; ++i) {
        if (!vontu::test::runTask(prefs.setInt(QStringLiteral("key%1").arg(i), i))) return 4;
    }
    return 0;
}
