#pragma once

#include <QWidget>

class QPdfDocument;

namespace vontu {

// A downloaded PDF file, all pages in one scrolling view, under a header with the back control
// and the file's name. The view comes from the PDF-view module (pdf_view_module.h); without it
// the page shows the header over an empty panel.
class PdfPreviewPage final : public QWidget {
    Q_OBJECT
public:
    PdfPreviewPage(const QString& path, const QString& name, QWidget* parent = nullptr);

    // nullptr without the module.
    QPdfDocument* document() const { return _document; }
    QWidget* view() const { return _view; }

private:
    QPdfDocument* _document = nullptr;
    QWidget* _view = nullptr;
};

}  // namespace vontu
