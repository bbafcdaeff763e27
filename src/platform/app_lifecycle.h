#pragma once

#include <QObject>

namespace vontu {

// The program's lifecycle as the desktop reports it: resumed while a window of ours is the active
// foreground window, inactive or hidden behind others, paused when suspended. The root view feeds
// it from the toolkit's application state; tests drive it directly.
class AppLifecycle final : public QObject {
    Q_OBJECT
public:
    enum class State { resumed, inactive, hidden, paused, detached };
    Q_ENUM(State)

    static AppLifecycle& instance();
    explicit AppLifecycle(QObject* parent = nullptr) : QObject(parent) {}

    State state() const { return _state; }
    // Replaces the state; tells stateChanged when it differs.
    void report(State state);
    // The toolkit's application state in our terms.
    static State fromApplicationState(Qt::ApplicationState state);

signals:
    void stateChanged(vontu::AppLifecycle::State state);

private:
    State _state = State::resumed;
};

}  // namespace vontu
