// The PDF reader, kept out of the program and loaded on the first PDF: poppler and the libraries
// it brings would otherwise be loaded and relocated at every start.
#include "pdf/PdfTextModule.h"

#include <poppler-qt6.h>

#include <memory>

extern "C" Q_DECL_EXPORT int tavrinPdfTextOfDevice(QIODevice *device, QString *text) {
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(device);
    if (!document || document->isLocked())
        return PdfTextModule::noText;
    QStringList pages;
    bool hasText = false;
    for (int i = 0; i < document->numPages(); ++i) {
        const std::unique_ptr<Poppler::Page> page = document->page(i);
        const QString pageText = page ? page->text(QRectF()) : QString();
        hasText = hasText || !pageText.trimmed().isEmpty();
        pages.append(pageText);
    }
    // A scanned document has pages but no text layer: that is no text, not an error.
    if (!hasText)
        return PdfTextModule::noText;
    *text = pages.join(QLatin1Char('\n'));
    return PdfTextModule::text;
}
