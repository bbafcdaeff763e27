#pragma once

#include "app/bootstrap.h"

#include <QFuture>

#include <memory>

namespace vontu {

// Fills the start-up hooks with the operations of the other subsystems. Where a subsystem is not
// built yet, a minimal stand-in completes at once (the window stand-in shows the main window).
std::shared_ptr<const StartupHooks> makeStartupHooks();

// Pictures searched for QR codes: fetched through the shared caches, encrypted ones decrypted
// first; recognised texts and invite links handed to the contacts' handling. Part of the hooks.
void wireQrTexts();

// libmpv for the whole process: it needs the "C" numeric locale, which the toolkit may have
// changed from the environment, and a library that speaks the client API we were built with.
// initMediaPlayer sets the locale. The library itself is opened at run time rather than linked:
// it brings a few hundred shared objects with it, and while a thread loads them every other load
// of a shared object waits (the TLS back end, the image plug-ins), so the load starts on a worker
// thread once the first frame is drawn, or at the first call of mediaPlayerLoading. A library
// that is missing or speaks another client API is logged as an error when the load ends.
QCoro::Task<> initMediaPlayer();
void startMediaPlayerLoad();

// The load of the library (its result is an empty text when the library is usable); playback
// awaits it before its first call into the library.
QFuture<QString> mediaPlayerLoading();

}  // namespace vontu
