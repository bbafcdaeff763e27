#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace vontu {

// Ends the session the user chose to leave (退出登录, 切换账号), in this order: this instance's
// claim on the account (userId: the session's user id, kept by the home page), the push token on
// the server, the crash-report user, the preferences of the session, the stored credentials, the
// link (closed for good), the user's store (friends emptied, closed), the API client's cache and
// token, and the moments badge. A local step that fails is logged and the rest still runs, so
// that the caller always reaches the login page with nothing of the session kept.
QCoro::Task<> performLogout(QString userId);

}  // namespace vontu
