// The device selection: reset empties it and keeps it usable; dispose lets go of the device
// manager and of the six holders.

#include "rtc/device_selection.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

struct FakeManager final : AvDeviceManager {
    std::function<void()> callback;
    void setDeviceChangeCallback(std::function<void()> cb) override { callback = std::move(cb); }
};

// After reset the lists and choices are empty and their listeners were told; the holders still
// take new values.
TEST(DeviceSelectionTest, ResetKeepsTheHoldersUsable) {
    DeviceSelection selection;
    selection.microphones()->set({{"m1", "USB"}});
    selection.selectedMicrophoneId()->set("m1");
    selection.selectedCameraId()->set("c1");
    int told = 0;
    QObject context;
    selection.selectedMicrophoneId()->listen(&context, [&](const QString&) { ++told; });
    selection.reset();
    EXPECT_TRUE(selection.microphones()->value().isEmpty());
    EXPECT_TRUE(selection.selectedMicrophoneId()->value().isEmpty());
    EXPECT_TRUE(selection.selectedCameraId()->value().isEmpty());
    EXPECT_EQ(told, 1);
    selection.speakers()->set({{"s1", "Speakers"}});
    EXPECT_EQ(selection.speakers()->value().size(), 1);
    EXPECT_FALSE(selection.isDisposed());
}

// Dispose stops the manager's notices (its callback is cleared), drops it and releases the
// holders; a second dispose and a later reset do nothing.
TEST(DeviceSelectionTest, DisposeReleasesManagerAndHolders) {
    DeviceSelection selection;
    FakeManager manager;
    int changes = 0;
    selection.onDevicesChanged = [&] { ++changes; };
    selection.attachDeviceManager(&manager);
    ASSERT_TRUE(manager.callback);
    manager.callback();
    EXPECT_EQ(changes, 1);

    selection.dispose();
    EXPECT_FALSE(manager.callback);
    EXPECT_FALSE(selection.hasDeviceManager());
    EXPECT_TRUE(selection.isDisposed());
    for (auto* holder : {selection.microphones(), selection.speakers(), selection.cameras()}) EXPECT_EQ(holder, nullptr);
    for (auto* holder : {selection.selectedMicrophoneId(), selection.selectedSpeakerId(), selection.selectedCameraId()})
        EXPECT_EQ(holder, nullptr);
    selection.dispose();
    selection.reset();
    selection.attachDeviceManager(&manager);
    EXPECT_FALSE(manager.callback);
}

}  // namespace
}  // namespace vontu
