/*
 * Loads the FFmpeg shared libraries with dlopen and fills one table of function pointers from
 * them. The first call to loaded() runs load(), which opens each library, compares its major
 * version with the headers and resolves the listed functions; the outcome, good or bad, is then
 * kept for the life of the process. ffmpegFunctions() turns that outcome into a pointer or an
 * error, ffmpeg() hands out the same table unchecked, and registerFfmpegDevices() adds the device
 * library on top of a successful load.
 */
#include "media/ffmpeg_library.h"

extern "C" {
#include <libavdevice/version.h>
}

#include <dlfcn.h>


namespace vontu {

namespace {

struct Library {
    const char* name;
    unsigned headerMajor;
    const char* versionFunction;
    void* handle = nullptr;
};

struct Loaded {
    FfmpegFunctions table;
    QString error;  // empty once every library is open and every function found
};

// Opened in the order of their dependencies; the handles stay open for the life of the process.
QString openLibrary(Library& library) {
    // RTLD_NOW makes an unresolved symbol fail here instead of at some later call. RTLD_LOCAL
    // keeps the symbols out of global lookup, so functions are fetched through the handle.
    library.handle = dlopen(library.name, RTLD_NOW | RTLD_LOCAL);
    if (!library.handle) return QString::fromLocal8Bit(dlerror());
    using VersionFunction = unsigned (*)();
    const auto version = reinterpret_cast<VersionFunction>(dlsym(library.handle, library.versionFunction));
    if (!version) return QStringLiteral("%1 has no %2").arg(QLatin1String(library.name), QLatin1String(library.versionFunction));
    // FFmpeg packs a version as major, minor and micro, with the major above bit 16: 60.3.100 is
    // 0x3C0364, and the shift leaves 60. Another major may lay out its structs differently from
    // the headers compiled in here.
    if ((version() >> 16) != library.headerMajor)
        return QStringLiteral("%1 is version %2, the build's headers %3")
            .arg(QLatin1String(library.name))
            .arg(version() >> 16)
            .arg(library.headerMajor);
    return {};
}

Loaded load() {
    Loaded loaded;
    Library avutil{VONTU_AVUTIL_LIBRARY, LIBAVUTIL_VERSION_MAJOR, "avutil_version"};
    Library swresample{VONTU_SWRESAMPLE_LIBRARY, LIBSWRESAMPLE_VERSION_MAJOR, "swresample_version"};
    Library swscale{VONTU_SWSCALE_LIBRARY, LIBSWSCALE_VERSION_MAJOR, "swscale_version"};
    Library avcodec{VONTU_AVCODEC_LIBRARY, LIBAVCODEC_VERSION_MAJOR, "avcodec_version"};
    Library avformat{VONTU_AVFORMAT_LIBRARY, LIBAVFORMAT_VERSION_MAJOR, "avformat_version"};
    // Pointers, so that openLibrary() stores each handle in the named variables the macro below
    // reads.
    for (Library* library : {&avutil, &swresample, &swscale, &avcodec, &avformat}) {
        loaded.error = openLibrary(*library);
        if (!loaded.error.isEmpty()) return loaded;
    }
    FfmpegFunctions& t = loaded.table;
#define VONTU_FFMPEG_RESOLVE(lib, fn)                                                            \
    t.fn = reinterpret_cast<decltype(t.fn)>(dlsym(lib.handle, #fn));                              \
    if (!t.fn) {                                                                                   \
        loaded.error = QStringLiteral("%1 lacks %2").arg(QLatin1String(lib.name), QLatin1String(#fn)); \
        return loaded;                                                                             \
    }
    VONTU_FFMPEG_FUNCTIONS(VONTU_FFMPEG_RESOLVE)
#undef VONTU_FFMPEG_RESOLVE
    return loaded;
}

const Loaded& loaded() {
    // A static's initialisation runs once even when threads race for it; the others wait. A
    // failure is kept too, so nothing is retried.
    static const Loaded once = load();
    return once;
}

}  // namespace

const FfmpegFunctions* ffmpegFunctions(QString* error) {
    const Loaded& l = loaded();
    if (!l.error.isEmpty()) {
        if (error) *error = l.error;
        return nullptr;
    }
    return &l.table;
}

// After a failed load at least one entry is null, hence the check beforehand.
const FfmpegFunctions& ffmpeg() {
    return loaded().table;
}

bool registerFfmpegDevices(QString* error) {
    // An empty string stands for success, and the first outcome answers every later call.
    static const QString failure = [] {
        QString reason;
        if (!ffmpegFunctions(&reason)) return reason;
        Library avdevice{VONTU_AVDEVICE_LIBRARY, LIBAVDEVICE_VERSION_MAJOR, "avdevice_version"};
        reason = openLibrary(avdevice);
        if (!reason.isEmpty()) return reason;
        using RegisterFunction = void (*)();
        const auto registerAll = reinterpret_cast<RegisterFunction>(dlsym(avdevice.handle, "avdevice_register_all"));
        if (!registerAll) return QStringLiteral("%1 lacks avdevice_register_all").arg(QLatin1String(avdevice.name));
        registerAll();
        return QString();
    }();
    if (!failure.isEmpty() && error) *error = failure;
    return failure.isEmpty();
}

}  // namespace vontu
