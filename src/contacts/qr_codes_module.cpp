// The QR-code module: the only code of the program that calls zxing-cpp and libqrencode.

#include "contacts/qr_codes_module.h"
#include "platform/program_module.h"

#include <QPainter>

#include <qrencode.h>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <memory>

namespace vontu {

namespace {

// The picture in a form the decoder reads without another copy: 8-bit grey stays grey, anything
// else becomes 32-bit RGB.
std::optional<ZXing::ImageView> viewOf(QImage& image) {
    if (image.hasAlphaChannel()) {
        // A transparent background reads as black: put the picture on white first.
        QImage opaque(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
        painter.end();
        image = std::move(opaque);
    }
    switch (image.format()) {
    case QImage::Format_Grayscale8:
        return ZXing::ImageView(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(image.bytesPerLine()));
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        break;
    default:
        image.convertTo(QImage::Format_RGB32);
        if (image.isNull()) return std::nullopt;
    }
    // 0xAARRGGBB words lie in memory as B, G, R, A on this little-endian machine.
    return ZXing::ImageView(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::BGRX,
                            static_cast<int>(image.bytesPerLine()));
}

std::optional<QString> readFirstCode(QImage& image) {
    const std::optional<ZXing::ImageView> view = viewOf(image);
    if (!view) return std::nullopt;
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::Any);
    const ZXing::Results results = ZXing::ReadBarcodes(*view, hints);
    if (results.empty()) return std::nullopt;
    return QString::fromStdString(results.front().text());
}

bool encode(const QByteArray& bytes, int* size, std::vector<unsigned char>* modules) {
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), &QRcode_free);
    if (!code) return false;
    *size = code->width;
    const size_t count = static_cast<size_t>(code->width) * code->width;
    modules->assign(code->data, code->data + count);
    return true;
}

constexpr QrCodesModule kTable{QrCodesModule::kVersion, &readFirstCode, &encode};

}  // namespace

}  // namespace vontu

VONTU_MODULE_ENTRY const void* vontu_qr_codes_module() {
    return &vontu::kTable;
}
