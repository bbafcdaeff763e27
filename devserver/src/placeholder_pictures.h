#pragma once

#include "http_types.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace devserver {

// The placeholder-picture service: GET /seed/<seed>/<size> answers a size × size PNG whose
// colours follow from the seed, the same picture for the same seed every time (the contacts
// pages show it for users without an avatar). Sizes from 1 to 1024.
std::optional<HttpReply> placeholderPictureRoute(const HttpRequest& request);

// The PNG of a seed at a size (tests compare against it).
QByteArray placeholderPicture(const QString& seed, int size);

}  // namespace devserver
