#pragma once

#include <QString>

namespace vontu {

// The address of a resized square copy from the object-storage service: addresses on its public
// domain (a setting of the build) without a processing query get the resize query for a
// size × size crop at quality 80. Other addresses come back unchanged; an empty one stays empty.
// The query always starts with "?", also after an existing query: the service's resize addresses
// are formed that way throughout the program and the caches are keyed by them.
QString ossResizedImageUrl(const QString& address, int size = 100);

}  // namespace vontu
