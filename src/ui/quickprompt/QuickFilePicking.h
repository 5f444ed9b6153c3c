#pragma once

class DropFilesModel;
class FilePicker;
class QWidget;

// The file importer of a quick-prompt form: pictures first, then the supported documents, several
// at once. The chosen files are appended, in the picker's order, after the files attached
// already; nothing happens once `form` is gone.
void pickQuickPromptFiles(FilePicker &picker, QWidget *form, DropFilesModel *model);
