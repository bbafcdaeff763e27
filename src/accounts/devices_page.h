#pragma once

#include "accounts/devices_page_state.h"

#include <QPointer>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace vontu {

class ActivityIndicator;

// 设备管理: the sessions of the user on this and other devices, with the actions that end one
// other session or all of them after a confirmation. The list follows the server's answers only.
class DevicesPage final : public QWidget {
    Q_OBJECT
public:
    explicit DevicesPage(DevicesPageState::Link link = DevicesPageState::Link::defaults(), QWidget* parent = nullptr);
    ~DevicesPage() override;

    DevicesPageState* state() const { return _state; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    QWidget* buildRow(const QVariantMap& session, bool current, QWidget* parent);
    QCoro::Task<> confirmTerminate(QVariantMap session);
    QCoro::Task<> confirmTerminateAll();

    DevicesPageState* _state;
    QWidget* _loading;
    QScrollArea* _scroll;
};

}  // namespace vontu
