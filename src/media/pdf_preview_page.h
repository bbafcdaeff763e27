#pragma once

#include <QWidget>

class QPdfDocument;
class QPdfView;

namespace vontu {

// A downloaded PDF file, all pages in one scrolling view, under a header with the back control
// and the file's name.
class PdfPreviewPage final : public QWidget {
    Q_OBJECT
public:
    PdfPreviewPage(const QString& path, const QString& name, QWidget* parent = nullptr);

    QPdfDocument* document() const { return _document; }
    QPdfView* view() const { return _view; }

private:
    QPdfDocument* _document;
    QPdfView* _view;
};

}  // namespace vontu
