#pragma once

namespace vontu {

class AppLifecycle;
class LocalDatabase;
class WsService;

// What the notification services read: the link (its events, the signed-in user and the open
// conversation), the user's store and the lifecycle. Never null; everything outlives the service.
struct NotificationEnvironment {
    WsService* link = nullptr;
    LocalDatabase* store = nullptr;
    AppLifecycle* lifecycle = nullptr;

    // The process's own.
    static NotificationEnvironment process();
};

}  // namespace vontu
