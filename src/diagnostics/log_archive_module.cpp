// The log-archive module: the only code of the program that calls libarchive.

#include "diagnostics/log_archive_module.h"
#include "platform/program_module.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace vontu {

namespace {

constexpr int kGzipLevel = 6;

// These deleters let buildArchive throw from any step without leaking libarchive's objects, whose
// release functions are plain C calls.
struct ArchiveDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// libarchive's write callback: client is the QByteArray given to archive_write_open2. The return
// value tells libarchive how many bytes were taken, so returning the full length means nothing is
// offered again.
la_ssize_t appendToBuffer(archive*, void* client, const void* buffer, size_t length) {
    static_cast<QByteArray*>(client)->append(static_cast<const char*>(buffer), static_cast<qsizetype>(length));
    return static_cast<la_ssize_t>(length);
}

// The detail text belongs to the archive, so it is copied into the exception before unwinding
// frees the archive.
[[noreturn]] void fail(archive* a, const char* what) {
    const char* detail = a ? archive_error_string(a) : nullptr;
    throw std::runtime_error(std::string(what) + (detail ? std::string(": ") + detail : std::string()));
}

QByteArray buildArchive(const std::vector<LogArchiveEntry>& entries, qint64 modifiedAtSecs) {
    // Declared before the archive so that it is destroyed after it: freeing an archive that is
    // still open closes it first, which can still append here.
    QByteArray out;
    std::unique_ptr<archive, ArchiveDeleter> a(archive_write_new());
    if (!a) throw std::runtime_error("archive_write_new failed");
    if (archive_write_set_format_ustar(a.get()) != ARCHIVE_OK) fail(a.get(), "tar format");
    if (archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK) fail(a.get(), "gzip filter");
    const std::string level = std::to_string(kGzipLevel);
    if (archive_write_set_filter_option(a.get(), "gzip", "compression-level", level.c_str()) != ARCHIVE_OK)
        fail(a.get(), "gzip level");
    // No padding of the compressed stream to a block size: the archive is as long as its data.
    archive_write_set_bytes_in_last_block(a.get(), 1);
    if (archive_write_open2(a.get(), &out, nullptr, &appendToBuffer, nullptr, nullptr) != ARCHIVE_OK)
        fail(a.get(), "open");
    for (const LogArchiveEntry& e : entries) {
        std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
        const QByteArray name = e.name.toUtf8();
        archive_entry_set_pathname(entry.get(), name.constData());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_uid(entry.get(), 0);
        archive_entry_set_gid(entry.get(), 0);
        // The size has to be known before the header is written, because tar stores it ahead of
        // the data.
        archive_entry_set_size(entry.get(), e.data.size());
        archive_entry_set_mtime(entry.get(), static_cast<time_t>(modifiedAtSecs), 0);
        // ARCHIVE_WARN is negative and the more serious results lie below it, so a mere warning
        // still lets the entry through.
        if (archive_write_header(a.get(), entry.get()) < ARCHIVE_WARN) fail(a.get(), "entry header");
        if (!e.data.isEmpty() && archive_write_data(a.get(), e.data.constData(), static_cast<size_t>(e.data.size())) < 0)
            fail(a.get(), "entry data");
    }
    // Closing writes the end of the tar and flushes the gzip stream; before this, the buffer holds
    // an incomplete archive.
    if (archive_write_close(a.get()) != ARCHIVE_OK) fail(a.get(), "close");
    return out;
}

// Static storage keeps the pointer handed out by the entry function valid while the module stays
// loaded.
constexpr LogArchiveModule kTable{LogArchiveModule::kVersion, &buildArchive};

}  // namespace

}  // namespace vontu

VONTU_MODULE_ENTRY const void* vontu_log_archive_module() {
    return &vontu::kTable;
}
