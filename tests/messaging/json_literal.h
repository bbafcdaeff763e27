// A JSON object written in a test, as the engine reads it from a frame.
#pragma once

#include "messaging/frame_codec.h"

#include <QByteArray>
#include <QVariantMap>

namespace vontu::test {

inline QVariantMap parse(const char* json) {
    return *parseJsonObject(QByteArray(json));
}

}  // namespace vontu::test
