#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

namespace vontu {

// Lets the user pick one picture, starting in the pictures folder: its path, or nullopt when the
// dialog is cancelled or the context has gone. A quality is accepted for the callers' sake and
// ignored: the desktop hands over the file as it is.
QCoro::Task<std::optional<QString>> pickImageFromGallery(QWidget* context, std::optional<int> imageQuality = std::nullopt);

}  // namespace vontu
