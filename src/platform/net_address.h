#pragma once

#include <QString>
#include <QUrl>

namespace vontu {

// Loopback hosts (127.0.0.0/8, ::1, localhost): the only ones plain http:// and ws:// may reach.
// The host is parsed as an address, so a name that merely starts like one ("127.0.evil.com")
// is not loopback.
bool isLoopbackHost(const QString& host);

// True for a plain-text address (http, ws) to a host other than this machine. Such an address
// would carry passwords, tokens and messages in the clear, so no client of this program uses one.
bool isRemoteCleartext(const QUrl& url);

}  // namespace vontu
