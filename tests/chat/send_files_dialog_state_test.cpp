// The send-files dialog's state headless: sizes read over a copy of the list while it changes,
// the count, duplicates from the picker, the emptied signal, and the caller's list untouched.
#include "chat/chat_file_sender.h"
#include "chat/send_files_dialog_state.h"

#include "support/run_task.h"
#include "support/temp_home.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace vontu::test {
namespace {

QString sizedFile(TempHome& home, const QString& name, qint64 size) {
    const QString path = home.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray(size, 'y'));
    return path;
}

// A file removed while the first sizes are read: the pass goes on over its copy, every listed
// file gets its size, and a missing one gets -1.
TEST(SendFilesDialogState, SizesSurviveChangesMidway) {
    TempHome home;
    const QStringList offered{sizedFile(home, "a", 5), sizedFile(home, "b", 7), home.filePath("missing"), sizedFile(home, "c", 9)};
    SendFilesDialogState state(offered, [&]() -> QCoro::Task<QStringList> {
        QStringList picked;  // named: a braced list in a co_return is released twice by this compiler
        picked << offered.at(0);
        co_return picked;
    });
    auto loading = state.loadSizes();
    state.removeAt(1);
    EXPECT_EQ(state.countText(), "3 个文件");
    runTask(std::move(loading), 20000);
    EXPECT_EQ(state.sizeOf(offered.at(0)), 5);
    EXPECT_EQ(state.sizeOf(offered.at(2)), -1);
    EXPECT_EQ(state.sizeOf(offered.at(3)), 9);

    runTask(state.addFiles(), 20000);
    EXPECT_EQ(state.files(), (QStringList{offered.at(0), offered.at(2), offered.at(3), offered.at(0)}));
    EXPECT_EQ(state.countText(), "4 个文件");
    EXPECT_EQ(offered.size(), 4);  // the caller's list is its own

    QSignalSpy emptied(&state, &SendFilesDialogState::emptied);
    for (int i = 0; i < 3; ++i) state.removeAt(0);
    EXPECT_EQ(emptied.count(), 0);
    state.removeAt(0);
    EXPECT_EQ(emptied.count(), 1);
    state.removeAt(0);  // nothing left to remove
    EXPECT_EQ(emptied.count(), 1);
}

// A row's name: after the last forward slash, then after the last backslash of that.
TEST(SendFilesDialogState, FileNames) {
    const std::pair<QString, QString> cases[] = {
        {"/home/u/report.pdf", "report.pdf"}, {"a\\b/c\\d.txt", "d.txt"}, {"C:\\docs\\x.zip", "x.zip"},
        {"plain", "plain"}, {"/dir/", ""},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(ChatFileSender::fileNameOf(path), name) << path.toStdString();
}

}  // namespace
}  // namespace vontu::test
