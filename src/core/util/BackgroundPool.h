#pragma once

class QThreadPool;

// The threads the app's own long work runs on (decoding images, parsing files and pages,
// Markdown, token counts), apart from Qt's shared pool: Qt's raster paint engine splits large
// fills and image conversions across that shared pool and waits for the pieces, so a frame
// would wait behind any long task of ours queued there.
namespace BackgroundPool {

// Made on first use, with a thread for each core and at least two: with a single thread every
// task would wait behind the longest one (a large page's parse ahead of a reply's Markdown),
// while two let the system share one core between them. When the application object goes, it
// waits for the tasks still running, as Qt does for its own pool.
QThreadPool *instance();

} // namespace BackgroundPool
