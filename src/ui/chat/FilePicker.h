#pragma once

#include "knowledge/FileType.h"

#include <QList>
#include <QUrl>

#include <functional>

class QWidget;

// The system's file-open panel behind a small interface, so views can be tested with a fake.
class FilePicker {
public:
    using Completion = std::function<void(const QList<QUrl> &files)>;

    virtual ~FilePicker() = default;
    // Offers several files of the given types; `done` gets the chosen files in the panel's order
    // (none when the panel was dismissed). Returns at once.
    virtual void pickFiles(QWidget *parent, const QList<FileType> &types, Completion done) = 0;
};

// The application's picker: a non-blocking QFileDialog.
class DialogFilePicker final : public FilePicker {
public:
    void pickFiles(QWidget *parent, const QList<FileType> &types, Completion done) override;

    // One name filter holding the file-name patterns of every given type.
    static QString nameFilter(const QList<FileType> &types);
};
