// The PDF-view module: the only code of the program that calls Qt's PDF libraries.

#include "media/pdf_view_module.h"
#include "platform/program_module.h"

#include <QPdfDocument>
#include <QPdfView>

namespace vontu {

namespace {

QWidget* makeView(const QString& path, QWidget* parent, QObject* documentOwner, QPdfDocument** document) {
    auto* pdf = new QPdfDocument(documentOwner);
    auto* view = new QPdfView(parent);
    view->setPageMode(QPdfView::PageMode::MultiPage);
    view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    view->setDocument(pdf);
    pdf->load(path);
    *document = pdf;
    return view;
}

constexpr PdfViewModule kTable{PdfViewModule::kVersion, &makeView};

}  // namespace

}  // namespace vontu

VONTU_MODULE_ENTRY const void* vontu_pdf_view_module() {
    return &vontu::kTable;
}
