#pragma once

#include <QString>

class QObject;
class QPdfDocument;
class QWidget;

namespace vontu {

// The table of the PDF-view module (libvontu_pdf_view.so, see platform/program_module.h): Qt's
// PDF libraries, loaded when the first PDF is previewed instead of at every start.
struct PdfViewModule {
    static constexpr const char* kModule = "vontu_pdf_view";
    static constexpr const char* kEntry = "vontu_pdf_view_module";
    static constexpr int kVersion = 1;

    int version;
    // A view of all pages of the file in one scrolling column fitted to its width, a child of
    // parent, and the document it shows, a child of documentOwner (not of the view: a document
    // closing as its view is destroyed would notify the view half gone), which starts loading.
    QWidget* (*makeView)(const QString& path, QWidget* parent, QObject* documentOwner, QPdfDocument** document);
};

}  // namespace vontu
