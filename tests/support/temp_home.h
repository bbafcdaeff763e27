#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <vector>

namespace vontu::test {

// A fresh, empty HOME for one test: HOME, the XDG folders and TMPDIR point into a temporary
// folder, the Windows folder variables are unset, and the preference store starts empty. All of
// it is restored when the object goes away.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString path() const { return _dir.path(); }
    QString filePath(const QString& relative) const { return _dir.filePath(relative); }

private:
    void set(const char* name, const QByteArray& value);
    void unset(const char* name);

    QTemporaryDir _dir;
    struct Saved {
        QByteArray name;
        bool wasSet;
        QByteArray value;
    };
    std::vector<Saved> _saved;
};

}  // namespace vontu::test
