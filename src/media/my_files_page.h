#pragma once

#include "media/my_files_controller.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace vontu {

class PullToRefresh;

// 我的文件: what lies directly in the documents folder, sorted by time, name or size, reloaded by
// a pull past the top (or F5); a row opens the file's page, its more control opens it with
// another application or deletes it after asking.
class MyFilesPage final : public QWidget {
    Q_OBJECT
public:
    explicit MyFilesPage(QWidget* parent = nullptr);

    MyFilesController* controller() const { return _controller; }
    PullToRefresh* pullToRefresh() const { return _pull; }

    // The discover tab's 我的文件 entry: the detail pane on wide layouts, a pushed page otherwise.
    static void open(const QWidget* context);

    void chooseSort();
    void showFileMenu(const ListedFile& file);
    void confirmDelete(const ListedFile& file);

private:
    void refresh();

    MyFilesController* _controller;
    QPushButton* _sortChip = nullptr;
    QLabel* _count = nullptr;
    QStackedWidget* _body = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _rows = nullptr;
    QVBoxLayout* _rowsLayout = nullptr;
    PullToRefresh* _pull = nullptr;
};

}  // namespace vontu
