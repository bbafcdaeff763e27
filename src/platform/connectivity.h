#pragma once

#include <QObject>

namespace vontu {

// The platform's notices about network connectivity. Each notice says whether the machine has any
// connection at all; notices repeat the current state as the system sends them, so a listener may
// hear "online" several times in a row.
class Connectivity final : public QObject {
    Q_OBJECT
public:
    static Connectivity& instance();

    // Starts listening to the system (once). Without a usable system backend no notice ever
    // comes and the machine counts as online.
    void start();
    bool isOnline() const { return _online; }

    // Tests: delivers a notice as the system would.
    void notifyForTests(bool online) { deliver(online); }
    // Tests: keeps the machine's own notices out, so that only notifyForTests() speaks.
    void ignoreSystemForTests() { _started = true; }

signals:
    void changed(bool online);

private:
    Connectivity() = default;
    void deliver(bool online);

    bool _started = false;
    bool _online = true;
};

}  // namespace vontu
