#pragma once

#include <QObject>

#include <memory>

namespace vontu {

// The platform's notices about network connectivity. Each notice says whether the machine has any
// connection at all; notices repeat the current state as the system sends them, so a listener may
// hear "online" several times in a row.
class Connectivity final : public QObject {
    Q_OBJECT
public:
    // The machine's notices.
    static Connectivity& instance();
    // Notices that only its owner gives, through deliver(): a network of its own for an engine
    // that must not hear the machine's (the tests' engines).
    static std::unique_ptr<Connectivity> manual();

    // Starts listening to the system (once). Without a usable system backend no notice ever
    // comes and the machine counts as online.
    void start();
    bool isOnline() const { return _online; }

    // A notice, as the system would give it.
    void deliver(bool online);
    // Tests: keeps the machine's own notices out of the process-wide instance.
    void ignoreSystemForTests() { _started = true; }

signals:
    void changed(bool online);

private:
    Connectivity() = default;

    bool _started = false;
    bool _online = true;
};

}  // namespace vontu
