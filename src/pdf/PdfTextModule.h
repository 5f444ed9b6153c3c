#pragma once

#include <QString>

class QIODevice;

// What the PDF module and its loader share: the entry point's name and signature and its results.
namespace PdfTextModule {

inline constexpr char entryPoint[] = "tavrinPdfTextOfDevice";
// Reads the document from `device` (a file the caller opened, so that the caller decides what
// may be read). Fills `text` with the pages' text joined by line breaks and answers `text`, or
// answers `noText` for a document that cannot be opened, is locked or has no text layer.
using Entry = int (*)(QIODevice *device, QString *text);
enum Result : int { noText = 0, text = 1 };

} // namespace PdfTextModule
