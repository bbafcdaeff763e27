// Linked into every program that runs Qt's GLib event loop (the program, the benchmarks, the
// tests), not into a library: it takes the place of GLib's g_main_context_wakeup for the calls
// Qt makes.
//
// Qt's GLib dispatcher wakes its context for every event posted, and GLib wakes it by writing to
// the context's wake-up descriptor: a system call for every posted event. Widgets post one as they
// are made, the link's streams one per turn of deliveries. A wake-up sent by the thread that owns
// the context to that context is never needed: the thread is running, not waiting in poll, and
// it prepares the context's sources again before it next waits, when Qt's posted-event source
// sees the queued event and does not wait. GLib itself attaches sources without a wake-up on the
// same rule. Qt's dispatcher owns its context from the moment it is made (the thread's default
// context is pushed, and so acquired), so every event a thread posts to itself is spared the
// write; a wake-up from any other thread goes through as before.

#include "platform/loop_wakeups.h"

#include <glib.h>

#include <dlfcn.h>

namespace {

using Wakeup = void (*)(GMainContext*);

Wakeup glibWakeup() {
    static const Wakeup wakeup = reinterpret_cast<Wakeup>(dlsym(RTLD_NEXT, "g_main_context_wakeup"));
    return wakeup;
}

}  // namespace

extern "C" void g_main_context_wakeup(GMainContext* context) {
    if (context == nullptr) context = g_main_context_default();
    if (g_main_context_is_owner(context)) return;
    if (const Wakeup wakeup = glibWakeup()) wakeup(context);
}

namespace vontu {

bool ownLoopWakeupsSkipped() {
    // What the libraries' calls reach: the first definition in the process's global scope.
    const void* reached = dlsym(RTLD_DEFAULT, "g_main_context_wakeup");
    return reached == reinterpret_cast<void*>(&g_main_context_wakeup) && glibWakeup() != nullptr;
}

}  // namespace vontu
