#pragma once

#include "app/bootstrap.h"

#include <memory>

namespace vontu {

// Fills the start-up hooks with the operations of the other subsystems. Where a subsystem is not
// built yet, a minimal stand-in completes at once (the window stand-in shows the main window).
std::shared_ptr<const StartupHooks> makeStartupHooks();

// libmpv for the whole process: it needs the "C" numeric locale, which the toolkit may have
// changed from the environment, and a library that speaks the client API we were built with.
QCoro::Task<> initMediaPlayer();

}  // namespace vontu
