#pragma once

#include <QtGlobal>

namespace vontu {

// The sequence number a pending row carries until the server's copy replaces it (2^53 - 1): it
// sorts a row the server has not acknowledged yet above every numbered one.
inline constexpr qint64 kPendingSeqId = 9007199254740991LL;

}  // namespace vontu
