/*
 * Joins a file browser, a message and two buttons in a modal dialog and turns the outcome into a
 * path and a flag. A tapped file is kept in m_file and enables the accept button; either button
 * ends the exec() inside getFile(), which checks the file once more and then deletes the dialog.
 * The guarded m_dialog turns null with that, so a second getFile() returns no file at once.
 */
#include "ui/kit/FilePickerDialog.h"

#include "core/ResourcePath.h"
#include "ui/kit/Blur.h"
#include "ui/kit/EntryDialog.h"
#include "ui/kit/FilePickerWidget.h"
#include "ui/kit/ModalFlags.h"
#include "ui/kit/WidgetStyle.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QPushButton *make_button(const QString &caption, const char *icon, const char *name, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setIcon(QIcon(resource_path(QString::fromLatin1(icon))));
    button->setIconSize(QSize(50, 50));
    button->setObjectName(QString::fromLatin1(name));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setFixedHeight(80);
    // A tap on the button does not take the keyboard focus away from the browser.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

FilePickerDialog::FilePickerDialog(QWidget *parent, bool isPortrait, const QString &button_name) : QObject(parent)
{
    m_dialog = new QDialog(parent);
    make_kit_modal(m_dialog);
    auto *layout = new QVBoxLayout(m_dialog);
    m_message = new QLabel(m_dialog);
    m_message->setObjectName(QStringLiteral("KeyPadTitle"));
    m_message->setWordWrap(true);
    m_picker = new FilePickerWidget(m_dialog, isPortrait);
    m_accept = make_button(button_name, "res/check.png", "KeypadButtonDisabled", m_dialog);
    m_accept->setEnabled(false);
    m_cancel = make_button(QStringLiteral("CANCEL"), "res/cancel.png", "KeypadButtonRed", m_dialog);
    layout->addWidget(m_message);
    layout->addWidget(m_picker, 1);
    layout->addWidget(m_accept);
    layout->addWidget(m_cancel);

    connect(m_picker, &FilePickerWidget::file_selected, this, &FilePickerDialog::file_selected_handler);
    connect(m_accept, &QPushButton::clicked, this, &FilePickerDialog::ok_pressed_handler);
    connect(m_cancel, &QPushButton::clicked, this, &FilePickerDialog::cancel_pressed_handler);
}

// The dialog is a child of the constructor's `parent`, not of this object, so it is deleted here.
// The guarded pointer is null if getFile() or the parent has already destroyed it, and deleting
// null does nothing.
FilePickerDialog::~FilePickerDialog() { delete m_dialog.data(); }

void FilePickerDialog::setSize(int width, int height)
{
    if (!m_picker)
        return;
    m_picker->setMinimumSize(width, height);
    // A wish is kept as far as the screen allows: the browser is the part that gives way,
    // so the dialog with its message and buttons always stays on the screen.
    keep_on_screen(m_dialog, m_picker);
}

std::pair<QString, bool> FilePickerDialog::getFile(const QString &title, const QString &message,
                                                   const QString &rootDir, const QStringList &name_filters)
{
    if (!m_dialog)
        return {QString(), false};
    _enableBlur();
    m_dialog->setWindowTitle(title);
    m_message->setText(message);
    m_dialog->show();
    // An empty list leaves the picker's filters as they are.
    if (!name_filters.isEmpty())
        m_picker->setNameFilters(name_filters);
    // The result is not used: if `rootDir` does not exist, the picker stays on the root it had
    // before, and the check after exec() measures against that one.
    m_picker->setRootPath(rootDir);
    const int result = m_dialog->exec();
    _disableBlur();
    // Checked again: the file may have been swapped for a link since it was tapped.
    const bool chosen = result == QDialog::Accepted && !m_file.isEmpty() && m_picker->isInsideRoot(m_file);
    const QString file = m_file;
    // The picker, label and buttons die with the dialog, so their plain pointers are cleared
    // below. The check that needs m_picker has to come before this line.
    delete m_dialog.data();
    m_picker = nullptr;
    m_message = nullptr;
    m_accept = nullptr;
    m_cancel = nullptr;
    if (!chosen)
        return {QString(), false};
    return {file, true};
}

void FilePickerDialog::ok_pressed_handler()
{
    // Without a tapped file the dialog is rejected instead of accepted.
    if (m_dialog)
        close_entry_dialog(m_dialog, !m_file.isEmpty());
}

void FilePickerDialog::cancel_pressed_handler()
{
    if (m_dialog)
        m_dialog->reject();
}

void FilePickerDialog::file_selected_handler(const QString &file)
{
    // A later tap replaces the choice, while opening another folder keeps it.
    m_file = file;
    set_widget_style(m_accept, QStringLiteral("KeypadButtonGreen"));
    m_accept->setEnabled(true);
}
