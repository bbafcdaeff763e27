#pragma once

#include <QString>

namespace vontu {

// Whether the process with this id is running and is an instance of this very program (same
// executable file). A process id that was handed on to another program counts as not running.
// Asks the operating system directly, without starting a program or a shell. Thread-safe.
bool isInstanceOfThisProgramRunning(qint64 pid);

// The executable the process runs, resolved by the operating system; empty when the process does
// not exist or cannot be inspected.
QString executableOfProcess(qint64 pid);

}  // namespace vontu
