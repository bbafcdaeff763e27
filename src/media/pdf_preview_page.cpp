/*
 * Builds a page with a back button and title above a white panel, and has the PDF module create
 * the view that fills the panel. The whole page is set up in the constructor, and the header is
 * finished before the module is asked for, so it works without one.
 */
#include "media/pdf_preview_page.h"

#include "diagnostics/app_log.h"
#include "media/pdf_view_module.h"
#include "platform/pixels.h"
#include "platform/program_module.h"
#include "shell/app_colors.h"
#include "shell/app_navigator.h"
#include "shell/elided_text.h"
#include "shell/page_title_bar.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vontu {

PdfPreviewPage::PdfPreviewPage(const QString& path, const QString& name, QWidget* parent)
    : QWidget(parent) {
    setAccessibleName(name);
    // Makes the widget paint its background from the palette's Window colour, which is set below.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(px(16), px(12), px(16), px(16));
    layout->setSpacing(px(12));
    auto* header = new QHBoxLayout;
    auto* back = new IconButton(AppIcon::back, px(20), AppColors::textPrimary(), QStringLiteral("返回"), this);
    back->setCard(px(40), 10);
    header->addWidget(back);
    QFont titleFont = font();
    titleFont.setPixelSize(17);
    titleFont.setWeight(QFont::DemiBold);
    auto* title = new ElidedText(name, titleFont, AppColors::textPrimary(), 1, this);
    title->setAccessibleName(name);
    header->addWidget(title, 1);
    layout->addLayout(header);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("pdfPanel"));
    // The name selector keeps the style on the panel; a bare rule would also reach the widgets
    // inside it.
    panel->setStyleSheet(QStringLiteral("#pdfPanel { background: white; border-radius: 14px; }"));
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(px(6), px(6), px(6), px(6));
    layout->addWidget(panel, 1);
    // Connected before the module lookup, because the early return below would otherwise leave the
    // button dead.
    connect(back, &QAbstractButton::clicked, this, [this] { AppNavigator::back(this); });

    // Without its module the panel stays empty; the page still goes back.
    QString error;
    const PdfViewModule* pdf = programModule<PdfViewModule>(&error);
    if (!pdf) {
        appLog(QStringLiteral("[PdfPreviewPage] no PDF view: ") + error);
        return;
    }
    // The view becomes part of the panel, and the module also receives the address of _document to
    // fill in.
    _view = pdf->makeView(path, panel, this, &_document);
    _view->setAccessibleName(QStringLiteral("PDF 预览"));
    panelLayout->addWidget(_view);
}

}  // namespace vontu
