#pragma once

// The views of a fragment, a file or image a tool produced, and the row of one file.

#include <QDateTime>
#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ChatFragment;
class FragmentImageDecoder;
class IconButton;
class QLabel;

// A file's extension in a small outlined box, then its name and, when given, the date.
class FileRowView final : public QWidget {
    Q_OBJECT
public:
    FileRowView(const QString &path, const std::optional<QDateTime> &date,
                QWidget *parent = nullptr);

    // The last component of `path`, a file path (never read as a web address).
    static QString fileName(const QString &path);
    // The date in the user's time zone, in the locale's short date and time style.
    static QString dateText(const QDateTime &date);
    // The text after the last "." of the name; the whole name when it has none.
    static QString extensionLabel(const QString &name);

    QLabel *nameLabel() const { return m_name; }
    QString extension() const { return m_extension; }

private:
    QLabel *m_name;
    QString m_extension;
};

// The private folder where files dragged out of the window are written, named by base name.
QString dragFilesDirectory();

// A file fragment: its row, a preview button and an export button; the file can be dragged out.
class FileFragmentView final : public QWidget {
    Q_OBJECT
public:
    struct ExportRequest {
        QString fileName;
        QString mimeType; // empty: plain text
        QString content;
    };

    explicit FileFragmentView(std::shared_ptr<ChatFragment> fragment, QWidget *parent = nullptr);

    // What the export would offer, or none when the fragment lacks a name or content.
    std::optional<ExportRequest> exportRequest() const;
    // Writes the drag file; its path only when the write succeeded.
    std::optional<QString> writeDragFile() const;

    // Makes the preview shown in a sheet; by default a read-only text of the content.
    using PreviewFactory = std::function<QWidget *(std::shared_ptr<ChatFragment>)>;
    static void setPreviewFactory(PreviewFactory factory);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void showPreview();
    void startExport();

    std::shared_ptr<ChatFragment> m_fragment;
    IconButton *m_preview;
    IconButton *m_export;
    QPoint m_pressAt;
};

// An image fragment: the image with rounded corners (never larger than its own size, scaled down
// to the width there is, proportions kept), its size in points and a save button; the image can
// be dragged out. The image is decoded on the thread pool and shows when it is ready.
class ImageFragmentView final : public QWidget {
    Q_OBJECT
public:
    explicit ImageFragmentView(std::shared_ptr<ChatFragment> fragment, QWidget *parent = nullptr);

    const QImage &image() const { return m_image; }
    QString sizeText() const;
    std::optional<QString> writeDragFile() const;
    // Writes the image as PNG (whatever the extension); prints the outcome.
    bool saveTo(const QString &path) const;
    IconButton *saveButton() const { return m_save; }
    QWidget *picture() const { return m_picture; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void showImage();

    std::shared_ptr<ChatFragment> m_fragment;
    FragmentImageDecoder *m_decoder;
    QImage m_image; // null until decoded
    QWidget *m_picture;
    QLabel *m_missing; // in place of a picture that does not decode
    QLabel *m_size;
    IconButton *m_save;
    QPoint m_pressAt;
};

// The fragment message of the lists: a file or an image; a chart shows nothing.
class FragmentMessageView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int leadingIndent = 44;

    explicit FragmentMessageView(std::shared_ptr<ChatFragment> fragment, QWidget *parent = nullptr);
};
