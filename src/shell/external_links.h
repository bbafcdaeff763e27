#pragma once

#include <QUrl>

#include <functional>

namespace vontu {

// Hands a web address to the system's browser. Only http and https addresses are opened: an
// address that came from a server must not start a local file or another program's scheme.
// False when the address is refused or the system could not open it.
bool openExternalUrl(const QUrl& url);
bool isOpenableExternalUrl(const QUrl& url);

// Tests: where addresses go instead of the browser (empty: the browser).
void setExternalUrlOpenerForTests(std::function<bool(const QUrl&)> opener);

}  // namespace vontu
