#pragma once

#include <QString>
#include <QWidget>

#include "shell/dialog_card.h"

class QLabel;
class QPushButton;

namespace vontu {

// 版本更新: the notice of a forced update with its one button 立即更新, which hands the download
// address to the browser and leaves the dialog open. It cannot be dismissed; with an empty or
// unusable address the button does nothing.
class ForceUpdateDialog final : public DialogCard {
    Q_OBJECT
public:
    ForceUpdateDialog(const QString& notice, const QString& downloadUrl, QWidget* parent = nullptr);

    QLabel* noticeLabel() const { return _notice; }
    QPushButton* updateButton() const { return _update; }
    QString downloadUrl() const { return _url; }

    // Shows it on the root navigator above the context.
    static void show(const QWidget* context, const QString& notice, const QString& downloadUrl);

private:
    QString _url;
    QLabel* _title;
    QLabel* _notice;
    QPushButton* _update;
};

}  // namespace vontu
