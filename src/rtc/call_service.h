#pragma once

#include "messaging/value_holder.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace vontu {

class Timer;
class WsService;

enum class CallState { idle, outgoing, incoming, accepting, connecting, active, ended };
QString toString(CallState state);

// One-to-one calls. For now a call goes as far as ringing out: startCall sends "call_invite" and
// rings for 58 s; when nobody has answered by then the call is over and the user may call again.
// Joining the media room, the call page and the answers of the other side come with the calls
// themselves; until then the hooks below stand for the ringtone, the screen lock, the camera and
// the call page, each writing a line to the log.
class CallService final : public QObject {
    Q_OBJECT
public:
    static constexpr int kRingOutMs = 58000;

    // What a call uses of the machine and of the pages. Every slot has a default that logs what
    // it would do.
    struct Hooks {
        std::function<void()> startRingtone;
        std::function<void()> stopRingtone;
        std::function<void(bool on)> keepScreenOn;
        // The camera state a video call starts with.
        std::function<void()> loadCameraState;
        std::function<void()> showCallPage;
    };

    static CallService& instance();
    // Tests make their own on their own link; everything else uses instance().
    explicit CallService(WsService& ws, QObject* parent = nullptr);
    ~CallService() override;

    void setHooks(Hooks hooks);

    // The fields the profile pages set before they start a call: the own user id (the preference
    // "userId") and the name and avatar of the user they show.
    QString ownUserId;
    QString peerName;
    QString peerAvatar;

    // callType 1 is a video call, anything else a voice call. Does nothing unless the state is
    // idle and the target is not empty.
    void startCall(const QString& targetUserId, int callType, const QString& name, const QString& avatar);

    ValueHolder<CallState>& stateNotifier() { return _state; }
    CallState state() const { return _state.value(); }
    QString targetUserId() const { return _targetUserId; }
    int callType() const { return _callType; }
    bool isVideo() const { return _callType == 1; }

private:
    void onRingOutEnded();
    // The platform asks for the camera and the microphone; this one grants at once.
    bool requestPermissions(bool video);

    WsService& _ws;
    Hooks _hooks;
    ValueHolder<CallState> _state{CallState::idle};
    QString _targetUserId;
    int _callType = 0;
    std::unique_ptr<Timer> _ringOut;
};

}  // namespace vontu
