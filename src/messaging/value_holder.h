#pragma once

#include <QObject>

#include <utility>

namespace vontu {

// The signal half of ValueHolder (a template cannot declare signals itself).
class ValueHolderSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void changed();
};

// One current value whose listeners are told, synchronously, when a new value differs from the
// held one. Setting the same value again is silent, so listeners may rebuild on every notice.
template <typename T>
class ValueHolder final : public ValueHolderSignals {
public:
    explicit ValueHolder(T initial = T{}, QObject* parent = nullptr)
        : ValueHolderSignals(parent), _value(std::move(initial)) {}

    const T& value() const { return _value; }

    // True when the value changed (and listeners were told).
    bool set(T value) {
        if (value == _value) return false;
        _value = std::move(value);
        emit changed();
        return true;
    }

    // Calls fn(value) after every change, until context is destroyed or the connection is cut.
    template <typename Fn>
    QMetaObject::Connection listen(const QObject* context, Fn fn) {
        return QObject::connect(this, &ValueHolderSignals::changed, context,
                                [this, fn = std::move(fn)] { fn(_value); });
    }

private:
    T _value;
};

}  // namespace vontu
