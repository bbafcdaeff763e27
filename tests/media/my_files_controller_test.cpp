#include "media/my_files_controller.h"

#include "platform/standard_folders.h"
#include "support/print_qt.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;

QStringList namesOf(const QList<ListedFile>& files) {
    QStringList names;
    for (const ListedFile& f : files) names << f.name;
    return names;
}

class MyFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        StandardFolders::resetForTests();
        documents = StandardFolders::documents();
        QDir().mkpath(documents);
    }
    void TearDown() override { StandardFolders::resetForTests(); }

    void put(const QString& name, int size, qint64 ageSeconds) {
        QFile f(documents + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
        f.flush();
        f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
    }

    test::TempHome home;
    QString documents;
};

// Only the user's files directly in the folder are listed: no sub-folders, dot files or the
// program's own databases, journals, settings, logs and locks.
TEST_F(MyFilesTest, ListsOnlyTheUsersFiles) {
    for (const char* own : {"REPORT.JSON", ".hidden", "vontu_1_v2.db", "vontu_1_v2.db-wal", "vontu_1_v2.db-shm",
                               "im_2026-01-01.log", "x.lock"})
        put(own, 10, 0);
    QDir().mkpath(documents + "/folder");
    MyFilesController page;
    runTask(page.loadFiles());
    EXPECT_FALSE(page.loading());
    EXPECT_TRUE(page.files().isEmpty());

    put("notes", 10, 0);
    runTask(page.loadFiles());
    EXPECT_EQ(namesOf(page.files()), QStringList{"notes"});
    EXPECT_EQ(page.files().first().path, documents + "/notes");
}

// Time puts the newest first, name orders case-blind, size puts the largest first; choosing
// the current key again changes nothing.
TEST_F(MyFilesTest, SortKeys) {
    put("b.txt", 1024, 300);
    put("A.txt", 2048, 100);
    put("c.txt", 10, 10);
    MyFilesController page;
    runTask(page.loadFiles());
    EXPECT_EQ(page.sortLabel(), "时间");
    EXPECT_EQ(namesOf(page.files()), (QStringList{"c.txt", "A.txt", "b.txt"}));
    page.changeSort("name");
    EXPECT_EQ(page.sortLabel(), "名称");
    EXPECT_EQ(namesOf(page.files()), (QStringList{"A.txt", "b.txt", "c.txt"}));
    page.changeSort("size");
    EXPECT_EQ(namesOf(page.files()), (QStringList{"A.txt", "b.txt", "c.txt"}));
    int changes = 0;
    QObject::connect(&page, &MyFilesController::changed, [&changes] { ++changes; });
    page.changeSort("size");
    EXPECT_EQ(changes, 0);
}

// The sort compares what the listing read, not the disk: files that changed or vanished since
// are ordered by their listed lengths and times.
TEST_F(MyFilesTest, SortUsesListedValues) {
    QList<ListedFile> files{{"/gone/a", "a", 5, 300}, {"/gone/b", "b", 50, 100}, {"/gone/c", "c", 20, 200}};
    sortListedFiles(files, "size");
    EXPECT_EQ(namesOf(files), (QStringList{"b", "c", "a"}));
    sortListedFiles(files, "date");
    EXPECT_EQ(namesOf(files), (QStringList{"a", "c", "b"}));
    sortListedFiles(files, "anything");
    EXPECT_EQ(namesOf(files), (QStringList{"a", "c", "b"}));
}

TEST_F(MyFilesTest, DeleteRemovesAndRelists) {
    put("a.txt", 1, 0);
    put("b.txt", 1, 0);
    MyFilesController page;
    runTask(page.loadFiles());
    EXPECT_TRUE(runTask(page.deleteFile(documents + "/a.txt")));
    EXPECT_EQ(namesOf(page.files()), QStringList{"b.txt"});
    EXPECT_FALSE(QFile::exists(documents + "/a.txt"));
    EXPECT_FALSE(runTask(page.deleteFile(documents + "/a.txt")));
}

}  // namespace
}  // namespace vontu
