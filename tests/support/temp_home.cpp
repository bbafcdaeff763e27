/*
 * Moves the process to another home by changing environment variables, noting each old value first
 * and putting the notes back in reverse.
 */
#include "support/temp_home.h"

#include "platform/preferences.h"

#include <QDir>

namespace vontu::test {

TempHome::TempHome() {
    const QByteArray root = _dir.path().toUtf8();
    // TMPDIR must name an existing folder; the other folders are not created here.
    QDir(_dir.path()).mkpath(QStringLiteral("tmp"));
    set("HOME", root);
    set("XDG_CONFIG_HOME", root + "/.config");
    set("XDG_DATA_HOME", root + "/.local/share");
    set("XDG_CACHE_HOME", root + "/.cache");
    set("XDG_STATE_HOME", root + "/.local/state");
    set("TMPDIR", root + "/tmp");
    unset("LOCALAPPDATA");
    unset("APPDATA");
    unset("USERPROFILE");
    Preferences::resetForTests();
}

TempHome::~TempHome() {
    Preferences::resetForTests();
    // Going backwards lets the oldest value win if a name was changed twice.
    for (auto it = _saved.rbegin(); it != _saved.rend(); ++it) {
        if (it->wasSet) {
            qputenv(it->name.constData(), it->value);
        } else {
            qunsetenv(it->name.constData());
        }
    }
}

void TempHome::set(const char* name, const QByteArray& value) {
    // qgetenv returns an empty array for an unset and for an empty variable alike, so the flag
    // tells them apart.
    _saved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
    qputenv(name, value);
}

void TempHome::unset(const char* name) {
    _saved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
    qunsetenv(name);
}

}  // namespace vontu::test
