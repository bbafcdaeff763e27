#pragma once

#include <QString>

#include <functional>

namespace vontu {

// The user's standard folders. The program's temporary folder is its own private one,
// <temp>/vontu-<uid> with mode 0700, never the shared system folder itself: decrypted media and
// temporary files there must be unreadable to other local users, and nobody else may plant files
// in it that would later be served as our own. An existing folder of that name is used only when
// it is a real folder (not a link) of ours with mode 0700; otherwise a fresh private folder
// <temp>/vontu-<uid>-XXXXXX is made for this process, and a log line says why.
class StandardFolders final {
public:
    // Empty when no private folder could be made.
    static QString temporary();
    // A folder inside temporary() (made 0700 when missing), or empty when it is not a real folder of
    // ours.
    static QString privateSubfolder(const QString& name);
    static QString documents();
    static QString downloads();
    static QString applicationSupport();
    static QString pictures();
    static QString videos();

    // Where the log line goes; the default writes to stderr.
    static void setLogHook(std::function<void(const QString&)> hook);
    // True for a real folder (not a link) owned by this user with mode 0700.
    static bool isPrivateFolder(const QString& path);

    // Tests: forget the folder chosen so far and the log hook.
    static void resetForTests();
};

}  // namespace vontu
