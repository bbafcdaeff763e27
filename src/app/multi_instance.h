#pragma once

#include <QCoro/QCoroTask>

namespace vontu {

// Starts a further process of this program for another account ("--multi-instance", with its
// own preference prefix).
class MultiInstance final {
public:
    // Prints the executable's path and starts it detached with exactly "--multi-instance". A
    // failure to start is not caught here: it reaches the uncaught-error hook of the caller's
    // fire-and-forget.
    static QCoro::Task<> startNewInstance();
};

}  // namespace vontu
