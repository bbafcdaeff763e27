#pragma once

#include <QCoreApplication>

namespace vontu {

// A cache of the message views that lives as long as the process and is emptied as the
// application ends: what it holds keeps fonts (or texts laid out in them), which must go with the
// application, not after it. Tag makes each cache its own; the values after it are the
// container's constructor arguments.
template <typename Tag, typename Container, auto... constructorArgs>
Container& processCache() {
    static Container cache(constructorArgs...);
    static const bool registered = [] {
        qAddPostRoutine([] { cache.clear(); });
        return true;
    }();
    Q_UNUSED(registered);
    return cache;
}

}  // namespace vontu
