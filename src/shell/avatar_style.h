#pragma once

#include <QColor>
#include <QString>

#include <utility>

namespace vontu {

// The rules behind the initials avatar: which character stands for a name and which colours it
// sits on. Both are stable, so a person looks the same on every page and in every run.
struct AvatarStyle {
    // "#" for an empty or blank name; otherwise the first user-perceived character of the
    // trimmed name (an emoji sequence or a letter with its marks stays whole), upper-cased.
    static QString initialOf(const QString& name);
    // Start and end colour of the gradient, chosen by a hash of the untrimmed name.
    static std::pair<QColor, QColor> gradientFor(const QString& name);
    // Index into the twelve gradient pairs.
    static int gradientIndexFor(const QString& name);
};

}  // namespace vontu
