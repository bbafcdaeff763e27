#pragma once

#include <QString>

namespace vontu {

// The one call through which every component writes a diagnostic line. By convention the line
// starts with a bracketed component tag ("[WS] ...", "[NodeService] ..."); appLog neither adds nor
// checks it. Cheap and synchronous; safe to call for every frame.
void appLog(const QString& line);

}  // namespace vontu
