#pragma once
#include <QString>

class QDialog;
class QLabel;
class QLineEdit;

// Runs an entry dialog with the main window blurred: titles it, shows `message` in
// `messageLabel` and `initialText` selected in `entry`, and returns exec()'s result once
// the blur is off again.
int run_entry_dialog(QDialog *dialog, QLabel *messageLabel, QLineEdit *entry, const QString &title,
                     const QString &message, const QString &initialText);

// The accept key of an entry dialog: the blur goes off, then the dialog is accepted when
// `filled`, rejected otherwise.
void close_entry_dialog(QDialog *dialog, bool filled);
