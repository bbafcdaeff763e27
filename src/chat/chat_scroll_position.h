#pragma once

#include <QObject>

#include <optional>

namespace vontu {

// The message list's scroll position as the chat controller reads it: the newest end is at offset
// 0, the oldest at the maximum extent. The chat page's list implements it; tests fake it.
class ChatScrollPosition : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ChatScrollPosition() override = default;

    // None while the list has no layout yet.
    virtual std::optional<double> offset() const = 0;
    virtual double maxExtent() const = 0;
    virtual void jumpTo(double offset) = 0;
    virtual void animateTo(double offset, int durationMs) = 0;

signals:
    // Every change of offset or extent.
    void changed();
};

}  // namespace vontu
