#pragma once

#include <QString>

class QFileDialog;
class QWidget;

// The app's file dialogs start in the folder the user last chose in any of them, or in the home
// folder before that, never in the program's working folder.
namespace FileDialogs {

// Where the next dialog starts.
QString startDirectory();
// Called when a dialog is accepted; an empty text is ignored.
void remember(const QString &directory);
// A dialog that deletes itself when closed, starting in startDirectory() and remembering the
// folder it was accepted in.
QFileDialog *make(QWidget *parent, const QString &caption = QString());
// For a save dialog whose filters are set: a name typed without a suffix gets the suffix of the
// filter chosen, the first one's until another is picked.
void suffixFollowsFilter(QFileDialog *dialog);

} // namespace FileDialogs
