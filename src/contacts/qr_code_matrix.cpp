/*
 * Asks the QR-code module for a code and keeps one byte per module, 1 for dark and 0 for light, so
 * that drawing code can query colour and position mark by coordinates.
 */
#include "contacts/qr_code_matrix.h"

#include "contacts/qr_codes_module.h"
#include "diagnostics/app_log.h"
#include "platform/program_module.h"

namespace vontu {

namespace {
constexpr int kFinderSize = 7;
}  // namespace

std::optional<QrCodeMatrix> QrCodeMatrix::encode(const QString& text) {
    QString error;
    const QrCodesModule* codes = programModule<QrCodesModule>(&error);
    if (!codes) {
        appLog(QStringLiteral("[QrCodeMatrix] no QR codes: ") + error);
        return std::nullopt;
    }
    QrCodeMatrix matrix;
    std::vector<unsigned char> modules;
    if (!codes->encode(text.toUtf8(), &matrix._size, &modules)) return std::nullopt;
    matrix._dark.resize(modules.size());
    // The lowest bit of each module is its colour; the others say what the module is for.
    for (size_t i = 0; i < modules.size(); ++i) matrix._dark[i] = modules[i] & 1;
    return matrix;
}

// Tests the position only, not the colour. In a code of 21 modules, "right" begins at x = 14. The
// bottom right corner has no mark and gives false.
bool QrCodeMatrix::isFinder(int x, int y) const {
    const bool left = x < kFinderSize;
    const bool top = y < kFinderSize;
    const bool right = x >= _size - kFinderSize;
    const bool bottom = y >= _size - kFinderSize;
    return (left && top) || (right && top) || (left && bottom);
}

}  // namespace vontu
