#pragma once

#include <QString>

#include <optional>

namespace vontu {

// The signed-in user as the engine needs it: handed to the engine at sign-in
// (WsService::beginSession) and cleared at logout. Before anyone signs in during a run it is empty
// and the engine takes the user of the stored session (StoredSession) at its first authentication.
struct WsSession {
    QString userId;
    // The sign-in's token: every later connect of this session authenticates with it. Without one
    // the stored token is read.
    std::optional<QString> token;

    bool isEmpty() const { return userId.isEmpty() && !token; }
};

}  // namespace vontu
