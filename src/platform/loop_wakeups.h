#pragma once

namespace vontu {

// Whether events a thread posts to its own GLib event loop are spared the loop's wake-up write
// (the program was linked with loop_wakeups.cpp and the libraries' calls reach it).
bool ownLoopWakeupsSkipped();

}  // namespace vontu
