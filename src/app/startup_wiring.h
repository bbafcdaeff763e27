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

// The start-up step of the playback library: the numeric locale it needs (the library itself is
// loaded on demand by media/media_player_library.h).
QCoro::Task<> initMediaPlayer();

}  // namespace vontu
