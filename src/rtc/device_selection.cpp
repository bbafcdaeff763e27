/*
 * Keeps the device lists and choices in six holders that are created together and released
 * together, and passes a manager's change notices on to onDevicesChanged. Disposal is final:
 * attaching and resetting do nothing afterwards.
 */
#include "rtc/device_selection.h"

namespace vontu {

DeviceSelection::DeviceSelection()
    : _microphones(std::make_unique<ValueHolder<DeviceList>>()),
      _speakers(std::make_unique<ValueHolder<DeviceList>>()),
      _cameras(std::make_unique<ValueHolder<DeviceList>>()),
      _microphoneId(std::make_unique<ValueHolder<QString>>()),
      _speakerId(std::make_unique<ValueHolder<QString>>()),
      _cameraId(std::make_unique<ValueHolder<QString>>()) {}

DeviceSelection::~DeviceSelection() {
    dispose();
}

void DeviceSelection::attachDeviceManager(AvDeviceManager* manager) {
    if (isDisposed() || manager == _manager) return;
    if (_manager) _manager->setDeviceChangeCallback({});
    _manager = manager;
    if (_manager) {
        // The lambda holds a bare this, so dispose(), which the destructor also runs, must clear
        // it while the manager still exists. onDevicesChanged is looked up at each notice and may
        // be set after attaching.
        _manager->setDeviceChangeCallback([this] {
            if (onDevicesChanged) onDevicesChanged();
        });
    }
}

void DeviceSelection::reset() {
    if (isDisposed()) return;
    _microphones->set({});
    _speakers->set({});
    _cameras->set({});
    _microphoneId->set({});
    _speakerId->set({});
    _cameraId->set({});
}

void DeviceSelection::dispose() {
    if (_manager) {
        _manager->setDeviceChangeCallback({});
        _manager = nullptr;
    }
    _microphones.reset();
    _speakers.reset();
    _cameras.reset();
    _microphoneId.reset();
    _speakerId.reset();
    _cameraId.reset();
}

}  // namespace vontu
