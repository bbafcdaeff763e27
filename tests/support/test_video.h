#pragma once

#include <QByteArray>
#include <QString>

namespace vontu::test {

// A small uncompressed video (YUV4MPEG2) that the player demuxes without any codec: frames of
// a moving grey ramp at 25 frames a second. Written at test time rather than kept as a fixture.
QByteArray testVideoBytes(int width = 64, int height = 48, int frames = 25);
// Writes it to the path; false when the file cannot be written.
bool writeTestVideo(const QString& path, int width = 64, int height = 48, int frames = 25);

}  // namespace vontu::test
