#pragma once

#include "settings/app_update.h"

#include <QCoro/QCoroTask>

class QWidget;

namespace vontu {

// Shows the update dialog over the page: the forced form (one button, cannot be dismissed) when
// the update is forced, else 发现新版本 with the version, the notes, 立即更新 and 稍后, closed also
// by a tap outside. Completes when the dialog closes.
QCoro::Task<> showUpdateDialog(const QWidget* context, AppUpdateInfo info);

}  // namespace vontu
