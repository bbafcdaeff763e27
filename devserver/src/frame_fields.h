#pragma once

#include <QJsonObject>
#include <QString>

#include <stdexcept>

namespace devserver {

// A field of a client frame that holds no usable value. The link answers it with an "error" of
// code "bad_request" instead of guessing.
class BadField final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// JSON numbers are doubles. A number the server reads as an integer must be one: integral and
// within the range a double holds exactly (|n| < 2^53, what JavaScript calls safe). Anything
// else (3.5, 1e300, a text, a list) is refused, never cast.
//
// The integer under key; fallback when the key is absent or null.
qint64 integerField(const QJsonObject& m, const char* key, qint64 fallback = 0);

// An identifier under key: a text as it is, an integral number as its digits, absent or null as
// "". Other numbers and values are refused.
QString idField(const QJsonObject& m, const char* key);

}  // namespace devserver
