#pragma once

#include "messaging/value_holder.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace vontu {

// One microphone, speaker or camera as the media engine lists it.
struct AvDevice {
    QString id;
    QString name;
    bool operator==(const AvDevice& other) const = default;
};

// The media engine's device manager as the selection uses it: it says when devices come and go.
class AvDeviceManager {
public:
    virtual ~AvDeviceManager() = default;
    // An empty callback stops the notices.
    virtual void setDeviceChangeCallback(std::function<void()> callback) = 0;
};

// The audio and video devices on offer and the ones chosen, as value holders the settings page
// and the call and meeting pages follow. The call and meeting engines reset it between uses; the
// audio and video settings page, which makes one for itself, disposes of it when it closes.
class DeviceSelection final {
public:
    using DeviceList = QList<AvDevice>;

    DeviceSelection();
    ~DeviceSelection();
    DeviceSelection(const DeviceSelection&) = delete;
    DeviceSelection& operator=(const DeviceSelection&) = delete;

    // The holders; nullptr once disposed of.
    ValueHolder<DeviceList>* microphones() const { return _microphones.get(); }
    ValueHolder<DeviceList>* speakers() const { return _speakers.get(); }
    ValueHolder<DeviceList>* cameras() const { return _cameras.get(); }
    ValueHolder<QString>* selectedMicrophoneId() const { return _microphoneId.get(); }
    ValueHolder<QString>* selectedSpeakerId() const { return _speakerId.get(); }
    ValueHolder<QString>* selectedCameraId() const { return _cameraId.get(); }

    // Listens to the manager's device changes until dispose(); the selection does not own it.
    void attachDeviceManager(AvDeviceManager* manager);
    bool hasDeviceManager() const { return _manager != nullptr; }

    // Empties every list and choice; the holders stay usable.
    void reset();
    // Stops listening to the device manager and drops it, then releases the six holders. Their
    // listeners hear nothing more. A second call does nothing.
    void dispose();
    bool isDisposed() const { return !_microphones; }

    // Called when the manager reports a change (the device lists are read again by the engine
    // that owns the manager).
    std::function<void()> onDevicesChanged;

private:
    AvDeviceManager* _manager = nullptr;
    std::unique_ptr<ValueHolder<DeviceList>> _microphones;
    std::unique_ptr<ValueHolder<DeviceList>> _speakers;
    std::unique_ptr<ValueHolder<DeviceList>> _cameras;
    std::unique_ptr<ValueHolder<QString>> _microphoneId;
    std::unique_ptr<ValueHolder<QString>> _speakerId;
    std::unique_ptr<ValueHolder<QString>> _cameraId;
};

}  // namespace vontu
