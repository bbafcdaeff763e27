#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace vontu {

// Ends the program the way quitting does: the link closes, the engine's store writes of it end,
// the store closes and every log sink writes out what it holds; then the event loop ends with
// status 0. Whatever has not finished after limitMs is left behind and the loop ends all the same,
// so a hung step never keeps a quitting program alive. A second call while one runs does nothing.
QCoro::Task<> quitInOrder(QString reason, int limitMs = 4000);

// From now on SIGTERM, SIGINT and SIGHUP quit through quitInOrder.
void quitOnTerminationSignals();

}  // namespace vontu
