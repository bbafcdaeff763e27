#pragma once

#include "media/file_detail_controller.h"

#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace vontu {

class ActivityIndicator;

// The page of one file (文件详情): its type, name and size, then the download button, the
// progress with 取消下载, or the actions on the local copy (预览 PDF, 保存到文件, 用其他应用打开).
class FileDetailPage final : public QWidget {
    Q_OBJECT
public:
    FileDetailPage(QString url, QString name, qint64 size, std::optional<QVariantMap> encrypted, QWidget* parent = nullptr);

    FileDetailController* controller() const { return _controller; }

    // How a file message or 我的文件 opens the page: the detail pane on wide layouts, a pushed
    // page otherwise.
    static void open(const QWidget* context, FileDetailPage* page);

private:
    void refresh();

    FileDetailController* _controller;
    QStackedWidget* _actions = nullptr;
    QProgressBar* _bar = nullptr;
    QLabel* _percent = nullptr;
    QPushButton* _pdf = nullptr;
    QPushButton* _save = nullptr;
    ActivityIndicator* _saveSpinner = nullptr;
};

}  // namespace vontu
