#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace vontu {

// The modules of a QR code: the smallest version that holds the text in 8-bit mode at
// error-correction level L. Row by row, size × size.
class QrCodeMatrix final {
public:
    // nullopt when the text does not fit into any QR code.
    static std::optional<QrCodeMatrix> encode(const QString& text);

    int size() const { return _size; }
    bool isDark(int x, int y) const { return _dark[static_cast<size_t>(y) * _size + x] != 0; }
    // One of the three 7 × 7 position marks in the corners.
    bool isFinder(int x, int y) const;

private:
    int _size = 0;
    std::vector<unsigned char> _dark;
};

}  // namespace vontu
