#pragma once

#include <QString>

#include <optional>

namespace vontu {

// Where a media source that a player or picture reader may open lives.
struct MediaSource {
    enum class Kind { network, localFile };
    Kind kind = Kind::network;
    QString location;  // an http(s) address, or a canonical absolute file path
    bool isNetwork() const { return kind == Kind::network; }
};

// The one gate between an address named by a message and what opens it. A received message is
// outside input: handed to a player as it stands, "/etc/passwd", "file://…", "lavfi://…",
// "edl://…" or "ytdl://…" would make the player read local files or run its own sources and
// external programs. So:
// - http and https addresses with a host open as network sources;
// - a local path opens only when the address is the user's own pending row (the file they picked)
//   or a file inside the program's own folders (its private temporary folder with the decrypted
//   media, its cache folder), after symbolic links are resolved;
// - everything else is refused (nullopt): any other scheme, a relative path, a missing file.
std::optional<MediaSource> checkedMediaSource(const QString& address, bool ownPendingRow = false);

// True when the canonical path lies inside one of the program's own folders.
bool isInsideProgramFolders(const QString& canonicalPath);

}  // namespace vontu
