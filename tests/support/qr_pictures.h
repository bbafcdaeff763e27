#pragma once

#include <QImage>
#include <QString>

namespace vontu::test {

// Pictures of codes for the recognition tests, drawn without widgets.

// The QR code of the text, black on white, modulePx pixels per module, with a 4-module margin.
// background may be transparent (Qt::transparent) to test pictures without an opaque ground.
QImage qrPicture(const QString& text, int modulePx = 6, QColor background = Qt::white);

// The picture as PNG bytes, as a server would hold it.
QByteArray pngBytes(const QImage& image);

// A Code 128 bar code of the text (a format other than QR).
QImage code128Picture(const QString& text);

// Writes a white 8-bit grey PNG of that size without ever holding its pixels: a file of a few
// hundred kilobytes that would take width × height bytes or more once decoded.
bool writeHugeGreyPng(const QString& path, int width, int height);

}  // namespace vontu::test
