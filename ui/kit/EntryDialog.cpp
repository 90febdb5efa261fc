/*
 * Wraps an entry dialog's exec() in the blur. The accept key switches the blur off before the
 * dialog ends and run_entry_dialog() does so again afterwards, which works because the blur is a
 * switch and not a count.
 */
#include "ui/kit/EntryDialog.h"

#include "ui/kit/Blur.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>

int run_entry_dialog(QDialog *dialog, QLabel *messageLabel, QLineEdit *entry, const QString &title,
                     const QString &message, const QString &initialText)
{
    _enableBlur();
    dialog->setWindowTitle(title);
    messageLabel->setText(message);
    dialog->show();
    entry->setText(initialText);
    // With the text selected, the first character typed replaces it.
    entry->selectAll();
    entry->setFocus();
    const int result = dialog->exec();
    _disableBlur();
    return result;
}

void close_entry_dialog(QDialog *dialog, bool filled)
{
    _disableBlur();
    if (filled)
        dialog->accept();
    else
        dialog->reject();
}
