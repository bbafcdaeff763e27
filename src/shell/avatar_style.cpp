/*
 * Derives an avatar's character and gradient from a name with pure functions that keep no state.
 * The initial comes from the trimmed name, the colours from the name as given, so added spaces can
 * change the gradient but not the initial.
 */
#include "shell/avatar_style.h"

#include <QTextBoundaryFinder>

#include <array>
#include <cstdint>
#include <limits>

namespace vontu {

namespace {
struct GradientPair {
    QRgb start;
    QRgb end;
};

constexpr std::array<GradientPair, 12> kGradients = {{
    {0xFF6B6B, 0xEE5A24},
    {0xFFA502, 0xFF6348},
    {0x7BED9F, 0x2ED573},
    {0x70A1FF, 0x1E90FF},
    {0x5352ED, 0x3742FA},
    {0xFF6B81, 0xFF4757},
    {0xA29BFE, 0x6C5CE7},
    {0xFF9FF3, 0xF368E0},
    {0x48DBFB, 0x0ABDE3},
    {0x1ABC9C, 0x16A085},
    {0xE17055, 0xD63031},
    {0x00CEC9, 0x00B894},
}};
}  // namespace

QString AvatarStyle::initialOf(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("#");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = finder.toNextBoundary();
    const QString first = end > 0 ? trimmed.left(end) : trimmed.left(1);
    return first.toUpper();
}

int AvatarStyle::gradientIndexFor(const QString& name) {
    if (name.isEmpty()) return 0;
    // Wrapping 64-bit arithmetic, done unsigned so the overflow is defined.
    std::uint64_t hash = 0;
    // Polynomial hash over the UTF-16 units: "AB" gives 65 * 31 + 66 = 2081, and 2081 % 12 = 5
    // picks the sixth pair.
    for (const QChar unit : name) hash = hash * 31u + unit.unicode();
    auto value = static_cast<std::int64_t>(hash);
    // The absolute value of the smallest 64-bit number does not exist; it stays negative.
    if (value < 0 && value != std::numeric_limits<std::int64_t>::min()) value = -value;
    const int count = static_cast<int>(kGradients.size());
    int index = static_cast<int>(value % count);
    if (index < 0) index += count;
    return index;
}

std::pair<QColor, QColor> AvatarStyle::gradientFor(const QString& name) {
    const GradientPair& pair = kGradients[static_cast<std::size_t>(gradientIndexFor(name))];
    // The table's colours have no alpha byte; fromRgb ignores alpha and returns opaque colours,
    // where fromRgba would give transparent ones.
    return {QColor::fromRgb(pair.start), QColor::fromRgb(pair.end)};
}

}  // namespace vontu
