#include "media/direct_upload_service.h"
#include "media/mime_types.h"

#include "support/print_qt.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

// The server signs the exact type it is told: each table answers its fixed types.
TEST(MimeTypesTest, Tables) {
    struct Case {
        const char* extension;
        const char* direct;
        const char* encrypted;
    };
    const Case cases[] = {
        {"jpg", "image/jpeg", "image/jpeg"},   {"JPEG", "image/jpeg", "image/jpeg"},
        {"png", "image/png", "image/png"},     {"gif", "image/gif", "image/gif"},
        {"webp", "image/webp", "image/webp"},  {"heic", "image/heic", "application/octet-stream"},
        {"heif", "image/heif", "application/octet-stream"},
        {"mp4", "video/mp4", "video/mp4"},     {"mov", "video/quicktime", "video/quicktime"},
        {"avi", "video/x-msvideo", "application/octet-stream"},
        {"mkv", "video/x-matroska", "application/octet-stream"},
        {"mp3", "audio/mpeg", "audio/mpeg"},   {"m4a", "audio/mp4", "audio/mp4"},
        {"aac", "audio/aac", "audio/aac"},     {"wav", "audio/wav", "audio/wav"},
        {"pdf", "application/pdf", "application/octet-stream"},
        {"doc", "application/msword", "application/octet-stream"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "application/octet-stream"},
        {"xls", "application/vnd.ms-excel", "application/octet-stream"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "application/octet-stream"},
        {"zip", "application/zip", "application/octet-stream"},
        {"rar", "application/x-rar-compressed", "application/octet-stream"},
        {"gz", "application/octet-stream", "application/octet-stream"},
        {"", "application/octet-stream", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(DirectUploadService::mimeTypeForExtension(c.extension), c.direct);
        EXPECT_EQ(encryptedUploadMimeType(c.extension), c.encrypted);
    }
}

// A picked file is labelled by the text after the last "." of its lower-cased path; an unknown
// one is a video's mp4 or no type for a picture.
TEST(MimeTypesTest, PickedMedia) {
    struct Case {
        const char* path;
        bool video;
        std::optional<QString> mime;
    };
    const Case cases[] = {
        {"/a/B.JPG", false, "image/jpeg"},       {"/a/b.m4v", true, "video/x-m4v"},
        {"/a/b.3gp", true, "video/3gpp"},        {"/a/b.heif", false, "image/heif"},
        {"/a/b.m4a", false, "audio/mp4"},        {"/a/clip.webm", true, "video/mp4"},
        {"/a/pic.bmp", false, std::nullopt},     {"/a.dir/noext", false, std::nullopt},
        {"/a/noext", true, "video/mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(pickedMediaMimeType(c.path, c.video), c.mime);
    }
}

// Progress of a plain upload: never 1.0 before the storage answered, the file's size standing in
// for an unknown total, nothing while neither is known.
TEST(MimeTypesTest, DirectUploadProgress) {
    EXPECT_EQ(directUploadProgress(50, 100, 999), 0.5);
    EXPECT_EQ(directUploadProgress(100, 100, 100), 0.99);
    EXPECT_EQ(directUploadProgress(25, 0, 100), 0.25);
    EXPECT_EQ(directUploadProgress(25, -1, 100), 0.25);
    EXPECT_EQ(directUploadProgress(10, 0, 0), std::nullopt);
}

}  // namespace
}  // namespace vontu
