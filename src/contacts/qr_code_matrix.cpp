#include "contacts/qr_code_matrix.h"

#include <qrencode.h>

#include <memory>

namespace vontu {

namespace {
constexpr int kFinderSize = 7;
}  // namespace

std::optional<QrCodeMatrix> QrCodeMatrix::encode(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), &QRcode_free);
    if (!code) return std::nullopt;
    QrCodeMatrix matrix;
    matrix._size = code->width;
    const size_t count = static_cast<size_t>(code->width) * code->width;
    matrix._dark.resize(count);
    // The lowest bit of each module is its colour; the others say what the module is for.
    for (size_t i = 0; i < count; ++i) matrix._dark[i] = code->data[i] & 1;
    return matrix;
}

bool QrCodeMatrix::isFinder(int x, int y) const {
    const bool left = x < kFinderSize;
    const bool top = y < kFinderSize;
    const bool right = x >= _size - kFinderSize;
    const bool bottom = y >= _size - kFinderSize;
    return (left && top) || (right && top) || (left && bottom);
}

}  // namespace vontu
