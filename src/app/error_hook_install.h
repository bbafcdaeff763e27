#pragma once

#include <QApplication>

namespace vontu {

// The application object of the program: an exception that escapes an event handler is handed
// to the uncaught-error hook instead of ending the process.
class VontuApplication final : public QApplication {
    Q_OBJECT
public:
    VontuApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Wires the toolkit to the process-wide error hooks: Qt's critical and fatal messages go to the
// framework-error hook (other messages are printed), std::terminate and errors escaping a
// fire-and-forget task go to the uncaught-error hook.
void installToolkitErrorHooks();

}  // namespace vontu
