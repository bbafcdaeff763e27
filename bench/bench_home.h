#pragma once

// The client's files and credentials away from the user's, for the benchmarks that run the
// client's own code: HOME and the XDG folders in a folder of the benchmark's (before the
// application object is made), credentials in memory and no connectivity notices of the machine
// (after).

#include <QString>

namespace vontu::bench {

void useHomeOf(const QString& folder);
void useTestPlatform();

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); 0 when unreadable.
long long statusKiB(const char* field);
// Forgets the peak so far: the next VmHWM is the peak from now on.
void resetPeakMemory();

}  // namespace vontu::bench
