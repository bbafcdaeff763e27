#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>
#include <vector>

namespace vontu {

// The table of the QR-code module (libvontu_qr_codes.so, see platform/program_module.h): the
// QR libraries, zxing-cpp to read codes and libqrencode to make them, loaded when the first code
// is read or shown instead of at every start.
struct QrCodesModule {
    static constexpr const char* kModule = "vontu_qr_codes";
    static constexpr const char* kEntry = "vontu_qr_codes_module";
    static constexpr int kVersion = 1;

    int version;
    // The text of the first code of any format found in the picture; nullopt when there is none.
    // The picture may be converted in place (an opaque copy, 32-bit RGB).
    std::optional<QString> (*readFirstCode)(QImage& image);
    // The modules of the smallest QR code that holds the bytes in 8-bit mode at level L, row by
    // row (the lowest bit of each is its colour); false when they fit into none.
    bool (*encode)(const QByteArray& bytes, int* size, std::vector<unsigned char>* modules);
};

}  // namespace vontu
