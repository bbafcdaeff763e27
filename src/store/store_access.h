#pragma once

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace vontu {

class Database;

// How a data-access object reaches the current user's database: it asks for it at the start of
// every operation and keeps no handle, so after a switch of user it works on the new file.
using DatabaseProvider = std::function<QCoro::Task<std::shared_ptr<Database>>()>;

}  // namespace vontu
