#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace vontu {

// Finds barcodes in pictures: the text of the first code found, of any format the decoder knows
// (QR codes and all others), or nothing. Every failure on the way (no such file, a file that is
// no picture or too large to decode, a download that fails) gives nothing. Decoding runs on a
// worker thread, which gets the path and hands back the text; nothing is shared with it.
class QrImageDecoder final {
public:
    // Pictures whose decoded form would exceed this many megabytes are not decoded.
    static constexpr int kAllocationLimitMb = 256;
    // Pictures with more pixels than this are read scaled down to it (where the format can).
    static constexpr qint64 kMaxPixels = 40'000'000;

    // A local picture file.
    static QCoro::Task<std::optional<QString>> decodeFile(QString path);
    // A picture by address, fetched through the shared network-file cache (a cached copy is used
    // while it is valid, else it is downloaded and kept) with a client that sends no credentials.
    static QCoro::Task<std::optional<QString>> decodeUrl(QString url);

    // The decoding itself, on the calling thread (the worker's body; benchmarks call it).
    static std::optional<QString> decodeFileNow(const QString& path);

    // Where decodeUrl gets its local file: the path of the picture at the address, or nullopt.
    // src/app/ installs the network-file cache; without a fetcher no address is decoded.
    using FileFetcher = std::function<QCoro::Task<std::optional<QString>>(QString url)>;
    static void setFileFetcher(FileFetcher fetcher);
};

}  // namespace vontu
